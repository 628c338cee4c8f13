// Likelihood images of the histogram module: mutual-information EOL images
// and the correlation and absolute-difference likelihood volumes.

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

// A table volume of x by y cells on z planes.
struct Table : keytest::Volume
{
	Table(int x, int y = 1, int z = 1) : Volume(x, y, z) {}
};

// Box start of the EOL drivers along one axis: the box centred on the
// shifted pixel, moved to the nearest start whose windows all lie inside
// img2, the last window ending before img2's last row (or column).
int boxStart(int iOffset, int i, int iSearch, int iWindow, int iExtent2)
{
	const int iFirst = iWindow / 2, iLast = iExtent2 - 1 - iWindow / 2 - iSearch;
	return std::min(std::max(iOffset + i - iSearch / 2, iFirst), iLast);
}

struct EolSetup
{
	int wr, wc, sr, sc, rowOff, colOff;
	float scale;
	bool bScale;
};

// The EOL image as the per-box function gives it, pixel by pixel.
Image eolByBoxes(const EolSetup &e, Image &img1, Image &img2, Image &thr1, Image &thr2)
{
	const int B1 = thr1.f.iFeaturesPerVector + 1, B2 = thr2.f.iFeaturesPerVector + 1;
	const int planes = e.bScale ? 3 : 1;
	Table m1(B1, 1, planes), m2(B2, 1, planes), joint(B1, B2, planes), win(e.wc, e.wr);
	Image t1(1, 1, B1 - 1);
	std::vector<float> table(e.wr * e.wc + 1);
	hfInitCountLogTable(table.data(), e.wr * e.wc);
	const float fMaxMI = logf((float)std::min(B1, B2));
	const float fNorm = e.bScale ? (float)(1.0 / log((double)((float)e.sr * (float)e.sc)))
								 : (float)(1.0 / log((double)(e.sr * e.sc)));
	Image out(img1.rows(), img1.cols(), 1, 1.0f);
	for (int i = e.wr / 2; i < img1.rows() - e.wr / 2; i++)
		for (int j = e.wc / 2; j < img1.cols() - e.wc / 2; j++)
		{
			for (int k = 0; k < e.wr; k++)
				for (int l = 0; l < e.wc; l++)
					win.at(l, k, 0) = img1.px(i - e.wr / 2 + k, j - e.wc / 2 + l);
			for (int k = 0; k < B1 - 1; k++)
				t1.px(0, 0, k) = thr1.px(i, j, k);
			const int s = boxStart(e.rowOff, i, e.sr, e.wr, img2.rows());
			const int u = boxStart(e.colOff, j, e.sc, e.wc, img2.cols());
			const float fEol =
				e.bScale ? hfGenerate_MI_EOL_lookup_scale(s, u, e.sr, e.sc, win.f, img2.f, t1.f, thr2.f, m1.f, m2.f,
														  joint.f, fMaxMI, e.scale, table.data())
						 : hfGenerate_MI_EOL_lookup(s, u, e.sr, e.sc, win.f, img2.f, t1.f, thr2.f, m1.f, m2.f, joint.f,
													fMaxMI, e.scale, table.data());
			out.px(i, j) = fEol * fNorm;
		}
	return out;
}

int runDriver(const EolSetup &e, Image &img1, Image &img2, Image &thr1, Image &thr2, Image &out, Image &mask,
			  int iPlanes = 3)
{
	Quiet quiet;
	if (e.bScale)
		return hfCalculate_eol_image_MI_scale(e.rowOff, e.colOff, e.sr, e.sc, img1.f, img2.f, thr1.f, thr2.f, out.f,
											  e.wr, e.wc, e.scale, mask.f, iPlanes);
	return hfCalculate_eol_image_MI(e.rowOff, e.colOff, e.sr, e.sc, img1.f, img2.f, thr1.f, thr2.f, out.f, e.wr, e.wc,
									e.scale, mask.f);
}

