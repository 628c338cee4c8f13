// Block-matching EOL images: the box functions, the drivers' box placement,
// borders and progress lines, the refusals, and the NCC image of a slice of
// the template scan against a shifted copy.

#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BlockEOL.h"
#include "Convolution.h"
#include "FeatureIO.h"
#include "hf_images.h"

using hftest::Image;
using hftest::Quiet;

namespace
{

// Borrowed views of an image and of its iRows x iCols block whose top-left
// pixel is (r, c).
struct View : PpImage
{
	explicit View(Image &img) { fioimgInitReference(*this, img.f); }
	View(Image &img, int r, int c, int iRows, int iCols)
	{
		InitializeSubImage(iRows, iCols, 4 * img.cols(), 32, (const unsigned char *)&img.px(r, c));
	}
};

// Per pixel the sum of squared deviations of the block around it.
Image variances(Image &img, int iBlockRows, int iBlockCols)
{
	Image out(img.rows(), img.cols());
	View ppImg(img), ppOut(out);
	PpImage ppWin;
	ppWin.Initialize(iBlockRows, iBlockCols, 4 * iBlockCols, 32);
	variance_image_reflection_float(ppImg, ppWin, ppOut);
	return out;
}

} // namespace

// Boxes of equal costs give ln(R * C); a box where image 2 is flat, or
// whose every weight underflows, has no weight anywhere and gives
// ln 0 + 0 / 0, not a number (the robust weights stay positive); the
// two-pass NCC form is the negative of the one-pass entropy.
TEST(BlockEOL, BoxFunctions)
{
	const float fLn = logf(12.0f), s = 4.0f;
	Image img2(7, 8, 1, 2.0f), flatBlock(3, 3, 1, 2.0f), varr2(7, 8, 1, 1.0f), zeros(7, 8);
	View pp2(img2), ppFlat(flatBlock, 0, 0, 3, 3);
	EXPECT_NEAR(calculate_eol_sums_ssd(1, 2, 3, 4, ppFlat, pp2, s), fLn, 1e-6);
	EXPECT_NEAR(calculate_eol_sums_ssd_robust(1, 2, 3, 4, ppFlat, pp2, s), fLn, 1e-6);
	// A flat block correlates with nothing: every cost is 1 * s.
	EXPECT_NEAR(calculate_eol_sums_ncc(1, 2, 3, 4, ppFlat, pp2, 1.0f, varr2.f, s), fLn, 1e-6);
	EXPECT_NEAR(calculate_eol_sums_ncc_robust(1, 2, 3, 4, ppFlat, pp2, 1.0f, varr2.f, s),
				log(12.0 * s / (1.0 + s)) + 1.0, 1e-5);
	EXPECT_TRUE(std::isnan(calculate_eol_sums_ncc(1, 2, 3, 4, ppFlat, pp2, 1.0f, zeros.f, s)));
	EXPECT_TRUE(std::isnan(calculate_eol_ncc_standard(1, 2, 3, 4, ppFlat, pp2, 1.0f, zeros.f, s)));
	EXPECT_TRUE(std::isfinite(calculate_eol_sums_ncc_robust(1, 2, 3, 4, ppFlat, pp2, 1.0f, zeros.f, s)));
	// Block 2 against 1002: a cost of 1e6 * s at every position.
	Image far2(7, 8, 1, 1002.0f);
	View ppFar2(far2);
	EXPECT_TRUE(std::isnan(calculate_eol_sums_ssd(1, 2, 3, 4, ppFlat, ppFar2, s)));
	EXPECT_TRUE(std::isfinite(calculate_eol_sums_ssd_robust(1, 2, 3, 4, ppFlat, ppFar2, s)));

	Image img1 = hftest::noise(9, 10, 5), noise2 = hftest::noise(9, 10, 6);
	Image v1 = variances(img1, 3, 3), v2 = variances(noise2, 3, 3);
	View ppN2(noise2), ppBlock(img1, 3, 4, 3, 3);
	const float fSqrt = sqrtf(v1.px(4, 5));
	for (float fScale : {0.5f, 3.0f, 20.0f})
	{
		const float fOnePass = calculate_eol_sums_ncc(0, 1, 6, 7, ppBlock, ppN2, fSqrt, v2.f, fScale);
		EXPECT_NEAR(calculate_eol_ncc_standard(0, 1, 6, 7, ppBlock, ppN2, fSqrt, v2.f, fScale), -fOnePass, 1e-4);
		EXPECT_GT(fOnePass, 0.0f);
		EXPECT_LT(fOnePass, logf(42.0f) + 1e-5f);
	}

	Quiet quiet;
	EXPECT_TRUE(std::isnan(calculate_eol_sums_ssd(5, 0, 3, 4, ppFlat, pp2, s)));
	EXPECT_TRUE(std::isnan(calculate_eol_sums_ncc(0, 0, 3, 4, ppFlat, pp2, 1.0f, flatBlock.f, s)));
}

