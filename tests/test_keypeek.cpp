#include <gtest/gtest.h>

#include <algorithm>

#include <dirent.h>
#include <string.h>

#include <string>
#include <vector>

#include "FeatureIOnifti.h"
#include "keypeek_input.h"
#include "program_roads.h"
#include "program_run.h"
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
	keytest::writeFile("header.txt", "# keydrill 1.1\r\nFeatures: 0\r\n\r\n");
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
		{{"missing.cmd"},
		 "Reading features: missing.cmd\nCould not open input file: missing.cmd (no such file or directory)\n"},
		{{"empty.txt"}, "Reading features: empty.txt\nCould not open input file: empty.txt (empty)\n"},
		// A feature list that cannot be read, or holds no feature line,
		// paints nothing, and no volume is read.
		{{"v.nii", "missing.txt", "A"}, kEmpty + "missing.txt (no such file or directory)\n"},
		{{"v.nii", "empty.txt", "A"}, kEmpty + "empty.txt (empty)\n"},
		{{"v.nii", "header.txt", "A"}, kEmpty + "header.txt (no features)\n"},
		{{"v.nii", "nofeat.txt", "A"}, kEmpty + "nofeat.txt (line 3: not a feature)\n"},
		{{"missing.nii", "nofeat.txt", "A"}, kEmpty + "nofeat.txt (line 3: not a feature)\n"},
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
		EXPECT_EQ(r.err, "") << joined(c.args);
	}
	EXPECT_EQ(countPictures(), 0);
}

