#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "DescriptorRemap.h"
#include "FeatureIOnifti.h"
#include "LocationValue.h"
#include "MultiScale.h"
#include "TransformSimilarity.h"
#include "program_run.h"
#include "test_util.h"
#include "volrecast_modes.h"

namespace
{

const char *kUsage = "Volumetric image resample v1.1\n"
					 "Usage: volrecast <target image> <source image> <linear transform> <output image>\n"
					 "  <target/source/output image>: nifti (.nii,.hdr).\n"
					 "  <linear transform>: input text file 4x4 matrix.\n";

struct Volume
{
	int x = 0, y = 0, z = 0;
	std::vector<float> v;
	float at(int i, int j, int k) const { return v[(size_t)i + (size_t)x * (j + (size_t)y * k)]; }
};

void writeVolume(const std::string &name, const Volume &vol, float d = 1.0f)
{
	keytest::writeNifti<float>(name, NIFTI_TYPE_FLOAT32, vol.x, vol.y, vol.z, vol.v.data(), d, d, d);
}

Volume readVolume(const std::string &name)
{
	Volume vol;
	FEATUREIO fio;
	if (fioReadNifti(fio, name.c_str(), 0, 0, (nifti_image *)nullptr) != 1)
		return vol;
	vol.x = fio.x;
	vol.y = fio.y;
	vol.z = fio.z;
	vol.v.assign(fio.pfVectors, fio.pfVectors + (size_t)fio.x * fio.y * fio.z);
	fioDelete(fio);
	return vol;
}

Volume randomVolume(int x, int y, int z)
{
	Volume vol;
	vol.x = x;
	vol.y = y;
	vol.z = z;
	vol.v.resize((size_t)x * y * z);
	unsigned s = 12345;
	for (float &f : vol.v)
	{
		s = s * 1103515245u + 12345u;
		f = (float)((s >> 8) % 10000) / 7.0f - 300.0f;
	}
	return vol;
}

void writeMatrix(const std::string &name, float s, const float *R, float tx, float ty, float tz)
{
	TransformSimilarity ts;
	ts.m_fScale = s;
	memcpy(ts.m_pfRot, R, sizeof(ts.m_pfRot));
	ts.m_pfTrans[0] = tx;
	ts.m_pfTrans[1] = ty;
	ts.m_pfTrans[2] = tz;
	ASSERT_EQ(ts.WriteMatrix(name.c_str()), 1);
}

// The inverse of a matrix file, as keyweave writes its "trans-inverse" file.
void writeInverse(const std::string &in, const std::string &out)
{
	TransformSimilarity ts;
	ASSERT_EQ(ts.ReadMatrix(in.c_str()), 1);
	ts.Invert();
	ASSERT_EQ(ts.WriteMatrix(out.c_str()), 1);
}

const float kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

using keytest::joined;

TEST(VolrecastCommandLine, UsageAndErrors)
{
	keytest::TempDir dir;
	writeVolume("v.nii", randomVolume(4, 3, 2));
	writeMatrix("id.txt", 1, kIdentity, 0, 0, 0);
	keytest::writeFile("short.txt", "1 0 0 0\n0 1 0 0\n0 0 1\n");
	keytest::writeFile("nan.txt", "nan 0 0 0\n0 1 0 0\n0 0 1 0\n0.0\t0.0\t0.0\t1.0\n");
	struct Case
	{
		std::vector<std::string> args;
		std::string out;
	} cases[] = {
		{{}, kUsage},
		{{"v.nii", "v.nii", "id.txt"}, kUsage},
		{{"v.nii", "v.nii", "id.txt", "o.hdr", "extra"}, kUsage},
		// An accepted -2 word still takes one of the four places.
		{{"-2", "v.nii", "id.txt", "o.hdr"}, kUsage},
		{{"-2-", "-2", "-2", "-2"}, kUsage},
		{{"-x", "v.nii", "id.txt", "o.hdr"}, "Error: unknown command line argument: -x\n"},
		{{"-2", "-q", "v.nii", "o.hdr"}, "Error: unknown command line argument: -q\n"},
		{{"missing.nii", "v.nii", "id.txt", "o.hdr"}, "Error: could not read input file: missing.nii\n"},
		{{"v.nii", "missing.nii", "id.txt", "o.hdr"}, "Error: could not read input file: missing.nii\n"},
		// The text keyword is matched exactly: anything else names a volume.
		{{"Text", "v.nii", "id.txt", "o.hdr"}, "Error: could not read input file: Text\n"},
		{{"v.nii", "v.nii", "missing.txt", "o.hdr"},
		 "Error: could not read matrix file: missing.txt (no such file or directory)\n"},
		{{"v.nii", "v.nii", "short.txt", "o.hdr"},
		 "Error: could not read matrix file: short.txt (the file ends after 11 of its 12 numbers)\n"},
		{{"v.nii", "v.nii", "nan.txt", "o.hdr"},
		 "Error: could not read matrix file: nan.txt (number 1: not a finite number)\n"},
		{{"v.nii", "v.nii", "id.txt", "nodir/o.hdr"}, "Error: could not write output file: nodir/o.img\n"},
	};
	for (const Case &c : cases)
	{
		keytest::RunResult r = keytest::runProgram("volrecast", c.args);
		EXPECT_EQ(r.status, 255) << joined(c.args);
		EXPECT_EQ(r.out, c.out) << joined(c.args);
		EXPECT_EQ(r.err, "") << joined(c.args);
	}
	EXPECT_FALSE(keytest::fileExists("o.hdr"));
	EXPECT_FALSE(keytest::fileExists("o.img"));
}

// Identity and whole-voxel shifts, on a volume of many slices and on one
// of a single slice.
TEST(VolrecastVolume, IdentityAndWholeVoxelShiftsAreExact)
{
	keytest::TempDir dir;
	for (int iDepth : {7, 1})
	{
		Volume src = randomVolume(13, 11, iDepth);
		writeVolume("src.nii", src);
		writeMatrix("id.txt", 1, kIdentity, 0, 0, 0);
		keytest::RunResult r = keytest::runProgram("volrecast", {"-2", "src.nii", "src.nii", "id.txt", "same.hdr"});
		EXPECT_EQ(r.status, 255); // the -2 word leaves three operands
		r = keytest::runProgram("volrecast", {"src.nii", "src.nii", "id.txt", "same.hdr"});
		ASSERT_EQ(r.status, 0) << r.out;
		EXPECT_EQ(r.out, "");
		ASSERT_TRUE(keytest::fileExists("same.img"));
		Volume same = readVolume("same.hdr");
		ASSERT_EQ(same.v.size(), src.v.size());
		EXPECT_TRUE(same.v == src.v) << "depth " << iDepth;

		const int dx = 2, dy = -3, dz = iDepth > 1 ? 1 : 0;
		writeMatrix("shift.txt", 1, kIdentity, (float)dx, (float)dy, (float)dz);
		r = keytest::runProgram("volrecast", {"src.nii", "src.nii", "shift.txt", "shift.hdr"});
		ASSERT_EQ(r.status, 0) << r.out;
		Volume shifted = readVolume("shift.hdr");
		ASSERT_EQ(shifted.v.size(), src.v.size());
		int iMismatch = 0;
		for (int k = 0; k < src.z; k++)
			for (int j = 0; j < src.y; j++)
				for (int i = 0; i < src.x; i++)
				{
					int si = i + dx, sj = j + dy, sk = k + dz;
					float fExpected;
					if (si < 0 || sj < 0 || sk < 0 || si > src.x || sj > src.y || sk > src.z)
						fExpected = 0.0f;
					else // a position equal to the size takes the border value
						fExpected = src.at(si < src.x ? si : src.x - 1, sj < src.y ? sj : src.y - 1,
										   sk < src.z ? sk : src.z - 1);
					if (shifted.at(i, j, k) != fExpected)
						iMismatch++;
				}
		EXPECT_EQ(iMismatch, 0) << "depth " << iDepth;
	}
}

// Resampling a scaled, rotated volume must agree with mapping its feature
// coordinates (voxel centres at i + 0.5) through the same matrix: a blob at
// c in the source lands where the point mode maps c with the inverse matrix.
TEST(VolrecastVolume, ResamplingAgreesWithFeatureCoordinates)
{
	keytest::TempDir dir;
	const float c[3] = {15.3f, 17.6f, 14.2f};
	const float fSigma = 2.5f;
	Volume src;
	src.x = src.y = src.z = 32;
	src.v.resize(32 * 32 * 32);
	for (int k = 0; k < 32; k++)
		for (int j = 0; j < 32; j++)
			for (int i = 0; i < 32; i++)
			{
				float d2 = (i + 0.5f - c[0]) * (i + 0.5f - c[0]) + (j + 0.5f - c[1]) * (j + 0.5f - c[1]) +
						   (k + 0.5f - c[2]) * (k + 0.5f - c[2]);
				src.v[i + 32 * (j + 32 * k)] = 1000.0f * expf(-d2 / (2 * fSigma * fSigma));
			}
	writeVolume("src.nii", src);
	Volume grid;
	grid.x = grid.y = grid.z = 48;
	grid.v.assign(48 * 48 * 48, 0.0f);
	writeVolume("grid.nii", grid);

	// Output voxels of half the source's size, turned a quarter about z.
	const float R[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
	writeMatrix("m.txt", 0.5f, R, c[0] + 12.0f, c[1] - 12.0f, c[2] - 12.0f);
	writeInverse("m.txt", "inv.txt");
	keytest::RunResult r = keytest::runProgram("volrecast", {"grid.nii", "src.nii", "m.txt", "out.hdr"});
	ASSERT_EQ(r.status, 0) << r.out;
	Volume out = readVolume("out.hdr");
	ASSERT_EQ(out.x, 48);

	double pdSum[3] = {0, 0, 0}, dWeight = 0;
	for (int k = 0; k < 48; k++)
		for (int j = 0; j < 48; j++)
			for (int i = 0; i < 48; i++)
			{
				double w = out.at(i, j, k);
				dWeight += w;
				pdSum[0] += w * (i + 0.5);
				pdSum[1] += w * (j + 0.5);
				pdSum[2] += w * (k + 0.5);
			}
	ASSERT_GT(dWeight, 0);

	char pcLine[100];
	snprintf(pcLine, sizeof(pcLine), "%f %f %f\n", c[0], c[1], c[2]);
	keytest::writeFile("c.txt", pcLine);
	r = keytest::runProgram("volrecast", {"text", "c.txt", "inv.txt", "p.txt"});
	ASSERT_EQ(r.status, 0) << r.out;
	float p[3];
	ASSERT_EQ(sscanf(keytest::readFile("p.txt").c_str(), "%f %f %f", &p[0], &p[1], &p[2]), 3);
	for (int i = 0; i < 3; i++)
		EXPECT_NEAR(pdSum[i] / dWeight, p[i], 0.05) << "axis " << i;
}

// Correlation over the brain: the bright voxels of the scan within 60 voxels
// of its centre, clear of the borders where a moved scan loses voxels.
double brainCorrelation(const Volume &a, const Volume &b, const Volume &scan)
{
	return keytest::correlation(a.v.data(), b.v.data(), scan.v.size(), [&](size_t i) {
		int k = (int)(i / ((size_t)scan.x * scan.y)), j = (int)(i / scan.x % scan.y), l = (int)(i % scan.x);
		double dx = l - scan.x / 2, dy = j - scan.y / 2, dz = k - scan.z / 2;
		return !(scan.v[i] <= 40.0f || dx * dx + dy * dy + dz * dz > 60.0 * 60.0);
	});
}

// A real scan moved by a rotation about its centre and a sub-voxel shift,
// then brought back with the inverse matrix keyweave would write.
TEST(VolrecastVolume, InverseMatrixBringsRealScanBack)
{
	keytest::TempDir dir;
	Volume ch2Vol = readVolume(keytest::ch2Path());
	ASSERT_EQ(ch2Vol.x, 181);

	const double a = 12.0 * M_PI / 180.0;
	const float R[9] = {(float)cos(a), (float)-sin(a), 0, (float)sin(a), (float)cos(a), 0, 0, 0, 1};
	// p -> R (p - c) + c + d, c the volume's centre.
	const float pfCentre[3] = {90.5f, 108.5f, 90.5f}, d[3] = {4.3f, -3.6f, 2.2f};
	float t[3];
	for (int i = 0; i < 3; i++)
		t[i] = pfCentre[i] + d[i] -
			   (R[3 * i] * pfCentre[0] + R[3 * i + 1] * pfCentre[1] + R[3 * i + 2] * pfCentre[2]);
	writeMatrix("m.txt", 1.0f, R, t[0], t[1], t[2]);
	writeInverse("m.txt", "m-inverse.txt");

	std::string ch2 = keytest::ch2Path();
	keytest::RunResult r = keytest::runProgram("volrecast", {ch2, ch2, "m.txt", "moved.hdr"});
	ASSERT_EQ(r.status, 0) << r.out;
	r = keytest::runProgram("volrecast", {ch2, "moved.hdr", "m-inverse.txt", "back.hdr"});
	ASSERT_EQ(r.status, 0) << r.out;
	Volume moved = readVolume("moved.hdr"), back = readVolume("back.hdr");
	ASSERT_EQ(back.v.size(), ch2Vol.v.size());
	double dMoved = brainCorrelation(moved, ch2Vol, ch2Vol);
	double dBack = brainCorrelation(back, ch2Vol, ch2Vol);
	EXPECT_GT(dBack, 0.98);
	EXPECT_LT(dMoved, 0.6);
}

// ".pgm" anywhere in the output name asks for a picture instead of a volume.
TEST(VolrecastVolume, PictureOutput)
{
	keytest::TempDir dir;
	writeMatrix("id.txt", 1, kIdentity, 0, 0, 0);
	struct Case
	{
		int x, y, z;
		const char *name;
	} cases[] = {{20, 16, 10, "slices.pgm.nii_x010_y008_z005.pgm"}, {9, 6, 1, "slices.pgm.nii_x004_y003_z000.pgm"}};
	for (const Case &c : cases)
	{
		writeVolume("v.nii", randomVolume(c.x, c.y, c.z));
		keytest::RunResult r = keytest::runProgram("volrecast", {"v.nii", "v.nii", "id.txt", "slices.pgm.nii"});
		ASSERT_EQ(r.status, 0) << r.out;
		EXPECT_FALSE(keytest::fileExists("slices.pgm.nii"));
		EXPECT_FALSE(keytest::fileExists("slices.pgm.hdr"));
		std::string pgm = keytest::readFile(c.name);
		char pcHeader[64];
		snprintf(pcHeader, sizeof(pcHeader), "P5\n%d %d\n255\n", c.y + c.x, c.z + c.x);
		ASSERT_EQ(pgm.compare(0, strlen(pcHeader), pcHeader), 0) << c.name;
		EXPECT_EQ(pgm.size(), strlen(pcHeader) + (size_t)(c.y + c.x) * (c.z + c.x));
	}
	keytest::RunResult r = keytest::runProgram("volrecast", {"v.nii", "v.nii", "id.txt", "nodir/a.pgm"});
	EXPECT_EQ(r.status, 255);
	// The message names the picture it could not write.
	EXPECT_EQ(r.out, "Error: could not write output file: nodir/a.pgm_x004_y003_z000.pgm\n");
}

TEST(VolrecastText, PointList)
{
	keytest::TempDir dir;
	writeMatrix("m.txt", 2, kIdentity, 10, 0, 0);
	const std::string kTwo = "12.000000\t4.000000\t6.000000\n7.000000\t0.000000\t0.500000\n";
	// A line of three numbers a point: white space before, between and
	// after them, blank lines, any line end, a last line without one.
	for (const char *pcList : {"1 2 3\n-1.5 0 0.25\n", "1 2 3\n-1.5 0 0.25", "1 2 3\n-1.5 0 0.25\n\n \t\n\n",
							   "\n  1\t2 \v3 \f\n\n-1.5   0\t\t0.25  \n", "1 2 3\r\n-1.5 0 0.25\r\n\r\n",
							   "1 2 3\r-1.5 0 0.25\r", "1 2 3\r\r\n\n-1.5 0 0.25"})
	{
		keytest::writeFile("p.txt", pcList);
		keytest::RunResult r = keytest::runProgram("volrecast", {"text", "p.txt", "m.txt", "q.txt"});
		EXPECT_EQ(r.status, 0) << pcList;
		EXPECT_EQ(r.out, "Resampling text files.\n") << pcList;
		EXPECT_EQ(keytest::readFile("q.txt"), kTwo) << pcList;
	}

	// An empty list maps to an empty list.
	keytest::writeFile("empty.txt", "\n");
	keytest::RunResult r = keytest::runProgram("volrecast", {"text", "empty.txt", "m.txt", "e.txt"});
	EXPECT_EQ(r.status, 0);
	EXPECT_TRUE(keytest::fileExists("e.txt"));
	EXPECT_EQ(keytest::readFile("e.txt"), "");
}

// The library's own point file: four numbers a line.
std::string libraryPointFile(int n)
{
	std::vector<LOCATION_VALUE_XYZ> pts(n);
	for (int i = 0; i < n; i++)
		pts[i] = {i + 1, 2 * i, 3, 0.25f * i};
	LOCATION_VALUE_XYZ_ARRAY lva;
	memset(&lva, 0, sizeof(lva));
	lva.plvz = pts.data();
	lva.iCount = n;
	char pcName[] = "lv.txt";
	EXPECT_EQ(lvWriteLocationValueXYZArray(lva, pcName), 1);
	return keytest::readFile("lv.txt");
}

// A list whose reading stops before its end is refused whole: a message
// with the line, no output (the earlier file of its name stays), the
// failure status. Every line that is not blank holds exactly three
// numbers, whatever the list's length: a line of fewer or more is refused,
// with no point made across lines.
TEST(VolrecastText, ListReadOnlyPartWayIsRefused)
{
	keytest::TempDir dir;
	writeMatrix("m.txt", 1, kIdentity, 0, 0, 0);
	const std::string kList = "Error: could not read points from input file: p.txt ";
	const std::string kThree = ": not three numbers)";
	std::string strLong;
	for (int i = 0; i < 100000; i++)
		strLong += std::to_string(i) + " 2 3\n";
	const std::string strLibrary2 = libraryPointFile(2), strLibrary3 = libraryPointFile(3);
	struct Case
	{
		std::string list;
		std::string message;
	} cases[] = {
		{"1 2 3\n4 5 6\ngarbage\n7 8 9\n", kList + "(line 3: not a number)"},
		{"1 2 3\n4 5 x\n", kList + "(line 2: not a number)"},
		{"1 2 3\n\n\n# a comment\n", kList + "(line 4: not a number)"},
		{"1 2 3\r\n4 5 6\r\n7 8 9;\r\n", kList + "(line 3: not a number)"},
		{"1 2 3 x\n", kList + "(line 1: not a number)"},
		// Four columns, of two points or three.
		{"1 2 3 1\n4 5 6 1\n", kList + "(line 1" + kThree},
		{"1 2 3 1\n4 5 6 1\n7 8 9 1\n", kList + "(line 1" + kThree},
		{strLibrary2, kList + "(line 1" + kThree},
		{strLibrary3, kList + "(line 1" + kThree},
		// Numbers that would make points across lines.
		{"1 2\n3 4 5 6\n", kList + "(line 1" + kThree},
		{"1 2 3 4\n5 6\n", kList + "(line 1" + kThree},
		{"1 2 3 4 5 6\n", kList + "(line 1" + kThree},
		{"4 5\n", kList + "(line 1" + kThree},
		{"1 2 3\n4 5", kList + "(line 2" + kThree},
		{"1 2 3\n4 5\n\n", kList + "(line 2" + kThree},
		{"1 2 3\n4\n5\n6\n", kList + "(line 2" + kThree},
		{"1 2 3\r4 5 6\r7 8\r9\r", kList + "(line 3" + kThree},
		{"1 2 3\r\n\r\n4 5 6 7\r\n", kList + "(line 3" + kThree},
		{strLong + "1 2 3 4\n", kList + "(line 100001" + kThree},
		{strLong + "1 2\n", kList + "(line 100001" + kThree},
		// No number at all, as a title line: said with its line too.
		{"x y z\n1 2 3\n", kList + "(line 1: not a number)"},
		{"\n\nx\ty\tz\n", kList + "(line 3: not a number)"},
	};
	for (const Case &c : cases)
	{
		const std::string what = c.list.substr(0, 60);
		keytest::writeFile("p.txt", c.list);
		keytest::writeFile("o.txt", "earlier\n");
		keytest::RunResult r = keytest::runProgram("volrecast", {"text", "p.txt", "m.txt", "o.txt"});
		EXPECT_EQ(r.status, 255) << what;
		EXPECT_EQ(r.out, "Resampling text files.\n" + c.message + "\n") << what;
		EXPECT_EQ(keytest::readFile("o.txt"), "earlier\n") << what;
	}
	EXPECT_EQ(keytest::filesHere(), (std::set<std::string>{"lv.txt", "m.txt", "o.txt", "p.txt"}));
}

// Lines of any length: a line of a megabyte of white space and a number of
// 3000 digits is a point as any other.
TEST(VolrecastText, LongLinesArePoints)
{
	keytest::TempDir dir;
	writeMatrix("m.txt", 1, kIdentity, 0, 0, 0);
	keytest::writeFile("p.txt", "1 2 3\n" + std::string(1 << 20, ' ') + "4" + std::string(1 << 20, '\t') + "0." +
									std::string(3000, '0') + "1 6" + std::string(1 << 20, ' ') + "\n7 8 9\n");
	keytest::RunResult r = keytest::runProgram("volrecast", {"text", "p.txt", "m.txt", "q.txt"});
	EXPECT_EQ(r.status, 0) << r.out;
	EXPECT_EQ(keytest::readFile("q.txt"),
			  "1.000000\t2.000000\t3.000000\n4.000000\t0.000000\t6.000000\n7.000000\t8.000000\t9.000000\n");
}

// The reader alone: the points it gives, and where it stopped, its lines
// counted as it reads.
TEST(VolrecastText, PointReaderStopsWithItsLine)
{
	keytest::TempDir dir;
	struct Case
	{
		const char *pcList;
		PointListEnd end;
		int iLine; // where it stopped (0: it did not)
		int nPoints;
	} cases[] = {
		{"", POINTS_WHOLE, 0, 0},
		{"\n\n", POINTS_WHOLE, 0, 0},
		{"1 2 3\n4 5 6", POINTS_WHOLE, 0, 2},
		{"0x1p3 1e2 .5\n1e-50 -0 +7\n", POINTS_WHOLE, 0, 2},
		// Each field one whole finite number.
		{"1 2 3\nnan 1 1\n", POINTS_NOT_NUMBER, 2, 1},
		{"1 -inf 1\n", POINTS_NOT_NUMBER, 1, 0},
		{"1 2 1e39\n", POINTS_NOT_NUMBER, 1, 0},
		{"1.5.5 3 4\n", POINTS_NOT_NUMBER, 1, 0},
		{"1 2 3\r\n1-2-3\r\n", POINTS_NOT_NUMBER, 2, 1},
		{"1 2 3,\n", POINTS_NOT_NUMBER, 1, 0},
		// A byte-order mark at the start, and nowhere else.
		{"\xEF\xBB\xBF" "1 2 3\n4 5 6", POINTS_WHOLE, 0, 2},
		{"\xEF\xBB\xBF", POINTS_WHOLE, 0, 0},
		{"\xEF\xBB\xBF\r\n\r\n1 2 3", POINTS_WHOLE, 0, 1},
		{"\xEF\xBB" "1 2 3\n", POINTS_NOT_NUMBER, 1, 0},
		{"\xEF", POINTS_NOT_NUMBER, 1, 0},
		{"1 2 3\n\xEF\xBB\xBF" "4 5 6\n", POINTS_NOT_NUMBER, 2, 1},
		{"1 2 3\r4 5 6\r\n\r", POINTS_WHOLE, 0, 2},
		{"x", POINTS_NOT_NUMBER, 1, 0},
		{"1 2 3\n\n4 5 6\nx", POINTS_NOT_NUMBER, 4, 2},
		{"1 2 3\r\r\n4 5 6\r7 8 x 9", POINTS_NOT_NUMBER, 4, 2},
		{"1\n2 3 4 5\n6\n", POINTS_NOT_THREE, 1, 0},
		{"1 2\n\n3 4", POINTS_NOT_THREE, 1, 0},
		{"1 2 3\n4 5\n\n", POINTS_NOT_THREE, 2, 1},
		{"1 2 3\n4 5 6 7\n", POINTS_NOT_THREE, 2, 1},
	};
	// From a file, and from a pipe, which cannot be read again: the list is
	// read once.
	for (const bool bPipe : {false, true})
		for (const Case &c : cases)
		{
			FILE *fp = 0;
			if (bPipe)
			{
				int fds[2];
				ASSERT_EQ(pipe(fds), 0);
				ASSERT_EQ(write(fds[1], c.pcList, strlen(c.pcList)), (ssize_t)strlen(c.pcList));
				close(fds[1]);
				fp = fdopen(fds[0], "r");
			}
			else
			{
				keytest::writeFile("p.txt", c.pcList);
				fp = fopen("p.txt", "rt");
			}
			ASSERT_TRUE(fp);
			PointListReader points(fp);
			float pf[3];
			int n = 0;
			while (points.next(pf))
				n++;
			fclose(fp);
			EXPECT_EQ(points.end(), c.end) << c.pcList << (bPipe ? " (pipe)" : "");
			if (c.iLine)
			{
				EXPECT_EQ(points.line(), c.iLine) << c.pcList << (bPipe ? " (pipe)" : "");
			}
			EXPECT_EQ(n, c.nPoints) << c.pcList << (bPipe ? " (pipe)" : "");
		}
	// A stream that cannot be read (a directory opens, but does not read).
	ASSERT_EQ(mkdir("adir", 0755), 0);
	FILE *fp = fopen("adir", "rt");
	ASSERT_TRUE(fp);
	PointListReader points(fp);
	float pf[3];
	EXPECT_FALSE(points.next(pf));
	EXPECT_EQ(points.end(), POINTS_UNREADABLE);
	fclose(fp);
}

Feature3DInfo makeFeature(float x, float y, float z, float e2)
{
	Feature3DInfo f;
	f.x = x;
	f.y = y;
	f.z = z;
	f.scale = 3.5f;
	const float o[9] = {0.8f, 0.6f, 0, -0.6f, 0.8f, 0, 0, 0, 1};
	memcpy(f.orientation, o, sizeof(o));
	f.eigenvalues[0] = 3;
	f.eigenvalues[1] = e2;
	f.eigenvalues[2] = 1;
	f.info = 0x30;
	for (int i = 0; i < 64; i++)
		f.descriptor[i] = (float)i;
	return f;
}

TEST(VolrecastText, MirrorFeatureFile)
{
	keytest::TempDir dir;
	// The third feature fails the eigenvalue-ratio test the reader applies.
	std::vector<Feature3DInfo> feats = {makeFeature(1.5f, 40, 2.25f, 2), makeFeature(7, 150, 9, 2),
										makeFeature(3, 20, 4, 0.001f)};
	const char *pcComments[] = {"made by a test"};
	ASSERT_EQ(msFeature3DVectorOutputText(feats, "f.key", -1.0f, 1, pcComments), 0);
	feats.pop_back();
	ASSERT_EQ(msFeature3DVectorOutputText(feats, "plain.key", -1.0f, 0, nullptr), 0);

	// The matrix operand is not used in mirror mode.
	keytest::RunResult r = keytest::runProgram("volrecast", {"text", "f.key", "unused.txt", "m.key"});
	ASSERT_EQ(r.status, 0) << r.out;
	std::string strMirrored = keytest::readFile("m.key");
	EXPECT_EQ(strMirrored.find("made by a test"), std::string::npos);
	std::vector<Feature3DInfo> mirrored;
	ASSERT_EQ(msFeature3DVectorInputText(mirrored, "m.key", -1.0f), 0);
	ASSERT_EQ(mirrored.size(), 2u);
	EXPECT_EQ(mirrored[0].y, 110.0f);
	EXPECT_EQ(mirrored[1].y, 0.0f);
	EXPECT_EQ(mirrored[0].x, 1.5f);
	EXPECT_EQ(mirrored[0].z, 2.25f);
	EXPECT_EQ(mirrored[0].orientation[0][1], -0.6f);
	EXPECT_EQ(mirrored[0].orientation[1][1], -0.8f);
	EXPECT_EQ(mirrored[0].orientation[2][2], -1.0f);
	EXPECT_EQ(mirrored[0].orientation[0][0], 0.8f);
	EXPECT_EQ(mirrored[0].orientation[1][0], -0.6f);
	EXPECT_EQ(mirrored[0].descriptor[0], 33.0f);
	EXPECT_EQ(mirrored[0].info, 0x30u);

	r = keytest::runProgram("volrecast", {"text", "m.key", "unused.txt", "mm.key"});
	ASSERT_EQ(r.status, 0) << r.out;
	EXPECT_EQ(keytest::readFile("mm.key"), keytest::readFile("plain.key"));
}

TEST(VolrecastText, Errors)
{
	keytest::TempDir dir;
	writeMatrix("m.txt", 1, kIdentity, 0, 0, 0);
	std::vector<Feature3DInfo> feats = {makeFeature(1, 2, 3, 2), makeFeature(4, 5, 6, 2)};
	ASSERT_EQ(msFeature3DVectorOutputText(feats, "f.key", -1.0f, 0, nullptr), 0);
	std::string strKey = keytest::readFile("f.key");
	// Cut inside the second feature.
	keytest::writeFile("cut.key", strKey.substr(0, strKey.size() - 40));
	keytest::writeFile("bom-cut.key", "\xEF\xBB\xBF" + strKey.substr(0, strKey.size() - 40));
	std::vector<Feature3DInfo> none;
	ASSERT_EQ(msFeature3DVectorOutputText(none, "zero.key", -1.0f, 0, nullptr), 0);
	keytest::writeFile("bare.key", strKey.substr(strKey.find("Features:")));
	keytest::writeFile("words.txt", "one two three\n");
	ASSERT_EQ(mkdir("adir", 0755), 0);

	struct Case
	{
		std::vector<std::string> args;
		std::string message;
	} cases[] = {
		{{"text", "cut.key", "m.txt", "o.txt"},
		 "Error: could not read feature file: cut.key (the file ends after 1 of its 2 features)\n"},
		{{"text", "bom-cut.key", "m.txt", "o.txt"},
		 "Error: could not read feature file: bom-cut.key (the file ends after 1 of its 2 features)\n"},
		{{"text", "zero.key", "m.txt", "o.txt"}, "Error: could not read feature file: zero.key (no features)\n"},
		{{"text", "words.txt", "m.txt", "o.txt"},
		 "Error: could not read points from input file: words.txt (line 1: not a number)\n"},
		{{"text", "missing.txt", "m.txt", "o.txt"},
		 "Error: could not read input file: missing.txt (no such file or directory)\n"},
		{{"text", "adir", "m.txt", "o.txt"}, "Error: could not read input file: adir (is a directory)\n"},
		// A device is no list that ends.
		{{"text", "/dev/null", "m.txt", "o.txt"},
		 "Error: could not read points from input file: /dev/null (a point list is read from a file, not a pipe)\n"},
		{{"text", "words.txt", "missing.txt", "o.txt"},
		 "Error: could not read matrix file: missing.txt (no such file or directory)\n"},
		{{"text", "f.key", "m.txt", "nodir/o.key"}, "Error: could not write output file: nodir/o.key\n"},
	};
	for (const Case &c : cases)
	{
		keytest::RunResult r = keytest::runProgram("volrecast", c.args);
		EXPECT_EQ(r.status, 255) << joined(c.args);
		EXPECT_EQ(r.out, "Resampling text files.\n" + c.message) << joined(c.args);
		EXPECT_EQ(r.err, "") << joined(c.args);
	}
	EXPECT_FALSE(keytest::fileExists("o.txt"));

	// A feature file whose version line is missing is still told apart.
	keytest::writeFile("bare-cut.key", keytest::readFile("bare.key").substr(0, 60));
	keytest::RunResult r = keytest::runProgram("volrecast", {"text", "bare-cut.key", "m.txt", "o.txt"});
	EXPECT_EQ(r.status, 255);
	EXPECT_EQ(r.out,
			  "Resampling text files.\nError: could not read feature file: bare-cut.key (the file ends after 0 of its 2 "
			  "features)\n");
	r = keytest::runProgram("volrecast", {"text", "bare.key", "m.txt", "o.txt"});
	EXPECT_EQ(r.status, 0) << r.out;
	keytest::writeFile("p.txt", "1 2 3\n");
	r = keytest::runProgram("volrecast", {"text", "p.txt", "m.txt", "/dev/full"});
	EXPECT_EQ(r.status, 255);
}

TEST(VolrecastFormerTools, TrimIsotropicHalve)
{
	keytest::TempDir dir;
	Volume big = randomVolume(10, 8, 6), small = randomVolume(4, 4, 2);
	writeVolume("big.nii", big);
	writeVolume("small.nii", small);

	char pcTrim[] = "voltrim", pcSmall[] = "small.nii", pcBig[] = "big.nii", pcOut[] = "trim.hdr";
	char *ppcTrim[] = {pcTrim, pcSmall, pcBig, pcOut};
	ASSERT_EQ(voltrim(4, ppcTrim), 1);
	Volume trim = readVolume("trim.hdr");
	ASSERT_EQ(trim.x, 4);
	// The small grid sits in the middle of the big one: offsets (3, 2, 2).
	EXPECT_EQ(trim.at(0, 0, 0), big.at(3, 2, 2));
	EXPECT_EQ(trim.at(3, 3, 1), big.at(6, 5, 3));
	EXPECT_EQ(voltrim(3, ppcTrim), -1);

	// Voxel sizes (2, 2, 2) are isotropic: the volume is written unchanged.
	writeVolume("two.nii", big, 2.0f);
	char pcIso[] = "volrecastIsotropic", pcTwo[] = "two.nii", pcIsoOut[] = "iso.hdr";
	char *ppcIso[] = {pcIso, pcTwo, pcIsoOut};
	ASSERT_EQ(volrecastIsotropic(3, ppcIso), 1);
	EXPECT_TRUE(readVolume("iso.hdr").v == big.v);

	char pcHalve[] = "volhalve", pcHalfOut[] = "half.hdr";
	char *ppcHalve[] = {pcHalve, pcTwo, pcHalfOut};
	ASSERT_EQ(volhalve(3, ppcHalve), 1);
	Volume half = readVolume("half.hdr");
	ASSERT_EQ(half.x, 5);
	ASSERT_EQ(half.y, 4);
	ASSERT_EQ(half.z, 3);
	FEATUREIO fioBig;
	fioZero(fioBig);
	fioBig.x = 10;
	fioBig.y = 8;
	fioBig.z = 6;
	fioBig.t = 1;
	fioBig.iFeaturesPerVector = 1;
	fioBig.pfVectors = big.v.data();
	FEATUREIO fioHalf = fioBig;
	fioHalf.x = 5;
	fioHalf.y = 4;
	fioHalf.z = 3;
	std::vector<float> expected(5 * 4 * 3);
	fioHalf.pfVectors = expected.data();
	ASSERT_EQ(fioSubSample2DCenterPixel(fioBig, fioHalf), 1);
	EXPECT_TRUE(half.v == expected);
	nifti_image *header = nifti_image_read("half.hdr", 0);
	ASSERT_NE(header, nullptr);
	EXPECT_EQ(header->dx, 4.0f);
	nifti_image_free(header);

	char pcMissing[] = "missing.nii";
	char *ppcMissing[] = {pcHalve, pcMissing, pcHalfOut};
	EXPECT_EQ(volhalve(3, ppcMissing), -1);
	EXPECT_EQ(volrecastIsotropic(3, ppcMissing), -1);
}

} // namespace

// A point list that is no regular file: the feature reader, tried first,
// has read a pipe or a FIFO (to its end, or its first line), so the run is
// refused rather than given an empty output, or left waiting for a writer
// that is gone or for more from one that stays; a feature file through a
// pipe or a FIFO is still mirrored. A run that waits is ended by the time
// limit and fails the test.
TEST(VolrecastText, PointListThroughAPipeIsRefused)
{
	keytest::TempDir dir;
	writeMatrix("m.txt", 1, kIdentity, 0, 0, 0);
	const std::vector<Feature3DInfo> feats = {makeFeature(1.5f, 40, 2.25f, 2), makeFeature(7, 150, 9, 2)};
	ASSERT_EQ(msFeature3DVectorOutputText(feats, "f.key", -1.0f, 0, nullptr), 0);
	ASSERT_EQ(keytest::runProgram("volrecast", {"text", "f.key", "m.txt", "direct.key"}).status, 0);
	// An empty list's writer has always gone before the feature reader
	// sees the end; the other's mostly has.
	const std::string kPoints = "1 2 3\n4 5 6\n", kEmpty = "", kFeatures = keytest::readFile("f.key");
	enum class Through
	{
		kPipe,
		kFifoWriterGoes,
		kFifoWriterStays
	};
	struct Case
	{
		Through through;
		const std::string &input;
	} cases[] = {
		{Through::kPipe, kPoints},			 {Through::kPipe, kFeatures},
		{Through::kFifoWriterGoes, kPoints}, {Through::kFifoWriterGoes, kEmpty},
		{Through::kFifoWriterGoes, kFeatures},
		{Through::kFifoWriterStays, kPoints},
	};
	keytest::RunLimits limits;
	limits.uSeconds = 20;
	const std::string strVolrecast = keytest::binPath("volrecast");
	for (const Case &c : cases)
	{
		const bool bPoints = &c.input != &kFeatures;
		const char *ppcThrough[] = {"pipe", "FIFO whose writer goes", "FIFO whose writer stays"};
		const std::string what = std::string(ppcThrough[(int)c.through]) + (bPoints ? ": points, " : ": features, ") +
								 std::to_string(c.input.size()) + " bytes";
		keytest::writeFile("o.txt", "earlier\n");
		unlink("p.txt");
		keytest::Outcome o;
		std::string strName = "p.txt";
		if (c.through == Through::kPipe)
		{
			strName = "/dev/stdin";
			keytest::writeFile("p.txt", c.input);
			o = keytest::runIn(dir.path(), "/bin/sh",
							   {"-c", "cat p.txt | " + keytest::shellQuote(strVolrecast) + " text /dev/stdin m.txt o.txt"},
							   limits);
		}
		else
			o = keytest::runFeedingFifo(
				dir.path(), strName, c.input,
				c.through == Through::kFifoWriterGoes ? keytest::FifoWriter::kGoes : keytest::FifoWriter::kStays,
				strVolrecast, {"text", strName, "m.txt", "o.txt"}, limits);
		ASSERT_TRUE(o.bExited) << what << ": " << keytest::describe(o) << "\n" << o.out;
		if (bPoints)
		{
			EXPECT_EQ(o.iStatus, 255) << what;
			EXPECT_EQ(o.out, "Resampling text files.\nError: could not read points from input file: " + strName +
								 " (a point list is read from a file, not a pipe)\n")
				<< what;
			EXPECT_EQ(keytest::readFile("o.txt"), "earlier\n") << what;
		}
		else
		{
			EXPECT_EQ(o.iStatus, 0) << what << o.out;
			EXPECT_EQ(keytest::readFile("o.txt"), keytest::readFile("direct.key")) << what;
		}
	}
}
