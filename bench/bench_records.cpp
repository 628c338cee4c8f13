#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <vector>

#include "MultiScale.h"
#include "Vector3D.h"

// Descriptor distance as matching uses it: one feature against a list of
// reference features, keeping the smallest distance.
static void BM_DistSqrPCs(benchmark::State &state)
{
	srand(1);
	std::vector<Feature3DInfo> vecRef(1000);
	Feature3DInfo query;
	for (int i = 0; i < 64; i++)
		query.descriptor[i] = (float)(rand() % 64);
	for (Feature3DInfo &f : vecRef)
		for (int i = 0; i < 64; i++)
			f.descriptor[i] = (float)(rand() % 64);
	for (auto _ : state)
	{
		float fBest = 1e30f;
		for (const Feature3DInfo &f : vecRef)
		{
			float d = query.DistSqrPCs(f, 64);
			if (d < fBest)
				fBest = d;
		}
		benchmark::DoNotOptimize(fBest);
	}
	state.SetItemsProcessed(state.iterations() * (int64_t)vecRef.size());
}
BENCHMARK(BM_DistSqrPCs);

// Eigen-decomposition of a 3 x 3 structure tensor, once per keypoint.
static void BM_SingularValueDecomp3x3(benchmark::State &state)
{
	const float pfTensor[3][3] = {{4.0f, 1.0f, 0.5f}, {1.0f, 3.0f, -1.0f}, {0.5f, -1.0f, 2.0f}};
	for (auto _ : state)
	{
		float a[3][3], w[3], v[3][3];
		for (int r = 0; r < 3; r++)
			for (int c = 0; c < 3; c++)
				a[r][c] = pfTensor[r][c];
		benchmark::DoNotOptimize(a);
		SingularValueDecomp<float, 3, 3>(a, w, v);
		SortEigenDecomp<float, 3>(w, v);
		benchmark::DoNotOptimize(w);
		benchmark::DoNotOptimize(v);
	}
}
BENCHMARK(BM_SingularValueDecomp3x3);

BENCHMARK_MAIN();
