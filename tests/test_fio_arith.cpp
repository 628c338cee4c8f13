#include <gtest/gtest.h>

#include <math.h>

#include <utility>
#include <vector>

#include "FeatureIO.h"
#include "test_util.h"

namespace
{

// The shared volume, also read by linear element index.
struct Vol : keytest::Volume
{
	using Volume::Volume;
	// Element i holds a + s * i.
	void linear(float a, float s)
	{
		for (int i = 0; i < (int)size(); i++)
			f.pfVectors[i] = a + s * i;
	}
	float &operator[](int i) { return f.pfVectors[i]; }
};

TEST(FioArith, ElementWiseOperations)
{
	// Volumes pair up by linear index whenever their element counts agree.
	Vol a(4, 4, 1, 2), b(2, 4, 1, 4), out(8, 4, 1);
	a.linear(1.0f, 1.0f);
	b.linear(-3.0f, 0.5f);
	ASSERT_EQ(fioMultiply(a.f, b.f, out.f), 1);
	for (int i = 0; i < 32; i++)
		EXPECT_EQ(out[i], a[i] * b[i]);

	ASSERT_EQ(fioMultSum(a.f, b.f, out.f, -1.0f), 1);
	for (int i = 0; i < 32; i++)
		EXPECT_EQ(out[i], a[i] - b[i]);
	// In place, out being a.
	Vol a2(4, 4, 1, 2);
	a2.linear(1.0f, 1.0f);
	ASSERT_EQ(fioMultSum(a2.f, b.f, a2.f, 2.0f), 1);
	for (int i = 0; i < 32; i++)
		EXPECT_EQ(a2[i], b[i] * 2.0f + a[i]);

	ASSERT_EQ(fioMult(a.f, out.f, 0.5f), 1);
	EXPECT_EQ(out[7], 4.0f);

	// fioMin takes b whenever a < b fails, so a NaN on either side gives b.
	a[0] = NAN;
	b[1] = NAN;
	ASSERT_EQ(fioMin(a.f, b.f, out.f), 1);
	EXPECT_EQ(out[0], b[0]);
	EXPECT_TRUE(isnan(out[1]));
	EXPECT_EQ(out[2], -2.0f);
	EXPECT_EQ(out[31], 12.5f);

	// Unequal counts: 0, nothing written.
	Vol small(3, 4, 1, 2);
	out.fill(9.0f);
	EXPECT_EQ(fioMultiply(a.f, small.f, out.f), 0);
	EXPECT_EQ(fioMin(small.f, a.f, out.f), 0);
	EXPECT_EQ(fioMultSum(a.f, b.f, small.f, 1.0f), 0);
	EXPECT_EQ(fioMult(small.f, out.f, 2.0f), 0);
	for (int i = 0; i < 32; i++)
		EXPECT_EQ(out[i], 9.0f);
}

TEST(FioArith, AbsAndSum)
{
	Vol v(3, 2, 2, 2);
	v.linear(-10.0f, 1.0f);
	v[3] = -0.0f;
	ASSERT_EQ(fioAbs(v.f), 1);
	EXPECT_EQ(v[0], 10.0f);
	EXPECT_FALSE(signbit(v[3]));
	EXPECT_EQ(v[20], 10.0f);
	// Feature 1 holds the odd elements: |-9| + |-7| + ... + |13|.
	float fSum = 0;
	for (int i = 1; i < 24; i += 2)
		fSum += v[i];
	EXPECT_EQ(fioSum(v.f, 1), fSum);
	EXPECT_EQ(fioSum(v.f, 0), 10.0f + 8 + 6 + 4 + 2 + 0 + 2 + 4 + 6 + 8 + 10 + 12);
}

TEST(FioArith, NormalizeToRange)
{
	Vol v(3, 3, 2);
	v.linear(-4.0f, 2.0f);
	ASSERT_EQ(fioNormalize(v.f, 255.0f), 1);
	EXPECT_EQ(v[0], 0.0f);
	EXPECT_EQ(v[17], 255.0f);
	EXPECT_FLOAT_EQ(v[1], 15.0f);

	// Flat volumes and volumes whose first value is NaN become all 0.
	Vol flat(3, 3, 2);
	flat.fill(5.0f);
	Vol nan(3, 3, 2);
	nan.linear(1.0f, 1.0f);
	nan[0] = NAN;
	for (Vol *p : {&flat, &nan})
	{
		ASSERT_EQ(fioNormalize(p->f, 255.0f), 1);
		for (int i = 0; i < 18; i++)
			EXPECT_EQ((*p)[i], 0.0f);
	}
}

TEST(FioArith, NormalizeToUnitLength)
{
	Vol v(2, 1, 1);
	v[0] = 3.0f;
	v[1] = 4.0f;
	ASSERT_EQ(fioNormalizeSquaredLength(v.f), 1);
	EXPECT_FLOAT_EQ(v[0], 0.6f);
	EXPECT_FLOAT_EQ(v[1], 0.8f);

	Vol z(2, 2, 1, 3);
	EXPECT_EQ(fioNormalizeSquaredLength(z.f), -1);

	// One mean over all features; a constant volume has nothing left.
	Vol m(3, 1, 1);
	m.linear(1.0f, 1.0f);
	ASSERT_EQ(fioNormalizeSquaredLengthZeroMean(m.f), 1);
	EXPECT_FLOAT_EQ(m[0], -(float)M_SQRT1_2);
	EXPECT_EQ(m[1], 0.0f);
	EXPECT_FLOAT_EQ(m[2], (float)M_SQRT1_2);
	Vol c(2, 2, 1, 2);
	c.fill(7.0f);
	EXPECT_EQ(fioNormalizeSquaredLengthZeroMean(c.f), -1);
	EXPECT_EQ(c[3], 7.0f);
}

TEST(FioArith, EstimateVarriance)
{
	Vol v(2, 2, 2);
	v.linear(0.0f, 1.0f);
	ASSERT_EQ(fioEstimateVarriance(v.f), 1);
	EXPECT_EQ(v.f.pfMeans[0], 3.5f);
	EXPECT_EQ(v.f.pfVarrs[0], 6.0f);

	// Per feature: feature 0 holds 0, 2, 4, 6 and feature 1 holds 1, 3, 5, 7.
	Vol two(2, 2, 1, 2);
	two.linear(0.0f, 1.0f);
	ASSERT_EQ(fioEstimateVarriance(two.f), 1);
	EXPECT_EQ(two.f.pfMeans[0], 3.0f);
	EXPECT_EQ(two.f.pfMeans[1], 4.0f);
	EXPECT_FLOAT_EQ(two.f.pfVarrs[0], 20.0f / 3.0f);
	EXPECT_FLOAT_EQ(two.f.pfVarrs[1], 20.0f / 3.0f);

	// One voxel: its value is the mean and the variance is 0, not 0 / 0.
	Vol one(1, 1, 1, 2);
	one[0] = 5.0f;
	one[1] = -2.0f;
	ASSERT_EQ(fioEstimateVarriance(one.f), 1);
	EXPECT_EQ(one.f.pfMeans[0], 5.0f);
	EXPECT_EQ(one.f.pfMeans[1], -2.0f);
	EXPECT_EQ(one.f.pfVarrs[0], 0.0f);
	EXPECT_EQ(one.f.pfVarrs[1], 0.0f);
}

TEST(FioArith, FadeGaussianWindow)
{
	Vol v(9, 9, 9);
	v.fill(10.0f);
	v.at(8, 8, 8) = -2.0f; // the minimum
	float centre[3] = {4.0f, 4.0f, 4.0f};
	EXPECT_EQ(fioFadeGaussianWindow(v.f, centre, 0.0f), -1);
	EXPECT_EQ(v.at(0, 0, 0), 10.0f);
	ASSERT_EQ(fioFadeGaussianWindow(v.f, centre, 1.0f), 0);
	EXPECT_EQ(v.at(4, 4, 4), 10.0f);
	EXPECT_NEAR(v.at(0, 0, 0), -2.0f, 1e-5);
	float g = (float)exp(-0.5);
	EXPECT_FLOAT_EQ(v.at(5, 4, 4), (1.0f - g) * -2.0f + g * 10.0f);
}

TEST(FioArith, NeighbourOffsets)
{
	const int X = 10, XY = 200;
	struct Case
	{
		int z, bFull, bHalf;
		std::vector<int> offsets;
	} cases[] = {
		{1, 0, 0, {-X, -1, 1, X}},
		{1, 0, 1, {1, X}},
		{1, 1, 0, {-11, -10, -9, -1, 1, 9, 10, 11}},
		{1, 1, 1, {1, X - 1, X, X + 1}},
		{5, 0, 0, {-XY, -X, -1, 1, X, XY}},
		{5, 0, 1, {1, X, XY}},
		{5, 1, 0, {-XY - X - 1, -XY - X, -XY - X + 1, -XY - 1, -XY, -XY + 1, -XY + X - 1, -XY + X, -XY + X + 1,
				   -X - 1,      -X,       -X + 1,       -1,       1,    X - 1,    X,           X + 1,    XY - X - 1,
				   XY - X,      XY - X + 1, XY - 1,     XY,       XY + 1, XY + X - 1, XY + X,    XY + X + 1}},
		{5, 1, 1, {1, X - 1, X, X + 1, XY - X - 1, XY - X, XY - X + 1, XY - 1, XY, XY + 1, XY + X - 1, XY + X,
				   XY + X + 1}},
	};
	for (const Case &k : cases)
	{
		FEATUREIO f;
		fioZero(f);
		f.x = X;
		f.y = 20;
		f.z = k.z;
		int offsets[26];
		int n = -1;
		ASSERT_EQ(fioInitNeighbourOffsets(f, n, offsets, k.bFull, k.bHalf), 1);
		EXPECT_EQ(std::vector<int>(offsets, offsets + n), k.offsets) << k.z << " " << k.bFull << " " << k.bHalf;
	}
}

TEST(FioArith, HarrFilters)
{
	Vol ex(4, 1, 1);
	FEATUREIO *pf = 0;
	ASSERT_EQ(fioGenerateHarrFilters(2, 1, 1, ex.f, pf), 1);
	ASSERT_NE(pf, nullptr);
	const float f0[4] = {1, 1, 1, 1}, f1[4] = {1, 1, -1, -1};
	for (int i = 0; i < 4; i++)
	{
		EXPECT_EQ(pf[0].pfVectors[i], f0[i]);
		EXPECT_EQ(pf[1].pfVectors[i], f1[i]);
	}
	EXPECT_NE(pf[0].pfVectors, ex.f.pfVectors);
	for (int i = 0; i < 2; i++)
		fioDelete(pf[i]);
	delete[] pf;

	// Two by two patterns on a 4 x 4 plane: filter 3 is the product of the
	// x and y half-splits.
	Vol sq(4, 4, 1);
	ASSERT_EQ(fioGenerateHarrFilters(2, 2, 1, sq.f, pf), 1);
	for (int y = 0; y < 4; y++)
		for (int x = 0; x < 4; x++)
		{
			EXPECT_EQ(fioGetPixel(pf[1], x, y, 0), x < 2 ? 1.0f : -1.0f);
			EXPECT_EQ(fioGetPixel(pf[2], x, y, 0), y < 2 ? 1.0f : -1.0f);
			EXPECT_EQ(fioGetPixel(pf[3], x, y, 0), (x < 2) == (y < 2) ? 1.0f : -1.0f);
		}
	for (int i = 0; i < 4; i++)
		fioDelete(pf[i]);
	delete[] pf;

	// Nothing to make: 0 and no array.
	pf = &ex.f;
	EXPECT_EQ(fioGenerateHarrFilters(0, 1, 1, ex.f, pf), 0);
	EXPECT_EQ(pf, nullptr);
	FEATUREIO bad = ex.f;
	bad.x = 0;
	EXPECT_EQ(fioGenerateHarrFilters(2, 1, 1, bad, pf), 0);
	EXPECT_EQ(pf, nullptr);
}

TEST(FioArith, EdgeImages)
{
	// value = x + 10 y + 100 z: the undivided central differences are 2, 20
	// and 200 inside, 0 on every face.
	Vol in(5, 4, 3), dx(5, 4, 3), dy(5, 4, 3), dz(5, 4, 3);
	for (int z = 0; z < 3; z++)
		for (int y = 0; y < 4; y++)
			for (int x = 0; x < 5; x++)
				in.at(x, y, z) = (float)(x * x + 10 * y + 100 * z);
	dx.fill(7.0f);
	ASSERT_EQ(fioGenerateEdgeImages3D(in.f, dx.f, dy.f, dz.f), 1);
	for (int z = 0; z < 3; z++)
		for (int y = 0; y < 4; y++)
			for (int x = 0; x < 5; x++)
			{
				bool bInside = x > 0 && x < 4 && y > 0 && y < 3 && z == 1;
				EXPECT_EQ(dx.at(x, y, z), bInside ? (float)(4 * x) : 0.0f);
				EXPECT_EQ(dy.at(x, y, z), bInside ? 20.0f : 0.0f);
				EXPECT_EQ(dz.at(x, y, z), bInside ? 200.0f : 0.0f);
			}

	// Two planes have no interior plane: all zero.
	Vol in2(4, 4, 2), a(4, 4, 2), b(4, 4, 2), c(4, 4, 2);
	in2.linear(0.0f, 3.0f);
	a.fill(1.0f);
	ASSERT_EQ(fioGenerateEdgeImages3D(in2.f, a.f, b.f, c.f), 1);
	for (int i = 0; i < 32; i++)
		EXPECT_EQ(a[i] + b[i] + c[i], 0.0f);

	// The 2-D form works in plane 0; unequal counts still zero the outputs.
	Vol p(4, 3, 1), px(4, 3, 1), py(4, 3, 1), wrong(4, 2, 1);
	p.linear(0.0f, 1.0f);
	ASSERT_EQ(fioGenerateEdgeImages2D(p.f, px.f, py.f), 1);
	EXPECT_EQ(px.at(1, 1, 0), 2.0f);
	EXPECT_EQ(py.at(2, 1, 0), 8.0f);
	EXPECT_EQ(px.at(0, 1, 0), 0.0f);
	px.fill(5.0f);
	EXPECT_EQ(fioGenerateEdgeImages2D(p.f, px.f, wrong.f), 0);
	EXPECT_EQ(px.at(1, 1, 0), 0.0f);
	EXPECT_EQ(fioGenerateEdgeImages3D(p.f, px.f, py.f, wrong.f), 0);
}

TEST(FioArith, OrientationImages2D)
{
	struct Case
	{
		float gx, gy;
		double dir;
	} cases[] = {{1, 0, M_PI}, {0, 1, 1.5 * M_PI}, {-1, 0, 2 * M_PI}, {0, -1, 0.5 * M_PI}, {3, 4, 0}};
	for (const Case &k : cases)
	{
		// A plane whose central differences are (gx, gy): v = gx x / 2 + gy y / 2.
		Vol in(3, 3, 1), mag(3, 3, 1), ori(3, 3, 1);
		for (int y = 0; y < 3; y++)
			for (int x = 0; x < 3; x++)
				in.at(x, y, 0) = 0.5f * k.gx * x + 0.5f * k.gy * y;
		ASSERT_EQ(fioGenerateOrientationImages2D(in.f, mag.f, ori.f), 1);
		EXPECT_FLOAT_EQ(mag.at(1, 1, 0), sqrtf(k.gx * k.gx + k.gy * k.gy));
		double dir = k.dir != 0 ? k.dir : atan2(4.0, 3.0) + M_PI;
		EXPECT_EQ(ori.at(1, 1, 0), (float)dir) << k.gx << "," << k.gy;
		EXPECT_EQ(mag.at(0, 0, 0), 0.0f);
		EXPECT_EQ(ori.at(2, 1, 0), 0.0f);
	}
}

std::vector<std::pair<int, int>> g_peaks;

int collectPeak(int x, int y, int a, int b, int bMax, float, void *)
{
	EXPECT_EQ(a, 1);
	EXPECT_EQ(b, 1);
	g_peaks.push_back(std::make_pair(x + 10 * y, bMax));
	return 1;
}

TEST(FioArith, FindExtrema2D)
{
	Vol v(6, 5, 1);
	v.fill(1.0f);
	v.at(2, 2, 0) = 5.0f; // strict maximum
	v.at(4, 1, 0) = -3.0f; // strict minimum
	v.at(4, 3, 0) = 6.0f;  // equals its neighbour: a plateau, never reported
	v.at(4, 4, 0) = 6.0f;
	v.at(0, 0, 0) = 9.0f; // border pixels are not examined
	g_peaks.clear();
	ASSERT_EQ(fioFindExtrema2D(v.f, collectPeak, 0), 1);
	std::vector<std::pair<int, int>> expect = {{14, 0}, {22, 1}};
	EXPECT_EQ(g_peaks, expect);
}

TEST(FioArith, JointImages)
{
	// Unequal feature counts: pair (l, m) at l * F2 + m, every pair its own slot.
	Vol a(2, 1, 1, 2), b(2, 1, 1, 3);
	a.linear(1.0f, 1.0f);  // voxel 0: 1, 2; voxel 1: 3, 4
	b.linear(10.0f, 1.0f); // voxel 0: 10, 11, 12; voxel 1: 13, 14, 15
	FEATUREIO out;
	fioZero(out);
	ASSERT_EQ(fioCreateJointImageInterleaved(a.f, b.f, out), 1);
	ASSERT_EQ(out.iFeaturesPerVector, 6);
	for (int v = 0; v < 2; v++)
		for (int l = 0; l < 2; l++)
			for (int m = 0; m < 3; m++)
				EXPECT_EQ(out.pfVectors[v * 6 + l * 3 + m], a[v * 2 + l] * b[v * 3 + m]);
	fioDelete(out);

	std::vector<Vol *> joint;
	std::vector<FEATUREIO> jf;
	for (int k = 0; k < 6; k++)
	{
		joint.push_back(new Vol(2, 1, 1));
		jf.push_back(joint.back()->f);
	}
	ASSERT_EQ(fioInitJointImageArray(a.f, b.f, jf.data()), 1);
	for (int v = 0; v < 2; v++)
		for (int l = 0; l < 2; l++)
			for (int m = 0; m < 3; m++)
				EXPECT_EQ(jf[l * 3 + m].pfVectors[v], a[v * 2 + l] * b[v * 3 + m]);

	// Array form from single-feature volumes, then per-voxel normalisation.
	Vol a0(2, 1, 1), a1(2, 1, 1), b0(2, 1, 1), b1(2, 1, 1), b2(2, 1, 1);
	FEATUREIO A[2] = {a0.f, a1.f}, B[3] = {b0.f, b1.f, b2.f};
	for (int v = 0; v < 2; v++)
	{
		for (int l = 0; l < 2; l++)
			A[l].pfVectors[v] = a[v * 2 + l];
		for (int m = 0; m < 3; m++)
			B[m].pfVectors[v] = b[v * 3 + m];
	}
	for (int k = 0; k < 6; k++)
		jf[k].pfVectors[0] = jf[k].pfVectors[1] = -1.0f;
	ASSERT_EQ(fioInitJointImageArray(A, B, 2, 3, jf.data()), 1);
	for (int l = 0; l < 2; l++)
		for (int m = 0; m < 3; m++)
			EXPECT_EQ(jf[l * 3 + m].pfVectors[1], a[2 + l] * b[3 + m]);
	EXPECT_EQ(fioNormalizeJointImageArray(2, 3, jf.data()), 0);
	for (int v = 0; v < 2; v++)
	{
		float fSum = 0;
		for (int k = 0; k < 6; k++)
			fSum += jf[k].pfVectors[v];
		EXPECT_FLOAT_EQ(fSum, 1.0f);
	}
	// Voxel 0: products 10, 11, 12, 20, 22, 24 sum to 99.
	EXPECT_FLOAT_EQ(jf[4].pfVectors[0], 22.0f / 99.0f);
	for (Vol *p : joint)
		delete p;
}

TEST(FioArith, CalculateSVDGivesPrincipalComponents)
{
	// Three samples of two voxels along the diagonal: one component (1, 1) / sqrt 2
	// with variance 2/3 + 2/3, and a second with value 0.
	Vol in(2, 1, 1, 1, 3), pcs(2, 1, 1, 1, 2);
	const float samples[6] = {1, 1, 2, 2, 3, 3};
	for (int i = 0; i < 6; i++)
		in[i] = samples[i];
	float values[2] = {-1, -1};
	fioCalculateSVD(in.f, pcs.f, values);
	EXPECT_FLOAT_EQ(values[0], 4.0f / 3.0f);
	EXPECT_NEAR(values[1], 0.0f, 1e-6);
	EXPECT_NEAR(fabsf(pcs[0]), (float)M_SQRT1_2, 1e-6);
	EXPECT_NEAR(pcs[1], pcs[0], 1e-6);
	EXPECT_NEAR(pcs[2], -pcs[3], 1e-6);
	EXPECT_NEAR(pcs[0] * pcs[2] + pcs[1] * pcs[3], 0.0f, 1e-6);
	// The input's time series are centred in place.
	EXPECT_EQ(in[0], -1.0f);
	EXPECT_EQ(in[5], 1.0f);

	// Anisotropic data: components come out by decreasing variance.
	Vol in3(3, 1, 1, 1, 4), pcs3(3, 1, 1, 1, 3);
	const float s3[12] = {0, 0, 0, 2, 0, 1, 0, 0, 0, -2, 0, -1};
	for (int i = 0; i < 12; i++)
		in3[i] = s3[i];
	float v3[3];
	fioCalculateSVD(in3.f, pcs3.f, v3);
	EXPECT_FLOAT_EQ(v3[0], 2.5f);
	EXPECT_NEAR(v3[1], 0.0f, 1e-6);
	EXPECT_NEAR(fabsf(pcs3[0]), 2.0f / sqrtf(5.0f), 1e-6);
	EXPECT_NEAR(fabsf(pcs3[2]), 1.0f / sqrtf(5.0f), 1e-6);

	// A grid too large for the dense covariance, or a component volume of
	// another grid, is refused with everything left as it was.
	Vol big(40, 40, 1, 1, 2), pcsBig(40, 40, 1);
	big.fill(1.0f);
	float fv = -5.0f;
	fioCalculateSVD(big.f, pcsBig.f, &fv);
	EXPECT_EQ(fv, -5.0f);
	EXPECT_EQ(big[0], 1.0f);
	Vol other(3, 1, 1);
	fioCalculateSVD(in.f, other.f, &fv);
	EXPECT_EQ(fv, -5.0f);
}

} // namespace