// A command file that holds no feature line paints nothing: one of
// comments ends normally, one whose lines were skipped, each with its
// warning, fails.
TEST(KeypeekCommandLine, CommandFileWithoutFeatures)
{
	keytest::TempDir dir;
	writeVolume("v.nii", 8, 8, 8);
	keytest::writeFile("bad.cmd", "# v.nii\t1\t2\t3\t4\tA\nv.nii\t1\t2\t3\t4\n\nv.nii\t1\tx\t3\t4\tA\n");
	keytest::writeFile("comments.cmd", "# nothing to paint\n\n  \t\n");
	const std::string kNone = "Writing feature images (0)...\n\nDone.\n";
	const struct
	{
		const char *name;
		int status;
		const char *err;
	} cases[] = {{"bad.cmd", 255,
				  "Warning: command file line 2: 5 of 6 tab-separated fields, line skipped.\n"
				  "Warning: command file line 4: not a number: x, line skipped.\n"},
				 {"comments.cmd", 0, ""}};
	for (const auto &c : cases)
	{
		keytest::RunResult r = keytest::runProgram("keypeek", {c.name});
		EXPECT_EQ(r.status, c.status) << c.name;
		EXPECT_EQ(r.out, "Reading features: " + std::string(c.name) + "\n" + kNone) << c.name;
		EXPECT_EQ(r.err, c.err) << c.name;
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

	// A keydrill feature file: its header lines are passed over; feature
	// lines give their first four numbers. Single spaces work as well as
	// tabs.
	keytest::writeFile("list.txt", "# keydrill 1.1\nFeatures: 2\nScale-space location[x y z scale] ...\n"
								   "1.5\t2.5\t3.5\t2.0\t1\t0\t0\n1 2 3 4\n");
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
	// Every other line is painted; the skipped one fails the run.
	r = keytest::runProgram("keypeek", {"cmd.txt"});
	EXPECT_EQ(r.status, 255) << r.out;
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

// keypeek run in the current folder, with a time limit, both streams seen.
keytest::Outcome peek(const std::vector<std::string> &args)
{
	keytest::RunLimits limits;
	limits.uSeconds = 120;
	return keytest::runIn(".", keytest::binPath("keypeek"), args, limits);
}

// A feature list read only part-way is refused whole: the message names the
// file and the line, no volume is read and no picture painted.
TEST(KeypeekCommandLine, FeatureListReadPartWayIsRefused)
{
	keytest::TempDir dir;
	writeVolume("v.nii", 8, 8, 8);
	const std::string kHeader = "# keydrill 1.1\n# a comment\nFeatures: 3\nScale-space location[x y z scale] orientation\n";
	struct Case
	{
		std::string list, why;
	} cases[] = {
		{"5 5 5 2\n6 6\n", "line 2: not a feature"},
		{"5 5 5 2\ngarbage\n6 6 6 2\n", "line 2: not a feature"},
		{"garbage\n5 5 5 2\n", "line 1: not a feature"},
		{"5 5 5 2\n\n1 2 nan 4\n", "line 3: not a feature"},
		{"5 5 5 2\n1 2 3 inf\n", "line 2: not a feature"},
		{std::string("5 5 5 2\n") + '\0' + " 6 6 6 2\n", "line 2: not a feature"},
		// Header lines stand only before the first feature.
		{"5 5 5 2\nFeatures: 1\n", "line 2: not a feature"},
		{"5 5 5 2\nScale-space location[x y z scale]\n", "line 2: not a feature"},
		// A feature file cut after a whole line, or holding more than it
		// announces.
		{kHeader + "1 2 3 4\t0\n5 6 7 8\t0\n", "line 6: the list ends after 2 of its 3 features"},
		{kHeader, "line 4: the list ends after 0 of its 3 features"},
		{kHeader + "1 2 3 4\n1 2 3 4\n1 2 3 4\n\n1 2 3 4\n", "line 9: more features than the 3 the list announces"},
		// A long line is one line, judged by its start.
		{"1 2 3 4 " + std::string(5000, '9') + "\nx\n", "line 2: not a feature"},
		{std::string(3000, 'x') + " 1 2 3 4\n", "line 1: not a feature"},
		// A CR alone ends a line as LF and CRLF do.
		{"5 5 5 2\r6 6 6 2\rgarbage\r", "line 3: not a feature"},
		{"5 5 5 2\r\n\r6 6\r\n", "line 3: not a feature"},
		{"Features: 3\rScale-space location[x y z scale]\r1 2 3 4\r",
		 "line 3: the list ends after 1 of its 3 features"},
	};
	for (const Case &c : cases)
	{
		keytest::writeFile("l.txt", c.list);
		const keytest::Outcome o = peek({"v.nii", "l.txt", "L"});
		EXPECT_TRUE(o.bExited) << c.list << ": " << keytest::describe(o);
		EXPECT_EQ(o.iStatus, 255) << c.list;
		EXPECT_EQ(o.out, "Error: could not read/identify features in input file: l.txt (" + c.why + ")\n") << c.list;
	}
	EXPECT_EQ(countPictures(), 0);
}

// Every file the toolkit gives keypeek as a feature list is taken whole:
// keydrill's feature file of a cube of the real scan, keyweave's mapped
// features, volrecast's mirror of either (no comment lines), modelsmith's
// point file of a model feature, and plain lines of four numbers.
TEST(KeypeekPictures, FeatureFilesOfTheToolkitAreTaken)
{
	keytest::TempDir dir;
	const keytest::roads::Inputs &in = keytest::roads::inputs();
	keytest::writeFile("r.nii", in.volumes.at("r.nii"));
	// Each list with the number of features it holds (0: its count line's).
	std::vector<std::pair<std::string, int>> lists = {{in.keys.at("r.key"), 0},
													  {in.weave.at("m1.key.update.key"), 0}};
	for (int i = 0; i < 2; i++)
	{
		keytest::writeFile("in.key", lists[i].first);
		ASSERT_EQ(keytest::runProgram("volrecast", {"text", "in.key", "unused.txt", "mirror.key"}).status, 0);
		lists.push_back({keytest::readFile("mirror.key"), 0});
	}
	// modelsmith's point file of its first model feature.
	for (const auto &k : in.keys)
		keytest::writeFile(k.first, k.second);
	ASSERT_EQ(keytest::runProgram("modelsmith", {"-t", "-m", "model", "r.key", "m1.key", "m2.key"}).status, 1);
	ASSERT_TRUE(keytest::fileExists("_out_feat000.txt"));
	lists.push_back({keytest::readFile("_out_feat000.txt"), 1});
	lists.push_back({"1 2 3 4\r\n\n5.5\t6\t7 8 extra\n  9\v10\f11 12", 3});
	lists.push_back({"1 2 3 4 " + std::string(3000, ' ') + "5 6 7 8\n# done\n", 1});
	// Lines that end in CR alone, or in both kinds, and a line longer than
	// any buffer, whose first number takes 3000 characters: each read whole.
	std::string strCr = in.keys.at("r.key"), strPlain, strMixed;
	std::replace(strCr.begin(), strCr.end(), '\n', '\r');
	lists.push_back({strCr, 0});
	for (int i = 0; i < 15; i++)
	{
		strPlain += std::to_string(i % 8) + " 4 5 2\r";
		strMixed += std::to_string(i % 8) + " 4 5 2" + (i % 3 ? "\r" : "\r\n\n");
	}
	lists.push_back({strPlain, 15});
	lists.push_back({strMixed, 15});
	lists.push_back({"2." + std::string(3000, '0') + " 3 4 2\n5 5 5 2\n", 2});
	for (std::pair<std::string, int> &l : lists)
	{
		const size_t iCount = l.first.find("Features: ");
		if (l.second == 0 && iCount != std::string::npos)
			l.second = atoi(l.first.c_str() + iCount + 10);
		ASSERT_GT(l.second, 0) << l.first.substr(0, 200);
		keytest::writeFile("l.txt", l.first);
		const keytest::Outcome o = peek({"r.nii", "l.txt", "L"});
		EXPECT_EQ(o.iStatus, 0) << l.first.substr(0, 200) << o.out;
		EXPECT_EQ(o.out.substr(0, o.out.find('\n') + 1), "Writing feature images (" + std::to_string(l.second) + ")...\n")
			<< l.first.substr(0, 200);
	}
}

// Lines of 8 MB: a comment, and a command line whose ignored seventh field
// takes them, each read whole as one line, before 40000 short ones; the line
// spaced rather than tabbed after them is skipped, numbered as the file's
// lines are counted, and fails the run.
TEST(KeypeekPictures, CommandFileWithOverlongLines)
{
	keytest::TempDir dir;
	writeVolume("v.nii", 8, 8, 8);
	std::string cmd = "#" + std::string(8 << 20, 'c') + "\n";
	for (int i = 0; i < 40000; i++)
		cmd += "# short\n";
	cmd += "v.nii\t1\t2\t3\t2\tA\t" + std::string(8 << 20, 'x') + "\nv.nii 1 2 3 2 B\n";
	keytest::writeFile("cmd.txt", cmd);
	keytest::RunResult r = keytest::runProgram("keypeek", {"cmd.txt"});
	EXPECT_EQ(r.status, 255) << r.out;
	EXPECT_EQ(r.out, "Reading features: cmd.txt\nWriting feature images (1)...\nReading image: v.nii .. done.\n\nDone.\n");
	EXPECT_EQ(r.err, "Warning: command file line 40003: 1 of 6 tab-separated fields, line skipped.\n");
	expectPicture("A.v.nii_x001_y002_z003.pgm", 8, 8, 8);
	EXPECT_EQ(countPictures(), 1);
}

} // namespace