// The drivers bin every second-image position once and reuse it for every
// box; their images must be those of the per-box functions, bit for bit,
// including the boxes moved inside the second image and the masked pixels.
TEST(HfMutualInformationEol, DriversMatchPerBoxFunction)
{
	// The top of the head: flat background, its edge and brain.
	Image img1 = hftest::ch2Slice(90, 4, 50, 30, 34);
	Image img2 = hftest::ch2Slice(91, 2, 47, 32, 37);
	Image thr1 = hftest::quantised(img1, 3, hfGenerateHistogramRangesUniformProbabilityVectorFloat, 7, 7);
	Image thr2 = hftest::quantised(img2, 4, hfGenerateHistogramRangesUniformProbabilityVectorFloat, 7, 7);
	Image mask(30, 34);
	for (int r = 0; r < 30; r++)
		for (int c = 0; c < 34; c++)
			mask.px(r, c) = ((r + c) % 3) ? 255.0f : 254.0f;
	Image noMask(0, 0);
	const EolSetup cases[] = {
		{7, 7, 5, 6, 1, -2, 2.0f, false},
		{7, 5, 4, 3, -9, 12, 0.5f, false}, // boxes pushed against both edges
		{15, 15, 3, 4, 0, 1, 3.0f, true},
	};
	for (const EolSetup &e : cases)
	{
		Image ref = eolByBoxes(e, img1, img2, thr1, thr2);
		for (Image *m : {&noMask, &mask})
		{
			Image out(30, 34, 1, -3.0f);
			ASSERT_EQ(runDriver(e, img1, img2, thr1, thr2, out, *m), 1);
			int iComputed = 0;
			for (int r = 0; r < 30; r++)
				for (int c = 0; c < 34; c++)
				{
					// Masked pixels keep the preset 1.
					const float fExpected = (m == &mask && mask.px(r, c) != 255.0f) ? 1.0f : ref.px(r, c);
					ASSERT_EQ(out.px(r, c), fExpected) << e.wr << "x" << e.wc << " at " << r << "," << c;
					iComputed += out.px(r, c) != 1.0f;
				}
			EXPECT_GT(iComputed, 100);
		}
	}

	// The direct c ln c form agrees with the count table up to rounding.
	Table m1(4), m2(5), joint(4, 5), win(7, 7);
	Image t1(1, 1, 3);
	for (int k = 0; k < 49; k++)
		win.data()[k] = img1.px(10 + k / 7, 12 + k % 7);
	for (int k = 0; k < 3; k++)
		t1.px(0, 0, k) = thr1.px(13, 15, k);
	std::vector<float> table(50);
	hfInitCountLogTable(table.data(), 49);
	const float fMaxMI = logf(4.0f);
	const float fLookup =
		hfGenerate_MI_EOL_lookup(8, 9, 5, 6, win.f, img2.f, t1.f, thr2.f, m1.f, m2.f, joint.f, fMaxMI, 2.0f, table.data());
	const float fDirect = hfGenerate_MI_EOL(8, 9, 5, 6, win.f, img2.f, t1.f, thr2.f, m1.f, m2.f, joint.f, fMaxMI, 2.0f, 0);
	EXPECT_GT(fLookup, 0.1f);
	EXPECT_NEAR(fDirect, fLookup, 1e-4f);
}

