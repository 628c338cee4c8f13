// Masked, Markov and spatial-pattern soft mutual information, and the
// entropy images of probability-vector and label images.

#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>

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

const float PRESET = -7.0f;

// An 8-bit image of rows x cols bytes from f(row, col).
template <class F> void byteImage(PpImage &pp, int iRows, int iCols, F f)
{
	pp.Initialize(iRows, iCols, iCols, 8);
	for (int r = 0; r < iRows; r++)
		for (int c = 0; c < iCols; c++)
			pp.ImageRow(r)[c] = (unsigned char)f(r, c);
}

// The window's bytes, row-major.
std::vector<unsigned char> bytesOf(PpImage &pp, int iRows, int iCols)
{
	std::vector<unsigned char> v;
	for (int r = 0; r < iRows; r++)
		v.insert(v.end(), pp.ImageRow(r), pp.ImageRow(r) + iCols);
	return v;
}

// Window start of the placement rule.
int place(int iCentre, int iSize, int iExtent) { return std::min(std::max(iCentre - iSize / 2, 0), iExtent - iSize); }

Image softSlice(int z, int r0, int c0, int rows, int cols, int B)
{
	Image img = hftest::ch2Slice(z, r0, c0, rows, cols);
	return hftest::softBins(img, B, 0.0f, 255.0f);
}

// The conditional Markov score of one window pair as defined: states
// B2 * p + q, the neighbour matrix built with both symmetric additions per
// state pair, rows divided by their sums. Without links every pixel pairs
// with its right and lower neighbour; with links (dy, dx per window offset)
// the inner pixels pair with their linked one and the weights come from the
// singular vector.
float markovScore(Image &img1, int r1, int c1, Image &img2, int r2, int c2, int wr, int wc,
				  const std::vector<int> *pvecLinks = 0)
{
	const int B1 = img1.f.iFeaturesPerVector, B2 = img2.f.iFeaturesPerVector, S = B1 * B2;
	auto A = [&](int i, int j) {
		std::vector<float> a(S);
		for (int p = 0; p < B1; p++)
			for (int q = 0; q < B2; q++)
				a[B2 * p + q] = img1.px(r1 + i, c1 + j, p) * img2.px(r2 + i, c2 + j, q);
		return a;
	};
	std::vector<float> W(S, 0.0f), M(S * S, 0.0f);
	auto pair = [&](const std::vector<float> &a, const std::vector<float> &b) {
		for (int s = 0; s < S; s++)
			for (int t = 0; t < S; t++)
			{
				const float v = a[s] * b[t];
				M[s * S + t] += v;
				M[t * S + s] += v;
			}
	};
	for (int i = 0; i < wr; i++)
		for (int j = 0; j < wc; j++)
		{
			if (pvecLinks && (i < 1 || j < 1 || i > wr - 2 || j > wc - 2))
				continue;
			const std::vector<float> a = A(i, j);
			for (int s = 0; s < S; s++)
				W[s] += a[s];
			if (pvecLinks)
				pair(a, A(i + (*pvecLinks)[2 * (i * wc + j)], j + (*pvecLinks)[2 * (i * wc + j) + 1]));
			else
			{
				if (j + 1 < wc)
					pair(a, A(i, j + 1));
				if (i + 1 < wr)
					pair(a, A(i + 1, j));
			}
		}
	for (int s = 0; s < S; s++)
	{
		float fSum = 0.0f;
		for (int t = 0; t < S; t++)
			fSum += M[s * S + t];
		if (fSum > 0.0f)
			for (int t = 0; t < S; t++)
				M[s * S + t] /= fSum;
	}
	float fW = 0.0f;
	for (float w : W)
		fW += w;
	if (!(fW > 0.0f))
		return 0.0f;
	const float fInv = 1.0f / fW;
	for (float &w : W)
		w *= fInv;
	if (pvecLinks)
	{
		std::vector<float> V(4);
		hfMarkov1Weights(M.data(), V.data());
		W = V;
	}
	auto entropy = [](const float *pf, int n) {
		float h = 0.0f;
		for (int k = 0; k < n; k++)
			if (pf[k] > 0.0f)
				h -= (double)pf[k] * log((double)pf[k]);
		return h;
	};
	float fScore = 0.0f;
	for (int s = 0; s < S; s++)
	{
		const float *R = M.data() + s * S;
		std::vector<float> m1(B1, 0.0f), m2(B2, 0.0f);
		for (int p = 0; p < B1; p++)
			for (int q = 0; q < B2; q++)
			{
				m1[p] += R[B2 * p + q];
				m2[q] += R[B2 * p + q];
			}
		fScore += W[s] * ((entropy(m1.data(), B1) + entropy(m2.data(), B2)) - entropy(R, S));
	}
	return pvecLinks && !(fScore > 0.0f) ? 0.0f : fScore;
}

