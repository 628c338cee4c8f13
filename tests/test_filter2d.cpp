// Two-dimensional window operations, bilinear sampling and Gaussian feature
// stacks.
#include <gtest/gtest.h>

#include <math.h>

#include <functional>
#include <vector>

#include "BilinearInterpolation.h"
#include "Convolution.h"
#include "GaussianBlurFeatures.h"
#include "GaussianMask.h"
#include "PpImage.h"

namespace
{

// Checks image routines against expected values worked out independently of them. The fill helpers
// build small images from a function of row and column. For the window tests, Reference recomputes
// the sums pixel by pixel and the closed formulas are derived from those sums. Later tests use
// hand-computed numbers for corners, sampling and splatting, then sampled one-dimensional kernels
// for the feature stacks. Whole-image results are compared with the single-position forms, so the
// latter must be right first.
typedef std::function<float(int r, int c)> PixelFunction;

// An iRowInc of 0 means packed rows of 4 * iCols bytes. Pixels are reached through ImageRow, so
// any gap after a row is left alone.
void makeFloat(PpImage &img, int iRows, int iCols, const PixelFunction &fn, int iRowInc = 0)
{
	// A failed ASSERT returns from this helper only; the calling test carries on with an image
	// that was not filled.
	ASSERT_EQ(img.Initialize(iRows, iCols, iRowInc ? iRowInc : 4 * iCols, 32), 1);
	for (int r = 0; r < iRows; r++)
		for (int c = 0; c < iCols; c++)
			((float *)img.ImageRow(r))[c] = fn(r, c);
}

// fn must stay within 0 to 255: the cast drops fractions, and converting a float outside that
// range is undefined.
void makeChar(PpImage &img, int iRows, int iCols, const PixelFunction &fn)
{
	ASSERT_EQ(img.Initialize(iRows, iCols, iCols, 8), 1);
	for (int r = 0; r < iRows; r++)
		for (int c = 0; c < iCols; c++)
			img.ImageRow(r)[c] = (unsigned char)fn(r, c);
}

float at(const PpImage &img, int r, int c) { return ((const float *)img.ImageRow(r))[c]; }

float sample(const PpImage &img, int r, int c)
{
	return img.BitsPerPixel() == 8 ? (float)img.ImageRow(r)[c] : at(img, r, c);
}

// Mirrors an index back into 0 .. n - 1 one bounce at a time.
int mirror(long long k, int n)
{
	// With one pixel the bounce below would turn 1 into -1 and back for ever.
	if (n == 1)
		return 0;
	// The edge pixel is not repeated. For n = 5, index -3 becomes 3 and 6 becomes 2; 9 needs two
	// bounces, to -1 and then 1.
	while (k < 0 || k > n - 1)
		k = k < 0 ? -k : 2LL * (n - 1) - k;
	return (int)k;
}

// The window sums at (p, q) by the definition: reflected samples, or only
// the samples inside the image.
struct Reference
{
	// Sums over the samples taken: wi is window times image, ii is image squared, dd is squared
	// difference. n counts those samples, as a double so that divisions by it are not integer
	// ones.
	double wi = 0, i = 0, w = 0, ii = 0, ww = 0, dd = 0, n = 0;