// On a scan slice matched against itself the EOL is near 0 where a textured
// window has one sharp match and 1 on the flat background around the head;
// border pixels stay 1.
TEST(HfMutualInformationEol, SharpOnTextureFlatOnBackground)
{
	Image img = hftest::ch2Slice(90, 0, 40, 60, 80);
	Image thr = hftest::quantised(img, 7, hfGenerateHistogramRangesUniformProbabilityVectorFloat, 9, 9);
	Image out(60, 80), noMask(0, 0);
	const EolSetup e = {9, 9, 7, 7, 0, 0, 10.0f, false};
	testing::internal::CaptureStdout();
	ASSERT_EQ(hfCalculate_eol_image_MI(0, 0, 7, 7, img.f, img.f, thr.f, thr.f, out.f, 9, 9, e.scale, noMask.f), 1);
	const std::string progress = testing::internal::GetCapturedStdout();
	EXPECT_EQ(progress.substr(0, progress.find('\n') + 1), "row: 04, (max,min): (0.000000.10000.000000)\n");
	EXPECT_EQ(std::count(progress.begin(), progress.end(), '\n'), 60 - 8);
	EXPECT_NEAR(out.px(5, 20), 1.0f, 1e-5f);
	EXPECT_LT(out.px(50, 40), 0.1f);
	EXPECT_LT(out.px(45, 60), 0.1f);
	for (int c = 0; c < 80; c++)
	{
		EXPECT_EQ(out.px(3, c), 1.0f);
		EXPECT_EQ(out.px(56, c), 1.0f);
	}
}

// Windows whose mutual information reaches its maximum give a cost of 0,
// a likelihood of 1: a checkerboard matches itself perfectly, shifted or not.
TEST(HfMutualInformationEol, ZeroCostIsALikelihoodOfOne)
{
	Image img(20, 20);
	for (int r = 0; r < 20; r++)
		for (int c = 0; c < 20; c++)
			img.px(r, c) = (float)((r + c) % 2);
	Image thr(20, 20, 1, 0.5f), out(20, 20), noMask(0, 0);
	{
		Quiet quiet;
		ASSERT_EQ(hfCalculate_eol_image_MI(0, 0, 5, 5, img.f, img.f, thr.f, thr.f, out.f, 4, 4, 1.0f, noMask.f), 1);
	}
	for (int r = 2; r < 18; r++)
		for (int c = 2; c < 18; c++)
			ASSERT_NEAR(out.px(r, c), 1.0f, 1e-5f) << r << "," << c;
}