// ---------------------------------------------------------------------------
// Masked and spatial-pattern forms.

TEST(HfMaskedMI, MaskSelectsWindowOffsets)
{
	Image a = softSlice(90, 60, 50, 24, 28, 5), b = softSlice(92, 61, 50, 24, 28, 3);
	const int WR = 5, WC = 7, row = 11, col = 2;
	PpImage all, checker;
	byteImage(all, 6, 9, [](int, int) { return 255; });
	byteImage(checker, WR, WC, [](int r, int c) { return (r + c) % 2 ? 0 : 1 + r; });
	Image plain(24, 28, 1, PRESET), outAll(24, 28, 1, PRESET), outChecker(24, 28, 1, PRESET);
	{
		Quiet quiet;
		ASSERT_EQ(hfGenerateProbMILikelihoodImage(row, col, WR, WC, a.f, b.f, plain.f, -1), 1);
		ASSERT_EQ(hfGenerateProbMILikelihoodImageMasked(row, col, WR, WC, a.f, all, b.f, outAll.f), 1);
		ASSERT_EQ(hfGenerateProbMILikelihoodImageMasked(row, col, WR, WC, a.f, checker, b.f, outChecker.f), 1);
	}
	const std::vector<unsigned char> vecChecker = bytesOf(checker, WR, WC);
	const int r1 = place(row, WR, 24), c1 = place(col, WC, 28);
	for (int r = 0; r < 24; r++)
		for (int c = 0; c < 28; c++)
		{
			if (plain.px(r, c) != PRESET)
			{
				ASSERT_EQ(outAll.px(r, c), plain.px(r, c)) << r << "," << c;
			}
			const int r2 = place(r, WR, 24), c2 = place(c, WC, 28);
			ASSERT_EQ(outAll.px(r, c), hftest::softMI(a, r1, c1, b, r2, c2, WR, WC)) << r << "," << c;
			ASSERT_EQ(outChecker.px(r, c), hftest::softMI(a, r1, c1, b, r2, c2, WR, WC, vecChecker.data()))
				<< r << "," << c;
		}
	EXPECT_NE(outChecker.px(12, 14), outAll.px(12, 14));

	// Masks smaller than the window, of other depths or without data.
	PpImage shortMask, narrowMask, wideBytes, none;
	byteImage(shortMask, WR - 1, WC, [](int, int) { return 1; });
	byteImage(narrowMask, WR, WC - 1, [](int, int) { return 1; });
	wideBytes.Initialize(WR, WC, 4 * WC, 32);
	Quiet quiet;
	for (PpImage *pp : {&shortMask, &narrowMask, &wideBytes, &none})
	{
		Image out(24, 28, 1, PRESET);
		EXPECT_EQ(hfGenerateProbMILikelihoodImageMasked(row, col, WR, WC, a.f, *pp, b.f, out.f), 0);
		EXPECT_EQ(hfGenerateProbMI_SpatialPattern_LikelihoodImage(row, col, WR, WC, a.f, *pp, b.f, out.f), 0);
		EXPECT_EQ(out.px(12, 12), PRESET);
	}
}

