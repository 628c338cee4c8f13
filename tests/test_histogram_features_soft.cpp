// Probability-vector mutual-information images: the soft-binned forms, the
// lookup-table and hypergeometric forms and the hard-binned lookup form.

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "HistogramFeatures.h"
#include "hf_images.h"
#include "test_util.h"

using hftest::Image;
using hftest::Quiet;

namespace
{

const float PRESET = -7.0f;

// Global equal-step thresholds of an image (the same at every pixel).
std::vector<float> globalThresholds(Image &img, int n)
{
	Image thr(img.rows(), img.cols(), n);
	EXPECT_EQ(hfInitHistogramRangesUniformImageFloat(img.f, thr.f), 1);
	return std::vector<float>(thr.data(), thr.data() + n);
}

// An image of thresholds pfThr at every pixel.
Image thresholdImage(Image &img, const std::vector<float> &vecThr)
{
	Image thr(img.rows(), img.cols(), (int)vecThr.size());
	for (int r = 0; r < img.rows(); r++)
		for (int c = 0; c < img.cols(); c++)
			for (size_t k = 0; k < vecThr.size(); k++)
				thr.px(r, c, (int)k) = vecThr[k];
	return thr;
}

// Under one-hot vectors the soft tables are the hard counts: the soft image
// is the hard-binned mutual information (no prior) where it is written, and
// equals the window's entropy where a window meets itself.
TEST(HfProbMI, OneHotVectorsGiveTheHardBinnedImage)
{
	keytest::TempDir dir;
	Image a = hftest::ch2Slice(90, 60, 50, 40, 44);
	Image b = hftest::ch2Slice(91, 61, 50, 40, 44);
	const std::vector<float> vecThr = globalThresholds(a, 5);
	Image thr1 = thresholdImage(a, vecThr), thr2 = thresholdImage(b, vecThr);
	Image pa = hftest::oneHot(a, vecThr.data(), 5), pb = hftest::oneHot(b, vecThr.data(), 5);
	const int W = 7, row = 20, col = 22;
	Image hard(40, 44, 1, PRESET), soft(40, 44, 1, PRESET), self(40, 44, 1, PRESET), hash(40, 44, 1, PRESET);
	Image empty(0, 0);
	{
		Quiet quiet;
		ASSERT_EQ(hfGenerateMILikelihoodImage(row, col, W, W, a.f, b.f, thr1.f, thr2.f, hard.f, 0, 0, 0, 40, 44), 1);
		ASSERT_EQ(hfGenerateProbMILikelihoodImage(row, col, W, W, pa.f, pb.f, soft.f, -1), 1);
		ASSERT_EQ(hfGenerateProbMILikelihoodImageHash(row, col, W, W, pa.f, pb.f, empty.f, a.f, hash.f, -1), 1);
		ASSERT_EQ(hfGenerateProbMILikelihoodImage(row, col, W, W, pa.f, pa.f, self.f, -1), 1);
	}
	for (int r = 0; r < 40; r++)
		for (int c = 0; c < 44; c++)
		{
			const bool bWritten = r >= W && r < 40 - W && c >= W && c < 44 - W;
			if (bWritten)
				ASSERT_NEAR(soft.px(r, c), hard.px(r, c), 2e-5f) << r << "," << c;
			else
				ASSERT_EQ(soft.px(r, c), PRESET) << r << "," << c;
			ASSERT_EQ(hash.px(r, c), soft.px(r, c));
		}
	// The first window meeting itself: H1 = H2 = H12.
	std::vector<float> h(6, 0.0f);
	for (int i = 0; i < W; i++)
		for (int j = 0; j < W; j++)
			h[hfHistogramBin(a.px(row - W / 2 + i, col - W / 2 + j), vecThr.data(), 5)] += 1.0f;
	EXPECT_GT(computeEntropy(6, h.data()), 0.3f);
	EXPECT_NEAR(self.px(row, col), computeEntropy(6, h.data()), 1e-5f);
}

// Soft bins of two scan slices: every written pixel is the defined soft
// mutual information of its window pair; the radius limits the pixels
// written and the rows printed.
TEST(HfProbMI, SoftBinsAndRadius)
{
	Image a = hftest::ch2Slice(90, 60, 50, 36, 40);
	Image b = hftest::ch2Slice(92, 58, 52, 36, 40);
	Image pa = hftest::softBins(a, 6, 0.0f, 255.0f), pb = hftest::softBins(b, 4, 0.0f, 255.0f);
	const int WR = 5, WC = 7, row = 1, col = 38; // first window shifted inside img1
	const int r1 = 0, c1 = 40 - WC;
	struct Case
	{
		int radius;
		int rLo, rHi, cLo, cHi; // pixels written
		int rows;				// "Row:" lines
	} cases[] = {
		{-1, WR, 36 - WR - 1, WC, 40 - WC - 1, 36 - 2 * WR},
		{0, 1, 0, 1, 0, 0},		   // row 1 lies within a window of the edge: nothing
		{3, WR, 4, 35, 32, 0},	   // rows 5 .. 4: none
		{9, WR, 10, 29, 32, 6},	   // rows 5 .. 10, columns 29 .. 32
	};
	for (const Case &k : cases)
	{
		Image out(36, 40, 1, PRESET);
		testing::internal::CaptureStdout();
		ASSERT_EQ(hfGenerateProbMILikelihoodImage(row, col, WR, WC, pa.f, pb.f, out.f, k.radius), 1);
		const std::string progress = testing::internal::GetCapturedStdout();
		EXPECT_EQ(hftest::countLines(progress, "Row: "), k.rows) << k.radius;
		if (k.rows > 0)
		{
			EXPECT_EQ(progress.substr(0, progress.find('\n')), "Row: " + std::to_string(k.rLo));
		}
		int iWritten = 0;
		for (int r = 0; r < 36; r++)
			for (int c = 0; c < 40; c++)
			{
				if (r >= k.rLo && r <= k.rHi && c >= k.cLo && c <= k.cHi)
				{
					ASSERT_EQ(out.px(r, c), hftest::softMI(pa, r1, c1, pb, r - WR / 2, c - WC / 2, WR, WC))
						<< k.radius << " at " << r << "," << c;
					iWritten++;
				}
				else
					ASSERT_EQ(out.px(r, c), PRESET) << k.radius << " at " << r << "," << c;
			}
		if (k.radius < 0)
		{
			EXPECT_GT(iWritten, 300);
		}
	}
	// Radius 0 at an admitted pixel writes that pixel alone, printing its row.
	Image out(36, 40, 1, PRESET);
	testing::internal::CaptureStdout();
	ASSERT_EQ(hfGenerateProbMILikelihoodImage(12, 15, WR, WC, pa.f, pb.f, out.f, 0), 1);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "Row: 12\n");
	for (int r = 0; r < 36; r++)
		for (int c = 0; c < 40; c++)
			ASSERT_EQ(out.px(r, c) != PRESET, r == 12 && c == 15);
}

