/*
 * Times detectExtrema4D_test on three difference-of-Gaussian levels against a plainly written
 * scan, and against regFindFEATUREIOPeaks on the middle level alone. The three benchmarks share
 * one Levels object, which the first to run builds before its timed loop. Both three-level scans
 * report minima plus maxima as a counter, so a difference in what they find shows beside the
 * times.
 */
#include <benchmark/benchmark.h>

#include <vector>

#include "FeatureIO.h"
#include "GaussBlur3D.h"
#include "MultiScaleExtrema.h"
#include "bench_volume.h"

namespace
{

// Three difference-of-Gaussian levels of blurred noise on the 1 mm template
// grid, as the detector scans them in its first octave.
struct Levels
{
	BenchVolume d0{181, 217, 181}, d1{181, 217, 181}, d2{181, 217, 181};
	Levels()
	{
		BenchVolume noise(181, 217, 181), b0(181, 217, 181), b1(181, 217, 181), temp(181, 217, 181);
		unsigned s = 1;
		for (int i = 0; i < 181 * 217 * 181; i++)
		{
			// The unsigned product wraps modulo 2^32, so every run gets the same noise; bits 16 to
			// 23 give 0..255, starting with 198.
			s = s * 1103515245u + 12345u;
			noise.f.pfVectors[i] = (float)((s >> 16) & 255);
		}
		const float k = 1.2599211f;
		float fSigma = 1.6f;
		gb3d_blur3d(noise.f, temp.f, b0.f, fSigma, 0.01f);
		BenchVolume *pd[3] = {&d0, &d1, &d2};
		for (int i = 0; i < 3; i++)
		{
			// Variances of successive blurs add, so going from sigma to k * sigma takes sigma *
			// sqrt(k^2 - 1); 0.766421 is that root for k = 2^(1/3). The first turn blurs by about
			// 1.226 to get from 1.6 to 2.016.
			gb3d_blur3d(b0.f, temp.f, b1.f, fSigma * 0.766421f, 0.01f);
			fioMultSum(b0.f, b1.f, pd[i]->f, -1.0f);
			fioCopy(b0.f, b1.f);
			fSigma *= k;
		}
	}
};

Levels &levels()
{
	static Levels l;
	return l;
}

// The scan as a plain reading would write it: each kind in its own pass,
// neighbours in table order (planes below, own, above), then the levels.
template <bool bMax> void naiveScan(FEATUREIO &h, FEATUREIO &c, FEATUREIO &l, std::vector<LOCATION_VALUE_XYZ> &out)
{
	out.clear();
	const int X = c.x, Y = c.y, Z = c.z, XY = X * Y;
	int off[26], n = 0;
	for (int dz = -1; dz <= 1; dz++)
		for (int dy = -1; dy <= 1; dy++)
			for (int dx = -1; dx <= 1; dx++)
				if (dx || dy || dz)
					off[n++] = dx + X * dy + XY * dz;
	// Strict comparison: a voxel that ties with a neighbour is no extremum of either kind.
	auto beats = [](float v, float w) { return bMax ? v > w : v < w; };
	// Border voxels are skipped because the offsets would leave the volume or wrap into another
	// row.
	for (int z = 1; z < Z - 1; z++)
		for (int y = 1; y < Y - 1; y++)
			for (int x = 1; x < X - 1; x++)
			{
				const int i = x + X * (y + Y * z);
				const float v = c.pfVectors[i];
				bool ok = true;
				// The tests end at the first failure; a voxel that passes has beaten 26 + 2 + 52 =
				// 80 others.
				for (int k = 0; k < 26 && ok; k++)
					ok = beats(v, c.pfVectors[i + off[k]]);
				ok = ok && beats(v, h.pfVectors[i]) && beats(v, l.pfVectors[i]);
				for (int k = 0; k < 26 && ok; k++)
					ok = beats(v, h.pfVectors[i + off[k]]) && beats(v, l.pfVectors[i + off[k]]);
				if (ok)
					out.push_back({x, y, z, v});
			}
}

void BM_DetectExtrema4D(benchmark::State &state)
{
	Levels &lv = levels();
	std::vector<LOCATION_VALUE_XYZ> mn, mx;
	for (auto _ : state)
	{
		detectExtrema4D_test(&lv.d0.f, &lv.d1.f, &lv.d2.f, mn, mx, 0);
		benchmark::DoNotOptimize(mn.data());
	}
	state.counters["extrema"] = (double)(mn.size() + mx.size());
	state.SetItemsProcessed(state.iterations() * 181LL * 217 * 181);
}
BENCHMARK(BM_DetectExtrema4D)->Unit(benchmark::kMillisecond);

void BM_NaiveTwoPassScan(benchmark::State &state)
{
	Levels &lv = levels();
	std::vector<LOCATION_VALUE_XYZ> mn, mx;
	for (auto _ : state)
	{
		naiveScan<false>(lv.d0.f, lv.d1.f, lv.d2.f, mn);
		naiveScan<true>(lv.d0.f, lv.d1.f, lv.d2.f, mx);
		benchmark::DoNotOptimize(mn.data());
	}
	state.counters["extrema"] = (double)(mn.size() + mx.size());
	// Counts the volume once although it is scanned twice, which keeps the rate comparable with
	// the single call above.
	state.SetItemsProcessed(state.iterations() * 181LL * 217 * 181);
}
BENCHMARK(BM_NaiveTwoPassScan)->Unit(benchmark::kMillisecond);

void BM_PeakScanNoPredicate(benchmark::State &state)
{
	Levels &lv = levels();
	std::vector<LOCATION_VALUE_XYZ> mx;
	for (auto _ : state)
	{
		regFindFEATUREIOPeaks(mx, lv.d1.f);
		benchmark::DoNotOptimize(mx.data());
	}
	state.SetItemsProcessed(state.iterations() * 181LL * 217 * 181);
}
BENCHMARK(BM_PeakScanNoPredicate)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