// Two classes: the masked scores of each class weighted by its share.
TEST(HfSpatialPatternMI, ClassesWeightedByTheirShare)
{
	Image a = softSlice(90, 60, 50, 22, 26, 4), b = softSlice(91, 62, 49, 22, 26, 4);
	const int WR = 6, WC = 5, row = 10, col = 20;
	PpImage zeros, classes, mask0, mask1, unclassified;
	byteImage(zeros, WR, WC, [](int, int) { return 0; });
	auto cls = [](int r, int c) { return r < 2 ? 0 : (c == 2 ? 7 : 1); };
	byteImage(classes, WR, WC, cls);
	byteImage(mask0, WR, WC, [&](int r, int c) { return cls(r, c) == 0; });
	byteImage(mask1, WR, WC, [&](int r, int c) { return cls(r, c) == 1; });
	byteImage(unclassified, WR, WC, [](int, int) { return 2; });
	Image all(22, 26, 1, PRESET), m0(22, 26, 1, PRESET), m1(22, 26, 1, PRESET);
	Image single(22, 26, 1, PRESET), two(22, 26, 1, PRESET), none(22, 26, 1, PRESET);
	{
		Quiet quiet;
		PpImage ones;
		byteImage(ones, WR, WC, [](int, int) { return 1; });
		ASSERT_EQ(hfGenerateProbMILikelihoodImageMasked(row, col, WR, WC, a.f, ones, b.f, all.f), 1);
		ASSERT_EQ(hfGenerateProbMILikelihoodImageMasked(row, col, WR, WC, a.f, mask0, b.f, m0.f), 1);
		ASSERT_EQ(hfGenerateProbMILikelihoodImageMasked(row, col, WR, WC, a.f, mask1, b.f, m1.f), 1);
		ASSERT_EQ(hfGenerateProbMI_SpatialPattern_LikelihoodImage(row, col, WR, WC, a.f, zeros, b.f, single.f), 1);
		ASSERT_EQ(hfGenerateProbMI_SpatialPattern_LikelihoodImage(row, col, WR, WC, a.f, classes, b.f, two.f), 1);
		ASSERT_EQ(hfGenerateProbMI_SpatialPattern_LikelihoodImage(row, col, WR, WC, a.f, unclassified, b.f, none.f),
				  1);
	}
	// 10 offsets of class 0, 16 of class 1, 4 left out.
	const float fInv = 1.0f / 26.0f, s0 = 10.0f * fInv, s1 = 16.0f * fInv;
	for (int r = 0; r < 22; r++)
		for (int c = 0; c < 26; c++)
		{
			ASSERT_EQ(single.px(r, c), std::max(all.px(r, c), 0.0f)) << r << "," << c;
			float e = s0 * m0.px(r, c);
			e += s1 * m1.px(r, c);
			ASSERT_EQ(two.px(r, c), std::max(e, 0.0f)) << r << "," << c;
			ASSERT_EQ(none.px(r, c), 0.0f);
		}
	EXPECT_GT(two.px(11, 12), 0.0f);
}

// ---------------------------------------------------------------------------
// Markov forms.

TEST(HfMarkovMI, FourNeighboursFollowTheDefinition)
{
	Image a = softSlice(90, 60, 50, 12, 14, 2), b = softSlice(91, 61, 50, 12, 14, 3);
	struct Case
	{
		int wr, wc, row, col;
	} cases[] = {{3, 4, 6, 6}, {1, 3, 0, 13}, {2, 2, 11, 0}, {1, 1, 5, 5}};
	for (const Case &k : cases)
	{
		Image out(12, 14, 1, PRESET);
		testing::internal::CaptureStdout();
		ASSERT_EQ(hfGenerateProbMI_ConditionalMarkov4_LikelihoodImage(k.row, k.col, k.wr, k.wc, a.f, b.f, out.f), 1);
		EXPECT_EQ(hftest::countLines(testing::internal::GetCapturedStdout(), "Row: "), 12);
		const int r1 = place(k.row, k.wr, 12), c1 = place(k.col, k.wc, 14);
		for (int r = 0; r < 12; r++)
			for (int c = 0; c < 14; c++)
			{
				const float f = markovScore(a, r1, c1, b, place(r, k.wr, 12), place(c, k.wc, 14), k.wr, k.wc);
				ASSERT_EQ(out.px(r, c), f) << k.wr << "x" << k.wc << " at " << r << "," << c;
				if (k.wr * k.wc == 1) // no neighbour pairs: M stays zero
				{
					ASSERT_EQ(out.px(r, c), 0.0f);
				}
			}
		if (k.wr == 3)
		{
			EXPECT_GT(out.px(6, 6), 0.0f);
		}
	}
}