TEST(HfProbMI, EdgeCasesAndRefusals)
{
	Image a = hftest::ch2Slice(90, 60, 50, 20, 24);
	Image pa = hftest::softBins(a, 5, 0.0f, 255.0f);
	// Images too small for an interior: nothing written; rows printed only
	// when there are admitted rows.
	struct Small
	{
		int rows, cols, lines;
	} smalls[] = {{10, 24, 0}, {11, 10, 1}, {12, 24, 2}};
	for (const Small &s : smalls)
	{
		Image b = hftest::softBins(a, 3, 0.0f, 255.0f);
		Image pb(s.rows, s.cols, 3);
		memcpy(pb.data(), b.data(), sizeof(float) * s.rows * s.cols * 3);
		Image out(s.rows, s.cols, 1, PRESET);
		testing::internal::CaptureStdout();
		ASSERT_EQ(hfGenerateProbMILikelihoodImage(10, 10, 5, 5, pa.f, pb.f, out.f, -1), 1);
		EXPECT_EQ(hftest::countLines(testing::internal::GetCapturedStdout(), "Row: "), s.lines);
		int iWritten = 0;
		for (size_t i = 0; i < out.size(); i++)
			iWritten += out.data()[i] != PRESET;
		EXPECT_EQ(iWritten, s.rows == 12 ? 2 * (24 - 10) : 0) << s.rows << "x" << s.cols;
	}

	// A first window of one repeated vector shares nothing with anything; a
	// second window of zero vectors has no distribution and scores 0.
	Image flat(20, 24, 5, 0.2f), zero(20, 24, 3, 0.0f);
	Image pb = hftest::softBins(a, 3, 0.0f, 255.0f);
	for (int r = 0; r < 20; r++)
		for (int c = 12; c < 24; c++)
			for (int q = 0; q < 3; q++)
				zero.px(r, c, q) = pb.px(r, c, q);
	Image out(20, 24, 1, PRESET), outZero(20, 24, 1, PRESET);
	{
		Quiet quiet;
		ASSERT_EQ(hfGenerateProbMILikelihoodImage(10, 10, 3, 3, flat.f, pb.f, out.f, -1), 1);
		ASSERT_EQ(hfGenerateProbMILikelihoodImage(10, 10, 3, 3, pa.f, zero.f, outZero.f, -1), 1);
	}
	for (int r = 3; r < 17; r++)
		for (int c = 3; c < 21; c++)
		{
			ASSERT_NEAR(out.px(r, c), 0.0f, 2e-6f);
			if (c <= 9)
			{
				ASSERT_EQ(outZero.px(r, c), 0.0f);
			}
		}
	EXPECT_GT(outZero.px(10, 16), 0.0f);

	// Refused without writing.
	Image empty(0, 0), smallOut(20, 23, 1, PRESET), big(20, 24, 1, PRESET);
	struct Refusal
	{
		const char *name;
		int row, col, wr, wc;
		Image *img1, *img2, *out;
	} refusals[] = {
		{"window taller than the images", 10, 10, 21, 3, &pa, &pb, &big},
		{"empty window", 10, 10, 0, 3, &pa, &pb, &big},
		{"pixel outside img1", 20, 10, 3, 3, &pa, &pb, &big},
		{"pixel before img1", 5, -1, 3, 3, &pa, &pb, &big},
		{"output narrower than img2", 10, 10, 3, 3, &pa, &pb, &smallOut},
		{"missing img1", 10, 10, 3, 3, &empty, &pb, &big},
	};
	Quiet quiet;
	for (const Refusal &k : refusals)
	{
		EXPECT_EQ(hfGenerateProbMILikelihoodImage(k.row, k.col, k.wr, k.wc, k.img1->f, k.img2->f, k.out->f, -1), 0)
			<< k.name;
		EXPECT_EQ(hfGenerateProbMILikelihoodImageLookupTable(k.row, k.col, k.wr, k.wc, k.img1->f, k.img2->f,
															 k.out->f),
				  0)
			<< k.name;
		EXPECT_EQ(hfGenerateProbDiffLikelihoodImage(k.row, k.col, k.wr, k.wc, k.img1->f, k.img2->f, k.out->f), 0)
			<< k.name;
		for (size_t i = 0; i < k.out->size(); i++)
			ASSERT_EQ(k.out->data()[i], PRESET) << k.name;
	}
}

