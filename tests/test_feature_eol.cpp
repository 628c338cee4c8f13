// Feature-vector EOL images: the weighted distance, the box sums, the box
// placement of the image drivers and their refusals.

#include <gtest/gtest.h>

#include <math.h>

#include <vector>

#include "FeatureEOL.h"
#include "hf_images.h"

using hftest::Image;
using hftest::Quiet;

namespace
{

// Image 2 with unit weights.
Image weighted(int iRows, int iCols, int F, float fValue = 0.0f)
{
	Image img(iRows, iCols, F, fValue);
	for (int f = 0; f < F; f++)
		img.f.pfVarrs[f] = 1.0f;
	return img;
}

} // namespace

TEST(FeatureEOL, WeightedSquaredDistance)
{
	const float a[3] = {1.0f, 2.0f, 4.0f}, b[3] = {0.0f, 4.0f, 1.0f};
	const float w1[3] = {1.0f, 1.0f, 1.0f}, w2[3] = {2.0f, 0.0f, 0.5f};
	EXPECT_EQ(vector_sqr_distance_varr(a, b, 3, w1), 1.0f + 4.0f + 9.0f);
	EXPECT_EQ(vector_sqr_distance_varr(a, b, 3, w2), 2.0f + 0.0f + 4.5f); // weights multiply
	EXPECT_EQ(vector_sqr_distance_varr(a, b, 0, w2), 0.0f);
}

// The box sums as entropies: flat boxes give ln(R * C) (the robust form
// too when every distance is 0), a box with one sharp match gives about 0,
// and a box whose every weight underflows to 0 gives ln 0 + 0 / 0, not a
// number.
TEST(FeatureEOL, BoxSums)
{
	struct Case
	{
		const char *pcName;
		float fFar;	  // the distance of every position but (1, 2)
		float fMatch; // the distance at (1, 2)
		bool bRobust;
		float fExpected;
	};
	const float fLn12 = logf(12.0f);
	const Case cases[] = {
		{"flat", 3.0f, 3.0f, false, fLn12},
		{"flat at distance 0, robust", 0.0f, 0.0f, true, fLn12},
		{"one sharp match", 60.0f, 0.0f, false, 0.0f},
		{"all weights 0", 1000.0f, 1000.0f, false, NAN},
	};
	for (const Case &c : cases)
	{
		// The vector is 0; each pixel's single feature is the square root
		// of its distance.
		Image img2 = weighted(5, 6, 1);
		for (int r = 0; r < 5; r++)
			for (int col = 0; col < 6; col++)
				img2.px(r, col) = sqrtf(c.fFar);
		img2.px(1, 2) = sqrtf(c.fMatch);
		const float v = 0.0f;
		const float fEol = c.bRobust ? calc_eol_pixel_sums_robust(0, 1, 3, 4, &v, img2.f, 2.0f)
									 : calc_eol_pixel_sums(0, 1, 3, 4, &v, img2.f);
		if (std::isnan(c.fExpected))
		{
			EXPECT_TRUE(std::isnan(fEol)) << c.pcName << " " << fEol;
		}
		else
		{
			EXPECT_NEAR(fEol, c.fExpected, 1e-5) << c.pcName;
		}
	}
	{
		// Through the image: the pixel whose vector is far from every
		// vector of its box gets that NaN, the others a flat box's 1.
		Image img1(4, 5), img2 = weighted(4, 5, 1), out(4, 5);
		img1.px(2, 3) = 100.0f;
		ASSERT_EQ(calculate_eol_image(0, 0, 2, 3, img1.f, img2.f, out.f), 1);
		for (int r = 0; r < 4; r++)
			for (int col = 0; col < 5; col++)
				if (r == 2 && col == 3)
				{
					EXPECT_TRUE(std::isnan(out.px(r, col))) << out.px(r, col);
				}
				else
				{
					EXPECT_NEAR(out.px(r, col), 1.0f, 1e-6f) << r << "," << col;
				}
	}
	// Robust weights t / (t + d) over distances 0 and 1 (t = 1): T = 1.5,
	// S = 0.5 ln 0.5.
	Image img2 = weighted(1, 2, 1);
	img2.px(0, 1) = 1.0f;
	const float v = 0.0f;
	EXPECT_NEAR(calc_eol_pixel_sums_robust(0, 0, 1, 2, &v, img2.f, 1.0f), log(1.5) + 0.5 * log(0.5) / 1.5, 1e-6);

	// A box that does not lie inside image 2 is no box.
	Quiet quiet;
	EXPECT_TRUE(std::isnan(calc_eol_pixel_sums(3, 0, 3, 4, &v, img2.f)));
	EXPECT_TRUE(std::isnan(calc_eol_pixel_sums(-1, 0, 1, 1, &v, img2.f)));
}