TEST(HfMarkovMI, LinkedNeighbourAndItsWeights)
{
	Image a = softSlice(90, 60, 50, 12, 13, 2), b = softSlice(91, 60, 51, 12, 13, 2);
	const int WR = 5, WC = 4, row = 3, col = 11;
	const int r1 = place(row, WR, 12), c1 = place(col, WC, 13);
	// Links in -1 .. 1 everywhere, larger ones only on the first window's
	// outer ring and outside it, where they are not read.
	PpImage link;
	link.Initialize(12, 13, 4 * 13, 32);
	std::vector<int> vecLinks(2 * WR * WC);
	srand(7);
	for (int r = 0; r < 12; r++)
		for (int c = 0; c < 13; c++)
		{
			const int i = r - r1, j = c - c1;
			const bool bInner = i >= 1 && i <= WR - 2 && j >= 1 && j <= WC - 2;
			const int dy = bInner ? rand() % 3 - 1 : 5, dx = bInner ? rand() % 3 - 1 : -9;
			const unsigned int u = (unsigned)(dx & 0xff) | ((unsigned)(dy & 0xff) << 8) | 0xabcd0000u;
			memcpy(link.ImageRow(r) + 4 * c, &u, 4);
			if (bInner)
			{
				vecLinks[2 * (i * WC + j)] = dy;
				vecLinks[2 * (i * WC + j) + 1] = dx;
			}
		}
	Image out(12, 13, 1, PRESET);
	{
		Quiet quiet;
		ASSERT_EQ(hfGenerateProbMI_ConditionalMarkov1_LikelihoodImage(row, col, WR, WC, a.f, link, b.f, out.f), 1);
	}
	int iPositive = 0;
	for (int r = 0; r < 12; r++)
		for (int c = 0; c < 13; c++)
		{
			ASSERT_EQ(out.px(r, c), markovScore(a, r1, c1, b, place(r, WR, 12), place(c, WC, 13), WR, WC, &vecLinks))
				<< r << "," << c;
			iPositive += out.px(r, c) > 0.0f;
		}
	EXPECT_GT(iPositive, 10);

	// An irreducible chain: the weights are its stationary distribution.
	const float pfChain[16] = {0.5f, 0.2f, 0.2f, 0.1f, 0.1f, 0.6f, 0.1f, 0.2f,
							   0.3f, 0.3f, 0.3f, 0.1f, 0.25f, 0.25f, 0.25f, 0.25f};
	float pfOut[4];
	hfMarkov1Weights(pfChain, pfOut);
	EXPECT_NEAR(pfOut[0] + pfOut[1] + pfOut[2] + pfOut[3], 1.0f, 1e-6f);
	for (int t = 0; t < 4; t++)
	{
		float f = 0.0f;
		for (int s = 0; s < 4; s++)
			f += pfOut[s] * pfChain[4 * s + t];
		EXPECT_NEAR(f, pfOut[t], 1e-5f) << t;
	}
	// A chain whose first singular vector sums to almost 0: still divided
	// by that sum, the weights grow large but keep summing to 1, and their
	// direction stays a left singular vector of M - I (an eigenvector of
	// (M - I)(M - I)^T).
	const float pfFlat[16] = {0.293935f, 0.1781f,	 0.10379f,	0.424175f, 0.287155f, 0.275117f, 0.349038f, 0.0886903f,
							  0.117595f, 0.245276f, 0.178165f, 0.458963f, 0.384716f, 0.0498906f, 0.367399f, 0.197995f};
	hfMarkov1Weights(pfFlat, pfOut);
	double dSum = 0, dLength = 0, pdU[4], pdBU[4] = {0, 0, 0, 0}, dLambda = 0;
	for (int s = 0; s < 4; s++)
	{
		dSum += pfOut[s];
		dLength += (double)pfOut[s] * pfOut[s];
	}
	dLength = sqrt(dLength);
	EXPECT_GT(dLength, 100.0);
	EXPECT_NEAR(dSum, 1.0, 1e-3 * dLength);
	for (int s = 0; s < 4; s++)
		pdU[s] = pfOut[s] / dLength;
	auto minusI = [&](int s, int t) { return (double)pfFlat[4 * s + t] - (s == t ? 1.0 : 0.0); };
	for (int s = 0; s < 4; s++)
		for (int t = 0; t < 4; t++)
			for (int k = 0; k < 4; k++)
				pdBU[s] += minusI(s, k) * minusI(t, k) * pdU[t];
	for (int s = 0; s < 4; s++)
		dLambda += pdU[s] * pdBU[s];
	for (int s = 0; s < 4; s++)
		EXPECT_NEAR(pdBU[s], dLambda * pdU[s], 1e-4) << s;

	// Refused: other bin counts, windows without an inner pixel, links
	// leaving -1 .. 1 inside the first window, link images of another width,
	// height or depth.
	Image a3 = softSlice(90, 60, 50, 12, 13, 3);
	PpImage far, narrow, shortLink, bytes;
	far.Initialize(12, 13, 4 * 13, 32);
	memcpy(far.m_pData, link.m_pData, 4 * 12 * 13);
	const unsigned int uFar = 2u << 8; // dy = 2
	memcpy(far.ImageRow(r1 + 2) + 4 * (c1 + 1), &uFar, 4);
	narrow.Initialize(12, 12, 4 * 12, 32);
	shortLink.Initialize(11, 13, 4 * 13, 32);
	bytes.Initialize(12, 13, 13, 8);
	struct Refusal
	{
		const char *name;
		int wr, wc;
		Image *img1;
		PpImage *link;
	} refusals[] = {
		{"three bins", WR, WC, &a3, &link},		  {"window of two rows", 2, WC, &a, &link},
		{"window of two columns", WR, 2, &a, &link}, {"link of two rows", WR, WC, &a, &far},
		{"narrow link image", WR, WC, &a, &narrow},	  {"short link image", WR, WC, &a, &shortLink},
		{"8-bit link image", WR, WC, &a, &bytes},
	};
	Quiet quiet;
	for (const Refusal &k : refusals)
	{
		Image untouched(12, 13, 1, PRESET);
		EXPECT_EQ(hfGenerateProbMI_ConditionalMarkov1_LikelihoodImage(row, col, k.wr, k.wc, k.img1->f, *k.link, b.f,
																	   untouched.f),
				  0)
			<< k.name;
		EXPECT_EQ(untouched.px(6, 6), PRESET) << k.name;
	}
}