// The 3-D form on a cube of the scan and its shifted copy.
TEST(HfProbMI3D, PeaksAtTheTrueShift)
{
	auto soft = [](keytest::Volume &v, int B) {
		keytest::Volume p(v.f.x, v.f.y, v.f.z, B);
		Image plane(v.f.y * v.f.z, v.f.x);
		memcpy(plane.data(), v.data(), sizeof(float) * v.size());
		Image s = hftest::softBins(plane, B, 0.0f, 255.0f);
		memcpy(p.data(), s.data(), sizeof(float) * s.size());
		return p;
	};
	// The second volume is the first moved by (2, -1, 1).
	keytest::Volume a = hftest::ch2Region(80, 90, 70, 20, 20, 20);
	keytest::Volume b = hftest::ch2Region(80 - 2, 90 + 1, 70 - 1, 20, 20, 20);
	keytest::Volume pa = soft(a, 5), pb = soft(b, 4);
	const int c1[3] = {10, 10, 10}, w[3] = {5, 5, 5}, sc[3] = {11, 10, 10}, ss[3] = {7, 7, 7};
	keytest::Volume out(20, 20, 20, 1, 1, PRESET);
	ASSERT_EQ(hfGenerateProbMILikelihoodImage(c1, w, sc, ss, pa.f, pb.f, out.f), 1);
	int x, y, z;
	fioFindMax(out.f, x, y, z);
	EXPECT_EQ(x, 12);
	EXPECT_EQ(y, 9);
	EXPECT_EQ(z, 11);
	int iWritten = 0;
	for (size_t i = 0; i < out.size(); i++)
		iWritten += out.data()[i] != PRESET;
	EXPECT_EQ(iWritten, 7 * 7 * 7);

	// A box reaching past the volume: only positions whose window fits
	// (2 .. 17 on each axis) are written.
	const int far[3] = {18, 1, 10}, wide[3] = {9, 9, 1};
	keytest::Volume edge(20, 20, 20, 1, 1, PRESET);
	ASSERT_EQ(hfGenerateProbMILikelihoodImage(c1, w, far, wide, pa.f, pb.f, edge.f), 1);
	for (int X = 0; X < 20; X++)
		for (int Y = 0; Y < 20; Y++)
			for (int Z = 0; Z < 20; Z++)
				ASSERT_EQ(edge.at(X, Y, Z) != PRESET, X >= 14 && X <= 17 && Y >= 2 && Y <= 5 && Z == 10);

	// One plane and a window of one slice: the 2-D image, bit for bit.
	Image s1 = hftest::ch2Slice(90, 60, 50, 30, 32), s2 = hftest::ch2Slice(91, 62, 49, 30, 32);
	Image p1 = hftest::softBins(s1, 4, 0.0f, 255.0f), p2 = hftest::softBins(s2, 5, 0.0f, 255.0f);
	const int c2[3] = {16, 14, 0}, w2[3] = {7, 5, 1}, sc2[3] = {16, 15, 0}, ss2[3] = {13, 11, 1};
	Image o2(30, 32, 1, PRESET), o3(30, 32, 1, PRESET);
	ASSERT_EQ(hfGenerateProbMILikelihoodImage(c2, w2, sc2, ss2, p1.f, p2.f, o3.f), 1);
	{
		Quiet quiet;
		ASSERT_EQ(hfGenerateProbMILikelihoodImage(14, 16, 5, 7, p1.f, p2.f, o2.f, -1), 1);
	}
	for (int r = 10; r <= 20; r++)
		for (int c = 10; c <= 22; c++)
			ASSERT_EQ(o3.px(r, c), o2.px(r, c)) << r << "," << c;

	// The first window is never shifted: leaving img1 on any side, an empty
	// window and an output smaller than img2 are refused.
	struct Refusal
	{
		int c[3], w[3];
	} refusals[] = {{{1, 10, 10}, {5, 5, 5}},  {{10, 18, 10}, {5, 5, 5}}, {{10, 10, 18}, {6, 6, 6}},
					{{10, 10, 10}, {5, 0, 5}}, {{10, 10, -3}, {1, 1, 1}}};
	for (const Refusal &k : refusals)
	{
		testing::internal::CaptureStdout();
		EXPECT_EQ(hfGenerateProbMILikelihoodImage(k.c, k.w, sc, ss, pa.f, pb.f, edge.f), 0);
		EXPECT_NE(testing::internal::GetCapturedStdout().find("Error"), std::string::npos);
	}
	const int inside[3] = {10, 10, 16}, six[3] = {6, 6, 6};
	EXPECT_EQ(hfGenerateProbMILikelihoodImage(inside, six, sc, ss, pa.f, pb.f, out.f), 1);
	keytest::Volume small(20, 20, 19);
	Quiet quiet;
	EXPECT_EQ(hfGenerateProbMILikelihoodImage(c1, w, sc, ss, pa.f, pb.f, small.f), 0);
}