// Every output pixel is its box function times 1 / ln(R * C), the box held
// inside image 2 and allowed to end on its last row and column.
TEST(FeatureEOL, ImagePlacesTheBoxInsideImage2)
{
	Image img1 = hftest::noise(7, 9, 3);
	Image img2 = weighted(8, 10, 1);
	Image noise2 = hftest::noise(8, 10, 4);
	for (int r = 0; r < 8; r++)
		for (int c = 0; c < 10; c++)
			img2.px(r, c) = noise2.px(r, c) * 3.0f;
	img2.f.pfVarrs[0] = 2.0f;
	struct Case
	{
		int ro, co, R, C;
	};
	const Case cases[] = {{0, 0, 3, 4}, {2, -3, 4, 3}, {-20, 20, 2, 5}, {0, 0, 8, 10}};
	for (const Case &e : cases)
	{
		Image out(8, 11, 1, -5.0f);
		ASSERT_EQ(calculate_eol_image(e.ro, e.co, e.R, e.C, img1.f, img2.f, out.f), 1);
		Image robust(7, 9);
		ASSERT_EQ(calculate_eol_image_robust(e.ro, e.co, e.R, e.C, img1.f, img2.f, robust.f, 0.5f), 1);
		const float fScale = (float)(1.0 / log((double)(e.R * e.C)));
		for (int i = 0; i < 7; i++)
			for (int j = 0; j < 9; j++)
			{
				const int r0 = std::min(std::max(e.ro + i - e.R / 2, 0), 8 - e.R);
				const int c0 = std::min(std::max(e.co + j - e.C / 2, 0), 10 - e.C);
				const float *pv = &img1.px(i, j);
				EXPECT_EQ(out.data()[i * 11 + j], calc_eol_pixel_sums(r0, c0, e.R, e.C, pv, img2.f) * fScale);
				EXPECT_EQ(robust.px(i, j), calc_eol_pixel_sums_robust(r0, c0, e.R, e.C, pv, img2.f, 0.5f) * fScale);
			}
		EXPECT_EQ(out.px(7, 0), -5.0f); // beyond image 1: untouched
	}
}

// Image 2 holds distinct vectors in its left half and one repeated vector
// in its right half; matched against itself, each left pixel finds itself
// sharply in its box, each right pixel everywhere equally.
TEST(FeatureEOL, SharpWhereOneVectorMatchesFlatWhereAllDo)
{
	const int R = 12, C = 16;
	Image img = weighted(R, C, 2);
	for (int r = 0; r < R; r++)
		for (int c = 0; c < C; c++)
		{
			const bool bLeft = c < C / 2;
			img.px(r, c, 0) = bLeft ? 4.0f * r : 1.0f;
			img.px(r, c, 1) = bLeft ? 4.0f * c : 1.0f;
		}
	Image out(R, C);
	ASSERT_EQ(calculate_eol_image(0, 0, 3, 3, img.f, img.f, out.f), 1);
	for (int r = 0; r < R; r++)
	{
		for (int c = 0; c < C / 2 - 2; c++)
			EXPECT_LT(out.px(r, c), 1e-5f) << r << "," << c;
		for (int c = C / 2 + 2; c < C; c++)
			EXPECT_NEAR(out.px(r, c), 1.0f, 1e-5f) << r << "," << c;
	}
}

TEST(FeatureEOL, RefusedArguments)
{
	Image img1(4, 5, 2), img2 = weighted(6, 6, 2), img2f1 = weighted(6, 6, 1), out(4, 5, 1, 7.0f), small(4, 4);
	Image noWeights(6, 6, 2);
	delete[] noWeights.f.pfVarrs; // what a view without weights looks like
	noWeights.f.pfVarrs = 0;
	struct Case
	{
		const char *pcName;
		int R, C;
		FEATUREIO *p2, *pOut;
	};
	const Case cases[] = {
		{"box taller than image 2", 7, 2, &img2.f, &out.f}, {"box wider than image 2", 2, 7, &img2.f, &out.f},
		{"one-position box", 1, 1, &img2.f, &out.f},		{"empty box", 0, 3, &img2.f, &out.f},
		{"feature counts differ", 3, 3, &img2f1.f, &out.f}, {"no weights", 3, 3, &noWeights.f, &out.f},
		{"output too small", 3, 3, &img2.f, &small.f},
	};
	Quiet quiet;
	for (const Case &c : cases)
	{
		EXPECT_EQ(calculate_eol_image(0, 0, c.R, c.C, img1.f, *c.p2, *c.pOut), 0) << c.pcName;
		EXPECT_EQ(calculate_eol_image_robust(0, 0, c.R, c.C, img1.f, *c.p2, *c.pOut, 1.0f), 0) << c.pcName;
	}
	for (size_t i = 0; i < out.size(); i++)
		EXPECT_EQ(out.data()[i], 7.0f);
}