// A window pair whose first column of U sums to about 5e-4: the weights are
// divided by it all the same, and the score goes far beyond ln 4, the most
// that weights forming a distribution over the four states could give.
TEST(HfMarkovMI, LinkedWeightsDividedByASmallSum)
{
	// Hard bins, the same in both images but for one soft pixel of image 2,
	// and the links (dy, dx) of the four inner pixels.
	const char *pcBins = "1111"
						 "1010"
						 "1011"
						 "1100";
	const int pLinks[4][4] = {{1, 1, -1, -1}, {1, 2, 0, 0}, {2, 1, 0, 1}, {2, 2, -1, 0}};
	Image a(4, 4, 2), b(4, 4, 2);
	for (int k = 0; k < 16; k++)
	{
		a.px(k / 4, k % 4, pcBins[k] - '0') = 1.0f;
		b.px(k / 4, k % 4, pcBins[k] - '0') = 1.0f;
	}
	b.px(2, 2, 0) = 0.998f;
	b.px(2, 2, 1) = 0.002f;
	PpImage link;
	link.Initialize(4, 4, 16, 32);
	memset(link.m_pData, 0, 64);
	std::vector<int> vecLinks(2 * 16);
	for (const int *p : pLinks)
	{
		const unsigned int u = (unsigned)(p[3] & 0xff) | ((unsigned)(p[2] & 0xff) << 8);
		memcpy(link.ImageRow(p[0]) + 4 * p[1], &u, 4);
		vecLinks[2 * (p[0] * 4 + p[1])] = p[2];
		vecLinks[2 * (p[0] * 4 + p[1]) + 1] = p[3];
	}
	Image out(4, 4, 1, PRESET);
	{
		Quiet quiet;
		ASSERT_EQ(hfGenerateProbMI_ConditionalMarkov1_LikelihoodImage(1, 1, 4, 4, a.f, link, b.f, out.f), 1);
	}
	// Every second window is the whole of image 2.
	const float fExpected = markovScore(a, 0, 0, b, 0, 0, 4, 4, &vecLinks);
	EXPECT_GT(fExpected, 100.0f);
	for (int r = 0; r < 4; r++)
		for (int c = 0; c < 4; c++)
			EXPECT_EQ(out.px(r, c), fExpected) << r << "," << c;
}