TEST(HfProbDiff, CentredWindowAgreement)
{
	Image a = hftest::ch2Slice(90, 60, 50, 24, 26), b = hftest::ch2Slice(91, 60, 50, 24, 26);
	Image pa = hftest::softBins(a, 4, 0.0f, 255.0f), pb = hftest::softBins(b, 6, 0.0f, 255.0f);
	Image out(24, 26, 1, PRESET);
	testing::internal::CaptureStdout();
	ASSERT_EQ(hfGenerateProbDiffLikelihoodImage(3, 24, 5, 4, pa.f, pb.f, out.f), 1);
	EXPECT_EQ(hftest::countLines(testing::internal::GetCapturedStdout(), "Row: "), 24);
	// The raw window sums, one running sum over offsets and the first B1
	// bins, centred on their mean.
	auto raw = [&](int r, int c) {
		const int r2 = std::min(std::max(r - 2, 0), 24 - 5), c2 = std::min(std::max(c - 2, 0), 26 - 4);
		float s = 0.0f;
		for (int i = 0; i < 5; i++)
			for (int j = 0; j < 4; j++)
				for (int p = 0; p < 4; p++)
					s += pa.px(1 + i, 22 + j, p) * pb.px(r2 + i, c2 + j, p);
		return s;
	};
	double dTotal = 0.0, dOut = 0.0;
	for (int r = 0; r < 24; r++)
		for (int c = 0; c < 26; c++)
		{
			dTotal += raw(r, c);
			dOut += out.px(r, c);
		}
	for (int r : {0, 11, 23})
		for (int c : {0, 1, 13, 25})
			EXPECT_EQ(out.px(r, c), (float)((double)raw(r, c) - dTotal / (24 * 26))) << r << "," << c;
	EXPECT_NEAR(dOut / (24 * 26), 0.0, 1e-5);

	// Equal second vectors agree equally everywhere: all 0.
	Image same(24, 26, 4, 0.25f), zeros(24, 26, 1, PRESET);
	Quiet quiet;
	ASSERT_EQ(hfGenerateProbDiffLikelihoodImage(10, 10, 5, 5, pa.f, same.f, zeros.f), 1);
	for (size_t i = 0; i < zeros.size(); i++)
		ASSERT_EQ(zeros.data()[i], 0.0f);
	// Fewer bins in the second image than in the first: refused.
	Image untouched(24, 26, 1, PRESET);
	EXPECT_EQ(hfGenerateProbDiffLikelihoodImage(10, 10, 5, 5, pb.f, pa.f, untouched.f), 0);
	EXPECT_EQ(untouched.px(12, 12), PRESET);
}