TEST(HfMutualInformationEol, Refusals)
{
	Image img = hftest::noise(24, 24, 5);
	Image thr = hftest::quantised(img, 3, hfGenerateHistogramRangesUniformIntensityVectorFloat, 5, 5);
	Image small = hftest::noise(21, 30, 6);
	Image thrSmall = hftest::quantised(small, 3, hfGenerateHistogramRangesUniformIntensityVectorFloat, 5, 5);
	Image noMask(0, 0), smallMask(23, 24), out(24, 24, 1, -3.0f);
	struct Case
	{
		const char *name;
		EolSetup e;
		Image *img2, *thr2, *mask;
		int planes;
	} cases[] = {
		{"three-plane form with 11 x 11 windows", {11, 11, 3, 3, 0, 0, 1, true}, &img, &thr, &noMask, 3},
		{"three-plane form with two planes", {15, 15, 3, 3, 0, 0, 1, true}, &img, &thr, &noMask, 2},
		{"second image one row short of box and windows", {5, 5, 17, 3, 0, 0, 1, false}, &small, &thrSmall, &noMask, 0},
		{"one-position box", {5, 5, 1, 1, 0, 0, 1, false}, &img, &thr, &noMask, 0},
		{"empty window", {0, 5, 3, 3, 0, 0, 1, false}, &img, &thr, &noMask, 0},
		{"mask smaller than the image", {5, 5, 3, 3, 0, 0, 1, false}, &img, &thr, &smallMask, 0},
		{"threshold image of another image", {5, 5, 3, 3, 0, 0, 1, false}, &img, &thrSmall, &noMask, 0},
	};
	for (const Case &c : cases)
	{
		EXPECT_EQ(runDriver(c.e, img, *c.img2, thr, *c.thr2, out, *c.mask, c.planes), 0) << c.name;
		EXPECT_EQ(out.px(12, 12), -3.0f) << c.name;
	}
	// The same second image with one row more fits.
	Image tall = hftest::noise(22, 30, 6);
	Image thrTall = hftest::quantised(tall, 3, hfGenerateHistogramRangesUniformIntensityVectorFloat, 5, 5);
	EXPECT_EQ(runDriver({5, 5, 17, 3, 0, 0, 1, false}, img, tall, thr, thrTall, out, noMask), 1);

	// The per-box functions refuse boxes whose windows leave the second
	// image, tables too small, and the three-plane form other windows.
	Table m1(4), m2(4), joint(4, 4), m1s(4, 1, 3), m2s(4, 1, 3), joints(4, 4, 3), shortJoint(4, 3), win(5, 5),
		win15(15, 15);
	Image t1(1, 1, 3, 0.5f);
	std::vector<float> table(226);
	hfInitCountLogTable(table.data(), 225);
	Quiet quiet;
	const float fMaxMI = logf(4.0f);
	struct Box
	{
		int r, c, rows, cols;
		Table *joint;
	} boxes[] = {{1, 5, 3, 3, &joint}, {5, 1, 3, 3, &joint}, {5, 5, 17, 3, &joint}, {5, 5, 3, 17, &joint},
				 {5, 5, 0, 3, &joint}, {5, 5, 3, 3, &shortJoint}};
	for (const Box &b : boxes)
		EXPECT_EQ(hfGenerate_MI_EOL_lookup(b.r, b.c, b.rows, b.cols, win.f, img.f, t1.f, thr.f, m1.f, m2.f, b.joint->f,
										   fMaxMI, 1.0f, table.data()),
				  -1.0f)
			<< b.r << "," << b.c << " " << b.rows << "x" << b.cols;
	EXPECT_GE(hfGenerate_MI_EOL_lookup(2, 2, 19, 19, win.f, img.f, t1.f, thr.f, m1.f, m2.f, joint.f, fMaxMI, 1.0f,
									   table.data()),
			  0.0f);
	EXPECT_EQ(hfGenerate_MI_EOL_lookup_scale(7, 7, 3, 3, win.f, img.f, t1.f, thr.f, m1s.f, m2s.f, joints.f, fMaxMI,
											 1.0f, table.data()),
			  -1.0f);
	EXPECT_EQ(hfGenerate_MI_EOL_lookup_scale(7, 7, 3, 3, win15.f, img.f, t1.f, thr.f, m1.f, m2.f, joint.f, fMaxMI,
											 1.0f, table.data()),
			  -1.0f);
	EXPECT_GE(hfGenerate_MI_EOL_lookup_scale(7, 7, 3, 3, win15.f, img.f, t1.f, thr.f, m1s.f, m2s.f, joints.f, fMaxMI,
											 1.0f, table.data()),
			  0.0f);
}

// ---------------------------------------------------------------------------
// Correlation and absolute-difference likelihood volumes.

// A cube of the scan whose corner is (x0, y0, z0).
keytest::Volume ch2Box(int x0, int y0, int z0, int n) { return hftest::ch2Region(x0, y0, z0, n, n, n); }