// Four inner pixels whose links form the cycle of the four pair states (each
// state's neighbours are the two states beside it): the first column of U
// sums to exactly 0, the weights are infinite and the score is not a number.
// Only a negative score becomes 0, so the image says so.
TEST(HfMarkovMI, LinkedWeightsSummingToZeroGiveNoNumber)
{
	// Row, column, pair state 2p + q and link (dy, dx) of each inner pixel;
	// every other pixel is in bin 0 of both images.
	const int pInner[4][5] = {{1, 1, 0, 0, 1}, {1, 2, 1, 1, 0}, {2, 2, 2, 0, -1}, {2, 1, 3, -1, 0}};
	Image a(4, 4, 2), b(4, 4, 2);
	for (int k = 0; k < 16; k++)
		a.px(k / 4, k % 4, 0) = b.px(k / 4, k % 4, 0) = 1.0f;
	PpImage link;
	link.Initialize(4, 4, 16, 32);
	memset(link.m_pData, 0, 64);
	for (const int *p : pInner)
	{
		const int iBin1 = p[2] / 2, iBin2 = p[2] % 2;
		a.px(p[0], p[1], 0) = iBin1 == 0;
		a.px(p[0], p[1], 1) = iBin1 == 1;
		b.px(p[0], p[1], 0) = iBin2 == 0;
		b.px(p[0], p[1], 1) = iBin2 == 1;
		const unsigned int u = (unsigned)(p[4] & 0xff) | ((unsigned)(p[3] & 0xff) << 8);
		memcpy(link.ImageRow(p[0]) + 4 * p[1], &u, 4);
	}
	Image out(4, 4, 1, PRESET);
	{
		Quiet quiet;
		ASSERT_EQ(hfGenerateProbMI_ConditionalMarkov1_LikelihoodImage(1, 1, 4, 4, a.f, link, b.f, out.f), 1);
	}
	for (int r = 0; r < 4; r++)
		for (int c = 0; c < 4; c++)
			EXPECT_TRUE(isnan(out.px(r, c))) << r << "," << c << ": " << out.px(r, c);
}

// ---------------------------------------------------------------------------
// Entropy images.

// One-hot labels: 0 in the left half of an 8 x 8 image, 1 in the right.
Image halves(int K)
{
	Image img(8, 8, K, 0.0f);
	for (int r = 0; r < 8; r++)
		for (int c = 0; c < 8; c++)
			img.px(r, c, c < 4 ? 0 : 1) = 1.0f;
	return img;
}