// ---------------------------------------------------------------------------
// Lookup tables.

TEST(HfLookupMI, TablesAndTheDirectForm)
{
	Image a = hftest::ch2Slice(90, 60, 50, 30, 32), b = hftest::ch2Slice(91, 59, 51, 30, 32);
	Image pa = hftest::softBins(a, 5, 0.0f, 255.0f), pb = hftest::softBins(b, 4, 0.0f, 255.0f);
	Image direct(30, 32, 1, PRESET), lookup(30, 32, 1, PRESET);
	{
		Quiet quiet;
		ASSERT_EQ(hfGenerateProbMILikelihoodImage(15, 16, 7, 7, pa.f, pb.f, direct.f, -1), 1);
		ASSERT_EQ(hfGenerateProbMILikelihoodImageLookupTable(15, 16, 7, 7, pa.f, pb.f, lookup.f), 1);
	}
	EXPECT_EQ(g_fPlogP[0], 0.0f);
	EXPECT_EQ(g_fPlogP[10000], 0.0f);
	EXPECT_NEAR(g_fPlogP[5000], 0.5 * log(2.0), 1e-7);
	EXPECT_EQ(g_flogNFact[1], 0.0f);
	EXPECT_NEAR(g_flogNFact[2], 0.693147f, 1e-6f);
	EXPECT_NEAR(g_flogNFact[3], 1.791759f, 1e-6f);
	EXPECT_NEAR(g_flogNFact[10000], lgamma(10001.0), 1e-5 * lgamma(10001.0));

	// Each looked-up cell is off by at most the largest change of -q ln q
	// over one step of 1/10000 (below 1e-3), summed over the cells.
	const float fBound = (5 + 4 + 5 * 4) * 1e-3f;
	float fLargest = 0.0f;
	for (int r = 0; r < 30; r++)
		for (int c = 0; c < 32; c++)
		{
			ASSERT_NE(lookup.px(r, c), PRESET) << r << "," << c; // border pixels too
			if (direct.px(r, c) != PRESET)
			{
				const float d = fabsf(lookup.px(r, c) - direct.px(r, c));
				ASSERT_LT(d, fBound) << r << "," << c;
				fLargest = std::max(fLargest, d);
			}
		}
	EXPECT_GT(fLargest, 0.0f);
}