// Every computed pixel is its box function times 1 / ln(R * C), the box held
// one position short of image 2's last row and column; pixels within half a
// block of the border, and NCC pixels of variance 0, keep 1.
TEST(BlockEOL, DriversPlaceTheBoxAndKeepTheBorder)
{
	const int BR = 3, BC = 4, Y1 = 10, X1 = 12, Y2 = 11, X2 = 13;
	Image img1 = hftest::noise(Y1, X1, 1), img2 = hftest::noise(Y2, X2, 2);
	Image v1 = variances(img1, BR, BC), v2 = variances(img2, BR, BC);
	v1.px(4, 6) = 0.0f;
	v2.px(3, 3) = 0.0f;
	View pp2(img2);
	struct Case
	{
		int ro, co, R, C;
	};
	const Case cases[] = {{0, 0, 3, 3}, {2, -1, 4, 5}, {-30, 30, 2, 6}, {0, 0, 10, 12}};
	for (const Case &e : cases)
	{
		const float s = 2.5f;
		Image ncc(Y1 + 1, X1, 1, -3.0f), ssd(Y1, X1, 1, -3.0f);
		testing::internal::CaptureStdout();
		ASSERT_EQ(calculate_eol_image_ncc(e.ro, e.co, e.R, e.C, img1.f, img2.f, ncc.f, v1.f, v2.f, BR, BC, s), 1);
		const std::string strRows = testing::internal::GetCapturedStdout();
		{
			Quiet quiet;
			ASSERT_EQ(calculate_eol_image_ssd(e.ro, e.co, e.R, e.C, img1.f, img2.f, ssd.f, BR, BC, s), 1);
		}
		EXPECT_EQ(strRows, "row: 01\nrow: 02\nrow: 03\nrow: 04\nrow: 05\nrow: 06\nrow: 07\nrow: 08\n");
		const float fScale = (float)(1.0 / log((double)(e.R * e.C)));
		for (int i = 0; i < Y1; i++)
			for (int j = 0; j < X1; j++)
			{
				const bool bInner = i >= BR / 2 && i < Y1 - BR / 2 && j >= BC / 2 && j < X1 - BC / 2;
				if (!bInner)
				{
					EXPECT_EQ(ncc.px(i, j), 1.0f);
					EXPECT_EQ(ssd.px(i, j), 1.0f);
					continue;
				}
				const int r0 = std::min(std::max(e.ro + i - e.R / 2, 0), Y2 - 1 - e.R);
				const int c0 = std::min(std::max(e.co + j - e.C / 2, 0), X2 - 1 - e.C);
				View ppBlock(img1, i - BR / 2, j - BC / 2, BR, BC);
				EXPECT_EQ(ssd.px(i, j), calculate_eol_sums_ssd(r0, c0, e.R, e.C, ppBlock, pp2, s) * fScale);
				if (v1.px(i, j) == 0.0f)
					EXPECT_EQ(ncc.px(i, j), 1.0f);
				else
					EXPECT_EQ(ncc.px(i, j),
							  calculate_eol_sums_ncc(r0, c0, e.R, e.C, ppBlock, pp2, sqrtf(v1.px(i, j)), v2.f, s) *
								  fScale);
			}
		EXPECT_EQ(ncc.px(Y1, 0), 1.0f); // the whole output is set to 1
	}
	// Variance image 2 0 throughout: no box position has any weight, and
	// every computed NCC pixel is not a number.
	Image flat2(Y2, X2), ncc(Y1, X1, 1, -3.0f);
	{
		Quiet quiet;
		ASSERT_EQ(calculate_eol_image_ncc(0, 0, 3, 3, img1.f, img2.f, ncc.f, v1.f, flat2.f, BR, BC, 2.5f), 1);
	}
	for (int i = 0; i < Y1; i++)
		for (int j = 0; j < X1; j++)
		{
			const bool bInner = i >= BR / 2 && i < Y1 - BR / 2 && j >= BC / 2 && j < X1 - BC / 2;
			if (bInner && v1.px(i, j) != 0.0f)
			{
				EXPECT_TRUE(std::isnan(ncc.px(i, j))) << i << "," << j << " " << ncc.px(i, j);
			}
			else
			{
				EXPECT_EQ(ncc.px(i, j), 1.0f) << i << "," << j;
			}
		}
}

