#include <gtest/gtest.h>

#include <limits.h>
#include <math.h>

#include <vector>

#include "FeatureIO.h"
#include "test_util.h"

namespace
{

float rampValue(int x, int y, int z, int c = 0) { return (float)(x + 10 * y + 100 * z + 1000 * c); }

// The shared volume, filled with -7 so that unwritten outputs show, with
// ramp() setting every value to rampValue.
struct Vol : keytest::Volume
{
	Vol(int x, int y, int z, int F = 1, int t = 1) : Volume(x, y, z, F, t, -7.0f) {}
	Vol &ramp()
	{
		for (int k = 0; k < f.z; k++)
			for (int j = 0; j < f.y; j++)
				for (int i = 0; i < f.x; i++)
					for (int c = 0; c < f.iFeaturesPerVector; c++)
						at(i, j, k, c) = rampValue(i, j, k, c);
		return *this;
	}
};

TEST(FioResample, SubSampleInterpolateBlockMeans)
{
	// 5 x 5 x 1 into 2 x 2 x 1: 2 x 2 means, last row and column ignored.
	{
		Vol in(5, 5, 1);
		in.ramp();
		in.at(4, 0, 0) = in.at(0, 4, 0) = 1e6f; // must not leak in
		Vol out(2, 2, 1);
		ASSERT_EQ(fioSubSampleInterpolate(in.f, out.f), 1);
		for (int y = 0; y < 2; y++)
			for (int x = 0; x < 2; x++)
				EXPECT_FLOAT_EQ(out.at(x, y, 0), rampValue(2 * x, 2 * y, 0) + 0.5f + 5.0f) << x << "," << y;
	}
	// 8 x 8 x 3 into 4 x 4 x 1: planes 0 and 1 are averaged (factor 0.125).
	{
		Vol in(8, 8, 3);
		in.ramp();
		Vol out(4, 4, 1);
		ASSERT_EQ(fioSubSampleInterpolate(in.f, out.f), 1);
		EXPECT_FLOAT_EQ(out.at(3, 2, 0), rampValue(6, 4, 0) + 0.5f + 5.0f + 50.0f);
	}
	// 3-D and multi-feature: every feature is its own 2 x 2 x 2 mean.
	{
		Vol in(4, 6, 5, 2);
		in.ramp();
		Vol out(2, 3, 2, 2);
		ASSERT_EQ(fioSubSampleInterpolate(in.f, out.f), 1);
		for (int z = 0; z < 2; z++)
			for (int y = 0; y < 3; y++)
				for (int x = 0; x < 2; x++)
					for (int c = 0; c < 2; c++)
						EXPECT_FLOAT_EQ(out.at(x, y, z, c), rampValue(2 * x, 2 * y, 2 * z, c) + 55.5f);
	}
}

TEST(FioResample, SubSampleByDecimation)
{
	// The output may be larger than the input's halves: voxels without a
	// source become 0.
	Vol in(5, 3, 3, 2);
	in.ramp();
	Vol out(4, 2, 2, 2);
	ASSERT_EQ(fioSubSample(in.f, out.f), 1);
	for (int z = 0; z < 2; z++)
		for (int y = 0; y < 2; y++)
			for (int x = 0; x < 4; x++)
				for (int c = 0; c < 2; c++)
				{
					float fExpect = x < 3 ? rampValue(2 * x, 2 * y, 2 * z, c) : 0.0f;
					EXPECT_EQ(out.at(x, y, z, c), fExpect) << x << "," << y << "," << z;
				}

	Vol in2(5, 4, 1, 2);
	in2.ramp();
	Vol out2(2, 2, 1, 2);
	ASSERT_EQ(fioSubSample2D(in2.f, out2.f), 1);
	EXPECT_EQ(out2.at(1, 1, 0, 1), rampValue(2, 2, 0, 1));
}

TEST(FioResample, SubSample2DCenterPixel)
{
	Vol in(5, 4, 4);
	in.ramp();
	Vol out(2, 2, 2);
	ASSERT_EQ(fioSubSample2DCenterPixel(in.f, out.f), 1);
	for (int z = 0; z < 2; z++)
		for (int y = 0; y < 2; y++)
			for (int x = 0; x < 2; x++)
				EXPECT_FLOAT_EQ(out.at(x, y, z), rampValue(2 * x, 2 * y, 2 * z) + 55.5f);

	// One plane: plane 0 stands in for the missing second plane.
	Vol flat(4, 4, 1);
	flat.ramp();
	Vol out1(2, 2, 1);
	ASSERT_EQ(fioSubSample2DCenterPixel(flat.f, out1.f), 1);
	EXPECT_FLOAT_EQ(out1.at(1, 1, 0), rampValue(2, 2, 0) + 5.5f);

	// Three input planes cannot fill two output planes: refused instead of
	// reading past the data.
	Vol in3(4, 4, 3);
	in3.ramp();
	Vol out3(2, 2, 2);
	out3.at(0, 0, 0) = 42.0f;
	EXPECT_EQ(fioSubSample2DCenterPixel(in3.f, out3.f), 0);
	EXPECT_EQ(out3.at(0, 0, 0), 42.0f);
}

TEST(FioResample, DoubleSize)
{
	// 3 x 2 x 1 becomes 6 x 4 x 1; the border repeats its last value.
	Vol v(3, 2, 1);
	v.ramp();
	ASSERT_EQ(fioDoubleSize(v.f), 1);
	ASSERT_EQ(v.f.x, 6);
	ASSERT_EQ(v.f.y, 4);
	ASSERT_EQ(v.f.z, 1);
	const float expect[4][6] = {
		{0, 0.5f, 1, 1.5f, 2, 2},
		{5, 5.5f, 6, 6.5f, 7, 7},
		{10, 10.5f, 11, 11.5f, 12, 12},
		{10, 10.5f, 11, 11.5f, 12, 12},
	};
	for (int y = 0; y < 4; y++)
		for (int x = 0; x < 6; x++)
			EXPECT_FLOAT_EQ(v.at(x, y, 0), expect[y][x]) << x << "," << y;

	// 3-D: every in-between voxel is the mean of its corner set.
	Vol c(2, 2, 2);
	c.ramp();
	ASSERT_EQ(fioDoubleSize(c.f), 1);
	ASSERT_EQ(c.f.z, 4);
	EXPECT_FLOAT_EQ(c.at(1, 1, 1), 55.5f);
	EXPECT_FLOAT_EQ(c.at(1, 0, 1), 50.5f);
	EXPECT_FLOAT_EQ(c.at(2, 2, 2), 111.0f);
	EXPECT_FLOAT_EQ(c.at(3, 3, 3), 111.0f);

	// Later time points are not doubled; they are left as zeros, not garbage.
	Vol t(2, 1, 1, 1, 2);
	t.ramp();
	ASSERT_EQ(fioDoubleSize(t.f), 1);
	EXPECT_EQ(t.f.x, 4);
	EXPECT_EQ(t.f.y, 1);
	EXPECT_EQ(t.f.pfVectors[3], 1.0f);
	for (int i = 4; i < 8; i++)
		EXPECT_EQ(t.f.pfVectors[i], 0.0f);
}

TEST(FioResample, DoubleSizeRefusesWhatTheLayoutCannotHold)
{
	// Sizes whose doubling overflows the 32-bit layout (one axis beyond
	// INT_MAX, or eight times the count beyond it) are refused before any
	// allocation; the volume is left exactly as it was.
	float fDummy = 3.0f;
	struct Case
	{
		int x, y, z;
	} cases[] = {{1 << 30, 1, 1}, {1024, 1024, 1024}, {1 << 20, 1 << 9, 2}, {23171, 23171, 1}};
	for (const Case &k : cases)
	{
		FEATUREIO f;
		fioZero(f);
		f.x = k.x;
		f.y = k.y;
		f.z = k.z;
		f.t = 1;
		f.iFeaturesPerVector = 1;
		f.pfVectors = &fDummy;
		EXPECT_EQ(fioDoubleSize(f), 0) << k.x << "x" << k.y << "x" << k.z;
		EXPECT_EQ(f.x, k.x);
		EXPECT_EQ(f.y, k.y);
		EXPECT_EQ(f.z, k.z);
		EXPECT_EQ(f.pfVectors, &fDummy);
	}
}

TEST(FioResample, CropCopiesTheWindow)
{
	Vol in(6, 5, 4, 2);
	in.ramp();
	Vol out(3, 2, 2, 2);
	ASSERT_EQ(fioCrop(in.f, out.f, 2, 3, 1), 1);
	for (int z = 0; z < 2; z++)
		for (int y = 0; y < 2; y++)
			for (int x = 0; x < 3; x++)
				for (int c = 0; c < 2; c++)
					EXPECT_EQ(out.at(x, y, z, c), rampValue(x + 2, y + 3, z + 1, c));
}

TEST(FioResample, TranslateCopiesEverySourceVoxelInside)
{
	// Every destination voxel whose source (x - dx, y - dy, z - dz) lies in
	// the source is copied, row, column and plane 0 included; the rest is 0.
	struct Case
	{
		int dx, dy, dz;
		int X, Y, Z; // destination size
	} cases[] = {
		{0, 0, 0, 4, 3, 3}, {1, 0, 0, 4, 3, 3}, {-1, 2, 1, 4, 3, 3}, {0, -1, -2, 4, 3, 3},
		{2, 1, 0, 6, 2, 4}, {9, 0, 0, 4, 3, 3}, {0, 0, -5, 4, 3, 3},
	};
	Vol src(4, 3, 3, 2);
	src.ramp();
	for (const Case &k : cases)
	{
		Vol dst(k.X, k.Y, k.Z, 2);
		ASSERT_EQ(fioTranslate(dst.f, src.f, k.dx, k.dy, k.dz), 1);
		for (int z = 0; z < k.Z; z++)
			for (int y = 0; y < k.Y; y++)
				for (int x = 0; x < k.X; x++)
				{
					int sx = x - k.dx, sy = y - k.dy, sz = z - k.dz;
					bool bIn = sx >= 0 && sx < 4 && sy >= 0 && sy < 3 && sz >= 0 && sz < 3;
					for (int c = 0; c < 2; c++)
						EXPECT_EQ(dst.at(x, y, z, c), bIn ? rampValue(sx, sy, sz, c) : 0.0f)
							<< "shift " << k.dx << "," << k.dy << "," << k.dz << " at " << x << "," << y << ","
							<< z;
				}
	}
}

TEST(FioResample, FlipsMoveWholeVectors)
{
	Vol v(5, 4, 2, 2);
	v.ramp();
	ASSERT_EQ(fioFlipAxisX(v.f), 1);
	for (int z = 0; z < 2; z++)
		for (int y = 0; y < 4; y++)
			for (int x = 0; x < 5; x++)
				for (int c = 0; c < 2; c++)
					EXPECT_EQ(v.at(x, y, z, c), rampValue(4 - x, y, z, c));
	ASSERT_EQ(fioFlipAxisX(v.f), 1);
	ASSERT_EQ(fioFlipAxisY(v.f), 1);
	for (int z = 0; z < 2; z++)
		for (int y = 0; y < 4; y++)
			for (int x = 0; x < 5; x++)
				for (int c = 0; c < 2; c++)
					EXPECT_EQ(v.at(x, y, z, c), rampValue(x, 3 - y, z, c));
	ASSERT_EQ(fioFlipAxisY(v.f), 1);
	EXPECT_EQ(v.at(3, 1, 1, 1), rampValue(3, 1, 1, 1));
}

TEST(FioResample, Slices)
{
	Vol v(4, 3, 2, 2);
	v.ramp();
	std::vector<float> dst(64, -1.0f);
	ASSERT_EQ(fioFeatureSliceXY(v.f, 1, 1, dst.data()), 1);
	for (int y = 0; y < 3; y++)
		for (int x = 0; x < 4; x++)
			EXPECT_EQ(dst[y * 4 + x], rampValue(x, y, 1, 1));
	ASSERT_EQ(fioFeatureSliceZX(v.f, 2, 0, dst.data()), 0);
	for (int z = 0; z < 2; z++)
		for (int x = 0; x < 4; x++)
			EXPECT_EQ(dst[z * 4 + x], rampValue(x, 2, z));
	ASSERT_EQ(fioFeatureSliceZY(v.f, 3, 1, dst.data()), 0);
	for (int z = 0; z < 2; z++)
		for (int y = 0; y < 3; y++)
			EXPECT_EQ(dst[z * 3 + y], rampValue(3, y, z, 1));

	// One plane: XY takes plane 0 for any z, ZX and ZY refuse untouched.
	Vol flat(4, 3, 1);
	flat.ramp();
	std::vector<float> d2(16, -1.0f);
	EXPECT_EQ(fioFeatureSliceZX(flat.f, 1, 0, d2.data()), -1);
	EXPECT_EQ(fioFeatureSliceZY(flat.f, 1, 0, d2.data()), -1);
	for (float f : d2)
		EXPECT_EQ(f, -1.0f);
	EXPECT_EQ(fioFeatureSliceXY(flat.f, 5, 0, d2.data()), 1);
	EXPECT_EQ(d2[11], rampValue(3, 2, 0));
}

TEST(FioResample, InterpolateLine)
{
	// From (0, 0, 0) to (4, 0, 0) in four steps: the centres of row 0, by the
	// trilinear read in a volume and the bilinear read in a single plane.
	for (int iZ : {1, 3})
	{
		Vol v(5, 3, iZ);
		v.ramp();
		float values[4] = {-1, -1, -1, -1};
		ASSERT_EQ(fioInterpolateLine(v.f, 0, 0, 0, 4, 0, 0, values, 4), 1);
		for (int i = 0; i < 4; i++)
			EXPECT_FLOAT_EQ(values[i], (float)i) << "z size " << iZ;
	}
	// A diagonal line of the volume reads between centres; it stops one step
	// short of the far end.
	Vol v(5, 5, 5);
	v.ramp();
	float values[2];
	ASSERT_EQ(fioInterpolateLine(v.f, 0, 0, 0, 2, 2, 2, values, 2), 1);
	EXPECT_FLOAT_EQ(values[0], 0.0f);
	EXPECT_FLOAT_EQ(values[1], 111.0f);
	// Coinciding end points: nothing is written.
	float untouched[2] = {-1, -1};
	EXPECT_EQ(fioInterpolateLine(v.f, 1, 2, 3, 1, 2, 3, untouched, 2), 0);
	EXPECT_EQ(untouched[0], -1.0f);
}

TEST(FioResample, ExtractSingleFeature)
{
	Vol multi(3, 2, 2, 3);
	multi.ramp();
	Vol single(3, 2, 2);
	ASSERT_EQ(fioExtractSingleFeature(single.f, multi.f, 2), 1);
	for (int z = 0; z < 2; z++)
		for (int y = 0; y < 2; y++)
			for (int x = 0; x < 3; x++)
				EXPECT_EQ(single.at(x, y, z), rampValue(x, y, z, 2));
}

} // namespace