// Window pairs of one-hot vectors all in one bin pair.
TEST(HfHyperGeometric, OneCellWindows)
{
	Image a(12, 12, 3, 0.0f), b(12, 12, 2, 0.0f);
	for (int r = 0; r < 12; r++)
		for (int c = 0; c < 12; c++)
		{
			a.px(r, c, 2) = 1.0f;
			b.px(r, c, 0) = 1.0f;
		}
	Image hyper(12, 12, 1, PRESET), counts(12, 12, 1, PRESET);
	ASSERT_EQ(hfGenerateProbMILikelihoodImageLookupTableHyperGeometric(5, 5, 4, 5, a.f, b.f, hyper.f, 0), 1);
	ASSERT_EQ(hfGenerateProbMILikelihoodImageHyperGeometricIntergerCountsNonNormalized(5, 5, 4, 5, a.f, b.f,
																						   counts.f, 0),
			  1);
	const float fL = g_flogNFact[10000];
	const float fExpected = ((g_flogNFact[20] + fL) - fL) - fL;
	for (int r = 0; r < 12; r++)
		for (int c = 0; c < 12; c++)
		{
			ASSERT_EQ(hyper.px(r, c), fExpected);
			ASSERT_EQ(counts.px(r, c), 0.0f);
		}
	// ln(10000!) summed in single precision is off by a few hundredths.
	EXPECT_NEAR(fExpected, lgamma(21.0) - lgamma(10001.0), 0.1);
}

// The hypergeometric scores, like the mutual information, are highest where
// the second window shows what the first one does.
TEST(HfHyperGeometric, PrefersTheTrueOffset)
{
	Image a = hftest::ch2Slice(90, 60, 50, 30, 30);
	Image b = hftest::ch2Slice(90, 60 + 3, 50 - 2, 30, 30); // a moved by (-3, 2)
	Image pa = hftest::softBins(a, 4, 0.0f, 255.0f), pb = hftest::softBins(b, 4, 0.0f, 255.0f);
	const std::vector<float> vecThr = globalThresholds(a, 3);
	Image ha = hftest::oneHot(a, vecThr.data(), 3), hb = hftest::oneHot(b, vecThr.data(), 3);
	Image hyper(30, 30, 1, PRESET), counts(30, 30, 1, PRESET), lookup(30, 30, 1, PRESET);
	ASSERT_EQ(hfGenerateProbMILikelihoodImageLookupTableHyperGeometric(15, 15, 9, 9, pa.f, pb.f, hyper.f, 0), 1);
	ASSERT_EQ(
		hfGenerateProbMILikelihoodImageHyperGeometricIntergerCountsNonNormalized(15, 15, 9, 9, ha.f, hb.f, counts.f, 0),
		1);
	{
		Quiet quiet;
		ASSERT_EQ(hfGenerateProbMILikelihoodImageLookupTable(15, 15, 9, 9, pa.f, pb.f, lookup.f), 1);
	}
	for (Image *img : {&hyper, &counts, &lookup})
	{
		int x, y, z;
		fioFindMax(img->f, x, y, z);
		EXPECT_EQ(y, 12);
		EXPECT_EQ(x, 17);
	}

	// A prior joint table enters J and, in the normalised form, the margins.
	std::vector<float> prior(16, 2.0f);
	prior[4 * 1 + 3] = 40.0f; // bin 3 of img1 with bin 1 of img2
	Image withPrior(30, 30, 1, PRESET), countsPrior(30, 30, 1, PRESET);
	ASSERT_EQ(hfGenerateProbMILikelihoodImageLookupTableHyperGeometric(15, 15, 9, 9, pa.f, pb.f, withPrior.f,
																	   prior.data()),
			  1);
	ASSERT_EQ(hfGenerateProbMILikelihoodImageHyperGeometricIntergerCountsNonNormalized(15, 15, 9, 9, ha.f, hb.f,
																						   countsPrior.f, prior.data()),
			  1);
	EXPECT_NE(withPrior.px(12, 17), hyper.px(12, 17));
	EXPECT_NE(countsPrior.px(12, 17), counts.px(12, 17));
}

