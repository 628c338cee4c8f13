#include <gtest/gtest.h>

#include <dirent.h>
#include <string.h>

#include <string>
#include <vector>

#include "FeatureIOnifti.h"
#include "keypeek_input.h"
#include "test_util.h"

namespace
{

const char *kUsage =
	"Volumetric Feature Visualization v1.1\n"
	"Usage 1: keypeek [options] <input image> <x>  <y>  <z>  <scale> <output_code>\n"
	"  <input image>: nifti (.nii,.hdr).\n"
	"  <x>  <y>  <z>  <scale>: four numbers, feature information.\n"
	"  <output_code>: name code appended to output image.\n"
	"Usage 2: keypeek [options] <input image> <feature list> <output_code> \n"
	"  <input image>: nifti (.nii,.hdr).\n"
	"  <feature list>: text file, each line contains: <x>  <y>  <z>  <scale>.\n"
	"  <output_code>: name code appended to output image.\n"
	"Usage 3: keypeek [options] <command_file>\n"
	"  <command_file>: text file, each line contains: <input image> <x>  <y>  <z>  <scale> <output_code>.\n"
	"Options: <options>\n"
	"  -qto_xyz : feature geometry in millimeter units using NIFTI qto_xyz transform\n"
	"  -sto_xyz : feature geometry in millimeter units using NIFTI sto_xyz transform (currently unsupported)\n"
	"  -voxel   : feature geometry in voxel units\n";

// A float volume of X x Y x Z voxels of size d with a ramp of values.
void writeVolume(const std::string &name, int x, int y, int z, float d = 1.0f)
{
	std::vector<float> v((size_t)x * y * z);
	for (size_t i = 0; i < v.size(); i++)
		v[i] = (float)(i % 97);
	keytest::writeNifti<float>(name, NIFTI_TYPE_FLOAT32, x, y, z, v.data(), d, d, d);
}

// The composite picture of a X x Y x Z volume: (Z + X) rows of (Y + X)
// columns.
void expectPicture(const std::string &name, int x, int y, int z)
{
	ASSERT_TRUE(keytest::fileExists(name)) << name;
	std::string pgm = keytest::readFile(name);
	char pcHeader[64];
	snprintf(pcHeader, sizeof(pcHeader), "P5\n%d %d\n255\n", y + x, z + x);
	EXPECT_EQ(pgm.compare(0, strlen(pcHeader), pcHeader), 0) << name;
	EXPECT_EQ(pgm.size(), strlen(pcHeader) + (size_t)(y + x) * (z + x)) << name;
}

using keytest::joined;

// PGM files in the current directory.
int countPictures()
{
	int n = 0;
	DIR *dir = opendir(".");
	if (!dir)
		return -1;
	while (struct dirent *e = readdir(dir))
	{
		std::string name = e->d_name;
		n += name.size() > 4 && name.compare(name.size() - 4, 4, ".pgm") == 0;
	}
	closedir(dir);
	return n;
}

int countOf(const std::string &text, const std::string &part)
{
	int n = 0;
	for (size_t i = text.find(part); i != std::string::npos; i = text.find(part, i + 1))
		n++;
	return n;
}

TEST(KeypeekCommandLine, UsageAndErrors)
{
	keytest::TempDir dir;
	writeVolume("v.nii", 8, 8, 8);
	keytest::writeFile("empty.txt", "");
	keytest::writeFile("nofeat.txt", "# keydrill 1.1\nFeatures: 0\nno numbers here\n1 2 3\n");
	const std::string kEmpty = "Error: could not read/identify features in input file: ";
	struct Case
	{
		std::vector<std::string> args;
		std::string out;
	} cases[] = {
		{{}, kUsage},
		{{"-v"}, kUsage},
		{{"-q", "-voxel"}, kUsage},
		{{"v.nii", "list.txt"}, kUsage},
		{{"v.nii", "1", "2", "3", "4", "A", "B"}, kUsage},
		{{"-sto_xyz", "cmd.txt"}, "Error: unknown command line argument: -sto_xyz\n"},
		{{"-", "cmd.txt"}, "Error: unknown command line argument: -\n"},
		{{"missing.cmd"}, "Reading features: missing.cmd\nCould not open input file: missing.cmd\n"},
		{{"empty.txt"}, "Reading features: empty.txt\nCould not open input file: empty.txt\n"},
		// A feature list that cannot be read, or holds no feature line,
		// paints nothing, and no volume is read.
		{{"v.nii", "missing.txt", "A"}, kEmpty + "missing.txt\n"},
		{{"v.nii", "empty.txt", "A"}, kEmpty + "empty.txt\n"},
		{{"v.nii", "nofeat.txt", "A"}, kEmpty + "nofeat.txt\n"},
		{{"missing.nii", "nofeat.txt", "A"}, kEmpty + "nofeat.txt\n"},
		{{"v.nii", "1", "x", "3", "4", "A"}, "Error: not a number: x\n"},
		{{"v.nii", "1", "2", "3", "inf", "A"}, "Error: not a number: inf\n"},
		{{"v.nii", "1", "2", "3mm", "4", "A"}, "Error: not a number: 3mm\n"},
		{{"missing.nii", "1", "2", "3", "4", "A"},
		 "Writing feature images (1)...\n"
		 "Reading image: missing.nii .. .hdr .. .nii .. Error: could not read input image: missing.nii\n"},
		{{"noext", "1", "2", "3", "4", "A"},
		 "Writing feature images (1)...\nReading image: noext .. Error: could not read input image: noext\n"},
	};
	for (const Case &c : cases)
	{
		keytest::RunResult r = keytest::runProgram("keypeek", c.args);
		EXPECT_EQ(r.status, 255) << joined(c.args);
		EXPECT_EQ(r.out, c.out) << joined(c.args);
	}
	EXPECT_EQ(countPictures(), 0);
}

// A command file that holds no feature line is valid input: nothing is
// painted and the run ends normally, skipped lines included.
TEST(KeypeekCommandLine, CommandFileWithoutFeaturesEndsNormally)
{
	keytest::TempDir dir;
	writeVolume("v.nii", 8, 8, 8);
	keytest::writeFile("bad.cmd", "# v.nii\t1\t2\t3\t4\tA\nv.nii\t1\t2\t3\t4\n\nv.nii\t1\tx\t3\t4\tA\n");
	keytest::writeFile("comments.cmd", "# nothing to paint\n");
	const std::string kNone = "Writing feature images (0)...\n\nDone.\n";
	const std::pair<const char *, const char *> cases[] = {
		{"bad.cmd", "Warning: command file line 2: 5 of 6 tab-separated fields, line skipped.\n"
					"Warning: command file line 4: not a number: x, line skipped.\n"},
		{"comments.cmd", ""}};
	for (const auto &c : cases)
	{
		keytest::RunResult r = keytest::runProgram("keypeek", {c.first});
		EXPECT_EQ(r.status, 0) << c.first;
		EXPECT_EQ(r.out, "Reading features: " + std::string(c.first) + "\n" + kNone) << c.first;
		EXPECT_EQ(r.err, c.second) << c.first;
	}
	EXPECT_EQ(countPictures(), 0);
}

TEST(KeypeekPictures, OneFeatureOnTheCommandLine)
{
	keytest::TempDir dir;
	writeVolume("vol.nii", 24, 32, 40);
	keytest::RunResult r = keytest::runProgram("keypeek", {"vol.nii", "10", "20", "30", "4", "A"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, "Writing feature images (1)...\nReading image: vol.nii .. done.\n\nDone.\n");
	expectPicture("A.vol.nii_x010_y020_z030.pgm", 24, 32, 40);

	// A name that only reads with ".nii" in place of its extension; the
	// picture is still named after the name as given.
	r = keytest::runProgram("keypeek", {"-voxel", "vol.xyz", "1.9", "2", "3", "4", "B"});
	EXPECT_EQ(r.status, 0);
	// (The NIfTI library already finds vol.nii when asked for vol.hdr.)
	EXPECT_NE(r.out.find("Reading image: vol.xyz .. .hdr .. done.\n"), std::string::npos) << r.out;
	expectPicture("B.vol.xyz_x001_y002_z003.pgm", 24, 32, 40);

	// A one-slice volume.
	writeVolume("flat.nii", 9, 7, 1);
	r = keytest::runProgram("keypeek", {"flat.nii", "3", "4", "0.5", "2", "C"});
	EXPECT_EQ(r.status, 0) << r.out;
	expectPicture("C.flat.nii_x003_y004_z000.pgm", 9, 7, 1);

	r = keytest::runProgram("keypeek", {"vol.nii", "10", "20", "30", "4", "nodir/D"});
	EXPECT_EQ(r.status, 255);
}

// Pictures of volumes whose whole intensity range is tiny (down to
// denormal): the grey levels are those of the same volume scaled up by a
// power of two, which the byte map cannot tell apart, not a handful.
TEST(KeypeekPictures, TinyIntensityRanges)
{
	keytest::TempDir dir;
	const int X = 24, Y = 32, Z = 40;
	for (double dRange : {1e-36, 5e-37, 1e-38, 1e-42})
	{
		std::vector<float> vTiny((size_t)X * Y * Z), vScaled(vTiny.size());
		const int iUp = 6 - ilogb(dRange); // brings the range to about 64
		for (size_t i = 0; i < vTiny.size(); i++)
		{
			vTiny[i] = (float)((double)(i % 97) * dRange / 96.0);
			vScaled[i] = ldexpf(vTiny[i], iUp);
		}
		keytest::writeNifti<float>("tiny.nii", NIFTI_TYPE_FLOAT32, X, Y, Z, vTiny.data());
		keytest::writeNifti<float>("scaled.nii", NIFTI_TYPE_FLOAT32, X, Y, Z, vScaled.data());
		for (const char *pcName : {"tiny.nii", "scaled.nii"})
		{
			keytest::RunResult r = keytest::runProgram("keypeek", {pcName, "10", "20", "30", "4", "R"});
			ASSERT_EQ(r.status, 0) << dRange << r.out;
		}
		const std::string strTiny = keytest::readFile("R.tiny.nii_x010_y020_z030.pgm");
		const std::string strScaled = keytest::readFile("R.scaled.nii_x010_y020_z030.pgm");
		ASSERT_FALSE(strScaled.empty());
		EXPECT_EQ(strTiny, strScaled) << "range " << dRange;
		std::set<unsigned char> setLevels(strTiny.begin() + strlen("P5\n56 64\n255\n"), strTiny.end());
		EXPECT_GE(setLevels.size(), 97u) << "range " << dRange;
	}
}

TEST(KeypeekPictures, MillimetreCoordinates)
{
	keytest::TempDir dir;
	// Voxels of 2 mm: qto_ijk halves every coordinate and the scale.
	writeVolume("mm.nii", 16, 16, 16, 2.0f);
	keytest::RunResult r = keytest::runProgram("keypeek", {"-qto_xyz", "mm.nii", "20", "20", "20", "8", "Q"});
	EXPECT_EQ(r.status, 0) << r.out;
	expectPicture("Q.mm.nii_x010_y010_z010.pgm", 16, 16, 16);
	// A later option overrides an earlier one.
	r = keytest::runProgram("keypeek", {"-q", "-V", "mm.nii", "12", "13", "14", "8", "V"});
	EXPECT_EQ(r.status, 0) << r.out;
	expectPicture("V.mm.nii_x012_y013_z014.pgm", 16, 16, 16);
}

TEST(KeypeekPictures, FeatureListAndCommandFile)
{
	keytest::TempDir dir;
	writeVolume("a.nii", 12, 10, 8);
	writeVolume("b.nii", 6, 6, 6);
	ASSERT_EQ(mkdir("sub", 0755), 0);
	writeVolume("sub/c.nii", 5, 5, 5);

	// A keydrill feature file: its header lines do not scan; feature lines
	// give their first four numbers. Single spaces work as well as tabs.
	keytest::writeFile("list.txt", "# keydrill 1.1\nFeatures: 2\nScale-space location[x y z scale] ...\n"
								   "1.5\t2.5\t3.5\t2.0\t1\t0\t0\n1 2 3 4\nnan 1 2 3\n");
	keytest::RunResult r = keytest::runProgram("keypeek", {"a.nii", "list.txt", "L"});
	EXPECT_EQ(r.status, 0) << r.out;
	EXPECT_EQ(r.out, "Writing feature images (2)...\nReading image: a.nii .. done.\n\nDone.\n");
	expectPicture("L.a.nii_x001_y002_z003.pgm", 12, 10, 8);

	keytest::writeFile("cmd.txt", "# a.nii\t9\t9\t9\t1\tX\n"
								  "a.nii\t1\t1\t1\t2\tA1\n"
								  "a.nii\t5\t4\t3\t2\tA2\textra\tfields\n"
								  "b.nii\t2\t2\t2\t1\tB1\n"
								  "b.nii\t2\t2\t\t1\tB2\n"
								  "a.nii\t6\t6\t6\t2\tA3\n"
								  "sub/c.nii\t1\t2\t3\t1\tC\n");
	r = keytest::runProgram("keypeek", {"cmd.txt"});
	EXPECT_EQ(r.status, 0) << r.out;
	EXPECT_EQ(countOf(r.out, "Reading image: a.nii .. done."), 2) << r.out;
	EXPECT_EQ(countOf(r.out, "Reading image: b.nii .. done."), 1) << r.out;
	// The line with an empty field is skipped with a warning on standard error.
	EXPECT_EQ(r.err, "Warning: command file line 5: not a number: , line skipped.\n");
	EXPECT_EQ(r.out.find("line skipped"), std::string::npos) << r.out;
	EXPECT_NE(r.out.find("Writing feature images (5)...\n"), std::string::npos) << r.out;
	expectPicture("A1.a.nii_x001_y001_z001.pgm", 12, 10, 8);
	expectPicture("A2.a.nii_x005_y004_z003.pgm", 12, 10, 8);
	expectPicture("B1.b.nii_x002_y002_z002.pgm", 6, 6, 6);
	expectPicture("A3.a.nii_x006_y006_z006.pgm", 12, 10, 8);
	expectPicture("C.c.nii_x001_y002_z003.pgm", 5, 5, 5);
	EXPECT_FALSE(keytest::fileExists("X.a.nii_x009_y009_z009.pgm"));
}

// One line of 8 MB before 40000 short ones: the command file is held in
// pieces of a line, so it takes memory by its size rather than 40000 times
// its longest line. The pieces after the first are lines of one field and
// are skipped, each with its warning, numbered as the file's lines are
// counted: by pieces.
TEST(KeypeekPictures, CommandFileWithAnOverlongLine)
{
	keytest::TempDir dir;
	writeVolume("v.nii", 8, 8, 8);
	std::string cmd = "#" + std::string(8 << 20, 'c') + "\n";
	for (int i = 0; i < 40000; i++)
		cmd += "# short\n";
	cmd += "v.nii\t1\t2\t3\t2\tA\n";
	keytest::writeFile("cmd.txt", cmd);
	keytest::RunResult r = keytest::runProgram("keypeek", {"cmd.txt"});
	EXPECT_EQ(r.status, 0) << r.out;
	EXPECT_EQ(r.out, "Reading features: cmd.txt\nWriting feature images (1)...\nReading image: v.nii .. done.\n\nDone.\n");
	std::string warnings;
	for (int iLine = 2; iLine <= 1 + (8 << 20) / 1999; iLine++)
		warnings += "Warning: command file line " + std::to_string(iLine) + ": 1 of 6 tab-separated fields, line skipped.\n";
	keytest::expectSameLines(r.err, warnings, "standard error", "the warnings of the pieces");
	expectPicture("A.v.nii_x001_y002_z003.pgm", 8, 8, 8);
}

} // namespace