TEST(HfCorrelationLikelihood, PeaksAtTheTrueShift)
{
	// The second volume is the first moved by (3, -2, 1).
	keytest::Volume a = ch2Box(70, 80, 60, 36);
	keytest::Volume b = ch2Box(70 - 3, 80 + 2, 60 - 1, 36);
	const int ref[3] = {18, 18, 18}, window[3] = {7, 7, 7}, centre[3] = {18, 18, 18}, search[3] = {11, 11, 11};
	keytest::Volume cc(36, 36, 36, 1, 1, 0.0f), sad(36, 36, 36, 1, 1, -1e30f);
	ASSERT_EQ(hfGenerateLikelihoodImageCorrelation(ref, window, centre, search, a.f, b.f, cc.f), 1);
	ASSERT_EQ(hfGenerateLikelihoodImageSumAbsDiff(ref, window, centre, search, a.f, b.f, sad.f), 1);
	int x, y, z;
	fioFindMax(cc.f, x, y, z);
	EXPECT_EQ(x, 21);
	EXPECT_EQ(y, 16);
	EXPECT_EQ(z, 19);
	EXPECT_NEAR(cc.at(21, 16, 19), 1.0f, 1e-6f);
	fioFindMax(sad.f, x, y, z);
	EXPECT_EQ(x, 21);
	EXPECT_EQ(y, 16);
	EXPECT_EQ(z, 19);
	EXPECT_EQ(sad.at(21, 16, 19), 0.0f);
	// The sums run over the window z, y, x in single precision.
	for (int X : {13, 15, 21, 23})
		for (int Y : {13, 20})
		{
			const int Z = 17;
			float s11 = 0, s12 = 0, s22 = 0, sum = 0;
			for (int l = -3; l <= 3; l++)
				for (int m = -3; m <= 3; m++)
					for (int n = -3; n <= 3; n++)
					{
						const float va = a.at(18 + n, 18 + m, 18 + l), vb = b.at(X + n, Y + m, Z + l);
						s11 += va * va;
						s12 += va * vb;
						s22 += vb * vb;
						sum += fabsf(va - vb);
					}
			EXPECT_EQ(cc.at(X, Y, Z), (float)((double)s12 / sqrt((double)(s11 * s22)))) << X << "," << Y;
			EXPECT_EQ(sad.at(X, Y, Z), -sum) << X << "," << Y;
		}
	// Only the box is scored: 13 .. 23 on every axis.
	EXPECT_EQ(cc.at(12, 18, 18), 0.0f);
	EXPECT_EQ(sad.at(18, 24, 18), -1e30f);
	EXPECT_LT(sad.at(23, 23, 23), -1.0f);
}