TEST(HfHyperGeometric, RegionEntropyAndTableBounds)
{
	Image a = hftest::ch2Slice(90, 60, 50, 20, 20), b = hftest::ch2Slice(91, 60, 50, 20, 20);
	Image pa = hftest::softBins(a, 5, 0.0f, 255.0f), pb = hftest::softBins(b, 3, 0.0f, 255.0f);
	Image out(20, 20, 1, PRESET), lookup(20, 20, 1, PRESET), empty(0, 0);
	EXPECT_EQ(hfCalculateRegionEntropyLookupTableHyperGeometric(8, 8, 5, 5, pa.f, empty.f, out.f, 0), -9999.0f);
	EXPECT_EQ(out.px(0, 0), PRESET);
	const float fL1 = hfCalculateRegionEntropyLookupTableHyperGeometric(8, 8, 5, 5, pa.f, pb.f, out.f, 0);
	{
		Quiet quiet;
		ASSERT_EQ(hfGenerateProbMILikelihoodImageLookupTable(8, 8, 5, 5, pa.f, pb.f, lookup.f), 1);
	}
	// Vectors summing to 1: the margin of J is the first window's histogram.
	std::vector<float> m1(5, 0.0f);
	for (int i = 0; i < 5; i++)
		for (int j = 0; j < 5; j++)
			for (int p = 0; p < 5; p++)
				m1[p] += pa.px(6 + i, 6 + j, p);
	EXPECT_NEAR(fL1, computeEntropy(5, m1.data()), 5e-3f);
	EXPECT_NEAR(out.px(0, 0), lookup.px(0, 0), 1e-4f);
	for (int k = 1; k < 400; k++)
		ASSERT_EQ(out.data()[k], PRESET);

	// Vectors with negative and large weights give probabilities below 0
	// and above 1, and priors counts far beyond the tables: every lookup
	// stays within the 10001 entries.
	Image odd(20, 20, 2, 0.0f);
	for (int r = 0; r < 20; r++)
		for (int c = 0; c < 20; c++)
		{
			odd.px(r, c, 0) = (r + c) % 3 ? 3.0f : -1.0f;
			odd.px(r, c, 1) = (r * c) % 2 ? 1e6f : -2.0f;
		}
	std::vector<float> prior(10, 0.0f);
	prior[0] = 1e30f;
	prior[3] = -5e4f;
	prior[7] = NAN;
	Image o(20, 20, 1, PRESET);
	ASSERT_EQ(hfGenerateProbMILikelihoodImageLookupTableHyperGeometric(8, 8, 5, 5, pa.f, odd.f, o.f, prior.data()),
			  1);
	ASSERT_EQ(hfGenerateProbMILikelihoodImageLookupTableHyperGeometric(8, 8, 5, 5, odd.f, pa.f, o.f, 0), 1);
	{
		Quiet quiet;
		ASSERT_EQ(hfGenerateProbMILikelihoodImageLookupTable(8, 8, 5, 5, odd.f, odd.f, o.f), 1);
	}
	hfCalculateRegionEntropyLookupTableHyperGeometric(8, 8, 5, 5, odd.f, pa.f, o.f, prior.data());
	const std::vector<float> vecThr = globalThresholds(a, 4);
	Image ha = hftest::oneHot(a, vecThr.data(), 4);
	std::vector<float> prior25(25, 1.0f);
	prior25[6] = 1e30f;
	prior25[12] = -7e8f;
	prior25[24] = NAN;
	ASSERT_EQ(hfGenerateProbMILikelihoodImageHyperGeometricIntergerCountsNonNormalized(8, 8, 5, 5, ha.f, ha.f, o.f,
																						   prior25.data()),
			  1);
	for (size_t k = 0; k < o.size(); k++)
		ASSERT_TRUE(std::isfinite(o.data()[k])) << k;

	// Refused: windows past ln N! of the table, and vectors without an entry
	// of exactly 1.0 in the integer-count form.
	Image large(101, 100, 2, 0.5f), largeOut(101, 100, 1, PRESET);
	Quiet quiet;
	EXPECT_EQ(
		hfGenerateProbMILikelihoodImageLookupTableHyperGeometric(50, 50, 101, 100, large.f, large.f, largeOut.f, 0), 0);
	EXPECT_EQ(hfGenerateProbMILikelihoodImageHyperGeometricIntergerCountsNonNormalized(50, 50, 101, 100, large.f,
																						   large.f, largeOut.f, 0),
			  0);
	Image almost = hftest::oneHot(a, vecThr.data(), 4);
	almost.px(19, 19, hfHistogramBin(a.px(19, 19), vecThr.data(), 4)) = 0.999f;
	Image untouched(20, 20, 1, PRESET);
	EXPECT_EQ(hfGenerateProbMILikelihoodImageHyperGeometricIntergerCountsNonNormalized(8, 8, 5, 5, ha.f, almost.f,
																						   untouched.f, 0),
			  0);
	EXPECT_EQ(hfGenerateProbMILikelihoodImageHyperGeometricIntergerCountsNonNormalized(8, 8, 5, 5, almost.f, ha.f,
																						   untouched.f, 0),
			  1); // pixel (19, 19) is outside the first window
	EXPECT_EQ(hfGenerateProbMILikelihoodImageHyperGeometricIntergerCountsNonNormalized(17, 17, 5, 5, almost.f, ha.f,
																						   untouched.f, 0),
			  0);
}

