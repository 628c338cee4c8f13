// Bilateral filtering of 8-bit grey images and scale-space cubes of 2-D
// images.

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FeatureIO.h"
#include "FeatureIOnifti.h"
#include "GaussBlur3D.h"
#include "MultiScale.h"
#include "test_util.h"

namespace
{

using keytest::TempDir;
using keytest::Volume;

// A deterministic integer noise in [-k, k].
int noise(int x, int y, int k)
{
	unsigned s = (unsigned)x * 73856093u ^ (unsigned)y * 19349663u;
	s = s * 1664525u + 1013904223u;
	return (int)((s >> 16) % (unsigned)(2 * k + 1)) - k;
}

Volume copyOf(Volume &o)
{
	Volume v(o.f.x, o.f.y, o.f.z, o.f.iFeaturesPerVector);
	memcpy(v.data(), o.data(), sizeof(float) * o.size());
	return v;
}

// in blurred by sigma, as the cube builders blur.
Volume blurred(Volume &in, float fSigma)
{
	Volume out(in.f.x, in.f.y, 1), scratch(in.f.x, in.f.y, 1);
	gb3d_blur3d(in.f, scratch.f, out.f, fSigma, 0.01f);
	return out;
}

// Plane i of a cube as an image of its own.
Volume planeOf(Volume &cube, int i)
{
	Volume v(cube.f.x, cube.f.y, 1);
	memcpy(v.data(), cube.data() + (size_t)i * cube.f.x * cube.f.y, sizeof(float) * v.size());
	return v;
}

// dst := src (same sizes).
void assign(Volume &dst, Volume src) { memcpy(dst.data(), src.data(), sizeof(float) * dst.size()); }

bool sameBits(Volume &a, Volume &b) { return a.size() == b.size() && memcmp(a.data(), b.data(), sizeof(float) * a.size()) == 0; }

// The middle axial slice of ch2, halved (90 x 108), grey values 0..255.
Volume ch2Slice()
{
	FEATUREIO fio;
	memset(&fio, 0, sizeof(fio));
	nifti_image header;
	if (fioReadNifti(fio, keytest::ch2Path(), 0, 0, &header) != 1)
		return Volume(0, 0, 0);
	Volume slice(fio.x / 2, fio.y / 2, 1);
	float fMin, fMax;
	fioFindMinMax(fio, fMin, fMax);
	for (int y = 0; y < slice.f.y; y++)
		for (int x = 0; x < slice.f.x; x++)
			slice.at(x, y, 0) = floorf(255.0f * (fioGetPixel(fio, 2 * x, 2 * y, fio.z / 2) - fMin) / (fMax - fMin));
	fioDelete(fio);
	return slice;
}

// --- bilateral filter ------------------------------------------------------------

TEST(BilateralFilter, KeepsAStepAndSmoothsBothSides)
{
	// 40 and 200 either side of column 20, each with noise of +-6.
	const int X = 40, Y = 32;
	Volume in(X, Y, 1), out(X, Y, 1, 1, 1, -1.0f);
	for (int y = 0; y < Y; y++)
		for (int x = 0; x < X; x++)
			in.at(x, y, 0) = (float)((x < 20 ? 40 : 200) + noise(x, y, 6));
	EXPECT_EQ(msBilateralFilter2D256(in.f, out.f, 2.0f, 15.0f), 0);
	Volume gauss = blurred(in, 2.0f);
	double dNoiseIn = 0, dNoiseOut = 0;
	int n = 0;
	for (int y = 4; y < Y - 4; y++)
		for (int x = 4; x < X - 4; x++)
		{
			const float fSide = x < 20 ? 40.0f : 200.0f;
			// Next to the step the value stays on its side; a plain blur of
			// the same width mixes the two.
			if (x == 19 || x == 20)
			{
				EXPECT_NEAR(out.at(x, y, 0), fSide, 6.0f) << x << " " << y;
				EXPECT_GT(fabs(gauss.at(x, y, 0) - fSide), 40.0f);
			}
			dNoiseIn += (in.at(x, y, 0) - fSide) * (in.at(x, y, 0) - fSide);
			dNoiseOut += (out.at(x, y, 0) - fSide) * (out.at(x, y, 0) - fSide);
			n++;
		}
	EXPECT_LT(dNoiseOut, 0.2 * dNoiseIn);
}

namespace
{

// The filter's value at (x, y) formed level by level as defined: blurred
// indicator images of every whole level 0..255 and the range weights
// kernel[c + h - n] of the pixel's value c truncated to int.
float bilateralAt(Volume &in, int x, int y, float fSpace, float fRange)
{
	PpImage ppKernel;
	gb3d_make_kernel(ppKernel, fRange, 0.01f);
	const float *pfKernel = (const float *)ppKernel.ImageRow(0);
	const int L = ppKernel.Cols(), h = L / 2, c = (int)in.at(x, y, 0);
	std::vector<float> vecW(256, 0.0f);
	float fSum = 0.0f;
	for (int n = 0; n < 256; n++)
	{
		if (c + h - n < 0 || c + h - n >= L)
			continue;
		Volume indicator(in.f.x, in.f.y, 1);
		for (size_t p = 0; p < in.size(); p++)
			indicator.data()[p] = in.data()[p] == (float)n ? 1.0f : 0.0f;
		vecW[n] = pfKernel[c + h - n] * blurred(indicator, fSpace).at(x, y, 0);
		fSum += vecW[n];
	}
	float fOut = 0.0f;
	for (int n = 0; fSum > 0 && n < 256; n++)
		fOut += (float)n * vecW[n] / fSum;
	return fOut;
}

} // namespace

TEST(BilateralFilter, GreyValuesOutsideTheLevels)
{
	// A centre value among a checkerboard of two levels. Values outside
	// 0..255 and fractions get no indicator of their own but select the
	// range weights through their truncated value: 280 among 250 and 255
	// reaches both levels' weights from beyond 255, values further out (or
	// below 0) meet only weights 0, as do a NaN and values beyond int.
	struct Case
	{
		float fLow, fHigh, fCentre, fRange;
		bool bFar; // every range weight of the centre is 0
	};
	const Case cases[] = {
		{77, 77, 77, 3, false},		   {250, 255, 280, 20, false},	{250, 255, 262.9f, 20, false},
		{0, 5, -6.5f, 10, false},	   {120, 120, 120.5f, 3, false}, {255, 255, 300, 3, true},
		{0, 0, -20, 3, true},		   {250, 255, 1e20f, 20, true},	{250, 255, -3e9f, 20, true},
		{250, 255, NAN, 20, true},	   {250, 255, INFINITY, 20, true},
	};
	for (const Case &c : cases)
	{
		Volume in(9, 9, 1), out(12, 10, 1, 1, 1, -1.0f);
		for (int y = 0; y < 9; y++)
			for (int x = 0; x < 9; x++)
				in.at(x, y, 0) = (x + y) % 2 ? c.fLow : c.fHigh;
		in.at(4, 4, 0) = c.fCentre;
		EXPECT_EQ(msBilateralFilter2D256(in.f, out.f, 1.5f, c.fRange), 0);
		const float fCentre = out.at(4, 4, 0);
		if (c.bFar)
		{
			EXPECT_EQ(fCentre, 0.0f) << c.fCentre;
		}
		else
		{
			EXPECT_NEAR(fCentre, bilateralAt(in, 4, 4, 1.5f, c.fRange), 1e-3f) << c.fCentre;
		}
		// 280 with its 4-neighbours at 250 (255's weights would give 252.348).
		if (c.fCentre == 280)
		{
			EXPECT_NEAR(fCentre, 252.737f, 2e-3f);
		}
		if (c.fLow == c.fHigh)
		{
			EXPECT_FLOAT_EQ(out.at(0, 0, 0), c.fLow);
		}
		EXPECT_NEAR(out.at(0, 1, 0), bilateralAt(in, 0, 1, 1.5f, c.fRange), 1e-3f) << c.fCentre;
		// Only the input's pixels of the larger output are written.
		EXPECT_EQ(out.at(10, 4, 0), -1.0f);
	}
}

TEST(BilateralFilter, InPlaceAndRefusals)
{
	Volume in(16, 12, 1);
	for (int y = 0; y < 12; y++)
		for (int x = 0; x < 16; x++)
			in.at(x, y, 0) = (float)(x * 13 % 256);
	Volume copy = copyOf(in), out(16, 12, 1);
	EXPECT_EQ(msBilateralFilter2D256(in.f, out.f, 1.5f, 10.0f), 0);
	EXPECT_EQ(msBilateralFilter2D256(copy.f, copy.f, 1.5f, 10.0f), 0);
	EXPECT_TRUE(sameBits(copy, out));

	Volume small(15, 12, 1, 1, 1, 5.0f), empty(0, 0, 0);
	testing::internal::CaptureStdout();
	EXPECT_EQ(msBilateralFilter2D256(in.f, small.f, 1.0f, 1.0f), -1);
	EXPECT_EQ(msBilateralFilter2D256(empty.f, out.f, 1.0f, 1.0f), -1);
	EXPECT_EQ(msBilateralFilter2D256(in.f, out.f, -1.0f, 1.0f), -1);
	EXPECT_EQ(msBilateralFilter2D256(in.f, out.f, 1.0f, NAN), -1);
	testing::internal::GetCapturedStdout();
	EXPECT_EQ(small.at(0, 0, 0), 5.0f);
}

TEST(BilateralFilter, Ch2SliceKeepsEdgesABlurLoses)
{
	if (!keytest::fileExists(keytest::ch2Path()))
		GTEST_SKIP() << "ch2 not installed";
	Volume in = ch2Slice();
	ASSERT_GT(in.size(), 0u);
	Volume out(in.f.x, in.f.y, 1);
	ASSERT_EQ(msBilateralFilter2D256(in.f, out.f, 1.5f, 12.0f), 0);
	Volume gauss = blurred(in, 1.5f);
	// Differences to the input, and the variation between neighbours.
	double dBilateral = 0, dGauss = 0, dVarIn = 0, dVarOut = 0;
	for (int y = 0; y < in.f.y; y++)
		for (int x = 0; x + 1 < in.f.x; x++)
		{
			ASSERT_GE(out.at(x, y, 0), 0.0f);
			ASSERT_LE(out.at(x, y, 0), 255.0f);
			dBilateral += fabs(out.at(x, y, 0) - in.at(x, y, 0));
			dGauss += fabs(gauss.at(x, y, 0) - in.at(x, y, 0));
			dVarIn += fabs(in.at(x + 1, y, 0) - in.at(x, y, 0));
			dVarOut += fabs(out.at(x + 1, y, 0) - out.at(x, y, 0));
		}
	EXPECT_LT(dBilateral, 0.6 * dGauss);
	EXPECT_LT(dVarOut, 0.9 * dVarIn);
}

// --- scale-space cubes ------------------------------------------------------------

// The blur taking an input of blur b0 to 1.6, in float as the levels are.
float firstSigma(float b0) { return (float)sqrt((double)(1.6f * 1.6f - b0 * b0)); }

// A small image with structure at several scales.
Volume testImage()
{
	Volume v(24, 20, 1);
	for (int y = 0; y < 20; y++)
		for (int x = 0; x < 24; x++)
			v.at(x, y, 0) = (float)(100 + 60 * sin(0.5 * x) * cos(0.3 * y) + (x > 14 ? 50 : 0));
	return v;
}

TEST(ScaleSpaceCube, PlanesAreSuccessiveBlurs)
{
	TempDir dir;
	Volume in = testImage(), cube(24, 20, 4);
	Volume original = copyOf(in);
	testing::internal::CaptureStdout();
	EXPECT_EQ(msGenerateScaleSpaceCube(in.f, cube.f, 0.0f, 1.0f, 1), 0);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "Scale 1: blur...Scale 2: blur...Scale 3: blur...");
	EXPECT_TRUE(keytest::fileExists("image.pgm"));
	EXPECT_TRUE(sameBits(in, original));
	// Assumed input blur 0.5, level 0 at 1.6; a step of one octave doubles
	// the blur: increments sqrt(3) * 1.6, * 3.2, * 6.4.
	Volume expected(24, 20, 1);
	assign(expected, blurred(in, firstSigma(0.5f)));
	const float pfIncrement[3] = {(float)(sqrt(3.0) * 1.6f), (float)(sqrt(3.0) * 3.2f), (float)(sqrt(3.0) * 6.4f)};
	for (int i = 0; i < 4; i++)
	{
		Volume plane = planeOf(cube, i);
		EXPECT_TRUE(sameBits(plane, expected)) << i;
		if (i < 3)
			assign(expected, blurred(expected, pfIncrement[i]));
	}
}

