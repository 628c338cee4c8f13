// keyweave's matching of two feature files of 5000 features each: the
// nearest-neighbour search by distance path, and the whole MatchKeys.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "keyjoinUtilities.h"

namespace
{

// Features as keydrill writes them: rank descriptors, unit orientation rows.
std::vector<Feature3DInfo> randomFeatures(int n, unsigned seed)
{
	std::mt19937 gen(seed);
	std::uniform_real_distribution<float> pos(0, 200), scale(2, 8);
	std::vector<Feature3DInfo> v(n);
	int pi[64];
	for (Feature3DInfo &f : v)
	{
		f.ZeroData();
		f.info = INFO_FLAG_REORIENT;
		f.x = pos(gen);
		f.y = pos(gen);
		f.z = pos(gen);
		f.scale = scale(gen);
		// Only the diagonal is set; the other entries stay as ZeroData left them.
		for (int r = 0; r < 3; r++)
			f.orientation[r][r] = 1;
		for (int i = 0; i < 64; i++)
			pi[i] = i;
		// Shuffling 0..63 uses each value exactly once, so all descriptors have the same sum of
		// squares, 85344, and differ only in order. The values are whole and fit in a byte, which
		// suits the integer distance paths as well as the float one.
		std::shuffle(pi, pi + 64, gen);
		for (int i = 0; i < 64; i++)
			f.descriptor[i] = (float)pi[i];
	}
	return v;
}

// The second list: the first one moved by (5, -3, 2) with a fifth of the
// descriptors disturbed, plus unrelated features.
std::vector<Feature3DInfo> movedFeatures(const std::vector<Feature3DInfo> &v1, unsigned seed)
{
	// Starts as a list of unrelated features of the same length; the loop then overwrites the even
	// places, so 2500 of 5000 features have a true partner at the same index.
	std::vector<Feature3DInfo> v2 = randomFeatures((int)v1.size(), seed);
	std::mt19937 gen(seed);
	for (size_t k = 0; k < v1.size(); k += 2)
	{
		// The whole feature is copied before the shift, so scale and orientation agree and the
		// true transform is a pure translation.
		v2[k] = v1[k];
		v2[k].x += 5;
		v2[k].y -= 3;
		v2[k].z += 2;
		// Among even k this picks the multiples of 10, 500 of the 2500 copies. A swap keeps the
		// descriptor a permutation; if both draws name the same place, nothing changes.
		if (k % 5 == 0)
			std::swap(v2[k].descriptor[gen() % 64], v2[k].descriptor[gen() % 64]);
	}
	return v2;
}

void BM_NearestNeighbours(benchmark::State &state)
{
	std::vector<Feature3DInfo> v1 = randomFeatures(5000, 1);
	std::vector<Feature3DInfo> v2 = movedFeatures(v1, 2);
	keyjoin::DistancePath ePath = (keyjoin::DistancePath)state.range(0);
	for (auto _ : state)
	{
		// The result vectors are new in each iteration, so their allocation is timed with the
		// search.
		std::vector<int> idx;
		std::vector<float> score;
		msComputeNearestNeighborDistanceRatioInfo(v2, v1, idx, score, ePath);
		benchmark::DoNotOptimize(score.data());
	}
	state.SetLabel(ePath == keyjoin::DISTANCE_FLOAT  ? "float"
				   : ePath == keyjoin::DISTANCE_INT  ? "int"
				   : ePath == keyjoin::DISTANCE_SSE2 ? "sse2"
				   : ePath == keyjoin::DISTANCE_AVX2 ? "avx2"
				   : ePath == keyjoin::DISTANCE_AVX2_SMALL ? "avx2 bytes"
													 : "auto");
}
// One run per distance path on identical lists, so the times differ by path alone; the label names
// the path.
BENCHMARK(BM_NearestNeighbours)
	->Arg(keyjoin::DISTANCE_FLOAT)
	->Arg(keyjoin::DISTANCE_INT)
	->Arg(keyjoin::DISTANCE_SSE2)
	->Arg(keyjoin::DISTANCE_AVX2)
	->Arg(keyjoin::DISTANCE_AVX2_SMALL)
	->Unit(benchmark::kMillisecond);

void BM_MatchKeys(benchmark::State &state)
{
	// Same seeds as in the search benchmark, so its times can be set against the whole of
	// MatchKeys.
	std::vector<Feature3DInfo> v1 = randomFeatures(5000, 1);
	std::vector<Feature3DInfo> v2 = movedFeatures(v1, 2);
	for (auto _ : state)
	{
		std::vector<int> match;
		float fScale, pfRot[9], pfTrans[3];
		int iResult = MatchKeys(v1, v2, match, 0, 0, 0, &fScale, pfRot, pfTrans, 0);
		benchmark::DoNotOptimize(iResult);
	}
}
BENCHMARK(BM_MatchKeys)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