// The hard-binned image with looked-up terms on the count grid i / T.
TEST(HfLookupMI, HardBinnedLookupMatchesDirect)
{
	Image a = hftest::ch2Slice(90, 60, 50, 26, 30), b = hftest::ch2Slice(91, 61, 49, 26, 30);
	Image thr1 = hftest::quantised(a, 3, hfGenerateHistogramRangesUniformProbabilityVectorFloat, 7, 7);
	Image thr2 = hftest::quantised(b, 4, hfGenerateHistogramRangesUniformProbabilityVectorFloat, 7, 7);
	struct Case
	{
		int prior, r0, c0, rows, cols;
	} cases[] = {{0, 0, 0, 26, 30}, {2, -3, 4, 10, 100}};
	for (const Case &k : cases)
	{
		Image direct(26, 30, 1, PRESET), lookup(26, 30, 1, PRESET);
		{
			Quiet quiet;
			ASSERT_EQ(hfGenerateMILikelihoodImage(12, 14, 7, 7, a.f, b.f, thr1.f, thr2.f, direct.f, k.prior, k.r0,
												  k.c0, k.rows, k.cols),
					  1);
			ASSERT_EQ(hfGenerateMILikelihoodImageLookupTable(12, 14, 7, 7, a.f, b.f, thr1.f, thr2.f, lookup.f,
															 k.prior, k.r0, k.c0, k.rows, k.cols),
					  1);
		}
		const int T = 4 * 5 * k.prior + 49;
		EXPECT_EQ(g_fPlogP[T], 0.0f);
		EXPECT_NEAR(g_fPlogP[1], -log(1.0 / T) / T, 1e-6);
		for (size_t i = 0; i < direct.size(); i++)
		{
			ASSERT_EQ(direct.data()[i] == PRESET, lookup.data()[i] == PRESET) << i;
			ASSERT_NEAR(direct.data()[i], lookup.data()[i], 2e-5f) << i;
		}
	}
	// A total above the table, or a negative prior, is refused.
	Image out(26, 30, 1, PRESET);
	Quiet quiet;
	EXPECT_EQ(hfGenerateMILikelihoodImageLookupTable(12, 14, 7, 7, a.f, b.f, thr1.f, thr2.f, out.f, 498, 0, 0, 26, 30),
			  0);
	EXPECT_EQ(hfGenerateMILikelihoodImageLookupTable(12, 14, 7, 7, a.f, b.f, thr1.f, thr2.f, out.f, -1, 0, 0, 26, 30),
			  0);
	EXPECT_EQ(out.px(10, 10), PRESET);
	EXPECT_EQ(hfGenerateMILikelihoodImageLookupTable(12, 14, 7, 7, a.f, b.f, thr1.f, thr2.f, out.f, 497, 0, 0, 1, 1),
			  1);
}

} // namespace
