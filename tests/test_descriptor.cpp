#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "Descriptor3D.h"
#include "MultiScale.h"
#include "test_util.h"

namespace
{

using keytest::fillPatch;

void expectRanksArePermutation(const float *pfRanks, int n)
{
	std::vector<int> seen(n, 0);
	for (int i = 0; i < n; i++)
	{
		float r = pfRanks[i];
		ASSERT_TRUE(r >= 0 && r < n && r == floorf(r)) << i << ": " << r;
		seen[(int)r]++;
	}
	for (int i = 0; i < n; i++)
		EXPECT_EQ(seen[i], 1) << i;
}

// Ramps along x vote into one direction bin of every cell; after the positive
// normalisation the eight voted values are 1/sqrt(8), the rest 0, and the
// ranks put the zeros first in index order.
TEST(Descriptor, RampsVoteIntoOneBinOfEveryCell)
{
	struct Case
	{
		float fSlope;
		int iBin;
	} cases[] = {{1.0f, 0}, {-1.0f, 4}};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.iBin);
		Feature3D f; // a new record has a zero descriptor
		fillPatch(f, [&](int x, int, int) { return c.fSlope * x; });
		EXPECT_EQ(msResampleFeaturesGradientOrientationHistogram(f), 0);
		for (int i = 0; i < 64; i++)
		{
			if (i % 8 == c.iBin)
				EXPECT_NEAR(f.descriptor[i], 1.0 / sqrt(8.0), 1e-6) << i;
			else
				EXPECT_EQ(f.descriptor[i], 0.0f) << i;
		}
		f.NormalizeDataRankedPCs();
		int iZero = 0, iVoted = 56;
		for (int i = 0; i < 64; i++)
			EXPECT_EQ(f.descriptor[i], (float)(i % 8 == c.iBin ? iVoted++ : iZero++)) << i;
	}
}

// The cell split: a gradient confined to one patch octant feeds one cell, the
// shared middle planes split their votes, and the faces never vote. A patch
// with a single step between x = 2 and x = 3 (gradient at x = 2, 3 only)
// votes into the cells with cx = 0 alone; the same step at x = 5 / 6 (voxels
// 5 and 6) splits voxel 5's vote half and half.
TEST(Descriptor, CellsSplitVotesAtTheSharedMiddlePlane)
{
	Feature3D a;
	fillPatch(a, [](int x, int, int) { return x >= 3 ? 1.0f : 0.0f; });
	msResampleFeaturesGradientOrientationHistogram(a);
	for (int i = 0; i < 64; i++)
	{
		int cx = (i / 8) % 2;
		if (cx == 0 && i % 8 == 0)
			EXPECT_GT(a.descriptor[i], 0.0f) << i;
		else
			EXPECT_EQ(a.descriptor[i], 0.0f) << i;
	}

	// Step between 5 and 6: voxel 5 (gradient 1, coordinate 1.0) gives half
	// to each cell, voxel 6 (gradient 1, coordinate 1.5) all to cell 1: the
	// ratio of cell 1 to cell 0 is 3.
	Feature3D b;
	fillPatch(b, [](int x, int, int) { return x >= 6 ? 1.0f : 0.0f; });
	msResampleFeaturesGradientOrientationHistogram(b);
	EXPECT_NEAR(b.descriptor[8] / b.descriptor[0], 3.0f, 1e-5);
	EXPECT_EQ(b.descriptor[8], b.descriptor[8 * 7]); // the same in every (cy, cz)
}

TEST(Descriptor, ValuesAreAddedToTheDescriptorInPlace)
{
	Feature3D f;
	fillPatch(f, [](int x, int y, int z) { return (float)(x * x + 2 * y - z * y); });
	msResampleFeaturesGradientOrientationHistogram(f);
	float pfFirst[64];
	memcpy(pfFirst, f.descriptor, sizeof(pfFirst));

	// Same patch again on the normalised values: histogram + previous values.
	msResampleFeaturesGradientOrientationHistogram(f);
	Feature3D g;
	fillPatch(g, [](int x, int y, int z) { return (float)(x * x + 2 * y - z * y); });
	memset(g.descriptor, 0, sizeof(g.descriptor));
	msResampleFeaturesGradientOrientationHistogram(g);
	bool bDiffers = false;
	for (int i = 0; i < 64; i++)
		bDiffers |= f.descriptor[i] != g.descriptor[i];
	EXPECT_TRUE(bDiffers);
	EXPECT_EQ(memcmp(g.descriptor, pfFirst, sizeof(pfFirst)), 0);
}

TEST(Descriptor, ConstantPatchRanksInIndexOrder)
{
	Feature3D f;
	fillPatch(f, [](int, int, int) { return 7.0f; });
	msResampleFeaturesGradientOrientationHistogram(f); // 0 / 0: not-a-number
	f.NormalizeDataRankedPCs();
	for (int i = 0; i < 64; i++)
		EXPECT_EQ(f.descriptor[i], (float)i);
}

