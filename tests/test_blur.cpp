#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include "FeatureIO.h"
#include "GaussBlur3D.h"
#include "GaussianMask.h"
#include "test_util.h"

namespace
{

using keytest::Volume;

// Random values with a few exact zeros and tiny values among them.
void randomize(Volume &v, unsigned seed)
{
	std::mt19937 rng(seed);
	std::uniform_real_distribution<float> dist(-1000.0f, 1000.0f);
	float *p = v.data();
	for (size_t i = 0; i < v.size(); i++)
		p[i] = dist(rng);
	for (size_t i = 0; i < v.size(); i += 13)
		p[i] = (i % 2) ? 0.0f : 1e-30f;
}

// The normalised kernel of the blur entry, built from its definition.
std::vector<float> blurKernel(float fSigma)
{
	int L = calculate_gaussian_filter_size(fSigma, 0.01f);
	std::vector<float> k(L, 1.0f);
	if (fSigma > 0)
		generate_gaussian_filter1d(k.data(), L, fSigma, (float)(L / 2));
	float fSum = 0;
	for (float v : k)
		fSum += v;
	for (float &v : k)
		v /= fSum;
	return k;
}

// Plain reference: one line at a time through zero-bordered buffers, in the
// pass order and intermediate layouts of the blur.
void refFilter(const std::vector<float> &k, const std::vector<float> &in, std::vector<float> &out)
{
	int L = (int)k.size();
	int n = (int)in.size();
	for (int i = 0; i < n - L; i++)
	{
		float s = 0;
		for (int j = 0; j < L; j++)
			s += in[i + j] * k[j];
		out[i + L / 2] = s;
	}
}

void refBlur3d(const float *in, float *temp, float *out, int P, int f, int X, int Y, int Z, const std::vector<float> &k)
{
	int L = (int)k.size(), h = L / 2;
	int n = std::max(X, std::max(Y, Z)) + L;
	std::vector<float> bi(n, 0.0f), bo(n, 0.0f);
	for (int z = 0; z < Z; z++)
		for (int y = 0; y < Y; y++)
		{
			for (int x = 0; x < X; x++)
				bi[h + x] = in[X * Y * z + X * y + x];
			refFilter(k, bi, bo);
			for (int x = 0; x < X; x++)
				out[f + P * (X * Y * z + Y * x + y)] = bo[h + x];
		}
	std::fill(bi.begin(), bi.end(), 0.0f);
	for (int z = 0; z < Z; z++)
		for (int x = 0; x < X; x++)
		{
			for (int y = 0; y < Y; y++)
				bi[h + y] = out[f + P * (X * Y * z + Y * x + y)];
			refFilter(k, bi, bo);
			for (int y = 0; y < Y; y++)
				temp[Z * Y * x + Z * y + z] = bo[h + y];
		}
	std::fill(bi.begin(), bi.end(), 0.0f);
	for (int x = 0; x < X; x++)
		for (int y = 0; y < Y; y++)
		{
			for (int z = 0; z < Z; z++)
				bi[h + z] = temp[Z * Y * x + Z * y + z];
			refFilter(k, bi, bo);
			for (int z = 0; z < Z; z++)
				out[f + P * (X * Y * z + X * y + x)] = bo[h + z];
		}
}

void refBlur2d(const float *in, float *temp, float *out, int P, int f, int X, int Y, const std::vector<float> &k)
{
	int L = (int)k.size(), h = L / 2;
	int n = std::max(X, Y) + L;
	std::vector<float> bi(n, 0.0f), bo(n, 0.0f);
	for (int y = 0; y < Y; y++)
	{
		for (int x = 0; x < X; x++)
			bi[h + x] = in[X * y + x];
		refFilter(k, bi, bo);
		for (int x = 0; x < X; x++)
			temp[y + Y * x] = bo[h + x];
	}
	std::fill(bi.begin(), bi.end(), 0.0f);
	for (int x = 0; x < X; x++)
	{
		for (int y = 0; y < Y; y++)
			bi[h + y] = temp[Y * x + y];
		refFilter(k, bi, bo);
		for (int y = 0; y < Y; y++)
			out[f + P * (x + X * y)] = bo[h + y];
	}
}

bool sameBits(const float *a, const float *b, size_t n) { return memcmp(a, b, n * sizeof(float)) == 0; }

// The vector widths this processor runs (each is checked against the
// reference).
std::vector<int> vectorWidths() { return keytest::widthsInUse(gb3d_set_vector_width, {4, 8, 16}); }

TEST(GaussianKernel, LengthTable)
{
	struct Case
	{
		float fSigma;
		float fTol;
		int iLen;
	} cases[] = {
		{0.0f, 0.01f, 1},  {0.3f, 0.01f, 1},  {0.5f, 0.01f, 3},   {0.7f, 0.01f, 5},  {1.0f, 0.01f, 5},
		{1.2f, 0.01f, 7},  {1.52f, 0.01f, 9}, {1.6f, 0.01f, 9},   {2.0f, 0.01f, 11}, {2.5f, 0.01f, 13},
		{3.09f, 0.01f, 17}, {3.2f, 0.01f, 17}, {5.0f, 0.01f, 27}, {10.0f, 0.01f, 53}, {1.0f, 0.001f, 7},
		{1.6f, 0.001f, 11}, {1.6f, 0.1f, 7},
	};
	for (const Case &c : cases)
		EXPECT_EQ(calculate_gaussian_filter_size(c.fSigma, c.fTol), c.iLen) << c.fSigma << " " << c.fTol;
}

TEST(GaussianKernel, ZeroToleranceEnds)
{
	// The coverage search can stall below the total in single precision; it
	// must still end, with a kernel at least as long as a tighter tolerance's.
	for (float s : {0.5f, 1.0f, 1.6f, 3.09f, 10.0f})
	{
		int L = calculate_gaussian_filter_size(s, 0.0f);
		EXPECT_EQ(L % 2, 1) << s;
		EXPECT_GE(L, calculate_gaussian_filter_size(s, 0.0001f)) << s;
		EXPECT_LT(L, 40 * s + 10) << s;
	}
}

TEST(GaussianKernel, SampledDensity)
{
	std::vector<float> k(9);
	generate_gaussian_filter1d(k.data(), 9, 1.6f, 4.0f);
	for (int i = 0; i < 9; i++)
	{
		EXPECT_EQ(k[i], k[8 - i]);
		float d = (float)(i - 4);
		EXPECT_NEAR(k[i], exp(-d * d / (2 * 1.6 * 1.6)) / (1.6 * sqrt(2 * M_PI)), 1e-7);
	}
	PpImage img;
	ASSERT_EQ(img.Initialize(1, 9, 36, 32), 1);
	EXPECT_EQ(generate_gaussian_filter1d(img, 1.6f, 4.0f), 1);
	EXPECT_TRUE(sameBits((float *)img.ImageRow(0), k.data(), 9));

	// The 2-D masks: the axis-aligned one is the product of two densities; the
	// rotated one at angle 0 is the same mask; the derivative is antisymmetric.
	PpImage m, r, d;
	ASSERT_EQ(m.Initialize(7, 9, 36, 32), 1);
	ASSERT_EQ(r.Initialize(7, 9, 36, 32), 1);
	ASSERT_EQ(d.Initialize(7, 9, 36, 32), 1);
	generate_gaussian_filter2d(m, 1.0f, 2.0f, 3.0f, 4.0f);
	generate_gaussian_filter2d(r, 1.0f, 2.0f, 0.0f, 3.0f, 4.0f);
	generate_gaussian_filter2d_derivative(d, 1.5f, 1.5f, 0.0f, 0.0f, 3.0f, 4.0f);
	for (int i = 0; i < 7; i++)
		for (int j = 0; j < 9; j++)
		{
			float v = ((float *)m.ImageRow(i))[j];
			double e = exp(-0.5 * ((i - 3.0) * (i - 3.0) / 1.0 + (j - 4.0) * (j - 4.0) / 4.0)) / (2 * M_PI * 2.0);
			EXPECT_NEAR(v, e, 1e-7);
			EXPECT_EQ(v, ((float *)r.ImageRow(i))[j]);
			EXPECT_EQ(((float *)d.ImageRow(i))[j], -((float *)d.ImageRow(i))[8 - j]);
		}
	EXPECT_GT(((float *)d.ImageRow(3))[2], 0.0f); // the centre at column 3 is the positive lobe
}

// The fast passes against the plain reference, bit for bit, on random volumes
// and at every vector width: dimensions off the lane width, planes of more
// lines than are filtered together, kernels longer than an axis, a
// multi-feature output, and the scratch contents.
TEST(GaussBlur3D, MatchesReferenceBitForBit)
{
	struct Case
	{
		int X, Y, Z, P, f;
		float fSigma;
	} cases[] = {
		{37, 23, 19, 1, 0, 1.6f}, {16, 32, 17, 1, 0, 3.09f}, {4, 21, 5, 1, 0, 1.6f},  {3, 2, 40, 1, 0, 2.0f},
		{20, 18, 9, 3, 1, 1.0f},  {33, 1, 7, 2, 1, 0.5f},    {25, 19, 6, 1, 0, 0.0f}, {1, 1, 2, 1, 0, 5.0f},
		{7, 300, 3, 1, 0, 1.6f},  {270, 5, 4, 2, 0, 1.0f},   {5, 4, 290, 1, 0, 1.2f},
	};
	for (int iWidth : vectorWidths())
	for (const Case &c : cases)
	{
		gb3d_set_vector_width(iWidth);
		SCOPED_TRACE(testing::Message() << c.X << "x" << c.Y << "x" << c.Z << " P" << c.P << " sigma " << c.fSigma
										<< " width " << iWidth);
		Volume in(c.X, c.Y, c.Z), temp(c.X, c.Y, c.Z), out(c.X, c.Y, c.Z, c.P);
		randomize(in, c.X * 7 + c.Z);
		randomize(out, 99);
		std::vector<float> refIn(in.data(), in.data() + in.size());
		std::vector<float> refTemp(temp.size(), 0.0f);
		std::vector<float> refOut(out.data(), out.data() + out.size());
		refBlur3d(refIn.data(), refTemp.data(), refOut.data(), c.P, c.f, c.X, c.Y, c.Z, blurKernel(c.fSigma));

		EXPECT_EQ(gb3d_blur3d_interleave(in.f, temp.f, out.f, c.f, c.fSigma, 0.01f), 1);
		EXPECT_TRUE(sameBits(out.data(), refOut.data(), out.size()));
		EXPECT_TRUE(sameBits(temp.data(), refTemp.data(), temp.size()));
		EXPECT_TRUE(sameBits(in.data(), refIn.data(), in.size()));

		if (c.P == 1)
		{
			// The two-volume form uses the input as scratch: afterwards it holds
			// the y-blurred intermediate, x then y then z fastest.
			Volume out2(c.X, c.Y, c.Z);
			EXPECT_EQ(gb3d_blur3d(in.f, out2.f, c.fSigma, 0.01f), 1);
			EXPECT_TRUE(sameBits(out2.data(), refOut.data(), out2.size()));
			EXPECT_TRUE(sameBits(in.data(), refTemp.data(), in.size()));
		}
	}
	gb3d_set_vector_width(0);
}

TEST(GaussBlur3D, OneSliceMatchesReferenceAndKeepsTheInput)
{
	struct Case
	{
		int X, Y, P, f;
		float fSigma;
	} cases[] = {
		{40, 17, 1, 0, 1.6f}, {5, 50, 1, 0, 3.09f}, {4, 4, 1, 0, 1.6f},   {19, 33, 2, 1, 1.0f},
		{1, 9, 1, 0, 0.0f},   {270, 6, 1, 0, 1.6f}, {6, 270, 1, 0, 2.0f},
	};
	for (int iWidth : vectorWidths())
	for (const Case &c : cases)
	{
		gb3d_set_vector_width(iWidth);
		SCOPED_TRACE(testing::Message() << c.X << "x" << c.Y << " P" << c.P << " sigma " << c.fSigma << " width "
										<< iWidth);
		Volume in(c.X, c.Y, 1), temp(c.X, c.Y, 1), out(c.X, c.Y, 1, c.P);
		randomize(in, c.X + 3 * c.Y);
		std::vector<float> refIn(in.data(), in.data() + in.size());
		std::vector<float> refTemp(temp.size(), 0.0f);
		std::vector<float> refOut(out.size(), 0.0f);
		refBlur2d(refIn.data(), refTemp.data(), refOut.data(), c.P, c.f, c.X, c.Y, blurKernel(c.fSigma));

		EXPECT_EQ(gb3d_blur3d_interleave(in.f, temp.f, out.f, c.f, c.fSigma, 0.01f), 1);
		EXPECT_TRUE(sameBits(out.data(), refOut.data(), out.size()));
		EXPECT_TRUE(sameBits(temp.data(), refTemp.data(), temp.size()));

		// The two-volume form gets a scratch of its own for one slice: the
		// result is the same and the input keeps its values.
		if (c.P == 1)
		{
			Volume out2(c.X, c.Y, 1);
			EXPECT_EQ(gb3d_blur3d(in.f, out2.f, c.fSigma, 0.01f), 1);
			EXPECT_TRUE(sameBits(out2.data(), refOut.data(), out2.size()));
			EXPECT_TRUE(sameBits(in.data(), refIn.data(), in.size()));
		}
	}
	gb3d_set_vector_width(0);
	// The output may be the input for one slice.
	Volume img(23, 14, 1), temp(23, 14, 1);
	randomize(img, 5);
	std::vector<float> refIn(img.data(), img.data() + img.size()), refTemp(img.size()), refOut(img.size());
	refBlur2d(refIn.data(), refTemp.data(), refOut.data(), 1, 0, 23, 14, blurKernel(2.0f));
	gb3d_blur3d(img.f, temp.f, img.f, 2.0f, 0.01f);
	EXPECT_TRUE(sameBits(img.data(), refOut.data(), img.size()));
}

TEST(GaussBlur3D, ImpulseGivesTheKernelsOuterProduct)
{
	const float fSigma = 1.6f;
	std::vector<float> k = blurKernel(fSigma);
	int h = (int)k.size() / 2;
	Volume in(15, 16, 17), temp(15, 16, 17), out(15, 16, 17);
	in.at(7, 8, 2) = 1.0f; // 2 voxels from the z = 0 face: its z taps are cut
	gb3d_blur3d(in.f, temp.f, out.f, fSigma, 0.01f);
	for (int z = 0; z < 17; z++)
		for (int y = 0; y < 16; y++)
			for (int x = 0; x < 15; x++)
			{
				int a = x - 7, b = y - 8, c = z - 2;
				float e = (abs(a) <= h && abs(b) <= h && abs(c) <= h) ? (k[h - a] * k[h - b]) * k[h - c] : 0.0f;
				ASSERT_EQ(out.at(x, y, z), e) << x << " " << y << " " << z;
			}

	// One slice: blurred in x and y only.
	Volume in2(15, 16, 1), temp2(15, 16, 1), out2(15, 16, 1);
	in2.at(7, 8, 0) = 1.0f;
	gb3d_blur3d(in2.f, temp2.f, out2.f, fSigma, 0.01f);
	for (int y = 0; y < 16; y++)
		for (int x = 0; x < 15; x++)
		{
			int a = x - 7, b = y - 8;
			float e = (abs(a) <= h && abs(b) <= h) ? k[h - a] * k[h - b] : 0.0f;
			ASSERT_EQ(out2.at(x, y, 0), e) << x << " " << y;
		}
}

TEST(GaussBlur3D, ConstantAndMass)
{
	const float fSigma = 2.0f; // 11 taps, h = 5
	const int h = 5;
	Volume in(24, 20, 18), temp(24, 20, 18), out(24, 20, 18);
	std::fill(in.data(), in.data() + in.size(), 3.0f);
	gb3d_blur3d(in.f, temp.f, out.f, fSigma, 0.01f);
	for (int z = 0; z < 18; z++)
		for (int y = 0; y < 20; y++)
			for (int x = 0; x < 24; x++)
			{
				bool bInside = x >= h && x < 24 - h && y >= h && y < 20 - h && z >= h && z < 18 - h;
				if (bInside)
				{
					ASSERT_NEAR(out.at(x, y, z), 3.0f, 3e-6f);
				}
				else
				{
					ASSERT_LT(out.at(x, y, z), 3.0f - 1e-2f);
				}
			}
	// A corner keeps the product of the three half-kernels' shares.
	std::vector<float> k = blurKernel(fSigma);
	double dHalf = 0;
	for (int j = h; j < 11; j++)
		dHalf += k[j];
	EXPECT_NEAR(out.at(0, 0, 0), 3.0 * dHalf * dHalf * dHalf, 1e-5);

	// A random blob well inside keeps its mass.
	Volume blob(30, 30, 30), t2(30, 30, 30), o2(30, 30, 30);
	std::mt19937 rng(3);
	double dMass = 0;
	for (int z = 8; z < 22; z++)
		for (int y = 8; y < 22; y++)
			for (int x = 8; x < 22; x++)
			{
				float v = std::uniform_real_distribution<float>(0.0f, 10.0f)(rng);
				blob.at(x, y, z) = v;
				dMass += v;
			}
	gb3d_blur3d(blob.f, t2.f, o2.f, 1.6f, 0.01f);
	double dOut = 0;
	for (size_t i = 0; i < o2.size(); i++)
		dOut += o2.data()[i];
	EXPECT_NEAR(dOut / dMass, 1.0, 1e-5);
}

TEST(GaussBlur3D, FeatureOfMultiFeatureOutput)
{
	Volume in(9, 8, 7), temp(9, 8, 7), out(9, 8, 7, 3);
	randomize(in, 11);
	randomize(out, 12);
	std::vector<float> before(out.data(), out.data() + out.size());
	gb3d_blur3d_interleave(in.f, temp.f, out.f, 2, 1.0f, 0.01f);
	for (size_t i = 0; i < out.size(); i++)
	{
		if (i % 3 != 2)
		{
			ASSERT_EQ(memcmp(&out.data()[i], &before[i], sizeof(float)), 0) << i;
		}
	}
	EXPECT_NE(memcmp(out.data(), before.data(), out.size() * sizeof(float)), 0);
}

TEST(GaussBlur3D, VariantsAndTwoKernelBlur)
{
	PpImage k;
	std::vector<float> taps = blurKernel(1.0f);
	k.Initialize(1, (int)taps.size(), 4 * (int)taps.size(), 32);
	memcpy(k.ImageRow(0), taps.data(), taps.size() * sizeof(float));

	// The clipped-kernel variants give the zero-border values.
	Volume in(12, 10, 6), t1(12, 10, 6), o1(12, 10, 6), t2(12, 10, 6), o2(12, 10, 6);
	randomize(in, 21);
	blur_3d_simpleborders(in.f, t1.f, o1.f, 0, k);
	blur_3d(in.f, t2.f, o2.f, 0, k);
	EXPECT_TRUE(sameBits(o1.data(), o2.data(), o1.size()));
	Volume img(12, 10, 1), it(12, 10, 1), io1(12, 10, 1), io2(12, 10, 1);
	randomize(img, 22);
	blur_2d_simpleborders(img.f, it.f, io1.f, 0, k);
	blur_2d(img.f, it.f, io2.f, 0, k);
	EXPECT_TRUE(sameBits(io1.data(), io2.data(), io1.size()));

	// Mirrored borders keep a constant image constant up to the last pixel,
	// where zero borders attenuate it.
	std::fill(img.data(), img.data() + img.size(), 2.0f);
	blur_2d_reflection(img.f, it.f, io1.f, 0, k);
	for (size_t i = 0; i < io1.size(); i++)
		ASSERT_NEAR(io1.data()[i], 2.0f, 2e-6f) << i;
	// A ramp mirrors about the end sample: the first pixel's neighbours at -1
	// and +1 are equal, so the blurred value there is not the ramp's.
	for (int y = 0; y < 10; y++)
		for (int x = 0; x < 12; x++)
			img.at(x, y, 0) = (float)x;
	blur_2d_reflection(img.f, it.f, io1.f, 0, k);
	EXPECT_GT(io1.at(0, 5, 0), 0.2f);
	EXPECT_NEAR(io1.at(6, 5, 0), 6.0f, 1e-5f);

	// Two-kernel blur: a constant interior stays constant in out1; in 3-D out2
	// is left alone.
	Volume c(20, 20, 20), ct(20, 20, 20), c1(20, 20, 20), c2(20, 20, 20);
	std::fill(c.data(), c.data() + c.size(), 1.0f);
	std::fill(c2.data(), c2.data() + c2.size(), 7.0f);
	EXPECT_EQ(gb3d_separable_2_blur3d_interleave(c.f, ct.f, c1.f, c2.f, 0, 1.6f, 0.01f), 1);
	EXPECT_NEAR(c1.at(10, 10, 10), 1.0f, 1e-5f);
	EXPECT_EQ(c2.at(10, 10, 10), 7.0f);
	// One slice: both outputs; the difference kernel is normalised to sum 1 too.
	Volume s(20, 20, 1), st(20, 20, 1), s1(20, 20, 1), s2(20, 20, 1);
	std::fill(s.data(), s.data() + s.size(), 1.0f);
	std::fill(s2.data(), s2.data() + s2.size(), 7.0f);
	EXPECT_EQ(gb3d_separable_2_blur3d_interleave(s.f, st.f, s1.f, s2.f, 0, 1.6f, 0.01f), 1);
	EXPECT_NEAR(s1.at(10, 10, 0), 1.0f, 1e-5f);
	EXPECT_NEAR(s2.at(10, 10, 0), 1.0f, 1e-4f);
}

TEST(GaussBlur3DDeath, BadArgumentsStop)
{
	Volume in(4, 4, 4), out(4, 4, 4);
	EXPECT_DEATH(gb3d_blur3d(in.f, out.f, -1.0f, 0.01f), "fSigma >= 0.0f");
	EXPECT_DEATH(gb3d_blur3d(in.f, out.f, 1.0f, 1.0f), "fMinValue >= 0 && fMinValue < 1.0f");
}

} // namespace
