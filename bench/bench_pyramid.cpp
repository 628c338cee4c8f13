#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>
#include <string.h>

#include <vector>

#include "FeatureIO.h"
#include "MultiScale.h"
#include "PyramidDOG3D.h"
#include "bench_volume.h"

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
	// Progress lines go to /dev/null while the detector runs.
	fflush(stdout);
	const int iOut = dup(1);
	const int iNull = open("/dev/null", O_WRONLY);
	size_t iFeatures = 0;
	for (auto _ : state)
	{
		state.PauseTiming();
		memcpy(fioWork.pfVectors, fioScan.pfVectors, iBytes);
		vecFeats.clear();
		if (iNull >= 0)
			dup2(iNull, 1);
		state.ResumeTiming();
		msGeneratePyramidDOG3D_efficient(fioWork, vecFeats, 1.0f, 0, 0, 140.0f);
		state.PauseTiming();
		fflush(stdout);
		if (iOut >= 0)
			dup2(iOut, 1);
		iFeatures = vecFeats.size();
		state.ResumeTiming();
	}
	if (iNull >= 0)
		close(iNull);
	if (iOut >= 0)
		close(iOut);
	state.counters["features"] = (double)iFeatures;
	fioDelete(fioWork);
	fioDelete(fioScan);
}

} // namespace

BENCHMARK(BM_PyramidLeanTemplate)->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK_MAIN();
