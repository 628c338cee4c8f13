// Feature strings: extrema chained across the levels of a 2-D Gaussian scale
// space, and their pictures.

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "Feature2D.h"
#include "FeatureIO.h"
#include "GaussBlur3D.h"
#include "MultiScaleExtrema.h"
#include "PpImage.h"
#include "test_util.h"

namespace
{

const double PI = 3.14159265358979;

keytest::Volume labels(int X, int Y) { return keytest::Volume(X, Y, 1, 1, 1, -1.0f); }

Feature3DStringInfo makeString(float x, float y, float fLast, int iCount, uint32_t info = 0)
{
	Feature3DStringInfo s;
	s.x = x;
	s.y = y;
	s.scale = s.fStartScale = 2.0f;
	s.fLastScale = fLast;
	s.iCount = iCount;
	s.info = info;
	return s;
}

Feature3DInfo extremum(float x, float y, float scale)
{
	Feature3DInfo f;
	f.x = x;
	f.y = y;
	f.scale = scale;
	return f;
}

// One level: the extrema given, on a level image that is 0 but for a
// strict peak (+1) at each maximum and a pit (-1) at each minimum.
void level(const std::vector<LOCATION_VALUE_XYZ> &vecMin, const std::vector<LOCATION_VALUE_XYZ> &vecMax,
		   float fSigma, float fFactor, keytest::Volume &labMin, keytest::Volume &labMax,
		   std::vector<Feature3DStringInfo> &strings, int X = 20, int Y = 20)
{
	keytest::Volume A(X, Y, 1);
	for (const LOCATION_VALUE_XYZ &p : vecMin)
		if (p.x >= 0 && p.x < X && p.y >= 0 && p.y < Y)
			A.at(p.x, p.y, 0) = -1;
	for (const LOCATION_VALUE_XYZ &p : vecMax)
		if (p.x >= 0 && p.x < X && p.y >= 0 && p.y < Y)
			A.at(p.x, p.y, 0) = 1;
	std::vector<LOCATION_VALUE_XYZ> a = vecMin, b = vecMax;
	LOCATION_VALUE_XYZ_ARRAY lvaMin = lvArrayView(a), lvaMax = lvArrayView(b);
	EXPECT_EQ(fsAccumulateFeatureStrings(lvaMin, lvaMax, A.f, A.f, A.f, A.f, fSigma, fFactor, labMin.f, labMax.f,
										 strings),
			  0);
}

TEST(FeatureStrings, ChainOneBlobAcrossTheLevels)
{
	keytest::TempDir dir;
	// A bright and a dark blob, each a Gaussian of sigma 2, on 0.
	const int N = 48;
	keytest::Volume img(N, N, 1), B(N, N, 1), temp(N, N, 1), dx(N, N, 1), dy(N, N, 1);
	for (int y = 0; y < N; y++)
		for (int x = 0; x < N; x++)
		{
			const double b = ((x - 14.3) * (x - 14.3) + (y - 30.6) * (y - 30.6)) / 8;
			const double d = ((x - 33.0) * (x - 33.0) + (y - 16.0) * (y - 16.0)) / 8;
			img.at(x, y, 0) = (float)(exp(-b) - exp(-d));
		}
	keytest::Volume labMin = labels(N, N), labMax = labels(N, N);
	std::vector<Feature3DStringInfo> strings;
	float fSigma = 1.6f;
	const int iLevels = 6;
	for (int p = 0; p < iLevels; p++, fSigma *= 1.2599211f)
	{
		ASSERT_EQ(gb3d_blur3d(img.f, temp.f, B.f, fSigma, 0.01f), 1);
		std::vector<LOCATION_VALUE_XYZ> vecMin, vecMax;
		detectExtrema2D(B.f, vecMin, vecMax);
		LOCATION_VALUE_XYZ_ARRAY lvaMin = lvArrayView(vecMin), lvaMax = lvArrayView(vecMax);
		ASSERT_EQ(fsAccumulateFeatureStrings(lvaMin, lvaMax, B.f, B.f, dx.f, dy.f, fSigma, 1.0f, labMin.f, labMax.f,
											 strings),
				  0);
	}
	// One string per blob, each through every level.
	ASSERT_EQ(strings.size(), 2u);
	const Feature3DStringInfo &dark = strings[0], &bright = strings[1];
	EXPECT_EQ(dark.info, 0u);
	EXPECT_EQ(bright.info, 0x10u);
	for (const Feature3DStringInfo *s : {&dark, &bright})
	{
		EXPECT_EQ(s->iCount, iLevels);
		EXPECT_FLOAT_EQ(s->fStartScale, 1.6f);
		EXPECT_FLOAT_EQ(s->fLastScale, fSigma / 1.2599211f);
		EXPECT_FLOAT_EQ(s->scale, 1.6f);
	}
	EXPECT_NEAR(bright.x, 14.3, 0.1);
	EXPECT_NEAR(bright.y, 30.6, 0.1);
	EXPECT_NEAR(dark.x, 33.0, 0.01);
	EXPECT_NEAR(dark.y, 16.0, 0.01);
	// Each string is labelled where it started, and only there.
	int iLabelled = 0;
	for (int i = 0; i < N * N; i++)
		iLabelled += (labMin.data()[i] != -1) + (labMax.data()[i] != -1);
	EXPECT_EQ(iLabelled, 2);
	EXPECT_EQ(labMin.at(33, 16, 0), 0.0f);

	output_features_count(img.f, strings);
	EXPECT_TRUE(keytest::fileExists("count006.pgm"));
	EXPECT_FALSE(keytest::fileExists("count001.pgm"));
}

TEST(FeatureStrings, GrowthRules)
{
	struct Case
	{
		const char *pcName;
		float x, y, scale;
		bool bMaximaLabels; // searched in the other kind's label volume
		int iResult;
		int iCount;
		float fX;
		bool bAlready;
	};
	// One string whose last position is (10, 10) at last scale 2, labelled
	// at (10, 10).
	const Case cases[] = {
		{"0.4 of the scale away", 10.8f, 10, 2.5f, false, 0, 2, 10.8f, false},
		{"exactly 0.5 away", 11, 10, 2.5f, false, -1, 1, 10, false},
		{"same scale", 10.5f, 10, 2.0f, false, 0, 1, 10, true},
		{"smaller scale", 10.5f, 10, 1.5f, false, 0, 1, 10, true},
		{"other kind", 10.2f, 10, 2.5f, true, -1, 1, 10, false},
		{"not a number", NAN, 10, 2.5f, false, -1, 1, 10, false},
	};
	for (const Case &c : cases)
	{
		keytest::Volume labMin = labels(20, 20), labMax = labels(20, 20);
		labMin.at(10, 10, 0) = 0;
		std::vector<Feature3DStringInfo> strings{makeString(10, 10, 2.0f, 1)};
		Feature3DInfo f = extremum(c.x, c.y, c.scale);
		testing::internal::CaptureStdout();
		const int m = fsFindNeighbor(f, c.bMaximaLabels ? labMax.f : labMin.f, strings);
		const std::string strOut = testing::internal::GetCapturedStdout();
		EXPECT_EQ(m, c.iResult) << c.pcName;
		EXPECT_EQ(strings[0].iCount, c.iCount) << c.pcName;
		EXPECT_EQ(strings[0].x, c.fX) << c.pcName;
		EXPECT_EQ(strOut, c.bAlready ? "Already updated!\n" : "") << c.pcName;
		if (c.iCount == 2)
		{
			EXPECT_EQ(strings[0].fLastScale, c.scale);
			// The angle back from the new position to the old one.
			EXPECT_NEAR(strings[0].orientation[0][0], PI, 1e-6);
			EXPECT_EQ(strings[0].fStartScale, 2.0f);
		}
	}

	// Only the label counts: a string that moved away from its start voxel
	// is not found from near its last position when the box misses that voxel.
	{
		keytest::Volume lab = labels(20, 20);
		lab.at(10, 10, 0) = 0;
		std::vector<Feature3DStringInfo> strings{makeString(14, 10, 2.0f, 2)};
		Feature3DInfo f = extremum(14.2f, 10, 2.5f); // box from column 11
		EXPECT_EQ(fsFindNeighbor(f, lab.f, strings), -1);
		f.x = 13.4f; // box from column 10
		EXPECT_EQ(fsFindNeighbor(f, lab.f, strings), 0);
		EXPECT_EQ(strings[0].iCount, 3);
	}

	// The last qualifying label in scan order wins, not the nearest string.
	keytest::Volume lab = labels(20, 20);
	lab.at(9, 10, 0) = 0;
	lab.at(11, 10, 0) = 1;
	std::vector<Feature3DStringInfo> strings{makeString(10.1f, 10, 2, 1), makeString(10.8f, 10, 2, 1)};
	Feature3DInfo f = extremum(10, 10, 3);
	EXPECT_EQ(fsFindNeighbor(f, lab.f, strings), 1);
	EXPECT_EQ(strings[1].iCount, 2);
	EXPECT_EQ(strings[0].iCount, 1);
}

TEST(FeatureStrings, LevelsStartExtendAndRetireStrings)
{
	keytest::Volume labMin = labels(20, 20), labMax = labels(20, 20);
	std::vector<Feature3DStringInfo> strings;
	// Level 1: every extremum starts a string, minima first; one on the
	// border cannot be fitted and is skipped.
	level({{12, 12, 0, 0}}, {{5, 5, 0, 0}, {15, 5, 0, 0}, {0, 7, 0, 0}}, 2.0f, 1.0f, labMin, labMax, strings);
	ASSERT_EQ(strings.size(), 3u);
	EXPECT_EQ(strings[0].info, 0u);
	EXPECT_EQ(strings[1].info, 0x10u);
	EXPECT_EQ(labMin.at(12, 12, 0), 0.0f);
	EXPECT_EQ(labMax.at(5, 5, 0), 1.0f);
	EXPECT_EQ(labMax.at(15, 5, 0), 2.0f);

	// Level 2: the peak at (5, 5) and the pit at (12, 12) go on; a second
	// pit near the grown string finds it at its own scale and is dropped;
	// the peak at (15, 5) is missing and loses its label.
	testing::internal::CaptureStdout();
	level({{12, 12, 0, 0}, {13, 13, 0, 0}}, {{5, 5, 0, 0}}, 3.0f, 1.0f, labMin, labMax, strings);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "Already updated!\n");
	ASSERT_EQ(strings.size(), 3u);
	EXPECT_EQ(strings[0].iCount, 2);
	EXPECT_EQ(strings[1].iCount, 2);
	EXPECT_EQ(strings[2].iCount, 1);
	EXPECT_EQ(labMax.at(15, 5, 0), -1.0f);
	EXPECT_EQ(labMax.at(5, 5, 0), 1.0f);

