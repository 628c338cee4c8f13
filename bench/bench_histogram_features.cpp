#include <benchmark/benchmark.h>

#include <math.h>
#include <string.h>

#include <vector>

#include "../tests/quiet_stdout.h"
#include "FeatureIO.h"
#include "HistogramFeatures.h"
#include "bench_volume.h"

namespace
{

// The template scan, read once.
const FEATUREIO *scan()
{
	static FEATUREIO fio;
	static int iRead = -1;
	if (iRead < 0)
		iRead = readTemplateScan(fio) ? 1 : 0;
	return iRead ? &fio : 0;
}

// The central axial slice of the scan (181 x 217) resampled bilinearly onto
// 256 x 256 pixels, and its equal-count thresholds (7 per pixel, 15 x 15
// windows).
struct Slice256
{
	BenchVolume img{256, 256, 1};
	FEATUREIO thr;
	bool ok = false;
	Slice256()
	{
		fioZero(thr);
		const FEATUREIO *pScan = scan();
		if (!pScan)
			return;
		for (int r = 0; r < 256; r++)
			for (int c = 0; c < 256; c++)
				img.f.pfVectors[r * 256 + c] = fioGetPixelTrilinearInterp(*pScan, (c + 0.5f) * pScan->x / 256.0f,
																		 (r + 0.5f) * pScan->y / 256.0f, 90.5f);
		thr = img.f;
		thr.iFeaturesPerVector = 7;
		fioAllocate(thr);
		keytest::QuietStdout quiet;
		ok = hfGenerateHistogramRangesImageFloat(img.f, thr, 15, 15,
												 hfGenerateHistogramRangesUniformProbabilityVectorFloat) == 1;
	}
	~Slice256() { fioDelete(thr); }
};

// EOL image of the slice against itself: 15 x 15 windows, 11 x 11 boxes.
void BM_EolImageMI(benchmark::State &state)
{
	Slice256 s;
	if (!s.ok)
	{
		state.SkipWithError("cannot read the template scan");
		return;
	}
	BenchVolume out(256, 256, 1);
	FEATUREIO fioNoMask;
	fioZero(fioNoMask);
	for (auto _ : state)
	{
		keytest::QuietStdout quiet;
		hfCalculate_eol_image_MI(0, 0, 11, 11, s.img.f, s.img.f, s.thr, s.thr, out.f, 15, 15, 1.0f, fioNoMask);
		benchmark::ClobberMemory();
	}
}
BENCHMARK(BM_EolImageMI)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same image from the per-box function, as the drivers' definition
// computes it: every box position rebins its windows.
void BM_EolImageMIPerBox(benchmark::State &state)
{
	Slice256 s;
	if (!s.ok)
	{
		state.SkipWithError("cannot read the template scan");
		return;
	}
	const int W = 15, S = 11, B = 8;
	BenchVolume win(W, W, 1), m1(B, 1, 1), m2(B, 1, 1), joint(B, B, 1);
	FEATUREIO t1 = s.thr;
	t1.x = t1.y = 1;
	fioAllocate(t1);
	std::vector<float> table(W * W + 1);
	hfInitCountLogTable(table.data(), W * W);
	const float fMaxMI = logf((float)B);
	for (auto _ : state)
	{
		for (int i = W / 2; i < 256 - W / 2; i++)
		{
			int r0 = i - S / 2;
			r0 = r0 < W / 2 ? W / 2 : (r0 + S >= 256 - W / 2 ? 256 - S - W / 2 - 1 : r0);
			for (int j = W / 2; j < 256 - W / 2; j++)
			{
				int c0 = j - S / 2;
				c0 = c0 < W / 2 ? W / 2 : (c0 + S >= 256 - W / 2 ? 256 - S - W / 2 - 1 : c0);
				for (int k = 0; k < W; k++)
					memcpy(win.f.pfVectors + k * W, s.img.f.pfVectors + (i - W / 2 + k) * 256 + (j - W / 2),
						   sizeof(float) * W);
				memcpy(t1.pfVectors, s.thr.pfVectors + (i * 256 + j) * 7, sizeof(float) * 7);
				benchmark::DoNotOptimize(hfGenerate_MI_EOL_lookup(r0, c0, S, S, win.f, s.img.f, t1, s.thr, m1.f, m2.f,
																  joint.f, fMaxMI, 1.0f, table.data()));
			}
		}
	}
	fioDelete(t1);
}
BENCHMARK(BM_EolImageMIPerBox)->Unit(benchmark::kMillisecond)->Iterations(1);

// Correlation likelihood of a 7^3 window over a 15^3 box of the scan
// against itself.
void BM_CorrelationLikelihood(benchmark::State &state)
{
	const FEATUREIO *pScan = scan();
	if (!pScan)
	{
		state.SkipWithError("cannot read the template scan");
		return;
	}
	FEATUREIO fio = *pScan;
	BenchVolume out(fio.x, fio.y, fio.z);
	const int ref[3] = {90, 108, 90}, window[3] = {7, 7, 7}, centre[3] = {92, 106, 91}, search[3] = {15, 15, 15};
	for (auto _ : state)
	{
		hfGenerateLikelihoodImageCorrelation(ref, window, centre, search, fio, fio, out.f);
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * 15 * 15 * 15);
}
BENCHMARK(BM_CorrelationLikelihood)->Unit(benchmark::kMicrosecond);


// Soft-binned mutual information of a 15 x 15 window of the central axial
// slice (resampled onto 128 x 128 pixels, 8 soft bins) against the slice
// itself: every interior pixel, 98 x 98 of them.
void BM_ProbMILikelihoodImage(benchmark::State &state)
{
	const FEATUREIO *pScan = scan();
	if (!pScan)
	{
		state.SkipWithError("cannot read the template scan");
		return;
	}
	const int S = 128, B = 8, W = 15;
	BenchVolume img(S, S, 1, B), out(S, S, 1);
	for (int r = 0; r < S; r++)
		for (int c = 0; c < S; c++)
		{
			// Linear shares of the two nearest of B bin centres over 0 .. 255.
			const float v = fioGetPixelTrilinearInterp(*pScan, (c + 0.5f) * pScan->x / S, (r + 0.5f) * pScan->y / S,
													   90.5f);
			float t = v / 255.0f * (B - 1);
			t = t < 0.0f ? 0.0f : (t > B - 1 ? (float)(B - 1) : t);
			const int k = (int)t < B - 1 ? (int)t : B - 2;
			float *pf = img.f.pfVectors + (r * S + c) * B;
			for (int b = 0; b < B; b++)
				pf[b] = 0.0f;
			pf[k] = 1.0f - (t - k);
			pf[k + 1] = t - k;
		}
	for (auto _ : state)
	{
		keytest::QuietStdout quiet;
		hfGenerateProbMILikelihoodImage(64, 64, W, W, img.f, img.f, out.f, -1);
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * (S - 2 * W) * (S - 2 * W));
}
BENCHMARK(BM_ProbMILikelihoodImage)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
