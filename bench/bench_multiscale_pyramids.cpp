#include <benchmark/benchmark.h>

#include <string.h>

#include <vector>

#include "Feature2D.h"
#include "FeatureIO.h"
#include "MultiScale.h"
#include "bench_volume.h"
#include "../tests/quiet_stdout.h"

namespace
{

typedef int PyramidFunction(FEATUREIO &, std::vector<Feature3D> &, float, int, int);

// An experimental pyramid on the 1 mm template scan (181 x 217 x 181). The
// pyramids only read their volume; the entropy pyramid takes values 0..1, so
// its scan is scaled into that range first.
void runOnTemplate(benchmark::State &state, PyramidFunction *pfn, bool bProbabilities)
{
	FEATUREIO fioScan;
	if (!readTemplateScan(fioScan))
	{
		state.SkipWithError("cannot read the template scan");
		return;
	}
	if (bProbabilities)
		fioNormalize(fioScan, 1.0f);
	std::vector<Feature3D> vecFeats;
	size_t iFeatures = 0;
	{
		keytest::QuietStdout quiet; // the progress lines
		for (auto _ : state)
		{
			vecFeats.clear();
			pfn(fioScan, vecFeats, 1.0f, 0, 0);
			iFeatures = vecFeats.size();
		}
	}
	state.counters["features"] = (double)iFeatures;
	fioDelete(fioScan);
}

void BM_HarrisPyramidTemplate(benchmark::State &state) { runOnTemplate(state, msGeneratePyramidHarris3D, false); }

void BM_EntropyPyramidTemplate(benchmark::State &state) { runOnTemplate(state, msGeneratePyramidEntropy3D, true); }

// The per-voxel entropy of one template-sized level of probabilities.
void BM_PixelEntropyTemplateSize(benchmark::State &state)
{
	FEATUREIO fioP, fioH;
	memset(&fioP, 0, sizeof(fioP));
	fioP.x = 181;
	fioP.y = 217;
	fioP.z = 181;
	fioP.t = 1;
	fioP.iFeaturesPerVector = 1;
	fioH = fioP;
	fioAllocate(fioP);
	fioAllocate(fioH);
	const size_t n = (size_t)fioP.x * fioP.y * fioP.z;
	for (size_t i = 0; i < n; i++)
		fioP.pfVectors[i] = (float)(i % 1001) / 1000.0f;
	for (auto _ : state)
	{
		__computePixelEntropyBinary(fioP, fioH);
		benchmark::DoNotOptimize(fioH.pfVectors[n / 2]);
	}
	state.SetItemsProcessed(state.iterations() * (int64_t)n);
	fioDelete(fioP);
	fioDelete(fioH);
}

// The 2-D difference-of-Gaussian pyramid on the template's middle axial
// slice (181 x 217).
void BM_Dog2DPyramidTemplateSlice(benchmark::State &state)
{
	FEATUREIO fioScan;
	if (!readTemplateScan(fioScan))
	{
		state.SkipWithError("cannot read the template scan");
		return;
	}
	BenchVolume slice(fioScan.x, fioScan.y, 1);
	fioFeatureSliceXY(fioScan, fioScan.z / 2, 0, slice.f.pfVectors);
	fioDelete(fioScan);
	std::vector<Feature2D> vecFeats;
	{
		keytest::QuietStdout quiet;
		for (auto _ : state)
		{
			vecFeats.clear();
			msGeneratePyramidDOG2D(slice.f, vecFeats, 1.0f, 0, 0);
		}
	}
	state.counters["features"] = (double)vecFeats.size();
}

// state.range(0) matches of the template scan with itself refined (window
// 5, search box 7), B's points a voxel off A's: the time per match once the
// likelihood volume is set up.
void BM_RefineMatchesTemplate(benchmark::State &state)
{
	FEATUREIO fioScan;
	if (!readTemplateScan(fioScan))
	{
		state.SkipWithError("cannot read the template scan");
		return;
	}
	const int n = (int)state.range(0);
	std::vector<float> vecA, vecB, vecScales(n, 2.0f);
	for (int i = 0; i < n; i++)
	{
		const float x = 50.0f + i % 80, y = 60.0f + (i / 80) % 90, z = 90.0f;
		vecA.insert(vecA.end(), {x, y, z});
	}
	for (auto _ : state)
	{
		state.PauseTiming();
		vecB = vecA;
		for (float &f : vecB)
			f += 1.0f;
		state.ResumeTiming();
		refine_feature_matches(fioScan, fioScan, vecA.data(), vecB.data(), 0, vecScales.data(), n, 7, 0);
	}
	state.SetItemsProcessed(state.iterations() * (int64_t)n);
	fioDelete(fioScan);
}

} // namespace

BENCHMARK(BM_HarrisPyramidTemplate)->Unit(benchmark::kSecond)->Iterations(2);
BENCHMARK(BM_EntropyPyramidTemplate)->Unit(benchmark::kSecond)->Iterations(2);
BENCHMARK(BM_PixelEntropyTemplateSize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dog2DPyramidTemplateSlice)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefineMatchesTemplate)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