	Reference(const PpImage &img, const PpImage &win, int p, int q, bool bMirror)
	{
		for (int a = 0; a < win.Rows(); a++)
			for (int b = 0; b < win.Cols(); b++)
			{
				// The centre is element size / 2, so an even window reaches one further back than
				// forward: 4 columns at q cover q - 2 to q + 1.
				long long r = (long long)p - win.Rows() / 2 + a, c = (long long)q - win.Cols() / 2 + b;
				// Skipped samples do not count in n or w either, so zero-border means are taken
				// over the inside samples, not over the full window.
				if (!bMirror && (r < 0 || r >= img.Rows() || c < 0 || c >= img.Cols()))
					continue;
				const float v = sample(img, mirror(r, img.Rows()), mirror(c, img.Cols()));
				const float fw = at(win, a, b);
				wi += fw * v, i += v, w += fw, ii += v * v, ww += fw * fw, dd += (v - fw) * (v - fw), n++;
			}
	}
};

// The tolerance is about 1e-4 absolute near zero and relative for large sums; at d = 999 it is
// 0.1.
void expectClose(float f, double d, const std::string &strWhat)
{
	EXPECT_NEAR(f, d, 1e-4 * (1 + fabs(d))) << strWhat;
}

typedef void WINDOW_OPERATION(const PpImage &, const PpImage &, const int &, const int &, float &);

// Every single-position operation against the definition, for windows odd,
// even, larger than the image, and positions inside and outside it.
TEST(WindowOperations, MatchTheDefinitionInBothBorderForms)
{
	PpImage img, imgChar;
	makeFloat(img, 5, 7, [](int r, int c) { return (float)((r * 7 + c * 3) % 11) - 2.5f; });
	makeChar(imgChar, 5, 7, [](int r, int c) { return (float)((r * 31 + c * 17) % 256); });
	const int pSizes[][2] = {{3, 3}, {1, 4}, {4, 2}, {9, 12}, {5, 7}};
	// At (-40, -40) even the 9 x 12 window misses the image, which gives n = 0 without mirroring
	// and needs many bounces with it. At (-3, 2) only the 9-row window still reaches rows 0 and 1.
	const int pPositions[][2] = {{0, 0}, {2, 3}, {4, 6}, {4, 0}, {-3, 2}, {1, 20}, {-40, -40}};
	for (const auto &sz : pSizes)
	{
		PpImage win;
		// The values differ along rows and columns and are not symmetric, so a flipped or
		// transposed window would give other sums.
		makeFloat(win, sz[0], sz[1], [](int r, int c) { return 0.5f * (float)(r - 2 * c) + 1.0f; });
		for (const auto &pos : pPositions)
		{
			const int p = pos[0], q = pos[1];
			const std::string strWhat =
				std::to_string(sz[0]) + "x" + std::to_string(sz[1]) + " at " + std::to_string(p) + "," + std::to_string(q);
			float f;
			Reference m(img, win, p, q, true), z(img, win, p, q, false);
			convolve_reflection_float(img, win, p, q, f);
			expectClose(f, m.wi, "convolve reflection " + strWhat);
			covariance_reflection_float(img, win, p, q, f);
			// Covariance and variance here are plain sums of products of deviations, not divided
			// by n; the ssd results are divided by n.
			expectClose(f, m.wi - m.i * m.w / m.n, "covariance reflection " + strWhat);
			ssd_reflection_float(img, win, p, q, f);
			expectClose(f, m.dd / m.n, "ssd reflection " + strWhat);
			ssd_reflection_float_remove_mean(img, win, p, q, f);
			// Removing both means lowers the summed squared difference by n times the squared
			// difference of the means.
			expectClose(f, (m.dd - m.n * (m.i / m.n - m.w / m.n) * (m.i / m.n - m.w / m.n)) / m.n,
						"ssd mean removed " + strWhat);
			variance_reflection_float(img, win, p, q, f);
			expectClose(f, m.ii - m.i * m.i / m.n, "variance reflection " + strWhat);

			convolve_zeroborder_float(img, win, p, q, f);
			expectClose(f, z.wi, "convolve zero " + strWhat);
			covariance_zeroborder_float(img, win, p, q, f);
			// With no sample inside, the expected result is 0 rather than 0 / 0. The convolution
			// above needs no such case, since its empty sum is already 0.
			expectClose(f, z.n ? z.wi - z.w * z.i / z.n : 0, "covariance zero " + strWhat);
			ssd_zeroborder_float(img, win, p, q, f);
			expectClose(f, z.n ? z.dd / z.n : 0, "ssd zero " + strWhat);
			variance_zeroborder_float(img, win, p, q, f);
			expectClose(f, z.n ? z.ii - z.i * z.i / z.n : 0, "variance zero " + strWhat);

			Reference mc(imgChar, win, p, q, true), zc(imgChar, win, p, q, false);
			convolve_reflection_char(imgChar, win, p, q, f);
			expectClose(f, mc.wi, "convolve char reflection " + strWhat);
			convolve_zeroborder_char(imgChar, win, p, q, f);
			expectClose(f, zc.wi, "convolve char zero " + strWhat);
		}
	}
}

TEST(WindowOperations, SmallWindowsAndCorners)
{
	PpImage img;
	makeFloat(img, 4, 5, [](int r, int c) { return (float)(10 * r + c); });
	PpImage one;
	makeFloat(one, 1, 1, [](int, int) { return 1.0f; });
	PpImage out;
	for (auto op : {convolve_image_reflection_float, convolve_image_zeroborder_float})
	{
		// The first pass hands over an empty out, which the operation must size; the second reuses
		// the image sized by the first.
		op(img, one, out);
		ASSERT_EQ(out.Rows(), 4);
		ASSERT_EQ(out.Cols(), 5);
		for (int r = 0; r < 4; r++)
			for (int c = 0; c < 5; c++)
				EXPECT_EQ(at(out, r, c), at(img, r, c));
	}

	// 3 x 3 of ones at (0, 0): rows and columns 1, 0, 1 mirrored; the four
	// inside samples with the zero border.
	PpImage ones;
	makeFloat(ones, 3, 3, [](int, int) { return 1.0f; });
	float f;
	convolve_reflection_float(img, ones, 0, 0, f);
	// With pixel value 10 * r + c this is 4 * 11 + 2 * 1 + 2 * 10 + 0 = 66.
	EXPECT_EQ(f, 4 * at(img, 1, 1) + 2 * at(img, 0, 1) + 2 * at(img, 1, 0) + at(img, 0, 0));
	convolve_zeroborder_float(img, ones, 0, 0, f);
	EXPECT_EQ(f, at(img, 0, 0) + at(img, 0, 1) + at(img, 1, 0) + at(img, 1, 1));
	ssd_zeroborder_float(img, ones, 0, 0, f);
	// The inside samples 0, 1, 10 and 11 differ from 1 by 1, 0, 9 and 10, so the mean over four
	// samples is 45.5.
	EXPECT_FLOAT_EQ(f, (1 + 0 + 81 + 100) / 4.0f);
	// At the last row and column the row and column before them are mirrored.
	convolve_reflection_float(img, ones, 3, 4, f);
	EXPECT_EQ(f, 4 * at(img, 2, 3) + 2 * at(img, 3, 3) + 2 * at(img, 2, 4) + at(img, 3, 4));

	// A one-pixel image mirrors onto itself.
	PpImage dot;
	makeFloat(dot, 1, 1, [](int, int) { return 2.0f; });
	convolve_reflection_float(dot, ones, 0, 0, f);
	// Nine reads of the same pixel, 9 * 2.
	EXPECT_EQ(f, 18.0f);

	// Formats that do not fit give 0.
	PpImage grey;
	makeChar(grey, 2, 2, [](int, int) { return 7.0f; });
	convolve_reflection_float(grey, ones, 0, 0, f);
	EXPECT_EQ(f, 0.0f);
	// The image format fits here but the window is 8-bit, where a float window is needed.
	convolve_reflection_char(grey, grey, 0, 0, f);
	EXPECT_EQ(f, 0.0f);
}

TEST(WindowOperations, MeansVariancesAndCorrelation)
{
	PpImage img;
	// Rows 0 to 2 are flat, to give variance 0, while rows 3 to 5 vary.
	makeFloat(img, 6, 6, [](int r, int c) { return r < 3 ? 5.0f : (float)(r * c % 7); });
	PpImage win3;
	makeFloat(win3, 3, 3, [&](int r, int c) { return at(img, 3 + r, 2 + c) + 4.0f; });
	float f;
	variance_reflection_float(img, win3, 1, 2, f);
	EXPECT_EQ(f, 0.0f); // a constant region
	// The window is the region about (4, 3) plus 4.
	ssd_reflection_float_remove_mean(img, win3, 4, 3, f);
	EXPECT_NEAR(f, 0.0f, 1e-5);
	ssd_reflection_float(img, win3, 4, 3, f);
	// Each sample differs from the window by exactly 4, so the mean square is 16; the mean-removed
	// form above cancels that offset.
	EXPECT_FLOAT_EQ(f, 16.0f);

	// Normalised covariance of the image with a piece of itself is 1 there.
	PpImage win;
	makeFloat(win, 3, 3, [&](int r, int c) { return at(img, 3 + r, 2 + c); });
	PpImage varr, out;
	// The variance image is taken with the same window size as the covariance below, so that both
	// cover the same pixels at each position.
	variance_image_reflection_float(img, win, varr);
	float fWinVarr;
	// The window serves as its own image; centred at (1, 1) it covers itself exactly and nothing
	// is mirrored.
	variance_reflection_float(win, win, 1, 1, fWinVarr);
	normalized_covariance_image_reflection_float(img, win, varr, fWinVarr, out);
	EXPECT_NEAR(at(out, 4, 3), 1.0f, 1e-5);
	EXPECT_EQ(at(out, 0, 0), 0.0f); // variance 0 there
	// A normalised covariance cannot exceed 1 in size; the small margin is for rounding.
	for (int r = 0; r < 6; r++)
		for (int c = 0; c < 6; c++)
			EXPECT_LE(fabs(at(out, r, c)), 1.0f + 1e-5f);
	PpImage varrZero, outZero;
	variance_image_zeroborder_float(img, win, varrZero);
	normalized_covariance_image_zeroborder_float(img, win, varrZero, fWinVarr, outZero);
	EXPECT_NEAR(at(outZero, 4, 3), 1.0f, 1e-5);

	// A flat window has variance 0: everything 0.
	normalized_covariance_image_reflection_float(img, win, varr, 0.0f, out);
	for (int r = 0; r < 6; r++)
		for (int c = 0; c < 6; c++)
			EXPECT_EQ(at(out, r, c), 0.0f);

	// The whole-image forms write the single-position results.
	struct WholeCase
	{
		// The pairing does not follow the names throughout: ssd_image_reflection_float is held
		// against the form that removes the means, ssd_image_zeroborder_float against the plain
		// one.
		void (*whole)(const PpImage &, const PpImage &, PpImage &);
		WINDOW_OPERATION *single;
	} cases[] = {
		{covariance_image_reflection_float, covariance_reflection_float},
		{ssd_image_reflection_float, ssd_reflection_float_remove_mean},
		{ssd_image_zeroborder_float, ssd_zeroborder_float},
		{variance_image_zeroborder_float, variance_zeroborder_float},
	};
	for (const WholeCase &c : cases)
	{
		PpImage o;
		// Eight floats take 32 of the 40 bytes per row, so code that assumed packed rows would
		// write to the wrong places from row 1 on.
		makeFloat(o, 8, 8, [](int, int) { return -1.0f; }, 40); // larger, with gaps: kept
		c.whole(img, win3, o);
		ASSERT_EQ(o.Rows(), 8);
		for (int r = 0; r < 6; r++)
			for (int k = 0; k < 6; k++)
			{
				c.single(img, win3, r, k, f);
				EXPECT_EQ(at(o, r, k), f);
			}
		// This pixel lies beyond the 6 x 6 input and must keep its fill value.
		EXPECT_EQ(at(o, 7, 7), -1.0f);
	}
	PpImage imgChar, o;
	makeChar(imgChar, 3, 3, [](int r, int c) { return (float)(r + c); });
	convolve_image_reflection_char(imgChar, win3, o);
	convolve_reflection_char(imgChar, win3, 2, 1, f);
	EXPECT_EQ(at(o, 2, 1), f);
}

TEST(BilinearInterpolation, SamplesAndSplats)
{
	const int R = 3, C = 4;
	PpImage img, imgChar, imgRGB;
	makeFloat(img, R, C, [](int r, int c) { return (float)(10 * r + c); });
	makeChar(imgChar, R, C, [](int r, int c) { return (float)(10 * r + c); });
	ASSERT_EQ(imgRGB.Initialize(R, C, 3 * C, 24), 1);
	// Channel k holds the grey value plus 50 * k, at most 123, so one expected value serves all
	// three samplers.
	for (int r = 0; r < R; r++)
		for (int c = 0; c < 3 * C; c++)
			imgRGB.ImageRow(r)[c] = (unsigned char)(10 * r + c / 3 + 50 * (c % 3));
	struct Case
	{
		// Pixel centres lie at index + 0.5, so (1, 1) is the corner shared by four pixels and
		// averages to 5.5. Coordinates beyond the outer centres clamp: (-7, 100) reads row 0,
		// column 3. A NaN row reads row 0.
		float r, c, fExpected;
	} cases[] = {
		{0.2f, 0.2f, 0.0f},
		{R - 0.2f, C - 0.2f, 10.0f * (R - 1) + C - 1},
		{1.0f, 1.0f, (0 + 1 + 10 + 11) / 4.0f},
		{1.5f, 2.5f, 12.0f},
		{-7.0f, 100.0f, 3.0f},
		{NAN, 1.5f, 1.0f},
	};
	for (const Case &c : cases)
	{
		float f = -1;
		ASSERT_EQ(bilinear_interpolation_float(img, c.r, c.c, &f), 1);
		EXPECT_FLOAT_EQ(f, c.fExpected) << c.r << " " << c.c;
		EXPECT_FLOAT_EQ(bilinear_interpolation_char(imgChar, c.r, c.c), c.fExpected);
		unsigned char puc[3];
		ASSERT_EQ(bilinear_interpolation_RGB(imgRGB, c.r, c.c, puc), 1);
		// Bytes are truncated, not rounded: 5.5, 55.5 and 105.5 give 5, 55 and 105.
		for (int k = 0; k < 3; k++)
			EXPECT_EQ(puc[k], (int)(c.fExpected + 50 * k)) << c.r << " " << c.c << " " << k;
	}

	// Two interleaved channels.
	PpImage img2;
	ASSERT_EQ(img2.Initialize(2, 2, 16, 64), 1);
	// Runs on from row 0 into row 1, which works because 16 bytes per row leave no gap. Channel 0
	// gets 0, 2, 4, 6 with mean 3, channel 1 gets 1, 3, 5, 7 with mean 4.
	for (int i = 0; i < 8; i++)
		((float *)img2.ImageRow(0))[i] = (float)i;
	float pf[2];
	ASSERT_EQ(bilinear_interpolation_float(img2, 1.0f, 1.0f, pf), 1);
	EXPECT_FLOAT_EQ(pf[0], 3.0f);
	EXPECT_FLOAT_EQ(pf[1], 4.0f);

	// Splats.
	PpImage paint;
	makeFloat(paint, R, C, [](int, int) { return 0.0f; });
	// The value comes before the row and column. It is shared out by the bilinear weights, a
	// quarter to each of four pixels here.
	ASSERT_EQ(bilinear_interpolation_paint_float(paint, 1.0f, 1.0f, 1.0f), 1);
	for (int r = 0; r < 2; r++)
		for (int c = 0; c < 2; c++)
			EXPECT_EQ(at(paint, r, c), 0.25f);
	ASSERT_EQ(bilinear_interpolation_paint_float(paint, 1.0f, 0.2f, 0.2f), 1);
	// Splats add up: this point clamps to the centre of pixel (0, 0), which takes the whole 1 on
	// top of its 0.25.
	EXPECT_EQ(at(paint, 0, 0), 1.25f);
	EXPECT_EQ(at(paint, 0, 1), 0.25f);
	ASSERT_EQ(bilinear_interpolation_paint_float(paint, 2.0f, 1e9f, -1e9f), 1);
	EXPECT_EQ(at(paint, R - 1, 0), 2.0f);

	// Images smaller than 2 x 2 are not sampled.
	PpImage row;
	makeFloat(row, 1, 5, [](int, int) { return 1.0f; });
	float f = -1;
	EXPECT_EQ(bilinear_interpolation_float(row, 0.5f, 0.5f, &f), 0);
	// A refused call leaves the output untouched.
	EXPECT_EQ(f, -1.0f);
	EXPECT_EQ(bilinear_interpolation_paint_float(row, 1.0f, 0.5f, 0.5f), 0);
	EXPECT_EQ(bilinear_interpolation_char(img, 1.0f, 1.0f), 0.0f); // not an 8-bit image
}

// An impulse blurs into the outer product of the sampled kernel with itself.
TEST(GaussianFeatures, StackOfBlurredChannels)
{
	const int R = 12, C = 10, iScales = 2, iStep = 2;
	const float fSigma = 1.0f;
	PpImage img;
	makeChar(img, R, C, [](int r, int c) { return r == 4 && c == 6 ? 100.0f : 0.0f; });
	float *pf = generateFeaturesGaussian(img, iScales, fSigma, iStep);
	ASSERT_NE(pf, nullptr);
	for (int s = 0; s < iScales; s++)
	{
		// Sigma doubles with each scale, here 1 and then 2.
		const float fSigmaS = fSigma * (float)(1 << s);
		const int L = calculate_gaussian_filter_size(fSigmaS, 0.01f), h = L / 2;
		std::vector<float> vecK(L);
		generate_gaussian_filter1d(vecK.data(), L, fSigmaS, (float)h);
		// Kernel value at distance d from the centre, 0 past its ends, where the blur has no
		// weight.
		auto k = [&](int d) { return d + h >= 0 && d + h < L ? vecK[d + h] : 0.0f; };
		for (int r = 0; r < R / iStep; r++)
			for (int c = 0; c < C / iStep; c++)
			{
				// Output cell (r, c) stands for input pixel (r * iStep, c * iStep). Cell (2, 3)
				// falls on the impulse at (4, 6) and gets the peak, 100 * k(0) * k(0).
				const float fExpected = 100.0f * k(4 - r * iStep) * k(6 - c * iStep);
				// The scale varies fastest: with 5 output columns, cell (2, 3) starts at float (2
				// * 5 + 3) * 2 = 26.
				EXPECT_NEAR(pf[(r * (C / iStep) + c) * iScales + s], fExpected, 1e-4) << s << " " << r << " " << c;
			}
	}
	EXPECT_EQ(deleteFeaturesGaussian(pf), 1);
	EXPECT_EQ(deleteFeaturesGaussian(0), 0);

	// A colour input stacks its channels within each scale; the struct form
	// describes every float of a vector.
	FEATURE_STRUCT fs;
	ASSERT_EQ(fs.ppImgIn.Initialize(4, 6, 18, 24), 1);
	// Only the middle channel is non-zero, so any mixing between channels would show up in the
	// other two.
	for (int r = 0; r < 4; r++)
		for (int c = 0; c < 18; c++)
			fs.ppImgIn.ImageRow(r)[c] = (unsigned char)(c % 3 == 1 ? 50 : 0);
	fs.iScales = 2;
	fs.fSigma = 0.5f;
	fs.iStep = 1;
	ASSERT_EQ(generateFeaturesGaussian(fs), 1);
	EXPECT_EQ(fs.ppImgFeatures.Rows(), 4);
	EXPECT_EQ(fs.ppImgFeatures.Cols(), 6);
	EXPECT_EQ(fs.ppImgFeatures.BitsPerPixel(), 6 * 32);
	// Row 2, column 3, at 6 floats per vector: 2 scales of 3 channels, with channel k of scale s
	// at s * 3 + k.
	const float *pfv = (const float *)fs.ppImgFeatures.ImageRow(2) + 3 * 6;
	for (int s = 0; s < 2; s++)
	{
		EXPECT_EQ(pfv[s * 3 + 0], 0.0f);
		EXPECT_GT(pfv[s * 3 + 1], 10.0f);
		EXPECT_EQ(pfv[s * 3 + 2], 0.0f);
	}
	// The stack is released through its first float, so this has to come after the last read
	// through pfv.
	deleteFeaturesGaussian((float *)fs.ppImgFeatures.ImageRow(0));
	EXPECT_EQ(generateFeaturesGaussianEdge(fs), 0);

	// Arguments that make no stack.
	PpImage imgFloat;
	makeFloat(imgFloat, 4, 4, [](int, int) { return 1.0f; });
	EXPECT_EQ(generateFeaturesGaussian(imgFloat, 1, 1.0f, 1), nullptr);
	EXPECT_EQ(generateFeaturesGaussian(img, 0, 1.0f, 1), nullptr);
	EXPECT_EQ(generateFeaturesGaussian(img, 1, 0.0f, 1), nullptr);
	EXPECT_EQ(generateFeaturesGaussian(img, 1, 1.0f, 0), nullptr);
	// A step of 13 exceeds both sides of the 12 x 10 image, leaving no output cell.
	EXPECT_EQ(generateFeaturesGaussian(img, 1, 1.0f, 13), nullptr);
	// Doubling sigma for 200 scales would reach 2 to the power 199, beyond the range of a float.
	EXPECT_EQ(generateFeaturesGaussian(img, 200, 1.0f, 1), nullptr);
}

TEST(GaussianFeatures, VectorRewrites)
{
	// Two vectors of three features, both rewritten in place.
	float pf[6] = {5, 3, 2, 1, 4, 9};
	EXPECT_EQ(convertFeaturesDiffOfGauss(pf, 3, 2), 1);
	// Each feature minus the next one's original value, with 0 in the last place: 5 - 3, 3 - 2, 0.
	// Nothing is carried across to the next vector.
	const float pfDiff[6] = {2, 1, 0, -3, -5, 0};
	for (int i = 0; i < 6; i++)
		EXPECT_EQ(pf[i], pfDiff[i]);
	EXPECT_EQ(reverseFeatures(pf, 3, 2), 1);
	// Reverses the differences left by the previous step, each vector on its own.
	const float pfRev[6] = {0, 1, 2, 0, -5, -3};
	for (int i = 0; i < 6; i++)
		EXPECT_EQ(pf[i], pfRev[i]);
}

} // namespace