TEST(HfCorrelationLikelihood, EdgeCases)
{
	const float fPreset = -5.0f;
	keytest::Volume a(10, 10, 10, 1, 1, 2.0f), b(12, 11, 10, 2, 1, 3.0f);
	const int w3[3] = {3, 3, 3};
	struct Case
	{
		const char *name;
		int ref[3], window[3], centre[3], search[3];
		int expect; // result
	} cases[] = {
		{"box wholly outside img2", {5, 5, 5}, {3, 3, 3}, {40, 5, 5}, {5, 5, 5}, 1},
		{"box where no window fits", {5, 5, 5}, {3, 3, 3}, {0, 0, 0}, {1, 1, 1}, 1},
		{"box at the far corner", {5, 5, 5}, {3, 3, 3}, {11, 10, 9}, {1, 1, 1}, 1},
		{"window without slices", {5, 5, 5}, {3, 3, 0}, {5, 5, 5}, {3, 3, 3}, 1},
		{"reference window leaving img1", {0, 5, 5}, {3, 3, 3}, {5, 5, 5}, {3, 3, 3}, 0},
		{"reference window past img1's end", {5, 5, 9}, {3, 3, 3}, {5, 5, 5}, {3, 3, 3}, 0},
	};
	for (const Case &c : cases)
	{
		keytest::Volume cc(12, 11, 10, 1, 1, fPreset), sad(12, 11, 10, 1, 1, fPreset);
		EXPECT_EQ(hfGenerateLikelihoodImageCorrelation(c.ref, c.window, c.centre, c.search, a.f, b.f, cc.f), c.expect)
			<< c.name;
		EXPECT_EQ(hfGenerateLikelihoodImageSumAbsDiff(c.ref, c.window, c.centre, c.search, a.f, b.f, sad.f), c.expect)
			<< c.name;
		for (size_t i = 0; i < cc.size(); i++)
		{
			ASSERT_EQ(cc.data()[i], fPreset) << c.name;
			ASSERT_EQ(sad.data()[i], fPreset) << c.name;
		}
	}

	// Only img1's features are compared: the second feature of img2 is not
	// read. Equal windows correlate to 1 and differ by 0; a zero centre value
	// skips the correlation but not the difference.
	for (int z = 0; z < 10; z++)
		for (int y = 0; y < 11; y++)
			for (int x = 0; x < 12; x++)
			{
				b.at(x, y, z, 0) = (x < 10 && y < 10) ? a.at(x, y, z) : 1.0f;
				b.at(x, y, z, 1) = 1e6f;
			}
	b.at(3, 5, 5, 0) = 0.0f;
	keytest::Volume cc(12, 11, 10, 1, 1, fPreset), sad(12, 11, 10, 1, 1, fPreset);
	const int ref[3] = {5, 5, 5}, centre[3] = {5, 5, 5}, search[3] = {5, 3, 3};
	ASSERT_EQ(hfGenerateLikelihoodImageCorrelation(ref, w3, centre, search, a.f, b.f, cc.f), 1);
	ASSERT_EQ(hfGenerateLikelihoodImageSumAbsDiff(ref, w3, centre, search, a.f, b.f, sad.f), 1);
	EXPECT_EQ(cc.at(5, 5, 5), 1.0f);
	EXPECT_EQ(sad.at(5, 5, 5), 0.0f);
	EXPECT_EQ(cc.at(3, 5, 5), fPreset);
	EXPECT_EQ(sad.at(3, 5, 5), -2.0f);
	EXPECT_LT(cc.at(4, 5, 5), 1.0f);
	EXPECT_GT(cc.at(7, 5, 5), 0.9f);
	for (int x : {2, 8}) // outside the box
	{
		EXPECT_EQ(cc.at(x, 5, 5), fPreset);
		EXPECT_EQ(sad.at(x, 5, 5), fPreset);
	}

	// A search box of every position: only those whose window fits are
	// scored, without walking the box's 2^31 positions.
	const int all[3] = {2147483647, 2147483647, 2147483647};
	keytest::Volume every(12, 11, 10, 1, 1, fPreset);
	ASSERT_EQ(hfGenerateLikelihoodImageSumAbsDiff(ref, w3, centre, all, a.f, b.f, every.f), 1);
	for (int z = 0; z < 10; z++)
		for (int y = 0; y < 11; y++)
			for (int x = 0; x < 12; x++)
				ASSERT_EQ(every.at(x, y, z) != fPreset, x >= 1 && x <= 10 && y >= 1 && y <= 9 && z >= 1 && z <= 8);

	// A zero reference window, and sums of squares whose product underflows,
	// correlate to 0.
	keytest::Volume zero(10, 10, 10, 1, 1, 0.0f), tiny(10, 10, 10, 1, 1, 1e-30f);
	ASSERT_EQ(hfGenerateLikelihoodImageCorrelation(ref, w3, centre, search, zero.f, b.f, cc.f), 1);
	EXPECT_EQ(cc.at(5, 5, 5), 0.0f);
	ASSERT_EQ(hfGenerateLikelihoodImageCorrelation(ref, w3, centre, search, tiny.f, tiny.f, cc.f), 1);
	EXPECT_EQ(cc.at(4, 4, 4), 0.0f);

	// An even window of 4 covers -2 .. 1 and is scored while X + 2 < 12.
	const int w4[3] = {4, 4, 4}, far[3] = {9, 5, 5}, wide[3] = {5, 1, 1};
	keytest::Volume even(12, 11, 10, 1, 1, fPreset);
	ASSERT_EQ(hfGenerateLikelihoodImageSumAbsDiff(ref, w4, far, wide, a.f, b.f, even.f), 1);
	EXPECT_NE(even.at(9, 5, 5), fPreset);
	EXPECT_EQ(even.at(10, 5, 5), fPreset);

	// img2 with fewer features than img1, or an output smaller than img2.
	keytest::Volume two(10, 10, 10, 2), smallOut(12, 10, 10);
	EXPECT_EQ(hfGenerateLikelihoodImageCorrelation(ref, w3, centre, search, two.f, a.f, cc.f), 0);
	EXPECT_EQ(hfGenerateLikelihoodImageSumAbsDiff(ref, w3, centre, search, a.f, b.f, smallOut.f), 0);
}

} // namespace