TEST(Descriptor, NonFinitePatchValuesDoNotBreakTheDescriptor)
{
	Feature3D f;
	fillPatch(f, [](int x, int y, int z) { return (float)(x + y * z); });
	f.patch[3][4][5] = NAN;
	f.patch[7][7][7] = INFINITY;
	msResampleFeaturesGradientOrientationHistogram(f);
	msResampleFeaturesGradientOrientationHistogram2(f);
	msResampleFeaturesRotationInvariantHistogram(f);
	f.NormalizeDataRankedPCs();
	expectRanksArePermutation(f.descriptor, 64);
}

TEST(Descriptor, BlockDiagonalVariant)
{
	// On an x ramp the four body-diagonal differences are +1, -1, +1, -1:
	// bins 0, 6 (= 7 - 1), 2 and 4 (= 7 - 3) receive equal votes.
	Feature3D f;
	fillPatch(f, [](int x, int, int) { return (float)x; });
	EXPECT_EQ(msResampleFeaturesGradientOrientationHistogram2(f), 0);
	for (int i = 0; i < 64; i++)
	{
		int o = i % 8;
		if (o == 0 || o == 2 || o == 4 || o == 6)
			EXPECT_GT(f.descriptor[i], 0.0f) << i;
		else
			EXPECT_EQ(f.descriptor[i], 0.0f) << i;
	}
	EXPECT_EQ(f.descriptor[0], f.descriptor[6]);
	// Corners 0..1 feed cell 0, corners 2..9 cell 1 of each axis.
	EXPECT_NEAR(f.descriptor[8] / f.descriptor[0], 4.0f, 1e-5);
}

TEST(Descriptor, RotationInvariantVariant)
{
	// Radial intensity: every gradient points away from the centre (angle 0),
	// and the descriptor is cleared before voting.
	Feature3D f;
	for (int i = 0; i < 64; i++)
		f.descriptor[i] = 100.0f;
	fillPatch(f, [](int x, int y, int z) { return (float)((x - 5) * (x - 5) + (y - 5) * (y - 5) + (z - 5) * (z - 5)); });
	EXPECT_EQ(msResampleFeaturesRotationInvariantHistogram(f), 0);
	float fSumSqr = 0;
	for (int i = 0; i < 64; i++)
	{
		fSumSqr += f.descriptor[i] * f.descriptor[i];
		if (i % 8 != 0)
		{
			EXPECT_EQ(f.descriptor[i], 0.0f) << i;
		}
	}
	EXPECT_NEAR(fSumSqr, 1.0f, 1e-5);
	for (int b = 0; b < 8; b++)
		EXPECT_GT(f.descriptor[8 * b], 0.0f) << b;
}

TEST(Normalisation, RankedDescriptorValues)
{
	Feature3DInfo f;
	for (int i = 0; i < 64; i++)
		f.descriptor[i] = 1.0f;
	f.descriptor[0] = 0.5f;
	f.descriptor[1] = 0.1f;
	f.descriptor[2] = 0.5f;
	f.descriptor[3] = 0.3f;
	f.NormalizeDataRankedPCs();
	const float pfExpected[4] = {2, 0, 3, 1};
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(f.descriptor[i], pfExpected[i]);
	for (int i = 4; i < 64; i++)
		EXPECT_EQ(f.descriptor[i], (float)i);
}

// Not-a-number values among numbers: the ranking stays a permutation, the
// numbers keep their order, and the not-a-number values follow in index order.
TEST(Normalisation, RankingIsATotalOrderWithNotANumber)
{
	Feature3DInfo f;
	for (int i = 0; i < 64; i++)
		f.descriptor[i] = (i % 3 == 0) ? NAN : (float)((i * 37) % 11);
	float pfValues[64];
	memcpy(pfValues, f.descriptor, sizeof(pfValues));
	f.NormalizeDataRankedPCs();
	expectRanksArePermutation(f.descriptor, 64);
	for (int i = 0; i < 64; i++)
		for (int j = 0; j < 64; j++)
		{
			bool bNanI = pfValues[i] != pfValues[i], bNanJ = pfValues[j] != pfValues[j];
			bool bBefore = (!bNanI && bNanJ) ||
						   (bNanI == bNanJ && (bNanI ? i < j : (pfValues[i] < pfValues[j] || (pfValues[i] == pfValues[j] && i < j))));
			if (i != j)
			{
				EXPECT_EQ(f.descriptor[i] < f.descriptor[j], bBefore) << i << " " << j;
			}
		}

	// The comparator itself never reports equality and is antisymmetric.
	MV_NATURE a = {1, NAN}, b = {2, 0.5f}, c = {3, NAN};
	EXPECT_EQ(_sortAscendingMVNature(&a, &b), 1);
	EXPECT_EQ(_sortAscendingMVNature(&b, &a), -1);
	EXPECT_EQ(_sortAscendingMVNature(&a, &c), -1);
	EXPECT_EQ(_sortAscendingMVNature(&c, &a), 1);
}