	// Level 3: the peak at (15, 5) is back but can no longer join its old
	// string: a new one starts. The pit's string ends at count 2.
	level({}, {{5, 5, 0, 0}, {15, 5, 0, 0}}, 3.6f, 1.0f, labMin, labMax, strings);
	ASSERT_EQ(strings.size(), 4u);
	EXPECT_EQ(strings[1].iCount, 3);
	EXPECT_EQ(strings[2].iCount, 1);
	EXPECT_EQ(strings[3].iCount, 1);
	EXPECT_EQ(strings[3].fStartScale, 3.6f);
	EXPECT_EQ(labMax.at(15, 5, 0), 3.0f);
	EXPECT_EQ(labMin.at(12, 12, 0), -1.0f);
	EXPECT_EQ(strings[0].iCount, 2);

	// The factor maps positions onto the input image: a start voxel outside
	// the label volumes starts nothing.
	level({}, {{5, 5, 0, 0}}, 4.0f, 8.0f, labMin, labMax, strings);
	EXPECT_EQ(strings.size(), 4u);
	level({}, {{2, 2, 0, 0}}, 4.0f, 8.0f, labMin, labMax, strings);
	ASSERT_EQ(strings.size(), 5u);
	EXPECT_EQ(strings[4].x, 16.0f);
	EXPECT_EQ(strings[4].fStartScale, 32.0f);
	EXPECT_EQ(labMax.at(16, 16, 0), 4.0f);
}

