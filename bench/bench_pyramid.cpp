#include <benchmark/benchmark.h>

#include <string.h>

#include <vector>

#include "FeatureIO.h"
#include "MultiScale.h"
#include "Descriptor3D.h"
#include "KeypointGeneration.h"
#include "PyramidDOG3D.h"
#include "bench_volume.h"
#include "../tests/quiet_stdout.h"

namespace
{

// The lean detector on the 1 mm template scan, as keydrill runs it. The
// detector uses its volume as scratch, so every run starts from a fresh copy.
void BM_PyramidLeanTemplate(benchmark::State &state)
{
	FEATUREIO fioScan;
	if (!readTemplateScan(fioScan))
	{
		state.SkipWithError("cannot read the template scan");
		return;
	}
	FEATUREIO fioWork = fioScan;
	fioWork.pfVectors = fioWork.pfMeans = fioWork.pfVarrs = 0;
	fioAllocate(fioWork);
	const size_t iBytes = sizeof(float) * fioScan.x * fioScan.y * fioScan.z * fioScan.t;
	std::vector<Feature3D> vecFeats;
	{
		// The detector's progress lines; the results are printed after the loop.
		keytest::QuietStdout quiet;
		for (auto _ : state)
		{
			state.PauseTiming();
			memcpy(fioWork.pfVectors, fioScan.pfVectors, iBytes);
			vecFeats.clear();
			state.ResumeTiming();
			msGeneratePyramidDOG3D_efficient(fioWork, vecFeats, 1.0f, 0, 0, 140.0f);
		}
	}
	state.counters["features"] = (double)vecFeats.size();
	fioDelete(fioWork);
	fioDelete(fioScan);
}

// The per-feature stages of keydrill on a smooth synthetic volume: patch
// sampling in the unrotated frame and in a rotated one, and the descriptor.
void BM_SamplePatch(benchmark::State &state)
{
	BenchVolume vol(96, 96, 96);
	for (int i = 0; i < 96 * 96 * 96; i++)
		vol.f.pfVectors[i] = (float)((i * 7919u) % 1000u) * 0.01f + (float)(i % 96);
	Feature3D feat;
	feat.ZeroData();
	feat.x = 47.3f;
	feat.y = 45.8f;
	feat.z = 48.1f;
	feat.scale = 4.2f;
	const float c = 0.8f, s = 0.6f;
	const float pfRotated[3][3] = {{c, -s, 0}, {s * c, c * c, -s}, {s * s, s * c, c}};
	for (int r = 0; r < 3; r++)
		for (int k = 0; k < 3; k++)
			feat.orientation[r][k] = state.range(0) ? pfRotated[r][k] : (r == k ? 1.0f : 0.0f);
	FEATUREIO fioPatch = patchVolume(&feat.patch[0][0][0]);
	FEATUREIO fioNone;
	memset(&fioNone, 0, sizeof(fioNone));
	for (auto _ : state)
		benchmark::DoNotOptimize(sampleImage3D(feat, fioPatch, vol.f, fioNone, fioNone, fioNone));
	state.SetLabel(state.range(0) ? "rotated" : "unrotated");
}
BENCHMARK(BM_SamplePatch)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_Descriptor(benchmark::State &state)
{
	Feature3D feat;
	feat.ZeroData();
	for (int i = 0; i < 1331; i++)
		(&feat.patch[0][0][0])[i] = (float)((i * 7919) % 1000) * 0.001f + (float)(i % 11);
	for (auto _ : state)
	{
		memset(feat.descriptor, 0, sizeof(feat.descriptor));
		msResampleFeaturesGradientOrientationHistogram(feat);
		benchmark::DoNotOptimize(feat.descriptor[0]);
	}
}
BENCHMARK(BM_Descriptor)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK(BM_PyramidLeanTemplate)->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK_MAIN();