TEST(Normalisation, RankedPatchValues)
{
	Feature3D f;
	fillPatch(f, [](int x, int y, int z) { return (float)((x + 3 * y + 5 * z) % 4); });
	f.patch[10][10][10] = NAN;
	Feature3D g = f;
	f.NormalizeDataRanked();
	expectRanksArePermutation(&f.patch[0][0][0], 1331);
	EXPECT_EQ(f.patch[10][10][10], 1330.0f);
	// Equal values rank in scan order.
	const float *pv = &g.patch[0][0][0], *pr = &f.patch[0][0][0];
	for (int i = 0; i + 1 < 1330; i++)
		for (int j = i + 1; j < 1330; j += 97)
			if (pv[i] == pv[j])
			{
				EXPECT_LT(pr[i], pr[j]);
			}
}

TEST(Normalisation, PositiveNormalisationStartsTheMinimumAt100000)
{
	float pf[2] = {200000.0f, 300000.0f};
	msNormalizeDataPositive(pf, 2); // min stays 100000: values 1e5 and 2e5
	EXPECT_NEAR(pf[0], 1.0 / sqrt(5.0), 1e-6);
	EXPECT_NEAR(pf[1], 2.0 / sqrt(5.0), 1e-6);

	float pg[3] = {-1.0f, 1.0f, 2.0f};
	msNormalizeDataPositive(pg, 3); // 0, 2, 3 over sqrt(13)
	EXPECT_EQ(pg[0], 0.0f);
	EXPECT_NEAR(pg[1], 2.0 / sqrt(13.0), 1e-6);
	EXPECT_NEAR(pg[2], 3.0 / sqrt(13.0), 1e-6);

	Feature3D f;
	fillPatch(f, [](int x, int, int) { return (float)x - 3.0f; });
	f.NormalizeDataPositive();
	float fSumSqr = 0, fMin = 1;
	for (int i = 0; i < 1331; i++)
	{
		fSumSqr += (&f.patch[0][0][0])[i] * (&f.patch[0][0][0])[i];
		fMin = std::min(fMin, (&f.patch[0][0][0])[i]);
	}
	EXPECT_EQ(fMin, 0.0f);
	EXPECT_NEAR(fSumSqr, 1.0f, 1e-5);
}

TEST(Normalisation, PatchToZeroMeanAndUnitLength)
{
	Feature3D f;
	for (int i = 0; i < 1331; i++)
		(&f.patch[0][0][0])[i] = (float)i;
	float fMean = -1, fSumSqr = -1, fMin = -1, fMax = -1;
	f.NormalizeData(&fMean, &fSumSqr, &fMin, &fMax);
	EXPECT_EQ(fMean, 665.0f);
	EXPECT_EQ(fMin, 0.0f);
	EXPECT_EQ(fMax, 1330.0f);
	EXPECT_NEAR(fSumSqr / (1331.0 * (1331.0 * 1331.0 - 1) / 12.0), 1.0, 1e-4); // float sum
	double dSum = 0, dSumSqr = 0;
	for (int i = 0; i < 1331; i++)
	{
		dSum += (&f.patch[0][0][0])[i];
		dSumSqr += (double)(&f.patch[0][0][0])[i] * (&f.patch[0][0][0])[i];
	}
	EXPECT_NEAR(dSum, 0.0, 1e-4);
	EXPECT_NEAR(dSumSqr, 1.0, 1e-5);

	// Null pointers are allowed; the default arguments are all null.
	Feature3D g;
	for (int i = 0; i < 1331; i++)
		(&g.patch[0][0][0])[i] = (float)i;
	g.NormalizeData();
	EXPECT_EQ(memcmp(g.patch, f.patch, sizeof(g.patch)), 0);
}

TEST(Normalisation, QuantisedDescriptor)
{
	Feature3DInfo f;
	// Unit length already: 0.25, 0.1, -0.3 and 61 equal values for the rest.
	float fRest = sqrtf((1.0f - 0.0625f - 0.01f - 0.09f) / 61.0f);
	for (int i = 0; i < 64; i++)
		f.descriptor[i] = fRest;
	f.descriptor[0] = 0.25f;
	f.descriptor[1] = 0.1f;
	f.descriptor[2] = -0.3f;
	f.NormalizeDataPositivePCs();
	EXPECT_EQ(f.descriptor[0], 63.0f); // 64 is above 63
	EXPECT_EQ(f.descriptor[1], 25.0f);
	EXPECT_EQ(f.descriptor[2], -76.0f); // negative values stay negative
	EXPECT_EQ(f.descriptor[3], 29.0f); // 256 * 0.11717 = 29.996
	EXPECT_FALSE(signbit(f.descriptor[3]));
}

} // namespace