// Labels come back from a volume as floats: those that name no string of
// the list are never used as indices.
TEST(FeatureStrings, LabelsNamingNoStringArePassedOver)
{
	keytest::Volume lab = labels(20, 20);
	const float pfBad[] = {7.0f, NAN, 1e30f, -5.0f, INFINITY};
	for (int i = 0; i < 5; i++)
		lab.at(8 + i, 10, 0) = pfBad[i];
	std::vector<Feature3DStringInfo> strings{makeString(10, 10, 2, 1)};
	Feature3DInfo f = extremum(10, 10, 3);
	EXPECT_EQ(fsFindNeighbor(f, lab.f, strings), -1);
	EXPECT_EQ(fsCleanUp(lab.f, strings, 100.0f), 0);
	for (int i = 0; i < 5; i++)
		EXPECT_EQ(memcmp(&lab.at(8 + i, 10, 0), &pfBad[i], sizeof(float)), 0) << i;
	EXPECT_EQ(strings[0].iCount, 1);
}

TEST(FeatureStrings, CountPicturesLargestFirst)
{
	keytest::TempDir dir;
	keytest::Volume img(40, 20, 1);
	std::vector<Feature3DStringInfo> strings{makeString(5, 10, 2, 3), makeString(15, 10, 2, 1),
											 makeString(25, 10, 2, 3), makeString(35, 10, 2, 2)};
	for (Feature3DStringInfo &s : strings)
		s.fStartScale = 3.0f;
	output_features_count(img.f, strings);
	for (size_t i = 1; i < strings.size(); i++)
		EXPECT_GE(strings[i - 1].iCount, strings[i].iCount);

	// Minima strings are white: the circle's rightmost pixel, also the end
	// of the line of angle 0, at (row 10, column x + 3).
	struct Picture
	{
		const char *pcName;
		std::vector<int> painted, blank;
	};
	const Picture pictures[] = {
		{"count003.pgm", {5, 25}, {15, 35}},
		{"count002.pgm", {35}, {5, 15, 25}},
		{"count001.pgm", {15}, {5, 25, 35}},
	};
	for (const Picture &p : pictures)
	{
		PpImage pic;
		ASSERT_EQ(pic.InitFromStream(p.pcName), 1) << p.pcName;
		ASSERT_EQ(pic.Rows(), 20);
		ASSERT_EQ(pic.Cols(), 40);
		for (int x : p.painted)
			EXPECT_EQ(pic.ImageRow(10)[x + 3], 255) << p.pcName << " " << x;
		for (int x : p.blank)
			EXPECT_EQ(pic.ImageRow(10)[x + 3], 0) << p.pcName << " " << x;
	}
	EXPECT_FALSE(keytest::fileExists("count000.pgm"));

	// Maxima strings are painted black, over the middle plane of the image.
	keytest::Volume bright(40, 20, 3, 1, 1, 50.0f);
	for (int x = 0; x < 40; x++)
		bright.at(x, 0, 1) = (float)x; // plane 1 is the middle of 3
	std::vector<Feature3DStringInfo> maxima{makeString(20, 10, 2, 4, 0x10)};
	maxima[0].fStartScale = 3.0f;
	output_features_count(bright.f, maxima);
	PpImage pic;
	ASSERT_EQ(pic.InitFromStream("count004.pgm"), 1);
	EXPECT_EQ(pic.ImageRow(10)[23], 0);
	EXPECT_EQ(pic.ImageRow(10)[30], 255);
	EXPECT_EQ(pic.ImageRow(0)[39], (int)(39.0 * 255 / 50));

	// No strings, no pictures.
	keytest::TempDir empty;
	std::vector<Feature3DStringInfo> none;
	output_features_count(img.f, none);
	EXPECT_EQ(system("test -z \"$(ls)\""), 0);
}

