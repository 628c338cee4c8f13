// The 2-D feature record and its files, sub-voxel extremum positions and the
// making of 2-D features, down to a real slice and its exact 90-degree turn.

#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "Feature2D.h"
#include "FeatureIO.h"
#include "FeatureIOnifti.h"
#include "GaussBlur3D.h"
#include "MultiScaleExtrema.h"
#include "PpImage.h"
#include "test_util.h"

namespace
{

const double PI = 3.14159265358979;

Feature2D makeFeature2D(int iSeed)
{
	Feature2D f{};
	f.info = 0x10;
	f.x = 12.25f + iSeed;
	f.y = 34.5f - iSeed;
	f.scale = 1.75f + iSeed;
	f.angle = -0.5f * iSeed;
	f.ori[0][0] = 0.6f;
	f.ori[0][1] = -0.8f;
	f.ori[1][0] = 0.8f;
	f.ori[1][1] = 0.6f + iSeed;
	f.eigs[0] = 3.0f + iSeed;
	f.eigs[1] = 1.0f;
	float *pf = &f.data[0][0];
	for (int i = 0; i < 144; i++)
		pf[i] = (float)((i * 37 + iSeed * 11) % 101) - 50.0f;
	return f;
}

// The bytes the file holds of a record: everything after the flags.
bool sameStoredBits(const Feature2D &a, const Feature2D &b)
{
	return memcmp(&a.x, &b.x, sizeof(Feature2D) - offsetof(Feature2D, x)) == 0;
}

float sumSquares(const Feature2D &f)
{
	float s = 0;
	for (int i = 0; i < 144; i++)
		s += (&f.data[0][0])[i] * (&f.data[0][0])[i];
	return s;
}

// --- record -----------------------------------------------------------------------

TEST(Feature2DRecord, StatisticsAndNormalisation)
{
	Feature2D a{}, b{};
	for (int i = 0; i < 144; i++)
		(&a.data[0][0])[i] = 1.0f;
	EXPECT_EQ(a.MeanData(), 1.0f);
	EXPECT_EQ(a.DistSqr(a), 0.0f);
	b.ZeroData();
	b.data[11][11] = 3.0f;
	EXPECT_EQ(a.DistSqr(b), 143.0f + 4.0f);

	// Signs of v - mean stay without the absolute flag, go with it; either
	// way the squares sum to the target.
	const Feature2D orig = makeFeature2D(0);
	Feature2D c = orig, d = orig;
	c.NormalizeData(5.0f, 2.0f, 0);
	d.NormalizeData(5.0f, 2.0f, 1);
	bool bNegative = false;
	for (int i = 0; i < 144; i++)
	{
		const float v = (&orig.data[0][0])[i] - 5.0f;
		EXPECT_EQ((&c.data[0][0])[i] < 0, v < 0) << i;
		EXPECT_GE((&d.data[0][0])[i], 0.0f) << i;
		EXPECT_NEAR(fabsf((&c.data[0][0])[i]), (&d.data[0][0])[i], 1e-6) << i;
		bNegative = bNegative || v < 0;
	}
	EXPECT_TRUE(bNegative);
	EXPECT_NEAR(sumSquares(c), 2.0f, 1e-5);

	// A block equal to the mean has no scale to the target: it stays 0.
	a.NormalizeData(1.0f, 100000.0f, 1);
	for (int i = 0; i < 144; i++)
		EXPECT_EQ((&a.data[0][0])[i], 0.0f) << i;

	c.AbsoluteValueData();
	for (int i = 0; i < 144; i++)
		EXPECT_EQ((&c.data[0][0])[i], (&d.data[0][0])[i]) << i;
}

// --- 2-D feature file ----------------------------------------------------------

TEST(Feature2DFile, RoundTripKeepsEveryStoredBit)
{
	keytest::TempDir dir;
	std::vector<Feature2D> vec{makeFeature2D(0), makeFeature2D(1)};
	vec[1].data[3][4] = NAN;
	vec[1].angle = -0.0f;
	ASSERT_EQ(msFeature2DVectorOutput(vec, "f.f2d"), 2);
	EXPECT_EQ(keytest::readFile("f.f2d").size(), 1232u);

	// Appended after what the vector holds; the flags are not stored and
	// come back as 0.
	std::vector<Feature2D> back{makeFeature2D(5)};
	ASSERT_EQ(msFeature2DVectorInput(back, "f.f2d", 100.0f), 3);
	EXPECT_TRUE(sameStoredBits(back[0], makeFeature2D(5)));
	for (int i = 0; i < 2; i++)
	{
		EXPECT_TRUE(sameStoredBits(back[i + 1], vec[i])) << i;
		EXPECT_EQ(back[i + 1].info, 0u) << i;
	}

	// Record by record, FromFileBin counts the items it read whole.
	FILE *fp = fopen("f.f2d", "rb");
	ASSERT_NE(fp, nullptr);
	Feature2D f;
	EXPECT_EQ(f.FromFileBin(fp), 7);
	EXPECT_EQ(f.FromFileBin(fp), 7);
	EXPECT_EQ(f.FromFileBin(fp), 0);
	fclose(fp);
	// A record cut inside an item counts the items before it: 20 bytes end
	// inside ori, 40 bytes just after eigs.
	const std::string strWhole = keytest::readFile("f.f2d");
	for (const std::pair<size_t, int> &cut : {std::make_pair((size_t)20, 4), std::make_pair((size_t)40, 6)})
	{
		keytest::writeFile("cut.f2d", strWhole.substr(0, cut.first));
		fp = fopen("cut.f2d", "rb");
		ASSERT_NE(fp, nullptr);
		EXPECT_EQ(f.FromFileBin(fp), cut.second) << cut.first;
		fclose(fp);
	}

	// An empty vector makes an empty file; an empty file appends nothing.
	std::vector<Feature2D> none;
	ASSERT_EQ(msFeature2DVectorOutput(none, "empty.f2d"), 0);
	EXPECT_EQ(keytest::readFile("empty.f2d"), "");
	EXPECT_EQ(msFeature2DVectorInput(back, "empty.f2d", 100.0f), 3);
}

TEST(Feature2DFile, KeepsRecordsByEigenvalueRatio)
{
	keytest::TempDir dir;
	struct Case
	{
		float e1, e2, fThreshold;
		bool bKept;
	};
	const Case cases[] = {
		{1, 1, 4.0f, false},  // (1 + 1)^2 = 4 is not below 4
		{1, 1, 4.01f, true},  //
		{0, 5, 1e30f, false}, // a zero eigenvalue never passes
		{0, 5, -1e30f, false},
		{1, -3, -2.0f, true}, // a negative threshold passes a large negative product
		{1, -3, -1.0f, false},
		{NAN, 1, 10.0f, false},
	};
	for (const Case &c : cases)
	{
		Feature2D f = makeFeature2D(0);
		f.eigs[0] = c.e1;
		f.eigs[1] = c.e2;
		std::vector<Feature2D> vec{f}, back;
		ASSERT_EQ(msFeature2DVectorOutput(vec, "one.f2d"), 1);
		EXPECT_EQ(msFeature2DVectorInput(back, "one.f2d", c.fThreshold), c.bKept ? 1 : 0)
			<< c.e1 << " " << c.e2 << " " << c.fThreshold;
	}
}

TEST(Feature2DFile, CutOrMissingFilesAreErrors)
{
	keytest::TempDir dir;
	std::vector<Feature2D> vec{makeFeature2D(0), makeFeature2D(1)};
	ASSERT_EQ(msFeature2DVectorOutput(vec, "f.f2d"), 2);
	const std::string strWhole = keytest::readFile("f.f2d");
	for (size_t iSize : {1000u, 1231u, 3u})
	{
		keytest::writeFile("cut.f2d", strWhole.substr(0, iSize));
		std::vector<Feature2D> back{makeFeature2D(3)};
		EXPECT_EQ(msFeature2DVectorInput(back, "cut.f2d", 100.0f), -1) << iSize;
		ASSERT_EQ(back.size(), 1u) << iSize;
		EXPECT_TRUE(sameStoredBits(back[0], makeFeature2D(3)));
	}
	std::vector<Feature2D> back;
	EXPECT_EQ(msFeature2DVectorInput(back, "missing.f2d", 100.0f), -1);
	EXPECT_EQ(msFeature2DVectorInput(back, dir.path().c_str(), 100.0f), -1);
	EXPECT_TRUE(back.empty());
}

// /dev/full takes the open and fails the writes.
TEST(Feature2DFile, WritersReportFilesTheyCannotCreateOrWrite)
{
	keytest::TempDir dir;
	std::vector<Feature2D> vec{makeFeature2D(0), makeFeature2D(1)};
	for (const char *pcPath : {"/nonexistent_dir/out.f2d", "/dev/full"})
	{
		EXPECT_EQ(msFeature2DVectorOutput(vec, pcPath), -1) << pcPath;
		EXPECT_EQ(msFeature2DVectorOutputKeyListFormat(vec, pcPath, 1), -1) << pcPath;
	}
}

TEST(Feature2DKeyList, NormalisesEveryFeatureAndWritesTheFirst128Values)
{
	keytest::TempDir dir;
	// Squares summing to 100000 already: the factor is exactly 1.
	Feature2D f{};
	f.x = 10.5f;
	f.y = 1.5f;
	f.scale = 3.75f;
	f.ori[0][0] = 1.0f;
	f.data[0][0] = -300.0f;
	f.data[0][1] = 100.0f;
	f.data[11][11] = 0.0f;
	std::vector<Feature2D> vec{f, makeFeature2D(1)};
	ASSERT_EQ(msFeature2DVectorOutputKeyListFormat(vec, "k.txt", 1), 2);
	const std::string strText = keytest::readFile("k.txt");
	std::string strFirst = "2\t128\n1.500000\t10.500000\t3.750000\t-1.000000\t255 100 ";
	for (int i = 2; i < 128; i++)
		strFirst += "0 ";
	strFirst += "\n";
	ASSERT_GT(strText.size(), strFirst.size());
	EXPECT_EQ(strText.substr(0, strFirst.size()), strFirst);
	// 128 values on the second line as well.
	const std::string strSecond = strText.substr(strFirst.size());
	int iBlanks = 0;
	for (char c : strSecond)
		iBlanks += c == ' ';
	EXPECT_EQ(iBlanks, 128);

	// Without the values the features are normalised all the same.
	std::vector<Feature2D> vec0{makeFeature2D(0), makeFeature2D(2)};
	ASSERT_EQ(msFeature2DVectorOutputKeyListFormat(vec0, "k0.txt", 0), 2);
	EXPECT_EQ(keytest::readFile("k0.txt"), "2\t128\n34.500000\t12.250000\t1.750000\t-0.600000\t\n"
										   "32.500000\t14.250000\t3.750000\t-0.600000\t\n");
	for (const Feature2D &g : vec0)
	{
		EXPECT_NEAR(sumSquares(g), 100000.0f, 1.0f);
		for (int i = 0; i < 144; i++)
			EXPECT_GE((&g.data[0][0])[i], 0.0f);
	}

	std::vector<Feature2D> none;
	ASSERT_EQ(msFeature2DVectorOutputKeyListFormat(none, "e.txt", 1), 0);
	EXPECT_EQ(keytest::readFile("e.txt"), "0\t128\n");
}

TEST(Feature2DKeyList, ValueBytes)
{
	keytest::TempDir dir;
	float pf[128] = {300.0f, 255.5f, 255.0f, 3.9f, 0.2f, 256.0f, -1.0f};
	FILE *fp = fopen("line.txt", "wt");
	ASSERT_NE(fp, nullptr);
	EXPECT_TRUE(msfile::keyListWriteLine(fp, 1, 2, 3, 4, pf));
	fclose(fp);
	std::string strLine = "1.000000\t2.000000\t3.000000\t4.000000\t255 255 255 3 0 255 255 ";
	for (int i = 7; i < 128; i++)
		strLine += "0 ";
	EXPECT_EQ(keytest::readFile("line.txt"), strLine + "\n");
}

// --- pictures -----------------------------------------------------------------------

TEST(Feature2DPictures, DataBlockAndFeatureInImage)
{
	keytest::TempDir dir;
	Feature2D f = makeFeature2D(0);
	for (int i = 0; i < 144; i++)
		(&f.data[0][0])[i] = (float)i;
	// Base names of any length.
	const std::string strBase(200, 'b');
	EXPECT_EQ(f.OutputVisualFeature(strBase.c_str()), 1);
	PpImage img;
	ASSERT_EQ(img.InitFromStream((strBase + "_x012_y034.pgm").c_str()), 1);
	ASSERT_EQ(img.Rows(), 12);
	ASSERT_EQ(img.Cols(), 12);
	EXPECT_EQ(img.ImageRow(0)[0], 0);
	EXPECT_EQ(img.ImageRow(11)[11], 255);
	EXPECT_EQ(img.ImageRow(0)[1], 1); // row-major: value 1 is row 0, column 1

	// The image is rescaled to 0..255 in place and the circle lands in it.
	keytest::Volume v(40, 30, 1);
	for (int y = 0; y < 30; y++)
		for (int x = 0; x < 40; x++)
			v.at(x, y, 0) = 10.0f + (x % 7);
	f.x = 20.2f;
	f.y = 15.4f;
	f.scale = 5.0f;
	f.angle = 0;
	EXPECT_EQ(f.OutputVisualFeatureInImage(v.f, nullptr), 1);
	EXPECT_EQ(v.at(0, 0, 0), 0.0f);
	EXPECT_EQ(v.at(6, 0, 0), 255.0f);
	EXPECT_EQ(v.at(20 + 5, 15, 0), 255.0f); // on the circle and the line of angle 0
	EXPECT_EQ(v.at(20, 15 - 5, 0), 255.0f);
	EXPECT_FALSE(keytest::fileExists("p_x020_y015.pgm"));
	EXPECT_EQ(f.OutputVisualFeatureInImage(v.f, "p"), 1);
	EXPECT_TRUE(keytest::fileExists("p_x020_y015.pgm"));

	keytest::Volume two(8, 8, 1, 2);
	EXPECT_EQ(f.OutputVisualFeatureInImage(two.f, "q"), 0);
	EXPECT_FALSE(keytest::fileExists("q_x020_y015.pgm"));
}

// --- sub-voxel extremum positions --------------------------------------------------

TEST(ExtremumRefinement, NumberInBetween)
{
	struct Case
	{
		float a, b, c;
		int iResult;
	};
	const Case cases[] = {{1, 2, 2, 1}, {3, 2, 1, 1}, {1, 2, 1, 0}, {2, 1, 2, 0}, {NAN, 2, 1, 1}, {1, NAN, 1, 1}};
	for (const Case &c : cases)
		EXPECT_EQ(number_in_between(c.a, c.b, c.c), c.iResult) << c.a << " " << c.b << " " << c.c;
}

TEST(ExtremumRefinement, SampledParabolaGivesItsVertex)
{
	const float x0 = 4.3f, y0 = 3.8f, z0 = 5.4f;
	keytest::Volume v2(9, 8, 1), v3(9, 8, 10);
	for (int z = 0; z < 10; z++)
		for (int y = 0; y < 8; y++)
			for (int x = 0; x < 9; x++)
			{
				const float q = (x - x0) * (x - x0) + 2 * (y - y0) * (y - y0);
				if (z == 0)
					v2.at(x, y, 0) = 7.0f - q;
				v3.at(x, y, z) = q + 0.5f * (z - z0) * (z - z0);
			}
	float fx = -1, fy = -1, fz = -1;
	// From a location 2 voxels off in x: the window still holds the peak.
	LOCATION_VALUE_XYZ lv = {2, 4, 0, 0};
	ASSERT_EQ(get_max_2D(lv, v2.f, fx, fy, 1), 1);
	EXPECT_NEAR(fx, x0, 1e-4);
	EXPECT_NEAR(fy, y0, 1e-4);
	// The minimum search of the same image finds nothing: its smallest
	// window value is on the window's edge with a smaller neighbour beyond.
	EXPECT_EQ(get_max_2D(lv, v2.f, fx, fy, 0), 0);

	LOCATION_VALUE_XYZ lv3 = {4, 3, 4, 0};
	ASSERT_EQ(get_max_3D(lv3, v3.f, fx, fy, fz, 0), 1);
	EXPECT_NEAR(fx, x0, 1e-4);
	EXPECT_NEAR(fy, y0, 1e-4);
	EXPECT_NEAR(fz, z0, 1e-4);
	// The float form truncates toward zero: 4.9 is voxel 4.
	fx = fy = fz = -1;
	ASSERT_EQ(get_max_3D(4.9f, 3.99f, 4.5f, v3.f, fx, fy, fz, 0), 1);
	EXPECT_NEAR(fz, z0, 1e-4);
	EXPECT_EQ(get_max_3D(NAN, 3.0f, 4.0f, v3.f, fx, fy, fz, 0), 0);
}

// A 7 x 7 x 7 volume of 0 with a few set voxels and a location at its centre
// (3, 3, 3): the window reaches 1..5 and its neighbours 0..6, the whole
// volume, so nothing outside it can be read.
TEST(ExtremumRefinement, WindowTiesEdgesAndBorders)
{
	struct Voxel
	{
		int x, y, z;
		float v;
	};
	struct Case
	{
		const char *pcName;
		std::vector<Voxel> voxels;
		int iResult;
		float x, y, z; // expected when found
	};
	const Case cases[] = {
		{"plateau", {}, 0, 0, 0, 0},
		// The location ties with a later voxel: it stays best.
		{"seed tie", {{3, 3, 3, 5}, {4, 4, 4, 5}}, 1, 3, 3, 3},
		// Two best voxels, neither the location: smaller z, then y, then x.
		{"scan order", {{4, 2, 2, 5}, {2, 3, 2, 5}, {1, 1, 4, 5}}, 1, 4, 2, 2},
		// Neighbours 1 and 3 about 4: a quarter voxel toward the larger.
		{"quarter", {{3, 3, 3, 4}, {2, 3, 3, 1}, {4, 3, 3, 3}}, 1, 3.25f, 3, 3},
		// Best on the window's edge with a larger neighbour outside it.
		{"edge", {{5, 3, 3, 5}, {6, 3, 3, 6}}, 0, 0, 0, 0},
		{"equal neighbour", {{3, 3, 3, 5}, {3, 4, 3, 5}}, 0, 0, 0, 0},
		{"not a number", {{3, 3, 3, NAN}}, 0, 0, 0, 0},
	};
	for (const Case &c : cases)
	{
		keytest::Volume v(7, 7, 7);
		for (const Voxel &p : c.voxels)
			v.at(p.x, p.y, p.z) = p.v;
		LOCATION_VALUE_XYZ lv = {3, 3, 3, 0};
		float fx = -9, fy = -9, fz = -9;
		EXPECT_EQ(get_max_3D(lv, v.f, fx, fy, fz, 1), c.iResult) << c.pcName;
		if (c.iResult)
		{
			EXPECT_FLOAT_EQ(fx, c.x) << c.pcName;
			EXPECT_FLOAT_EQ(fy, c.y) << c.pcName;
			EXPECT_FLOAT_EQ(fz, c.z) << c.pcName;
		}
		else
			EXPECT_TRUE(fx == -9 && fy == -9 && fz == -9) << c.pcName;
	}

	// Locations whose window leaves the volume give 0, and so does a best
	// voxel whose neighbour lies outside it.
	keytest::Volume v(7, 7, 7);
	v.at(0, 3, 3) = 5;
	float fx, fy, fz;
	for (LOCATION_VALUE_XYZ lv : {LOCATION_VALUE_XYZ{2, 3, 3, 0}, LOCATION_VALUE_XYZ{1, 3, 3, 0},
								  LOCATION_VALUE_XYZ{5, 3, 3, 0}, LOCATION_VALUE_XYZ{3, 3, 6, 0},
								  LOCATION_VALUE_XYZ{-100, 3, 3, 0}, LOCATION_VALUE_XYZ{2147483647, 3, 3, 0}})
		EXPECT_EQ(get_max_3D(lv, v.f, fx, fy, fz, 1), 0) << lv.x << " " << lv.z;
	keytest::Volume flat(7, 7, 1);
	flat.at(2, 3, 0) = 5;
	LOCATION_VALUE_XYZ lv2 = {2, 3, 0, 0};
	EXPECT_EQ(get_max_2D(lv2, flat.f, fx, fy, 1), 1);
	lv2.x = 1;
	EXPECT_EQ(get_max_2D(lv2, flat.f, fx, fy, 1), 0);
}

// --- making features ---------------------------------------------------------------

TEST(Feature2DMaking, OrientationFromTheGradientDisc)
{
	keytest::Volume gx(20, 20, 1), gy(20, 20, 1);
	gx.at(10, 10, 0) = 3.0f;
	gy.at(10, 10, 0) = 4.0f;
	// Below scale 0.5 the disc is the centre pixel alone: an outer product.
	Feature2D f{};
	f.x = 10.6f;
	f.y = 10.2f;
	f.scale = 0.4f;
	ASSERT_EQ(determineOrientation2D(f, gx.f, gy.f), 0);
	EXPECT_NEAR(f.eigs[0], 25.0f, 1e-4);
	EXPECT_NEAR(f.eigs[1], 0.0f, 1e-4);
	// The principal eigenvector is (3, 4) / 5 up to its sign.
	EXPECT_NEAR(fabs(f.ori[0][0] * 0.6f + f.ori[1][0] * 0.8f), 1.0f, 1e-5);
	EXPECT_NEAR(fmod(f.angle + 2 * PI, PI), atan2(4.0, 3.0), 1e-5);

	// A gradient field along the rows around a stripe: principal direction
	// the row axis (angle +-pi/2), eigenvalues ordered.
	for (int y = 0; y < 20; y++)
		for (int x = 0; x < 20; x++)
		{
			gx.at(x, y, 0) = 0.1f * ((x + y) % 3);
			gy.at(x, y, 0) = 2.0f + (x % 2);
		}
	f.scale = 3.0f;
	ASSERT_EQ(determineOrientation2D(f, gx.f, gy.f), 0);
	EXPECT_GT(f.eigs[0], 10 * f.eigs[1]);
	EXPECT_NEAR(fabs(f.angle), PI / 2, 0.1);

	// The disc must lie in the image.
	Feature2D g = f;
	g.x = 2.9f; // 2.9 - 3 < 0
	g.angle = 7.0f;
	EXPECT_EQ(determineOrientation2D(g, gx.f, gy.f), -1);
	EXPECT_EQ(g.angle, 7.0f);
	g.x = 16.5f; // 16.5 + 3 < 20
	EXPECT_EQ(determineOrientation2D(g, gx.f, gy.f), 0);
	g.x = 17.0f;
	EXPECT_EQ(determineOrientation2D(g, gx.f, gy.f), -1);
	g.x = NAN;
	EXPECT_EQ(determineOrientation2D(g, gx.f, gy.f), -1);
}

// One gradient on the grid point one step right of the centre (scale 2:
// grid points 2 pixels apart, each reading its own 2 x 2 pixel block at an
// integer position), so the bin is that of one known vote.
TEST(Feature2DMaking, VoteBinsOfRadialAndTangentialGradients)
{
	struct Case
	{
		float gx, gy;
		int iBin;
		float fRadial, fTangential;
	};
	const Case cases[] = {
		{1, 0, 48, 1, 0},  // straight away from the centre
		{-1, 0, 16, 1, 0}, // straight toward it
		{0, 1, 32, 0, 1},  // tangential, G > 0
		{0, -1, 63, 0, 1}, // tangential, G < 0: angle 2 pi, counted in bin 63
	};
	for (const Case &c : cases)
	{
		keytest::Volume img(40, 40, 1), gx(40, 40, 1), gy(40, 40, 1), sample(12, 12, 1, 1, 1, 9.0f);
		for (int y = 19; y <= 20; y++)
			for (int x = 21; x <= 22; x++)
			{
				gx.at(x, y, 0) = c.gx;
				gy.at(x, y, 0) = c.gy;
			}
		Feature2D f{};
		f.x = 20;
		f.y = 20;
		f.scale = 2;
		ASSERT_EQ(sampleImage2DRotationInvariant(f, sample.f, img.f, gx.f, gy.f), 0);
		for (int i = 0; i < 144; i++)
		{
			float fExpected = 0;
			if (i == c.iBin)
				fExpected = c.fRadial;
			else if (i == 64 + c.iBin)
				fExpected = c.fTangential;
			EXPECT_EQ(sample.data()[i], fExpected) << c.iBin << " value " << i;
		}
	}
}

TEST(Feature2DMaking, WindowsAtTheBorder)
{
	// 3 pixels from the border at scale 1: the disc (r = 1) fits, the
	// sampling window (W = 5) does not, and no record is made.
	keytest::Volume img(30, 30, 1), gx(30, 30, 1, 1, 1, 1.0f), gy(30, 30, 1), sample(12, 12, 1, 1, 1, 7.0f);
	Feature2D f{};
	f.x = 3;
	f.y = 15;
	f.scale = 1;
	EXPECT_EQ(determineOrientation2D(f, gx.f, gy.f), 0);
	EXPECT_EQ(sampleImage2DRotationInvariant(f, sample.f, img.f, gx.f, gy.f), -1);
	EXPECT_EQ(sample.data()[0], 7.0f); // untouched
	EXPECT_EQ(generateFeature2D(f, sample.f, img.f, gx.f, gy.f), -1);
	f.x = 5;
	EXPECT_EQ(generateFeature2D(f, sample.f, img.f, gx.f, gy.f), 0);
	for (int i = 128; i < 144; i++)
		EXPECT_EQ((&f.data[0][0])[i], 0.0f);

	// Gradient images of another size than the image are refused.
	keytest::Volume small(20, 30, 1);
	EXPECT_EQ(sampleImage2DRotationInvariant(f, sample.f, img.f, small.f, gy.f), -1);
	// Not-a-number gradients cast no vote.
	gy.fill(NAN);
	EXPECT_EQ(sampleImage2DRotationInvariant(f, sample.f, img.f, gx.f, gy.f), 0);
	for (int i = 0; i < 144; i++)
		EXPECT_EQ(sample.data()[i], 0.0f);
}

// The resampled patch runs the feature's principal direction along its
// columns: across stripes of direction theta the picture changes along
// each row and stays (nearly) constant down each column.
TEST(Feature2DMaking, ResampledPatchIsTurnedOntoThePrincipalDirection)
{
	keytest::TempDir dir;
	const int N = 64;
	keytest::Volume img(N, N, 1), gx(N, N, 1), gy(N, N, 1), sample(12, 12, 1);
	const double theta = 0.6;
	for (int y = 0; y < N; y++)
		for (int x = 0; x < N; x++)
			img.at(x, y, 0) = (float)((x - 32) * cos(theta) + (y - 32) * sin(theta));
	ASSERT_EQ(fioGenerateEdgeImages2D(img.f, gx.f, gy.f), 1);
	Feature2D f{};
	f.x = 32;
	f.y = 32;
	f.scale = 6;
	ASSERT_EQ(determineOrientation2D(f, gx.f, gy.f), 0);
	EXPECT_NEAR(fmod(f.angle + 2 * PI, PI), theta, 1e-4);
	ASSERT_EQ(sampleImage2D(f, sample.f, img.f, gx.f, gy.f), 0);
	PpImage pic;
	ASSERT_EQ(pic.InitFromStream("feat.pgm"), 1);
	ASSERT_EQ(pic.Rows(), 12);
	double dAlongRows = 0, dDownColumns = 0;
	for (int r = 2; r < 11; r++)
		for (int c = 2; c < 11; c++)
		{
			dAlongRows += fabs((double)pic.ImageRow(r)[c] - pic.ImageRow(r)[c - 1]);
			dDownColumns += fabs((double)pic.ImageRow(r)[c] - pic.ImageRow(r - 1)[c]);
		}
	EXPECT_GT(dAlongRows, 20 * (dDownColumns + 1));

	f.x = 4;
	EXPECT_EQ(sampleImage2D(f, sample.f, img.f, gx.f, gy.f), -1);
}

// --- a real slice ------------------------------------------------------------------

// One octave's first triple of difference-of-Gaussian levels of a slice and
// the features made from its extrema.
struct SliceFeatures
{
	std::vector<Feature2D> feats;
	int iMinima = 0, iMaxima = 0;
};

SliceFeatures slice_features(const keytest::Volume &slice)
{
	const int X = slice.f.x, Y = slice.f.y;
	std::vector<keytest::Volume> blur;
	for (int j = 0; j < 4; j++)
		blur.emplace_back(X, Y, 1);
	std::vector<keytest::Volume> dog;
	for (int j = 0; j < 3; j++)
		dog.emplace_back(X, Y, 1);
	keytest::Volume temp(X, Y, 1), gx(X, Y, 1), gy(X, Y, 1);
	float s[4] = {1.6f};
	for (int j = 1; j < 4; j++)
		s[j] = s[j - 1] * 1.2599211f;
	FEATUREIO in = slice.f;
	EXPECT_EQ(gb3d_blur3d(in, temp.f, blur[0].f, 1.5198685f, 0.01f), 1);
	for (int j = 1; j < 4; j++)
		EXPECT_EQ(gb3d_blur3d(blur[j - 1].f, temp.f, blur[j].f, (float)sqrt(s[j] * s[j] - s[j - 1] * s[j - 1]), 0.01f),
				  1);
	for (int j = 0; j < 3; j++)
		for (int i = 0; i < X * Y; i++)
			dog[j].data()[i] = blur[j].data()[i] - blur[j + 1].data()[i];
	std::vector<LOCATION_VALUE_XYZ> vecMin, vecMax;
	detectExtrema3D(dog[0].f, dog[1].f, dog[2].f, vecMin, vecMax, 0);
	EXPECT_EQ(fioGenerateEdgeImages2D(blur[1].f, gx.f, gy.f), 1);
	LOCATION_VALUE_XYZ_ARRAY lvaMin = lvArrayView(vecMin), lvaMax = lvArrayView(vecMax);
	SliceFeatures sf;
	sf.iMinima = (int)vecMin.size();
	sf.iMaxima = (int)vecMax.size();
	EXPECT_EQ(generateFeatures2D(lvaMin, lvaMax, dog[0].f, dog[1].f, dog[2].f, s[0], s[1], s[2], blur[0].f, gx.f, gy.f,
								 1.0f, sf.feats),
			  0);
	return sf;
}

double angleDiffModulo(double a, double b, double period)
{
	double d = fmod(a - b, period);
	if (d < 0)
		d += period;
	return d > period / 2 ? period - d : d;
}

TEST(Feature2DMaking, RealSliceAndItsQuarterTurn)
{
	FEATUREIO vol;
	fioZero(vol);
	ASSERT_EQ(fioReadNifti(vol, keytest::ch2Path(), 0, 0, (nifti_image *)0), 1);
	// The middle axial slice.
	const int X = vol.x, Y = vol.y, x0 = 0, y0 = 0, z = vol.z / 2;
	keytest::Volume slice(X, Y, 1), turned(Y, X, 1);
	for (int y = 0; y < Y; y++)
		for (int x = 0; x < X; x++)
		{
			const float v = fioGetPixel(vol, x0 + x, y0 + y, z) / 100.0f;
			slice.at(x, y, 0) = v;
			// Pixel (x, y) moves to (Y - 1 - y, x): a quarter turn.
			turned.at(Y - 1 - y, x, 0) = v;
		}
	fioDelete(vol);

	SliceFeatures a = slice_features(slice), b = slice_features(turned);
	ASSERT_GT(a.feats.size(), 20u);
	int iMax = 0;
	for (const Feature2D &f : a.feats)
	{
		// Features keep clear of the border by their windows.
		const int W = (int)(2 + 3 * f.scale);
		EXPECT_TRUE(f.x - W >= 0 && f.x + W < X && f.y - W >= 0 && f.y + W < Y) << f.x << " " << f.y;
		EXPECT_TRUE(f.scale > 1.6f && f.scale < 2.54f) << f.scale;
		EXPECT_TRUE(f.angle >= -PI && f.angle <= PI) << f.angle;
		EXPECT_TRUE(f.ori[0][0] >= -PI && f.ori[0][0] <= PI) << f.ori[0][0];
		EXPECT_GE(f.eigs[0], f.eigs[1]);
		EXPECT_GE(f.eigs[1], -1e-3f * f.eigs[0]);
		EXPECT_EQ(f.info & ~0x10u, 0u);
		iMax += (f.info & 0x10) != 0;
		for (int i = 128; i < 144; i++)
			EXPECT_EQ((&f.data[0][0])[i], 0.0f);
	}
	EXPECT_GT(iMax, 0);
	EXPECT_LT(iMax, (int)a.feats.size());
	EXPECT_LE((int)a.feats.size(), a.iMinima + a.iMaxima);

	// The turned slice gives the turned features: positions, scales, flags
	// and the drift turned by a quarter. (Orientation and descriptor are not
	// turned exactly: the disc takes its pixels by truncating x + j, and the
	// descriptor's bilinear reader centres pixels at +0.5 while positions
	// are pixel indices, so a turn shifts both by a pixel.)
	int iMatched = 0;
	for (const Feature2D &f : a.feats)
	{
		const float tx = Y - 1 - f.y, ty = f.x;
		for (const Feature2D &g : b.feats)
			if (fabsf(g.x - tx) < 1e-3f && fabsf(g.y - ty) < 1e-3f)
			{
				iMatched++;
				EXPECT_NEAR(g.scale, f.scale, 1e-4);
				EXPECT_EQ(g.info, f.info);
				EXPECT_EQ(g.ori[0][0] == 0, f.ori[0][0] == 0);
				if (f.ori[0][0] != 0)
				{
					EXPECT_LT(angleDiffModulo(g.ori[0][0], f.ori[0][0] + PI / 2, 2 * PI), 1e-3);
				}
				break;
			}
	}
	EXPECT_GE(iMatched, (int)(0.95 * a.feats.size()));
	EXPECT_NEAR((double)b.feats.size(), (double)a.feats.size(), 0.05 * a.feats.size());
}

TEST(Feature2DMaking, CandidatesThatCannotBeFittedAreDropped)
{
	keytest::Volume A(30, 30, 1), B(30, 30, 1), C(30, 30, 1), gx(30, 30, 1, 1, 1, 1.0f), gy(30, 30, 1);
	B.at(15, 15, 0) = 2.0f; // a strict maximum of B against A and C
	std::vector<LOCATION_VALUE_XYZ> vecMax = {{15, 15, 0, 2}, {0, 15, 0, 0}, {29, 29, 0, 0}, {14, 15, 0, 0},
											 {-5, 3, 0, 0}, {15, 1000, 0, 0}};
	std::vector<LOCATION_VALUE_XYZ> vecMin;
	LOCATION_VALUE_XYZ_ARRAY lvaMin = lvArrayView(vecMin), lvaMax = lvArrayView(vecMax);
	std::vector<Feature2D> feats(1, makeFeature2D(0));
	EXPECT_EQ(generateFeatures2D(lvaMin, lvaMax, A.f, B.f, C.f, 1.6f, 2.0f, 2.5f, B.f, gx.f, gy.f, 1.0f, feats), 0);
	ASSERT_EQ(feats.size(), 2u);
	const Feature2D &f = feats[1];
	EXPECT_EQ(f.x, 15.0f);
	EXPECT_EQ(f.y, 15.0f);
	EXPECT_NEAR(f.scale, 2.0, 0.5);
	EXPECT_EQ(f.info, 0x10u);
	// Flat A and C have no sub-pixel maximum: no drift.
	EXPECT_EQ(f.ori[0][0], 0.0f);

	// The drift angle: the peak moves from (16, 15) on C to (15, 14) on A.
	A.at(15, 14, 0) = 1.0f;
	C.at(16, 15, 0) = 1.0f;
	feats.clear();
	generateFeatures2D(lvaMin, lvaMax, A.f, B.f, C.f, 1.6f, 2.0f, 2.5f, B.f, gx.f, gy.f, 1.0f, feats);
	ASSERT_EQ(feats.size(), 1u);
	EXPECT_NEAR(feats[0].ori[0][0], atan2(-1.0, -1.0), 1e-6);

	// Empty lists leave the vector unchanged.
	std::vector<LOCATION_VALUE_XYZ> none;
	LOCATION_VALUE_XYZ_ARRAY lvaNone = lvArrayView(none);
	EXPECT_EQ(generateFeatures2D(lvaNone, lvaNone, A.f, B.f, C.f, 1.6f, 2.0f, 2.5f, B.f, gx.f, gy.f, 1.0f, feats), 0);
	EXPECT_EQ(feats.size(), 1u);
}

} // namespace