TEST(HfEntropyImages, LabelAndLocationEntropy)
{
	Image labels = halves(3), uniform(8, 8, 4, 0.25f);
	Image soft = softSlice(90, 60, 50, 14, 16, 5);
	PpImage ones, single, zeros;
	byteImage(ones, 4, 4, [](int, int) { return 9; });
	byteImage(single, 4, 4, [](int r, int c) { return r == 2 && c == 1; });
	byteImage(zeros, 4, 4, [](int, int) { return 0; });
	struct Out
	{
		Image label{8, 8, 1, PRESET}, location{8, 8, 1, PRESET}, masked{8, 8, 1, PRESET};
	} h, u;
	Image one(14, 16, 1, PRESET), none(8, 8, 1, PRESET), softLabel(14, 16, 1, PRESET),
		softLocation(14, 16, 1, PRESET);
	{
		Quiet quiet;
		for (auto p : {std::make_pair(&labels, &h), std::make_pair(&uniform, &u)})
		{
			ASSERT_EQ(hfGenerateLabelHistogramEntropyImage(4, 4, p.first->f, p.second->label.f), 1);
			ASSERT_EQ(hfGenerateProbHistogramLocationEntropyImage(4, 4, p.first->f, p.second->location.f), 1);
			ASSERT_EQ(hfGenerateProbHistogramEntropyImage(4, 4, p.first->f, p.second->masked.f, ones), 1);
		}
		ASSERT_EQ(hfGenerateProbHistogramEntropyImage(4, 4, soft.f, one.f, single), 1);
		ASSERT_EQ(hfGenerateProbHistogramEntropyImage(4, 4, labels.f, none.f, zeros), 1);
		ASSERT_EQ(hfGenerateLabelHistogramEntropyImage(4, 4, soft.f, softLabel.f), 1);
		ASSERT_EQ(hfGenerateProbHistogramLocationEntropyImage(4, 4, soft.f, softLocation.f), 1);
	}
	for (int r = 0; r < 8; r++)
		for (int c = 0; c < 8; c++)
		{
			// A window starting at column 0 or 4 holds one label, one starting
			// at column 2 both labels evenly.
			const int c0 = place(c, 4, 8);
			const float p = (float)std::max(0, std::min(4 - c0, 4)) / 4.0f;
			const float fExpected = (p > 0 && p < 1) ? -(p * logf(p) + (1 - p) * logf(1 - p)) : 0.0f;
			ASSERT_NEAR(h.label.px(r, c), fExpected, 1e-6f) << r << "," << c;
			ASSERT_EQ(h.location.px(r, c), h.label.px(r, c));
			ASSERT_NEAR(h.masked.px(r, c), h.label.px(r, c), 1e-6f);
			ASSERT_NEAR(u.label.px(r, c), logf(4.0f), 1e-6f);
			ASSERT_NEAR(u.location.px(r, c), 0.0f, 1e-6f);
			ASSERT_NEAR(u.masked.px(r, c), logf(4.0f), 1e-6f);
			ASSERT_EQ(none.px(r, c), 0.0f); // nothing let through
		}
	EXPECT_NEAR(h.label.px(3, 4), logf(2.0f), 1e-6f);
	EXPECT_EQ(h.label.px(3, 0), 0.0f);

	// A single byte lets one pixel through: its own vector's entropy.
	for (int r = 0; r < 14; r++)
		for (int c = 0; c < 16; c++)
		{
			float *v = &soft.px(place(r, 4, 14) + 2, place(c, 4, 16) + 1);
			ASSERT_NEAR(one.px(r, c), computeEntropy(5, v), 1e-6f) << r << "," << c;
			// Soft vectors: the location entropy is the label entropy less
			// the pixels' own, and border pixels share shifted windows.
			ASSERT_LE(softLocation.px(r, c), softLabel.px(r, c));
		}
	EXPECT_EQ(softLabel.px(0, 0), softLabel.px(2, 2));
	EXPECT_EQ(softLocation.px(13, 15), softLocation.px(12, 14));

	// Refusals: windows larger than the image, outputs smaller, short masks.
	PpImage shortMask;
	byteImage(shortMask, 3, 4, [](int, int) { return 1; });
	Image smallOut(8, 7, 1, PRESET);
	Quiet quiet;
	EXPECT_EQ(hfGenerateLabelHistogramEntropyImage(9, 4, labels.f, h.label.f), 0);
	EXPECT_EQ(hfGenerateProbHistogramLocationEntropyImage(4, 4, labels.f, smallOut.f), 0);
	EXPECT_EQ(hfGenerateProbHistogramEntropyRateImage(4, 0, labels.f, h.label.f), 0);
	EXPECT_EQ(hfGenerateProbHistogramEntropyImage(4, 4, labels.f, h.label.f, shortMask), 0);
	EXPECT_EQ(smallOut.px(3, 3), PRESET);
}