TEST(FeatureStrings, PointPictures)
{
	keytest::TempDir dir;
	keytest::Volume img(6, 5, 2);
	for (int y = 0; y < 5; y++)
		for (int x = 0; x < 6; x++)
			img.at(x, y, 0) = (float)(x + y);
	std::vector<LOCATION_VALUE_XYZ> pts = {{1, 1, 0, 0}, {10, 1, 0, 0}, {-1, 2, 0, 0}, {2, 2, 1, 0}, {3, 9, 0, 0}};
	LOCATION_VALUE_XYZ_ARRAY lva = lvArrayView(pts);
	output_points(img.f, lva, 18, "points.pgm");
	PpImage pic;
	ASSERT_EQ(pic.InitFromStream("points.pgm"), 1);
	ASSERT_EQ(pic.Rows(), 5);
	ASSERT_EQ(pic.Cols(), 6);
	EXPECT_EQ(pic.ImageRow(1)[1], 255); // 18 is the picture's maximum
	EXPECT_EQ(pic.ImageRow(0)[0], 0);
	EXPECT_EQ(pic.ImageRow(2)[2], (int)(4.0 * 255 / 18));
	// The caller's image is not changed.
	EXPECT_EQ(img.at(1, 1, 0), 2.0f);
}

} // namespace
