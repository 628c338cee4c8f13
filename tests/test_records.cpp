/*
 * Pins down the fixed-size feature records: their byte layout, clearing and copying, distances,
 * running statistics, projections and the eigenvalue ratio test. Tests build records locally, load
 * them through fillInfo and a flat view of the patch, call one operation and compare with values
 * worked out by hand. Fields get distinct values and targets are often pre-filled with junk, so a
 * missed, swapped or uncleared field shows up. Many comparisons are exact, by EXPECT_EQ or memcmp,
 * so changing the order of a sum or where it is rounded can fail a test even when the mathematics
 * is unchanged.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "MultiScale.h"

namespace
{

// Flat view of the 11 x 11 x 11 patch, last index fastest: patch[z][y][x] is element 121 * z + 11
// * y + x, so the centre [5][5][5] is 665.
float *patchOf(Feature3D &f) { return &f.patch[0][0][0]; }

// Writes base + 1 to base + 80 through the 80 floats in memory order, so a misplaced field has a
// wrong value. The flags are set to 0x30 whatever the base, so tests that need other flags set
// them after this call.
void fillInfo(Feature3DInfo &f, float base)
{
	f.info = 0x30;
	f.x = base + 1;
	f.y = base + 2;
	f.z = base + 3;
	f.scale = base + 4;
	for (int i = 0; i < 9; i++)
		f.orientation[i / 3][i % 3] = base + 5 + i;
	for (int i = 0; i < 3; i++)
		f.eigenvalues[i] = base + 14 + i;
	for (int i = 0; i < 64; i++)
		f.descriptor[i] = base + 17 + i;
}

// Leaves out info and descriptor on purpose: the conversions checked with it must keep the
// destination's own, which the caller tests separately.
void expectGeometryEqual(const Feature3DInfo &a, const Feature3DInfo &b)
{
	EXPECT_EQ(a.x, b.x);
	EXPECT_EQ(a.y, b.y);
	EXPECT_EQ(a.z, b.z);
	EXPECT_EQ(a.scale, b.scale);
	EXPECT_EQ(memcmp(a.orientation, b.orientation, sizeof(a.orientation)), 0);
	EXPECT_EQ(memcmp(a.eigenvalues, b.eigenvalues, sizeof(a.eigenvalues)), 0);
}

TEST(FeatureRecords, LayoutMatchesTheFileRecord)
{
	// 4 bytes of flags plus 80 floats make 324; 1331 patch floats add 5324, giving 5648. Any
	// padding or added member breaks these sums.
	EXPECT_EQ(sizeof(Feature3DInfo), 324u);
	EXPECT_EQ(sizeof(Feature3D), 5648u);

	// Field by field at the byte offsets of the library feature file record.
	Feature3D f;
	f.ZeroData();
	fillInfo(f, 0);
	for (int i = 0; i < 1331; i++)
		patchOf(f)[i] = 1000.0f + i;
	const unsigned char *pc = (const unsigned char *)&f;
	uint32_t uFlags;
	// Fields are read back with memcpy because reading them through a cast pointer would break the
	// aliasing rules.
	memcpy(&uFlags, pc, 4);
	EXPECT_EQ(uFlags, 0x30u);
	float fv[80];
	memcpy(fv, pc + 4, sizeof(fv));
	for (int i = 0; i < 80; i++) // x y z scale, orientation, eigenvalues, descriptor
		EXPECT_EQ(fv[i], 1.0f + i) << i;
	float fp0, fpLast;
	memcpy(&fp0, pc + 324, 4);
	// The last patch float starts 4 bytes before the end, 5648 - 4 = 5644, and holds 1000 + 1330.
	memcpy(&fpLast, pc + 5644, 4);
	EXPECT_EQ(fp0, 1000.0f);
	EXPECT_EQ(fpLast, 2330.0f);

	// The compact records keep the info fields first, the patch right after.
	Feature3DChar c;
	Feature3DShort s;
	EXPECT_EQ((const char *)&c.patch[0][0][0] - (const char *)&c, 324);
	EXPECT_EQ((const char *)&s.patch[0][0][0] - (const char *)&s, 324);
}

TEST(FeatureRecords, ConstructionAndClearing)
{
	Feature3DInfo info;
	unsigned char zero[sizeof(Feature3DInfo)] = {0};
	// A byte comparison is stricter than comparing floats: a negative zero would fail here.
	EXPECT_EQ(memcmp(&info, zero, sizeof(info)), 0); // orientation is the zero matrix

	Feature3D f;
	// Only the info part is compared; this check leaves open what construction does with the
	// patch.
	EXPECT_EQ(memcmp(static_cast<Feature3DInfo *>(&f), zero, sizeof(Feature3DInfo)), 0);

	fillInfo(f, 1);
	for (int i = 0; i < 1331; i++)
		patchOf(f)[i] = 3;
	EXPECT_EQ(f.ZeroData(), 0);
	EXPECT_EQ(memcmp(static_cast<Feature3DInfo *>(&f), zero, sizeof(Feature3DInfo)), 0);
	for (int i = 0; i < 1331; i++)
		ASSERT_EQ(patchOf(f)[i], 0.0f);

	fillInfo(info, 1);
	info.ZeroData();
	EXPECT_EQ(memcmp(&info, zero, sizeof(info)), 0);
}

TEST(FeatureRecords, CopyOperations)
{
	Feature3D src;
	fillInfo(src, 10);
	// A flag above the lowest byte, so a copy that kept only 8 bits would be noticed.
	src.info = 0x130;
	for (int i = 0; i < 1331; i++)
		patchOf(src)[i] = (float)i;

	// Everything but the patch.
	Feature3DInfo info;
	info.InitFromFeature3D(src);
	EXPECT_EQ(memcmp(&info, static_cast<Feature3DInfo *>(&src), sizeof(info)), 0);

	// Everything.
	Feature3D all;
	all.InitFromFeature3D(src);
	EXPECT_EQ(memcmp(&all, &src, sizeof(all)), 0);

	// All info fields, zero patch.
	Feature3D fromInfo;
	// Junk in the patch first, so the zeros found later must come from the call.
	for (int i = 0; i < 1331; i++)
		patchOf(fromInfo)[i] = 5;
	EXPECT_EQ(fromInfo.InitFromFeature3DInfo(info), 0);
	EXPECT_EQ(memcmp(static_cast<Feature3DInfo *>(&fromInfo), &info, sizeof(info)), 0);
	for (int i = 0; i < 1331; i++)
		ASSERT_EQ(patchOf(fromInfo)[i], 0.0f);
}

TEST(FeatureRecords, InitFromInfoDataAndShortKeepFlagsAndDescriptor)
{
	Feature3D srcInfo;
	fillInfo(srcInfo, 100);
	// Source flags 0x10 and 0x20 differ from the destination's 0x100, so the result tells whose
	// flags survived.
	srcInfo.info = 0x10;
	Feature3DData data;
	for (int i = 0; i < 1331; i++)
		(&data.patch[0][0][0])[i] = 0.5f * i;

	Feature3DShort sh;
	fillInfo(sh, 200);
	sh.info = 0x20;
	// Runs from -20000 to 1330 * 31 - 20000 = 21230: inside int16_t, of both signs and far beyond
	// 8 bits.
	for (int i = 0; i < 1331; i++)
		(&sh.patch[0][0][0])[i] = (int16_t)(i * 31 - 20000);

	Feature3D dst;
	fillInfo(dst, 0);
	dst.info = 0x100;
	float pfDesc[64];
	memcpy(pfDesc, dst.descriptor, sizeof(pfDesc));

	EXPECT_EQ(dst.InitFromInfoData(srcInfo, data), 0);
	expectGeometryEqual(dst, srcInfo);
	EXPECT_EQ(dst.info, 0x100u);
	EXPECT_EQ(memcmp(dst.descriptor, pfDesc, sizeof(pfDesc)), 0);
	EXPECT_EQ(memcmp(dst.patch, data.patch, sizeof(data.patch)), 0);

	EXPECT_EQ(dst.InitFromFeature3DShort(sh), 0);
	expectGeometryEqual(dst, sh);
	EXPECT_EQ(dst.info, 0x100u);
	EXPECT_EQ(memcmp(dst.descriptor, pfDesc, sizeof(pfDesc)), 0);
	// The integers arrive as plain floats, with no scaling or offset.
	for (int i = 0; i < 1331; i++)
		ASSERT_EQ(patchOf(dst)[i], (float)(i * 31 - 20000));
}

TEST(FeatureDistances, Descriptor)
{
	// A second record right behind the first, so that a count past 64 would
	// pick up its fields if the distance read beyond the descriptor.
	Feature3DInfo f[2], g[2];
	for (int i = 0; i < 64; i++)
	{
		f[0].descriptor[i] = (float)i;
		g[0].descriptor[i] = (float)(63 - i);
	}
	fillInfo(f[1], 5000);
	fillInfo(g[1], -5000);

	// A count of zero or below sums nothing.
	EXPECT_EQ(f[0].DistSqrPCs(g[0], 0), 0.0f);
	EXPECT_EQ(f[0].DistSqrPCs(g[0], -3), 0.0f);
	EXPECT_EQ(f[0].DistSqrPCs(f[0], 64), 0.0f);
	// The differences are 2i - 63, the odd numbers from -63 to 63; their squares add up to 2 *
	// 43680 = 87360.
	EXPECT_EQ(f[0].DistSqrPCs(g[0], 64), 87360.0f);
	EXPECT_EQ(f[0].DistSqrPCs(g[0], 1), 63.0f * 63.0f);
	EXPECT_EQ(f[0].DistSqrPCs(g[0], 100), 87360.0f);

	// The sum runs in index order: 2^24 first absorbs every later 1, while
	// any reassociation would keep some of them.
	Feature3DInfo a, b;
	a.descriptor[0] = 4096;
	for (int i = 1; i < 64; i++)
		a.descriptor[i] = 1;
	EXPECT_EQ(a.DistSqrPCs(b, 64), 16777216.0f);
	// And the small terms first, then the large one.
	Feature3DInfo c;
	for (int i = 0; i < 63; i++)
		c.descriptor[i] = 1;
	c.descriptor[63] = 4096;
	// The ones reach 63 exactly; 2^24 + 63 lies halfway between two floats and rounds to the even
	// one, 2^24 + 64.
	EXPECT_EQ(c.DistSqrPCs(b, 64), 16777216.0f + 64.0f);

	Feature3DInfo p, q;
	q.x = 1;
	q.y = 2;
	q.z = 3;
	EXPECT_EQ(p.DistSqrXYZ(q), 14.0f);
	EXPECT_EQ(q.DistSqrXYZ(p), 14.0f);
}

TEST(FeatureDistances, Patch)
{
	Feature3D a, b, w;
	for (int i = 0; i < 1331; i++)
	{
		patchOf(a)[i] = (float)(i % 7);
		patchOf(b)[i] = 1;
		patchOf(w)[i] = 0;
	}
	patchOf(w)[10] = 2; // a = 3 there
	patchOf(w)[1330] = 0.5f; // a = 1330 % 7 = 0

	double dExpect = 0, dDot = 0;
	for (int i = 0; i < 1331; i++)
	{
		dExpect += (i % 7 - 1) * (i % 7 - 1);
		dDot += i % 7;
	}
	// The sums are small whole numbers, 10641 and 3990, so float holds them exactly and equality
	// is fair.
	EXPECT_EQ(a.DistSqr(b), (float)dExpect);
	EXPECT_EQ(a.DotProduct(b), (float)dDot);
	EXPECT_EQ(a.DistSqr(b, 3), 2.0f); // a = 0, 1, 2 against 1
	EXPECT_EQ(a.DistSqr(b, 0), 0.0f);
	EXPECT_EQ(a.DistSqr(b, 1331), (float)dExpect);
	// Counts past the patch size are cut to 1331.
	EXPECT_EQ(a.DistSqr(b, 5000), (float)dExpect);
	// The weight multiplies the squared difference and is not squared itself: 4 * 2 + 1 * 0.5 =
	// 8.5.
	EXPECT_EQ(a.DistSqr(b, w), 4.0f * 2.0f + 1.0f * 0.5f);
	EXPECT_EQ(a.DistSqr(a), 0.0f);
}

TEST(FeatureDistances, IntegerPatches)
{
	// Differences are taken in int: the extremes of the types must not wrap.
	Feature3DChar c1, c2;
	memset(c1.patch, 0, sizeof(c1.patch));
	memset(c2.patch, 0, sizeof(c2.patch));
	// 127 - (-128) = 255, which would wrap to -1 in 8 bits.
	c1.patch[0][0][0] = 127;
	c2.patch[0][0][0] = -128;
	c1.patch[10][10][10] = -3;
	EXPECT_EQ(c1.DistSqr(c2), 255.0f * 255.0f + 9.0f);
	EXPECT_EQ(c1.DistSqr(c1), 0.0f);

	Feature3DShort s1, s2;
	memset(s1.patch, 0, sizeof(s1.patch));
	memset(s2.patch, 0, sizeof(s2.patch));
	s1.patch[3][4][5] = 32767;
	s2.patch[3][4][5] = -32768;
	// The difference fits an int but its square, about 4.29e9, does not, so the squaring must
	// happen in a wider or floating type.
	EXPECT_EQ(s1.DistSqr(s2), 65535.0f * 65535.0f);

	Feature3D w;
	for (int i = 0; i < 1331; i++)
		patchOf(w)[i] = 0.25f;
	s1.patch[0][0][0] = 4;
	EXPECT_EQ(s1.DistSqr(s2, w), 65535.0f * 65535.0f * 0.25f + 16.0f * 0.25f);
}

TEST(FeatureDistances, FlipXIsZeroExactlyForMirrorSymmetricPatches)
{
	Feature3DShort s;
	for (int z = 0; z < 11; z++)
		for (int y = 0; y < 11; y++)
			for (int x = 0; x < 11; x++)
				s.patch[z][y][x] = (int16_t)(100 * z + 10 * y + abs(x - 5));
	EXPECT_EQ(s.DistSqrFlipX(s), 0.0f);

	s.patch[2][3][1] += 7; // mirror partner [2][3][9] unchanged
	// The changed voxel is met twice, at x = 1 and at its partner x = 9, and adds 7 * 7 each time.
	EXPECT_EQ(s.DistSqrFlipX(s), 2 * 49.0f);

	// Against another record: compares this[z][y][x] with o[z][y][10 - x].
	Feature3DShort r, m;
	for (int z = 0; z < 11; z++)
		for (int y = 0; y < 11; y++)
			for (int x = 0; x < 11; x++)
			{
				// x * x is not symmetric about x = 5 (0 at one end, 100 at the other), so the
				// unflipped distance below must be positive.
				r.patch[z][y][x] = (int16_t)(x * x + y - z);
				m.patch[z][y][10 - x] = r.patch[z][y][x];
			}
	EXPECT_EQ(r.DistSqrFlipX(m), 0.0f);
	EXPECT_GT(r.DistSqr(m), 0.0f);
}

TEST(FeatureStatistics, AccumulateAndMeanVariance)
{
	Feature3D sum, sumSqr, f1, f2;
	sum.ZeroData();
	sumSqr.ZeroData();
	f1.ZeroData();
	f2.ZeroData();
	f1.x = 1;
	f1.scale = 1;
	f2.x = 3;
	f2.scale = (float)exp(2.0);
	for (int i = 0; i < 1331; i++)
	{
		patchOf(f1)[i] = 1;
		patchOf(f2)[i] = (i == 0) ? 3.0f : 1.0f;
	}
	// Positions add up as they are, but scale adds its natural logarithm, so scales must be
	// positive here.
	EXPECT_EQ(sum.AccumulateData(f1), 0);
	EXPECT_EQ(sum.AccumulateData(f2), 0);
	EXPECT_EQ(sum.x, 4.0f);
	EXPECT_NEAR(sum.scale, 2.0f, 1e-6); // ln 1 + ln e^2
	EXPECT_EQ(patchOf(sum)[0], 4.0f);
	EXPECT_EQ(patchOf(sum)[1], 2.0f);

	Feature3D mean;
	mean.ZeroData();
	mean.x = 2;
	// The mean scale is already a logarithm: (ln 1 + ln e^2) / 2 = 1.
	mean.scale = 1;
	for (int i = 0; i < 1331; i++)
		patchOf(mean)[i] = (i == 0) ? 2.0f : 1.0f;
	EXPECT_EQ(sumSqr.AccumulateDataSqr(f1, mean), 0);
	EXPECT_EQ(sumSqr.AccumulateDataSqr(f2, mean), 0);
	EXPECT_EQ(sumSqr.x, 2.0f);
	EXPECT_NEAR(sumSqr.scale, 2.0f, 1e-6); // (0 - 1)^2 + (2 - 1)^2
	EXPECT_EQ(patchOf(sumSqr)[0], 2.0f);
	EXPECT_EQ(patchOf(sumSqr)[1], 0.0f);

	// Sums and squares of two values 1: mean 1, inverse variance 1/80000.
	Feature3D m, v, self;
	for (int i = 0; i < 1331; i++)
	{
		patchOf(m)[i] = 2;
		patchOf(v)[i] = 2;
	}
	// Three values 1, 2, 3 at voxel 7: sum 6, squares 14.
	patchOf(m)[7] = 6;
	patchOf(v)[7] = 14;
	Feature3D mBefore = m, vBefore = v;
	// Fewer than two samples are refused, since the variance divides by the count minus one, and
	// both inputs must stay byte for byte as they were.
	EXPECT_EQ(self.CalculateMeanVarr(m, v, 1), -1);
	EXPECT_EQ(memcmp(&m, &mBefore, sizeof(m)), 0);
	EXPECT_EQ(memcmp(&v, &vBefore, sizeof(v)), 0);
	EXPECT_EQ(self.CalculateMeanVarr(m, v, 0), -1);

	// Sums are replaced in place: m becomes the mean, v the inverse variance. For two ones that is
	// (2 - 2 + 80000) / 1, inverted.
	EXPECT_EQ(self.CalculateMeanVarr(m, v, 2), 0);
	EXPECT_EQ(patchOf(m)[0], 1.0f);
	EXPECT_EQ(patchOf(v)[0], 1.0f / 80000.0f);

	Feature3D m3, v3;
	for (int i = 0; i < 1331; i++)
	{
		patchOf(m3)[i] = 6;
		patchOf(v3)[i] = 14;
	}
	EXPECT_EQ(self.CalculateMeanVarr(m3, v3, 3), 0);
	EXPECT_FLOAT_EQ(patchOf(m3)[0], 2.0f);
	EXPECT_FLOAT_EQ(patchOf(v3)[0], 1.0f / 40001.0f); // (14 - 12 + 80000) / 2
}

TEST(FeatureStatistics, GaussianWeightAndRandomAppearance)
{
	Feature3D f;
	for (int i = 0; i < 1331; i++)
		patchOf(f)[i] = 2;
	f.GaussianWeight(1);
	EXPECT_EQ(f.patch[5][5][5], 2.0f);
	// The weight is exp(-d^2 / sigma^2), with no factor of one half and no normalising: the centre
	// keeps its 2. The product is formed in double and rounded once.
	EXPECT_EQ(f.patch[5][5][6], (float)(2 * exp(-1.0)));
	EXPECT_EQ(f.patch[4][5][5], (float)(2 * exp(-1.0)));
	EXPECT_EQ(f.patch[6][6][6], (float)(2 * exp(-3.0)));

	Feature3D g;
	for (int i = 0; i < 1331; i++)
		patchOf(g)[i] = 1;
	g.GaussianWeight(2);
	EXPECT_EQ(g.patch[5][5][7], (float)exp(-1.0)); // d^2 = 4 over sigma^2 = 4

	srand(99);
	std::vector<int> values(1331);
	for (int &v : values)
		v = rand();
	// The same seed replays the sequence, so this holds only if the call draws rand() once per
	// voxel, in flat order, and stores it unscaled.
	srand(99);
	f.RandomAppearance();
	for (int i = 0; i < 1331; i++)
		ASSERT_EQ(patchOf(f)[i], (float)values[i]);
}

TEST(FeatureProjections, ProjectToPCs)
{
	Feature3D f;
	for (int i = 0; i < 1331; i++)
		patchOf(f)[i] = 1;
	std::vector<Feature3D> pcs(2);
	for (int i = 0; i < 1331; i++)
	{
		patchOf(pcs[0])[i] = (i < 10) ? 1.0f : 0.0f;
		patchOf(pcs[1])[i] = -0.5f;
	}
	float out[64];
	// Junk again, to show that slots beyond the two components are written as zero.
	for (float &o : out)
		o = 9;
	for (int i = 0; i < 64; i++)
		f.descriptor[i] = 7;
	f.ProjectToPCs(pcs, 64, out);
	EXPECT_EQ(out[0], 10.0f);
	EXPECT_EQ(out[1], -665.5f);
	for (int i = 2; i < 64; i++)
		EXPECT_EQ(out[i], 0.0f);
	EXPECT_EQ(f.descriptor[0], 7.0f); // untouched with an output array

	// Without an output array the descriptor receives the result. A count of 0 still gives both
	// projections: 10 voxels of 1, and 1331 * -0.5 = -665.5.
	f.ProjectToPCs(pcs, 0);
	EXPECT_EQ(f.descriptor[0], 10.0f);
	EXPECT_EQ(f.descriptor[1], -665.5f);
	EXPECT_EQ(f.descriptor[63], 0.0f);
}

TEST(FeatureProjections, DiffPCs)
{
	Feature3D f;
	for (int i = 0; i < 64; i++)
		f.descriptor[i] = (float)(i * i);
	// First differences 1, 3, 5, 7; mean 4; centred -3, -1, 1, 3; norm sqrt(20).
	f.DiffPCs(5);
	// The reciprocal is rounded to float before it multiplies, and the exact comparisons below
	// depend on the same order.
	float s = (float)(1.0 / sqrt(20.0));
	EXPECT_EQ(f.descriptor[0], -3 * s);
	EXPECT_EQ(f.descriptor[1], -1 * s);
	EXPECT_EQ(f.descriptor[2], 1 * s);
	EXPECT_EQ(f.descriptor[3], 3 * s);
	// Five values give four differences; the rest of the descriptor is cleared.
	for (int i = 4; i < 64; i++)
		EXPECT_EQ(f.descriptor[i], 0.0f) << i;

	Feature3D g;
	for (int i = 0; i < 64; i++)
		g.descriptor[i] = (float)((i * 37) % 11);
	g.DiffPCs(64);
	double dSum = 0, dSq = 0;
	for (int i = 0; i < 63; i++)
	{
		dSum += g.descriptor[i];
		dSq += g.descriptor[i] * g.descriptor[i];
	}
	// Centring makes the sum zero and scaling makes the length one, up to float rounding.
	EXPECT_NEAR(dSum, 0, 1e-5);
	EXPECT_NEAR(dSq, 1, 1e-5);
	EXPECT_EQ(g.descriptor[63], 0.0f);
}

TEST(EigenvalueRatio, Table)
{
	const float fNaN = nanf("");
	// The rows follow T * e1 * e2 * e3 > (e1 + e2 + e3)^3, strictly. A negative T passes before
	// the eigenvalues matter, even with NaN; otherwise a NaN makes the comparison false and the
	// row fails.
	struct Case
	{
		float e1, e2, e3, T;
		bool pass;
	} cases[] = {
		{3, 2, 1, 140, true},    // 840 > 216
		{10, 1, 1, 140, false},  // 1400 is not above 1728
		{3, 2, 1, 36, false},    // 216 is not above 216
		{3, 2, 1, 36.01f, true},
		{1, 1, 1, 27, false},    // equal values need T above 27
		{1, 1, 1, 27.5f, true},
		{1, 1, 1, 0, false},
		{0, 0, 0, 140, false},   // no structure: 0 > 0 fails
		{10, 1, 1, -1, true},    // negative threshold: everything passes
		{0, 0, 0, -1, true},
		{fNaN, 1, 1, -1, true},
		{fNaN, 1, 1, 140, false},
		{3, 2, 1, fNaN, false},
		{5, 4, 0, 140, false},   // a zero eigenvalue: flat structure
	};
	for (const Case &c : cases)
	{
		EXPECT_EQ(msEigenvalueRatioPasses(c.e1, c.e2, c.e3, c.T), c.pass)
			<< c.e1 << " " << c.e2 << " " << c.e3 << " T=" << c.T;
		Feature3DInfo f;
		f.eigenvalues[0] = c.e1;
		f.eigenvalues[1] = c.e2;
		f.eigenvalues[2] = c.e3;
		// The overload taking a record must agree with the one taking three numbers.
		EXPECT_EQ(msEigenvalueRatioPasses(f, c.T), c.pass);
	}
}

} // namespace