namespace
{

// Smaller eigenvalue of the structure tensor summed over the block around
// (i, j): large only where the block varies in two directions.
double cornerStrength(Image &img, int i, int j, int iBlock)
{
	double a = 0, b = 0, c = 0;
	for (int u = -iBlock / 2; u <= iBlock / 2; u++)
		for (int v = -iBlock / 2; v <= iBlock / 2; v++)
		{
			const double gx = 0.5 * (img.px(i + u, j + v + 1) - img.px(i + u, j + v - 1));
			const double gy = 0.5 * (img.px(i + u + 1, j + v) - img.px(i + u - 1, j + v));
			a += gx * gx;
			b += gx * gy;
			c += gy * gy;
		}
	return 0.5 * (a + c) - sqrt(0.25 * (a - c) * (a - c) + b * b);
}

} // namespace

// A slice of the template scan across the edge of the head against a copy
// shifted by (2, 1), both with noise of their own: with the offsets of the
// shift the EOL is low where the blocks are textured (vary in two
// directions) and high where they are flat or hold a straight edge only.
TEST(BlockEOL, SharpOnTexturedRegionsOfTheScan)
{
	const int R = 48, C = 48, B = 7;
	Image img1 = hftest::ch2Slice(80, 2, 60, R, C);
	Image img2 = hftest::ch2Slice(80, 0, 59, R, C);
	Image noise1 = hftest::noise(R, C, 7), noise2 = hftest::noise(R, C, 8);
	for (size_t k = 0; k < img1.size(); k++)
	{
		img1.data()[k] += 10.0f * noise1.data()[k];
		img2.data()[k] += 10.0f * noise2.data()[k];
	}
	Image v1 = variances(img1, B, B), v2 = variances(img2, B, B);
	Image out(R, C);
	{
		Quiet quiet;
		ASSERT_EQ(calculate_eol_image_ncc(2, 1, 7, 7, img1.f, img2.f, out.f, v1.f, v2.f, B, B, 50.0f), 1);
	}
	// Pixels whose box lies wholly inside image 2, ranked by texture.
	std::vector<std::pair<double, float>> vecByTexture;
	for (int i = 8; i < R - 8; i++)
		for (int j = 8; j < C - 8; j++)
			vecByTexture.push_back(std::make_pair(cornerStrength(img1, i, j, B), out.px(i, j)));
	std::sort(vecByTexture.begin(), vecByTexture.end());
	const size_t q = vecByTexture.size() / 4;
	double dFlat = 0, dTextured = 0;
	for (size_t k = 0; k < q; k++)
	{
		dFlat += vecByTexture[k].second / q;
		dTextured += vecByTexture[vecByTexture.size() - 1 - k].second / q;
	}
	EXPECT_LT(dTextured, 0.15) << dTextured << " " << dFlat;
	EXPECT_LT(dTextured, 0.4 * dFlat) << dTextured << " " << dFlat;
}

TEST(BlockEOL, RefusedArguments)
{
	Image img1(8, 8), img2(9, 10), two(9, 10, 2), out(8, 8, 1, 7.0f), small(7, 8), v1(8, 8), v2(9, 10), v2small(8, 10);
	struct Case
	{
		const char *pcName;
		int R, C, BR, BC;
		FEATUREIO *p2, *pOut, *pV2;
	};
	const Case cases[] = {
		{"box of image 2's height", 9, 2, 3, 3, &img2.f, &out.f, &v2.f},
		{"box of image 2's width", 2, 10, 3, 3, &img2.f, &out.f, &v2.f},
		{"one-position box", 1, 1, 3, 3, &img2.f, &out.f, &v2.f},
		{"empty block", 3, 3, 0, 3, &img2.f, &out.f, &v2.f},
		{"two values per pixel", 3, 3, 3, 3, &two.f, &out.f, &v2.f},
		{"output too small", 3, 3, 3, 3, &img2.f, &small.f, &v2.f},
	};
	Quiet quiet;
	for (const Case &c : cases)
	{
		EXPECT_EQ(calculate_eol_image_ncc(0, 0, c.R, c.C, img1.f, *c.p2, *c.pOut, v1.f, *c.pV2, c.BR, c.BC, 1.0f), 0)
			<< c.pcName;
		EXPECT_EQ(calculate_eol_image_ssd(0, 0, c.R, c.C, img1.f, *c.p2, *c.pOut, c.BR, c.BC, 1.0f), 0) << c.pcName;
	}
	EXPECT_EQ(calculate_eol_image_ncc(0, 0, 3, 3, img1.f, img2.f, out.f, v1.f, v2small.f, 3, 3, 1.0f), 0);
	EXPECT_EQ(calculate_eol_image_ncc(0, 0, 3, 3, img1.f, img2.f, out.f, small.f, v2.f, 3, 3, 1.0f), 0);
	for (size_t i = 0; i < out.size(); i++)
		EXPECT_EQ(out.data()[i], 7.0f);
}