TEST(HfEntropyImages, EntropyRate)
{
	// Labels 0, 0, 1 in one row: T = [[2, 1], [1, 0]]; label 0 (2/3 of the
	// window) is followed by 0 or 1 at 2 : 1, label 1 only by 0.
	Image row(1, 3, 2, 0.0f);
	row.px(0, 0, 0) = row.px(0, 1, 0) = row.px(0, 2, 1) = 1.0f;
	Image checker(6, 6, 2, 0.0f), soft = softSlice(90, 60, 50, 10, 12, 4);
	for (int r = 0; r < 6; r++)
		for (int c = 0; c < 6; c++)
			checker.px(r, c, (r + c) % 2) = 1.0f;
	Image outRow(1, 3, 1, PRESET), outChecker(6, 6, 1, PRESET), outOne(10, 12, 1, PRESET);
	Image outSoft(10, 12, 1, PRESET), outLabel(10, 12, 1, PRESET);
	{
		Quiet quiet;
		ASSERT_EQ(hfGenerateProbHistogramEntropyRateImage(1, 3, row.f, outRow.f), 1);
		ASSERT_EQ(hfGenerateProbHistogramEntropyRateImage(3, 4, checker.f, outChecker.f), 1);
		ASSERT_EQ(hfGenerateProbHistogramEntropyRateImage(1, 1, soft.f, outOne.f), 1);
		ASSERT_EQ(hfGenerateProbHistogramEntropyRateImage(4, 5, soft.f, outSoft.f), 1);
		ASSERT_EQ(hfGenerateLabelHistogramEntropyImage(4, 5, soft.f, outLabel.f), 1);
	}
	const float fExpected = (2.0f / 3.0f) * -((2.0f / 3.0f) * logf(2.0f / 3.0f) + (1.0f / 3.0f) * logf(1.0f / 3.0f));
	for (int c = 0; c < 3; c++)
		EXPECT_NEAR(outRow.px(0, c), fExpected, 1e-6f);
	for (int r = 0; r < 6; r++)
		for (int c = 0; c < 6; c++)
			ASSERT_EQ(outChecker.px(r, c), 0.0f); // a neighbour's label is certain
	for (int r = 0; r < 10; r++)
		for (int c = 0; c < 12; c++)
		{
			ASSERT_EQ(outOne.px(r, c), 0.0f); // no neighbour pairs
			ASSERT_GE(outSoft.px(r, c), 0.0f);
		}
	EXPECT_GT(outSoft.px(5, 6), 0.1f);
}

// Label mutual information of one-hot images is the hard-count mutual
// information.
TEST(HfLabelMI, OneHotGivesTheHardCountImage)
{
	Image a = hftest::ch2Slice(90, 60, 50, 26, 30), b = hftest::ch2Slice(92, 59, 50, 26, 30);
	Image thr1(26, 30, 4), thr2(26, 30, 3);
	ASSERT_EQ(hfInitHistogramRangesUniformImageFloat(a.f, thr1.f), 1);
	ASSERT_EQ(hfInitHistogramRangesUniformImageFloat(b.f, thr2.f), 1);
	Image ha = hftest::oneHot(a, thr1.data(), 4), hb = hftest::oneHot(b, thr2.data(), 3);
	Image hard(26, 30, 1, PRESET), label(26, 30, 1, PRESET);
	{
		Quiet quiet;
		ASSERT_EQ(hfGenerateMILikelihoodImage(4, 27, 7, 6, a.f, b.f, thr1.f, thr2.f, hard.f, 0, 0, 0, 26, 30), 1);
		ASSERT_EQ(hfGenerateLabelMILikelihoodImage(4, 27, 7, 6, ha.f, hb.f, label.f), 1);
	}
	float fLargest = 0.0f;
	for (size_t k = 0; k < hard.size(); k++)
	{
		ASSERT_NEAR(label.data()[k], hard.data()[k], 2e-5f) << k;
		fLargest = std::max(fLargest, hard.data()[k]);
	}
	EXPECT_GT(fLargest, 0.2f);
	Image small(26, 29, 1, PRESET);
	Quiet quiet;
	EXPECT_EQ(hfGenerateLabelMILikelihoodImage(4, 27, 7, 6, ha.f, hb.f, small.f), 0);
	EXPECT_EQ(hfGenerateLabelMILikelihoodImage(4, 30, 7, 6, ha.f, hb.f, label.f), 0);
}

} // namespace
