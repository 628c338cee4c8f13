// The library's nearest-neighbour ratio matching of two Feature3D lists of
// 5000 features each (descriptor ranks, as the detector gives them).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "NearestNeighbor.h"

namespace
{

std::vector<Feature3D> rankFeatures(int n, unsigned seed)
{
	std::mt19937 gen(seed);
	std::vector<Feature3D> v(n);
	int pi[64];
	for (Feature3D &f : v)
	{
		f.ZeroData();
		for (int i = 0; i < 64; i++)
			pi[i] = i;
		std::shuffle(pi, pi + 64, gen);
		for (int i = 0; i < 64; i++)
			f.descriptor[i] = (float)pi[i];
	}
	return v;
}

// Argument 1: one value of the second list is no byte, so the float
// distance serves instead of the packed integer one.
void BM_DistanceRatio(benchmark::State &state)
{
	std::vector<Feature3D> v1 = rankFeatures(5000, 1), v2 = rankFeatures(5000, 2);
	if (state.range(0))
		v2[0].descriptor[0] = 0.5f;
	for (auto _ : state)
	{
		std::vector<int> idx;
		std::vector<float> ratio;
		msComputeNearestNeighborDistanceRatio(v1, v2, idx, ratio, 64);
		benchmark::DoNotOptimize(ratio.data());
	}
	state.SetLabel(state.range(0) ? "float" : "packed");
}
BENCHMARK(BM_DistanceRatio)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