TEST(ScaleSpaceCube, InitialBlurRule)
{
	// fInitialBlurScale 1 assumes 0.5 as 0 does; below 0.3125 the assumed
	// blur exceeds level 0's and no first blur is added; a one-plane cube
	// prints nothing.
	struct Case
	{
		float fInitialBlurScale;
		float fFirstSigma;
	};
	const Case cases[] = {{1.0f, firstSigma(0.5f)}, {0.5f, firstSigma(1.0f)}, {0.25f, 0.0f}};
	for (const Case &c : cases)
	{
		Volume in = testImage(), cube(24, 20, 1);
		testing::internal::CaptureStdout();
		EXPECT_EQ(msGenerateScaleSpaceCube(in.f, cube.f, c.fInitialBlurScale, 0.5f, 0), 0);
		EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
		Volume expected = blurred(in, c.fFirstSigma);
		EXPECT_TRUE(sameBits(cube, expected)) << c.fInitialBlurScale;
	}
}

TEST(ScaleSpaceCube, MutualInformationPlanes)
{
	Volume in = testImage(), cube(24, 20, 3, 1, 1, 99.0f);
	testing::internal::CaptureStdout();
	EXPECT_EQ(msGenerateScaleSpaceCubeMI(in.f, cube.f, 1.0f, 0.5f, 0), 0);
	const std::string out = testing::internal::GetCapturedStdout();
	// The input is left rescaled to 0..1.
	float fMin, fMax;
	fioFindMinMax(in.f, fMin, fMax);
	EXPECT_EQ(fMin, 0.0f);
	EXPECT_EQ(fMax, 1.0f);

	// Plane 0 is 0; plane i = H(B_i) - blur(H(B_(i-1))) with the increment.
	Volume plane0 = planeOf(cube, 0), zeros(24, 20, 1);
	EXPECT_TRUE(sameBits(plane0, zeros));
	const float k = (float)pow(2.0, 0.5);
	float fLevel = 1.6f;
	Volume b(24, 20, 1);
	assign(b, blurred(in, firstSigma(0.5f)));
	Volume h(24, 20, 1);
	__computePixelEntropyBinary(b.f, h.f);
	std::string expectedOut;
	for (int i = 1; i < 3; i++)
	{
		const float d = (float)(sqrt((double)(k * k - 1.0f)) * fLevel);
		fLevel *= k;
		Volume bNext = blurred(b, d), hNext(24, 20, 1);
		__computePixelEntropyBinary(bNext.f, hNext.f);
		Volume hBlurred = blurred(h, d);
		Volume plane = planeOf(cube, i);
		float fPlaneMax = -1e30f;
		for (size_t p = 0; p < plane.size(); p++)
		{
			ASSERT_EQ(plane.data()[p], hNext.data()[p] - hBlurred.data()[p]) << i << " " << p;
			fPlaneMax = std::max(fPlaneMax, plane.data()[p]);
		}
		char pc[64];
		snprintf(pc, sizeof(pc), "Scale %d: blur...Max: %f\t", i, fPlaneMax);
		expectedOut += pc;
		assign(b, copyOf(bNext));
		assign(h, copyOf(hNext));
	}
	EXPECT_EQ(out, expectedOut);
}

TEST(ScaleSpaceCube, Refusals)
{
	Volume in = testImage(), cube(24, 20, 2, 1, 1, 3.0f), narrow(23, 20, 2), twoValues(24, 20, 2, 2);
	testing::internal::CaptureStdout();
	for (int bMI = 0; bMI < 2; bMI++)
	{
		auto build = bMI ? msGenerateScaleSpaceCubeMI : msGenerateScaleSpaceCube;
		EXPECT_EQ(build(in.f, narrow.f, 1.0f, 0.5f, 0), -1);
		EXPECT_EQ(build(in.f, twoValues.f, 1.0f, 0.5f, 0), -1);
		EXPECT_EQ(build(in.f, cube.f, 1.0f, -0.5f, 0), -1);
		EXPECT_EQ(build(in.f, cube.f, 1.0f, INFINITY, 0), -1);
	}
	testing::internal::GetCapturedStdout();
	EXPECT_EQ(cube.at(3, 3, 1), 3.0f);
	EXPECT_EQ(in.at(3, 3, 0), testImage().at(3, 3, 0));
}

} // namespace
