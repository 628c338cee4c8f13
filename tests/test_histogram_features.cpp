// Histograms, bins, window quantisers and the hard-binned mutual-information
// and entropy images.

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "HistogramFeatures.h"
#include "PpImage.h"
#include "hf_images.h"
#include "test_util.h"

using hftest::Image;
using hftest::Quiet;

namespace
{

TEST(HfBins, HistogramBin)
{
	const float t123[] = {1, 2, 3};
	const float t11[] = {1, 1};
	const float t31[] = {3, 1};
	struct Case
	{
		float v;
		const float *t;
		int n;
		int bin;
	} cases[] = {
		{0.5f, t123, 3, 0}, {1.0f, t123, 3, 1}, {2.5f, t123, 3, 2}, {3.0f, t123, 3, 3}, {7.0f, t123, 3, 3},
		{-1e30f, t123, 3, 0}, {5.0f, t123, 0, 0},	{5.0f, t123, -2, 0}, // no thresholds
		{1.0f, t11, 2, 2},	 {0.9f, t11, 2, 0},		// equal thresholds leave bin 1 empty
		{5.0f, t31, 2, 2},	 {2.0f, t31, 2, 0},		// unsorted: the scan still ends in a bin
		{NAN, t123, 3, 3},	 {INFINITY, t123, 3, 3}, {-INFINITY, t123, 3, 0},
	};
	for (const Case &c : cases)
		EXPECT_EQ(hfHistogramBin(c.v, c.t, c.n), c.bin) << c.v << " among " << c.n;

	// Counting: equal thresholds keep bin 1 empty; a negative count writes
	// nothing.
	const float v[] = {0.0f, 1.0f, 1.0f, 5.0f, NAN};
	float h[3] = {9, 9, 9};
	hfGenerateHistogram(v, 5, t11, 2, h);
	EXPECT_EQ(h[0], 1.0f);
	EXPECT_EQ(h[1], 0.0f);
	EXPECT_EQ(h[2], 4.0f);
	hfGenerateHistogram(v, 5, t11, -1, h);
	EXPECT_EQ(h[0], 1.0f);
}

TEST(HfBins, Entropy)
{
	struct Case
	{
		std::vector<float> h;
		float expected;
	} cases[] = {
		{{0, 7, 0}, 0.0f},
		{{3, 3, 3, 3}, logf(4)},
		{{0, 0, 0}, 0.0f},
		{{-1, -2}, logf(2)},			 // negative sum: ln n
		{{1, -1}, 0.0f},				 // cells cancelling to 0
		{{2, 0, 2, -0.5f, 0.5f}, 0.0f}, // non-positive cells add nothing; filled below
		{{}, 0.0f},
	};
	// 2, 2 and 0.5 out of a sum of 4: p = 0.5, 0.5, 0.125 (the negative cell
	// lowers the sum but adds no term).
	cases[5].expected = (float)(-2 * 0.5 * log(0.5) - 0.125 * log(0.125));
	for (const Case &c : cases)
		EXPECT_NEAR(computeEntropy((int)c.h.size(), c.h.data()), c.expected, 1e-6f) << c.h.size();
}

// Window histograms of the float and the 8-bit image over the same values.
TEST(HfWindowHistogram, FloatAndChar)
{
	struct Case
	{
		const char *name;
		std::vector<int> values; // 2 x 5 window
		int bins;
		std::vector<float> counts;
	} cases[] = {
		{"spread", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 5, {2, 2, 2, 2, 2}},
		{"maximum in last bin", {0, 0, 0, 0, 0, 0, 0, 0, 0, 10}, 2, {9, 1}},
		{"equal values in bin 0", {7, 7, 7, 7, 7, 7, 7, 7, 7, 7}, 3, {10, 0, 0}},
		{"one bin", {3, 1, 4, 1, 5, 9, 2, 6, 5, 3}, 1, {10}},
	};
	for (const Case &c : cases)
	{
		Image img(4, 7, 1, -100.0f);
		PpImage pp;
		pp.Initialize(4, 7, 8, 8);
		memset(pp.m_pData, 200, 4 * 8);
		for (int i = 0; i < 10; i++)
		{
			img.px(1 + i / 5, 2 + i % 5) = (float)c.values[i];
			pp.ImageRow(1 + i / 5)[2 + i % 5] = (unsigned char)c.values[i];
		}
		std::vector<float> out(c.bins, -1.0f), outChar(c.bins, -1.0f);
		hfGenerateHistogramFeatureVectorFloat(img.f, 1, 2, 2, 5, c.bins, out.data());
		hfGenerateHistogramFeatureVectorChar(pp, 1, 2, 2, 5, c.bins, outChar.data());
		EXPECT_EQ(out, c.counts) << c.name;
		EXPECT_EQ(outChar, c.counts) << c.name;
	}

	// A value that is not a number stays inside the histogram; a window not
	// inside the image gives zeros.
	Image img(3, 3, 1, 1.0f);
	img.px(0, 0) = NAN;
	img.px(2, 2) = 4.0f;
	std::vector<float> out(4, -1.0f);
	hfGenerateHistogramFeatureVectorFloat(img.f, 0, 0, 3, 3, 4, out.data());
	EXPECT_EQ(out[0] + out[1] + out[2] + out[3], 9.0f);
	img.px(0, 0) = 1.0f;
	hfGenerateHistogramFeatureVectorFloat(img.f, 0, 0, 3, 3, 4, out.data());
	EXPECT_EQ(out, (std::vector<float>{8, 0, 0, 1}));
	for (int r0 : {-1, 1})
	{
		hfGenerateHistogramFeatureVectorFloat(img.f, r0, 0, 3, 3, 4, out.data());
		EXPECT_EQ(out, std::vector<float>(4, 0.0f)) << r0;
	}
	PpImage pp;
	pp.Initialize(3, 3, 4, 8);
	hfGenerateHistogramFeatureVectorChar(pp, 0, 1, 3, 3, 4, out.data());
	EXPECT_EQ(out, std::vector<float>(4, 0.0f));
}

// Every pixel gets the histogram of its full-size window, moved inside the
// image at the borders.
TEST(HfWindowHistogram, FeatureImagesOfScanSlice)
{
	Image img = hftest::ch2Slice(80, 60, 50, 20, 24);
	const int wr = 5, wc = 7, B = 6;
	Image out(20, 24, B, -1.0f);
	ASSERT_EQ(hfGenerateHistogramFeaturesFloat(img.f, out.f, wr, wc), 1);
	PpImage pp;
	pp.Initialize(20, 24, 24, 8);
	for (int r = 0; r < 20; r++)
		for (int c = 0; c < 24; c++)
			pp.ImageRow(r)[c] = (unsigned char)((int)img.px(r, c) & 255);
	Image outChar(20, 24, B, -1.0f);
	ASSERT_EQ(hfGenerateHistogramFeaturesChar(pp, outChar.f, wr, wc), 1);
	for (int r = 0; r < 20; r++)
		for (int c = 0; c < 24; c++)
		{
			const int r0 = std::min(std::max(r - wr / 2, 0), 20 - wr);
			const int c0 = std::min(std::max(c - wc / 2, 0), 24 - wc);
			float h[B], hc[B], fSum = 0;
			hfGenerateHistogramFeatureVectorFloat(img.f, r0, c0, wr, wc, B, h);
			hfGenerateHistogramFeatureVectorChar(pp, r0, c0, wr, wc, B, hc);
			for (int b = 0; b < B; b++)
			{
				ASSERT_EQ(out.px(r, c, b), h[b]) << r << "," << c;
				ASSERT_EQ(outChar.px(r, c, b), hc[b]) << r << "," << c;
				fSum += h[b];
			}
			ASSERT_EQ(fSum, wr * wc);
		}
	// The first three rows share one window.
	for (int b = 0; b < B; b++)
		EXPECT_EQ(out.px(0, 10, b), out.px(2, 10, b));

	// Windows larger than the image, and outputs smaller than it, are refused.
	Image small(19, 24, B, -1.0f);
	EXPECT_EQ(hfGenerateHistogramFeaturesFloat(img.f, out.f, 21, 3), 0);
	EXPECT_EQ(hfGenerateHistogramFeaturesFloat(img.f, out.f, 3, 0), 0);
	EXPECT_EQ(hfGenerateHistogramFeaturesFloat(img.f, small.f, 3, 3), 0);
	EXPECT_EQ(hfGenerateHistogramFeaturesChar(pp, outChar.f, 3, 25), 0);
	EXPECT_EQ(small.px(0, 0), -1.0f);
}

struct QuantiserCase
{
	const char *name;
	HF_QUANTIZER *q;
	std::vector<float> values; // 3 x 4 window
	int n;
	std::vector<float> expected;
};

std::vector<float> runQuantiser(const QuantiserCase &c)
{
	// The window sits inside a larger image whose other pixels must not count.
	Image img(5, 6, 1, 1000.0f);
	for (int i = 0; i < 12; i++)
		img.px(1 + i / 4, 2 + i % 4) = c.values[i];
	std::vector<float> t(c.n, -7.0f), work(12);
	c.q(img.f, 1, 2, 3, 4, c.n, t.data(), work.data());
	return t;
}

TEST(HfQuantisers, KnownWindows)
{
	keytest::TempDir dir; // the Gaussian-normalised quantiser writes a file
	const std::vector<float> ramp = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
	const std::vector<float> flat(12, 5.0f);
	const QuantiserCase cases[] = {
		{"equal counts", hfGenerateHistogramRangesUniformProbabilityVectorFloat, ramp, 3, {4, 7, 10}},
		{"equal counts (MST)", hfGenerateHistogramRangesMSTVectorFloat, ramp, 3, {4, 7, 10}},
		{"equal counts, flat", hfGenerateHistogramRangesUniformProbabilityVectorFloat, flat, 3, {5, 5, 5}},
		{"uniform intensity", hfGenerateHistogramRangesUniformIntensityVectorFloat, ramp, 3, {3.75f, 6.5f, 9.25f}},
		{"uniform intensity, flat", hfGenerateHistogramRangesUniformIntensityVectorFloat, flat, 3, {5, 5, 5}},
		{"gaussian normalised", hfGenerateHistogramRangesGaussianNormalizedVectorFloat, ramp, 3, {3.75f, 6.5f, 9.25f}},
		{"lloyd-max, two clusters", hfGenerateHistogramRangesLloydMaxVectorFloat,
		 {11, 0, 10, 1, 0, 11, 1, 10, 0, 1, 10, 11}, 1, {10}},
		{"lloyd-max, flat", hfGenerateHistogramRangesLloydMaxVectorFloat, flat, 4, {5, 5, 5, 5}},
		{"lloyd-max, three levels", hfGenerateHistogramRangesLloydMaxVectorFloat,
		 {0, 0, 0, 0, 5, 5, 5, 5, 9, 9, 9, 9}, 2, {5, 9}},
		{"no thresholds", hfGenerateHistogramRangesUniformProbabilityVectorFloat, ramp, 0, {}},
	};
	for (const QuantiserCase &c : cases)
		EXPECT_EQ(runQuantiser(c), c.expected) << c.name;

	// Every pixel of a flat window falls into the top bin.
	const std::vector<float> t = runQuantiser(cases[2]);
	EXPECT_EQ(hfHistogramBin(5.0f, t.data(), 3), 3);

	// A window not inside the image leaves the thresholds as they were.
	Image img(3, 3, 1, 1.0f);
	float tt[2] = {-7, -7}, work[9];
	hfGenerateHistogramRangesUniformProbabilityVectorFloat(img.f, 1, 1, 3, 3, 2, tt, work);
	hfGenerateHistogramRangesUniformIntensityVectorFloat(img.f, 0, 0, 4, 3, 2, tt, work);
	hfGenerateHistogramRangesLloydMaxVectorFloat(img.f, 0, -1, 3, 3, 1, tt, work);
	EXPECT_EQ(tt[0], -7.0f);
	EXPECT_EQ(tt[1], -7.0f);
}

TEST(HfQuantisers, LloydMaxEdges)
{
	// Fewer values than levels: the levels past the last value are empty, and
	// their thresholds sit at the largest value.
	Image row(1, 3);
	row.px(0, 0) = 3;
	row.px(0, 1) = 1;
	row.px(0, 2) = 2;
	float t[4], work[3];
	hfGenerateHistogramRangesLloydMaxVectorFloat(row.f, 0, 0, 1, 3, 4, t, work);
	EXPECT_EQ(std::vector<float>(t, t + 4), (std::vector<float>{1, 2, 3, 3}));

	// 499 thresholds run; 500 are refused with a message and nothing written.
	Image img = hftest::ch2Slice(90, 80, 60, 25, 25);
	std::vector<float> tt(500, -7.0f), wk(625);
	testing::internal::CaptureStdout();
	hfGenerateHistogramRangesLloydMaxVectorFloat(img.f, 0, 0, 25, 25, 500, tt.data(), wk.data());
	EXPECT_EQ(testing::internal::GetCapturedStdout(),
			  "Error: more ranges than means in hfGenerateHistogramRangesLloydMaxVectorFloat()\n");
	EXPECT_EQ(tt[0], -7.0f);
	hfGenerateHistogramRangesLloydMaxVectorFloat(img.f, 0, 0, 25, 25, 499, tt.data(), wk.data());
	EXPECT_EQ(tt[499], -7.0f);
	for (int k = 0; k < 499; k++)
	{
		ASSERT_GE(tt[k], wk[0]);
		ASSERT_LE(tt[k], wk[624]);
		if (k > 0)
		{
			ASSERT_LE(tt[k - 1], tt[k]);
		}
	}

	// Values that are not numbers never settle the error: the sweeps are
	// capped, and the numbers still give thresholds.
	Image odd(4, 4);
	for (int i = 0; i < 16; i++)
		odd.px(i / 4, i % 4) = (i % 3 == 0) ? NAN : (float)i;
	float t3[3], w16[16];
	hfGenerateHistogramRangesLloydMaxVectorFloat(odd.f, 0, 0, 4, 4, 3, t3, w16);
	EXPECT_EQ(t3[0], t3[0]);
	// They sort after the numbers, so one can become a threshold; binning
	// against it still gives a bin of the histogram.
	hfGenerateHistogramRangesUniformProbabilityVectorFloat(odd.f, 0, 0, 4, 4, 3, t3, w16);
	EXPECT_EQ(t3[0], 7.0f);
	EXPECT_EQ(t3[1], 13.0f);
	EXPECT_TRUE(isnan(t3[2]));
	EXPECT_EQ(hfHistogramBin(14.0f, t3, 3), 3);
	EXPECT_EQ(hfHistogramBin(12.0f, t3, 3), 1);
}

TEST(HfQuantisers, GaussianNormalisedIntensitiesFile)
{
	keytest::TempDir dir;
	Image img(2, 3);
	const float v[6] = {1, 2, 3, 4, 5, 9};
	for (int i = 0; i < 6; i++)
		img.px(i / 3, i % 3) = v[i];
	float t[2], work[6];
	hfGenerateHistogramRangesGaussianNormalizedVectorFloat(img.f, 0, 0, 2, 3, 2, t, work);
	EXPECT_EQ(keytest::readFile("intensities.txt"), "1.000000\n2.000000\n3.000000\n4.000000\n5.000000\n9.000000\n");
	EXPECT_FLOAT_EQ(t[0], 1.0f + 8.0f / 3);
	EXPECT_FLOAT_EQ(t[1], 1.0f + 16.0f / 3);
	// Standard scores: mean 4, standard deviation sqrt(40 / 5).
	EXPECT_NEAR(work[0], -3.0f / sqrtf(8.0f), 1e-6f);
	EXPECT_NEAR(work[5], 5.0f / sqrtf(8.0f), 1e-6f);
	// Every call rewrites the file with its window.
	hfGenerateHistogramRangesGaussianNormalizedVectorFloat(img.f, 1, 1, 1, 2, 2, t, work);
	EXPECT_EQ(keytest::readFile("intensities.txt"), "5.000000\n9.000000\n");
	// A file that cannot be created is skipped; the thresholds still come.
	ASSERT_EQ(remove("intensities.txt"), 0);
	ASSERT_EQ(mkdir("intensities.txt", 0755), 0);
	t[0] = -7;
	hfGenerateHistogramRangesGaussianNormalizedVectorFloat(img.f, 0, 0, 2, 3, 2, t, work);
	EXPECT_FLOAT_EQ(t[0], 1.0f + 8.0f / 3);
}

TEST(HfThresholdImages, WindowAndGlobalThresholds)
{
	Image img = hftest::ch2Slice(85, 70, 40, 30, 26);
	const int wr = 7, wc = 5, n = 4;
	Image thr = hftest::quantised(img, n, hfGenerateHistogramRangesUniformProbabilityVectorFloat, wr, wc);
	std::vector<float> work(wr * wc);
	for (int r = 0; r < 30; r++)
		for (int c = 0; c < 26; c++)
		{
			const int r0 = std::min(std::max(r - wr / 2, 0), 30 - wr);
			const int c0 = std::min(std::max(c - wc / 2, 0), 26 - wc);
			float t[n];
			hfGenerateHistogramRangesUniformProbabilityVectorFloat(img.f, r0, c0, wr, wc, n, t, work.data());
			for (int k = 0; k < n; k++)
				ASSERT_EQ(thr.px(r, c, k), t[k]) << r << "," << c;
		}
	// Border pixels share the window shifted inside the image.
	for (int k = 0; k < n; k++)
		EXPECT_EQ(thr.px(0, 0, k), thr.px(3, 2, k));

	float fMin, fMax;
	fioFindMinMax(img.f, fMin, fMax);
	Image uni(30, 26, 3, -1.0f), integral(30, 26, 3, -1.0f);
	ASSERT_EQ(hfInitHistogramRangesUniformImageFloat(img.f, uni.f), 1);
	ASSERT_EQ(hfGenerateIntegralHistogramUniformImage(img.f, integral.f), 1);
	const float fStep = (fMax - fMin) / 4;
	for (int r = 0; r < 30; r++)
		for (int c = 0; c < 26; c++)
		{
			ASSERT_EQ(uni.px(r, c, 0), fMin + fStep);
			ASSERT_EQ(uni.px(r, c, 2), fMin + fStep + fStep + fStep);
			for (int k = 0; k < 3; k++)
				ASSERT_EQ(integral.px(r, c, k), uni.px(r, c, k));
		}

	// Windows larger than the image and mismatched threshold images are
	// refused.
	Image wrong(30, 25, 3, -1.0f);
	Quiet quiet;
	EXPECT_EQ(hfGenerateHistogramRangesImageFloat(img.f, thr.f, 31, 3, hfGenerateHistogramRangesMSTVectorFloat), 0);
	EXPECT_EQ(hfGenerateHistogramRangesImageFloat(img.f, thr.f, 3, 3, 0), 0);
	EXPECT_EQ(hfGenerateHistogramRangesImageFloat(img.f, wrong.f, 3, 3, hfGenerateHistogramRangesMSTVectorFloat), 0);
	EXPECT_EQ(hfInitHistogramRangesUniformImageFloat(img.f, wrong.f), 0);
	EXPECT_EQ(wrong.px(0, 0), -1.0f);
}

TEST(HfRandf, StaysBelowOne)
{
	// With seed 1 the C library's generator reaches 2^31 - 37 at this call,
	// which rounds to 1.0 in single precision.
	srand(1);
	float fMax = 0.0f, fMin = 1.0f;
	for (int i = 0; i < 13068231; i++)
	{
		float f = randf();
		fMax = std::max(fMax, f);
		fMin = std::min(fMin, f);
	}
	EXPECT_LT(fMax, 1.0f);
	EXPECT_GE(fMin, 0.0f);
}

// ---------------------------------------------------------------------------
// Mutual information, joint entropy and entropy images.

// Bins of the placed window of img around (r, c) against thresholds t.
std::vector<int> windowBins(Image &img, int r, int c, int wr, int wc, const float *t, int n)
{
	const int r0 = std::min(std::max(r - wr / 2, 0), img.rows() - wr);
	const int c0 = std::min(std::max(c - wc / 2, 0), img.cols() - wc);
	std::vector<int> b;
	for (int i = 0; i < wr; i++)
		for (int j = 0; j < wc; j++)
			b.push_back(hfHistogramBin(img.px(r0 + i, c0 + j), t, n));
	return b;
}

// -sum p ln p over counts, p = c / N in single precision, double terms.
float entropyOfCounts(const std::vector<int> &counts, int N)
{
	float s = 0.0f;
	for (int c : counts)
		if (c > 0)
		{
			float p = (float)c / (float)N;
			s += (double)p * log((double)p);
		}
	return -s;
}

TEST(HfMutualInformation, SelfInformationIsEntropyAndBeatsNoise)
{
	Image img = hftest::ch2Slice(90, 90, 60, 40, 40);
	Image rnd = hftest::noise(40, 40, 7);
	const int w = 9, n = 7;
	Image thr = hftest::quantised(img, n, hfGenerateHistogramRangesUniformProbabilityVectorFloat, w, w);
	Image thrRnd = hftest::quantised(rnd, n, hfGenerateHistogramRangesUniformProbabilityVectorFloat, w, w);
	Image self(40, 40), vsNoise(40, 40), ent(40, 40), je(40, 40);
	{
		Quiet quiet;
		ASSERT_EQ(hfGenerateMILikelihoodImage(20, 20, w, w, img.f, img.f, thr.f, thr.f, self.f, 0, 0, 0, 40, 40), 1);
		ASSERT_EQ(hfGenerateMILikelihoodImage(20, 20, w, w, img.f, rnd.f, thr.f, thrRnd.f, vsNoise.f, 0, 0, 0, 40, 40),
				  1);
		ASSERT_EQ(hfGenerateHistogramEntropyImage(img.f, thr.f, w, w, ent.f), 1);
		ASSERT_EQ(hfGenerateJointEntropyLikelihoodImage(20, 20, w, w, img.f, img.f, thr.f, thr.f, je.f), 1);
	}
	// H1 = H2 = H12 at the fixed pixel itself.
	EXPECT_GT(ent.px(20, 20), 1.0f);
	EXPECT_EQ(self.px(20, 20), ent.px(20, 20));
	// The joint entropy there is the window's entropy over ln 64.
	EXPECT_FLOAT_EQ(je.px(20, 20), (float)(-ent.px(20, 20) / log(64.0)));
	float fBestNoise = -1;
	for (int r = 0; r < 40; r++)
		for (int c = 0; c < 40; c++)
		{
			fBestNoise = std::max(fBestNoise, vsNoise.px(r, c));
			ASSERT_GE(je.px(r, c), -1.0f);
			ASSERT_LE(je.px(r, c), 0.0f);
		}
	EXPECT_LT(fBestNoise, 0.8f * self.px(20, 20));

	// An independent reference for one pixel: the joint and marginal counts.
	const std::vector<int> b1 = windowBins(img, 20, 20, w, w, &thr.px(20, 20), n);
	const std::vector<int> b2 = windowBins(rnd, 5, 31, w, w, &thrRnd.px(5, 31), n);
	std::vector<int> j(64), m1(8), m2(8);
	for (size_t k = 0; k < b1.size(); k++)
	{
		j[b1[k] * 8 + b2[k]]++;
		m1[b1[k]]++;
		m2[b2[k]]++;
	}
	EXPECT_EQ(vsNoise.px(5, 31), (entropyOfCounts(m1, 81) + entropyOfCounts(m2, 81)) - entropyOfCounts(j, 81));
}

TEST(HfMutualInformation, OneBinWindowsAndPriors)
{
	// All pixels of a flat window in one bin: no information, no entropy.
	Image flat(12, 12, 1, 5.0f);
	Image thr = hftest::quantised(flat, 3, hfGenerateHistogramRangesUniformProbabilityVectorFloat, 5, 5);
	Image mi(12, 12, 1, -1), je(12, 12, 1, -1), ent(12, 12, 1, -1), joint(12, 12, 1, -1);
	{
		Quiet quiet;
		ASSERT_EQ(hfGenerateMILikelihoodImage(6, 6, 5, 5, flat.f, flat.f, thr.f, thr.f, mi.f, 0, 0, 0, 12, 12), 1);
		ASSERT_EQ(hfGenerateJointEntropyLikelihoodImage(6, 6, 5, 5, flat.f, flat.f, thr.f, thr.f, je.f), 1);
		ASSERT_EQ(hfGenerateHistogramEntropyImage(flat.f, thr.f, 5, 5, ent.f), 1);
		ASSERT_EQ(hfGenerateOrientationIntensityEntropyImage(flat.f, flat.f, thr.f, thr.f, 5, 5, joint.f, flat.f), 1);
	}
	for (Image *p : {&mi, &je, &ent, &joint})
		for (int i = 0; i < 144; i++)
			ASSERT_EQ(fabsf(p->data()[i]), 0.0f);

	// No thresholds at all (one bin each): the joint-entropy score is 0, not
	// 0 / 0.
	Image none(12, 12, 1);
	none.f.iFeaturesPerVector = 0;
	{
		Quiet quiet;
		ASSERT_EQ(hfGenerateJointEntropyLikelihoodImage(6, 6, 5, 5, flat.f, flat.f, none.f, none.f, je.f), 1);
	}
	EXPECT_EQ(je.px(3, 3), 0.0f);
	none.f.iFeaturesPerVector = 1;

	// Unequal bin counts with a prior that swamps the window: every table
	// tends to uniform and the information to 0, as it must when each
	// marginal cell holds the prior of the joint cells it covers.
	Image a = hftest::noise(16, 16, 3), b = hftest::noise(16, 16, 4);
	Image ta = hftest::quantised(a, 3, hfGenerateHistogramRangesUniformIntensityVectorFloat, 7, 7);
	Image tb = hftest::quantised(b, 5, hfGenerateHistogramRangesUniformIntensityVectorFloat, 7, 7);
	Image out1(16, 16), out1000(16, 16);
	{
		Quiet quiet;
		ASSERT_EQ(hfGenerateMILikelihoodImage(8, 8, 7, 7, a.f, b.f, ta.f, tb.f, out1.f, 1, 0, 0, 16, 16), 1);
		ASSERT_EQ(hfGenerateMILikelihoodImage(8, 8, 7, 7, a.f, b.f, ta.f, tb.f, out1000.f, 1000, 0, 0, 16, 16), 1);
	}
	for (int i = 0; i < 256; i++)
	{
		ASSERT_GT(out1.data()[i], -1e-5f);
		ASSERT_LT(fabsf(out1000.data()[i]), 1e-3f);
	}
}

TEST(HfMutualInformation, OutputRectangleAndRefusals)
{
	Image img = hftest::ch2Slice(70, 80, 50, 20, 30);
	Image thr = hftest::quantised(img, 3, hfGenerateHistogramRangesUniformProbabilityVectorFloat, 5, 5);
	Image out(20, 30, 1, -5.0f);
	{
		Quiet quiet;
		ASSERT_EQ(hfGenerateMILikelihoodImage(4, 4, 5, 5, img.f, img.f, thr.f, thr.f, out.f, 0, -3, 2, 10, 100), 1);
	}
	for (int r = 0; r < 20; r++)
		for (int c = 0; c < 30; c++)
			ASSERT_EQ(out.px(r, c) != -5.0f, r < 10 && c >= 2) << r << "," << c;

	Image fresh(20, 30, 1, -5.0f), small(19, 30, 1, -5.0f), wrongThr(20, 29, 3);
	struct Case
	{
		const char *name;
		int row, col, w, prior;
		Image *thr2, *out;
	} cases[] = {
		{"window taller than the image", 4, 4, 21, 0, &thr, &fresh},
		{"empty window", 4, 4, 0, 0, &thr, &fresh},
		{"pixel outside the first image", 20, 4, 5, 0, &thr, &fresh},
		{"pixel left of the first image", 4, -1, 5, 0, &thr, &fresh},
		{"output smaller than the second image", 4, 4, 5, 0, &thr, &small},
		{"threshold image of another size", 4, 4, 5, 0, &wrongThr, &fresh},
		{"negative prior", 4, 4, 5, -1, &thr, &fresh},
		{"prior past exact counting", 4, 4, 5, 2000000, &thr, &fresh},
	};
	Quiet quiet;
	for (const Case &c : cases)
	{
		EXPECT_EQ(hfGenerateMILikelihoodImage(c.row, c.col, c.w, c.w, img.f, img.f, thr.f, c.thr2->f, c.out->f, c.prior,
											  0, 0, 20, 30),
				  0)
			<< c.name;
		if (c.prior == 0)
		{
			EXPECT_EQ(hfGenerateJointEntropyLikelihoodImage(c.row, c.col, c.w, c.w, img.f, img.f, thr.f, c.thr2->f,
															c.out->f),
					  0)
				<< c.name;
		}
		EXPECT_EQ(c.out->px(0, 0), -5.0f) << c.name;
	}
	EXPECT_EQ(hfGenerateHistogramEntropyImage(img.f, thr.f, 5, 31, fresh.f), 0);
	EXPECT_EQ(hfGenerateHistogramEntropyImage(img.f, wrongThr.f, 5, 5, fresh.f), 0);
	EXPECT_EQ(hfGenerateOrientationIntensityEntropyImage(img.f, small.f, thr.f, thr.f, 5, 5, fresh.f, fresh.f), 0);
	EXPECT_EQ(fresh.px(0, 0), -5.0f);
}

// The entropy images update their counts along a row where the thresholds
// repeat; the result must be that of counting every window afresh.
TEST(HfEntropyImages, RunningCountsMatchRecount)
{
	Image img = hftest::ch2Slice(90, 60, 40, 30, 40);
	Image img2 = hftest::ch2Slice(93, 60, 40, 30, 40);
	const int wr = 7, wc = 9;
	Image global(30, 40, 4), global2(30, 40, 5);
	ASSERT_EQ(hfInitHistogramRangesUniformImageFloat(img.f, global.f), 1);
	ASSERT_EQ(hfInitHistogramRangesUniformImageFloat(img2.f, global2.f), 1);
	// Window thresholds repeat only here and there (flat stretches).
	Image local = hftest::quantised(img, 4, hfGenerateHistogramRangesUniformProbabilityVectorFloat, wr, wc);
	struct Case
	{
		const char *name;
		Image *thr1, *thr2;
	} cases[] = {{"global thresholds", &global, &global2}, {"window thresholds", &local, &global2}};
	for (const Case &cs : cases)
	{
		const int n1 = cs.thr1->f.iFeaturesPerVector, n2 = cs.thr2->f.iFeaturesPerVector;
		Image ent(30, 40), joint(30, 40);
		{
			Quiet quiet;
			ASSERT_EQ(hfGenerateHistogramEntropyImage(img.f, cs.thr1->f, wr, wc, ent.f), 1);
			ASSERT_EQ(
				hfGenerateOrientationIntensityEntropyImage(img.f, img2.f, cs.thr1->f, cs.thr2->f, wr, wc, joint.f, img.f),
				1);
		}
		for (int r = 0; r < 30; r++)
			for (int c = 0; c < 40; c++)
			{
				const std::vector<int> b1 = windowBins(img, r, c, wr, wc, &cs.thr1->px(r, c), n1);
				const std::vector<int> b2 = windowBins(img2, r, c, wr, wc, &cs.thr2->px(r, c), n2);
				std::vector<int> h(n1 + 1), j((n1 + 1) * (n2 + 1));
				for (size_t k = 0; k < b1.size(); k++)
				{
					h[b1[k]]++;
					j[b1[k] * (n2 + 1) + b2[k]]++;
				}
				ASSERT_EQ(ent.px(r, c), entropyOfCounts(h, wr * wc)) << cs.name << " " << r << "," << c;
				ASSERT_EQ(joint.px(r, c), entropyOfCounts(j, wr * wc)) << cs.name << " " << r << "," << c;
			}
	}
}

} // namespace
