/*
 * Checks sampling, splatting, allocation, copying and traversal of in-memory feature volumes
 * against values worked out by hand. Most tests build a Volume and call the functions on its
 * FEATUREIO member f, often filled by ramp so that a value tells which voxel it came from. Voxel i
 * has its centre at coordinate i + 0.5, and x runs fastest in memory, then y, then z.
 */
#include <gtest/gtest.h>

#include "FeatureIO.h"
#include "test_util.h"

namespace
{

using keytest::Volume;

// Voxel (x, y, z) of a single-feature volume holds x + 10 y + 100 z.
void ramp(Volume &v)
{
	FEATUREIO &f = v.f;
	for (int k = 0; k < f.z; k++)
		for (int j = 0; j < f.y; j++)
			for (int i = 0; i < f.x; i++)
				f.pfVectors[i + f.x * (j + f.y * k)] = (float)(i + 10 * j + 100 * k);
}

TEST(FeatureIO, AxisWeights)
{
	struct Case
	{
		float c;
		int i;
		// Weight of voxel i; voxel i + 1 gets 1 - w. At 3.5 the result is i = 2 with w = 0, not i
		// = 3, so that i + 1 stays inside the four voxels.
		float w;
	} cases[] = {
		{0.0f, 0, 1.0f}, {0.5f, 0, 1.0f}, {1.0f, 0, 0.5f}, {1.5f, 1, 1.0f}, {3.5f, 2, 0.0f}, {4.0f, 2, 0.0f}, {9.0f, 2, 0.0f},
	};
	for (const Case &c : cases)
	{
		int i;
		float w;
		_fioDetermineInterpCoord(c.c, 0, 4, i, w);
		EXPECT_EQ(i, c.i) << c.c;
		EXPECT_FLOAT_EQ(w, c.w) << c.c;
	}
}

TEST(FeatureIO, TrilinearReadsAtCentresAndClampsAtBorders)
{
	Volume v(4, 3, 2);
	ramp(v);
	EXPECT_EQ(fioGetPixelTrilinearInterp(v.f, 2.5f, 1.5f, 1.5f), 2 + 10 + 100);
	EXPECT_FLOAT_EQ(fioGetPixelTrilinearInterp(v.f, 1.0f, 0.5f, 0.5f), 0.5f);
	EXPECT_EQ(fioGetPixelTrilinearInterp(v.f, 0.0f, 0.0f, 0.0f), 0.0f);
	EXPECT_EQ(fioGetPixelTrilinearInterp(v.f, 4.0f, 3.0f, 2.0f), 3 + 20 + 100);
	// Halfway between four voxels on both axes: (0 + 1 + 10 + 11) / 4 = 5.5.
	EXPECT_FLOAT_EQ(fioGetPixelBilinearInterp(v.f, 1.0f, 1.0f), 5.5f);
}

TEST(FeatureIO, OneVoxelAxesStayInside)
{
	// A 3 x 1 x 1 volume: y and z have one voxel, every read uses voxel 0 there.
	Volume v(3, 1, 1);
	ramp(v);
	for (float c : {0.0f, 0.5f, 0.9f, 1.0f, 5.0f})
	{
		EXPECT_FLOAT_EQ(fioGetPixelTrilinearInterp(v.f, 1.5f, c, c), 1.0f);
		EXPECT_FLOAT_EQ(fioGetPixelBilinearInterp(v.f, 2.5f, c), 2.0f);
	}
	// Set and splat on a one-voxel axis touch voxel 0 with weight 1.
	fioSetPixelTrilinearInterp(v.f, 1.5f, 0.7f, 0.7f, 0, 4.0f);
	EXPECT_EQ(v.f.pfVectors[1], 4.0f);
	fioIncPixelTrilinearInterp(v.f, 1.5f, 0.7f, 0.7f, 0, 1.0f);
	EXPECT_EQ(v.f.pfVectors[1], 5.0f);
}

TEST(FeatureIO, SplatAndSetWeights)
{
	Volume v(3, 3, 3);
	fioIncPixelTrilinearInterp(v.f, 1.5f, 1.5f, 1.5f, 0, 1.0f);
	float sum = 0;
	for (int i = 0; i < 27; i++)
		sum += v.f.pfVectors[i];
	// Index 13 is the centre voxel: 1 + 3 * (1 + 3 * 1).
	EXPECT_EQ(v.f.pfVectors[13], 1.0f);
	EXPECT_EQ(sum, 1.0f);

	Volume w(3, 3, 3);
	fioIncPixelTrilinearInterp(w.f, 1.0f, 0.5f, 0.5f, 0, 2.0f);
	EXPECT_EQ(w.f.pfVectors[0], 1.0f);
	EXPECT_EQ(w.f.pfVectors[1], 1.0f);

	// The set writes 0 into zero-weight voxels.
	w.f.pfVectors[3] = 7.0f;
	// 0.2 lies before the first centre, so voxel 0 gets the full weight; index 3 is its y
	// neighbour.
	fioSetPixelTrilinearInterp(w.f, 0.2f, 0.2f, 0.2f, 0, 3.0f);
	EXPECT_EQ(w.f.pfVectors[0], 3.0f);
	EXPECT_EQ(w.f.pfVectors[3], 0.0f);
}

TEST(FeatureIO, AllocateRefusesBadSizes)
{
	FEATUREIO f;
	fioZero(f);
	f.x = 2;
	f.y = 0;
	f.z = 2;
	f.t = 1;
	f.iFeaturesPerVector = 1;
	EXPECT_EQ(fioAllocate(f), 0);
	EXPECT_EQ(f.pfVectors, nullptr);
	f.y = -3;
	EXPECT_EQ(fioAllocate(f), 0);
	// Too large for 32-bit indexing: refused, not wrapped.
	f.x = f.y = f.z = 2048;
	// 2048 cubed is 2^33, which would wrap to 0 in 32 bits.
	EXPECT_EQ(fioAllocate(f), 0);
	EXPECT_EQ(f.pfVectors, nullptr);
	f.x = f.y = f.z = 1;
	ASSERT_EQ(fioAllocate(f), 1);
	EXPECT_NE(f.pfMeans, nullptr);
	EXPECT_EQ(fioDelete(f), 1);
	EXPECT_EQ(fioDelete(f), 1);
}

TEST(FeatureIO, SetCopyAndExtremes)
{
	Volume a(2, 2, 2, 1, 3);
	fioSet(a.f, 5.0f);
	EXPECT_EQ(a.f.pfVectors[7], 5.0f);
	// Eight voxels per time point: index 8 starts the second one, which fioSet leaves alone.
	EXPECT_EQ(a.f.pfVectors[8], 0.0f);

	Volume b(2, 2, 2, 1, 2);
	EXPECT_EQ(fioCopy(b.f, a.f), 1); // source has more time points
	EXPECT_EQ(b.f.pfVectors[0], 5.0f);
	EXPECT_EQ(fioCopy(a.f, b.f), 0); // fewer: refused

	Volume c(3, 2, 2);
	ramp(c);
	c.f.pfVectors[5] = 500;
	c.f.pfVectors[9] = 500;
	int x, y, z;
	float val;
	fioFindMax(c.f, x, y, z, val);
	EXPECT_EQ(val, 500);
	// Of two equal maxima the lower index is reported.
	EXPECT_EQ(x + 3 * (y + 2 * z), 5);
	float mn, mx;
	fioFindMinMax(c.f, mn, mx);
	EXPECT_EQ(mn, 0);
	EXPECT_EQ(mx, 500);

	for (int i = 0; i < 12; i++)
	{
		fioIndexToCoord(c.f, i, x, y, z);
		int j;
		fioCoordToIndex(c.f, j, x, y, z);
		EXPECT_EQ(i, j);
	}
}

TEST(FeatureIO, ModifyDifferencesAndTraverse)
{
	Volume v(2, 1, 1, 3);
	for (int i = 0; i < 6; i++)
		v.f.pfVectors[i] = (float)(i * i);
	int list[] = {2, 1, 0};
	fioModify(v.f, list, 1);
	EXPECT_EQ(v.f.iFeaturesPerVector, 1);
	// Voxel 0 holds 0, 1, 4 and voxel 1 holds 9, 16, 25; each keeps feature 2 minus feature 1,
	// packed to one value per voxel.
	EXPECT_EQ(v.f.pfVectors[0], 4.0f - 1.0f);
	EXPECT_EQ(v.f.pfVectors[1], 25.0f - 16.0f);

	Volume w(3, 2, 1);
	int calls = 0;
	struct Arg
	{
		int *calls;
	} arg{&calls};
	int r = fioTraverseFIO(
		w.f,
		[](int, int x, int y, int, void *p) -> int {
			++*static_cast<Arg *>(p)->calls;
			return (x == 1 && y == 1) ? 42 : 0;
		},
		&arg);
	EXPECT_EQ(r, 42);
	// A nonzero return ends the walk and is passed back: three voxels of row 0, then two of row 1.
	EXPECT_EQ(calls, 5);
}

} // namespace
