#include <benchmark/benchmark.h>

#include <math.h>
#include <stdlib.h>

#include <vector>

#include "FeatureIO.h"
#include "SimilarityTransform.h"

// Hough voting over n matches, most of them agreeing on one shift: n^2
// location tests, orientation tests for the agreeing ones.
static void BM_HoughVoting(benchmark::State &state)
{
	const int n = (int)state.range(0);
	srand(1);
	std::vector<float> ptsA(3 * n), ptsB(3 * n), scA(n, 4), scB(n, 4), oriA(9 * n, 0), oriB(9 * n, 0), w(n, 1);
	for (int i = 0; i < n; i++)
	{
		for (int k = 0; k < 3; k++)
		{
			ptsA[3 * i + k] = (float)(rand() % 2000) / 10.0f;
			ptsB[3 * i + k] = ptsA[3 * i + k] + (k == 0 ? -10.0f : 0.0f);
			oriA[9 * i + 4 * k] = oriB[9 * i + 4 * k] = 1;
		}
		if (i % 3 == 0)
			ptsB[3 * i + 1] += 50.0f; // outliers
	}
	std::vector<int> flags(n);
	float cA[3] = {100, 100, 100}, cB[3], rot[9], s;
	for (auto _ : state)
	{
		int r = determine_similarity_transform_hough(ptsA.data(), ptsB.data(), scA.data(), scB.data(), oriA.data(),
													 oriB.data(), w.data(), n, 1000, cA, cB, rot, s, flags.data());
		benchmark::DoNotOptimize(r);
	}
	state.SetItemsProcessed(state.iterations() * (int64_t)n * n);
}
BENCHMARK(BM_HoughVoting)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond);

// Resampling a 181 x 217 x 181 volume (the size of a 1 mm brain scan)
// through a rotation and scale.
static void BM_SimilarityTransformImage(benchmark::State &state)
{
	FEATUREIO src, out;
	fioZero(src);
	src.x = 181;
	src.y = 217;
	src.z = 181;
	src.t = 1;
	src.iFeaturesPerVector = 1;
	fioAllocate(src);
	fioAllocateExample(out, src);
	int nVox = src.x * src.y * src.z;
	for (int i = 0; i < nVox; i++)
		src.pfVectors[i] = (float)(i % 251);
	float c = (float)cos(0.2), sn = (float)sin(0.2);
	float R[9] = {c, -sn, 0, sn, c, 0, 0, 0, 1};
	float A[3] = {90, 108, 90}, B[3] = {92, 105, 91};
	for (auto _ : state)
	{
		similarity_transform_image(out, src, A, B, R, 1.05f, 0.0f);
		benchmark::DoNotOptimize(out.pfVectors[nVox / 2]);
	}
	state.SetItemsProcessed(state.iterations() * (int64_t)nVox);
	fioDelete(src);
	fioDelete(out);
}
BENCHMARK(BM_SimilarityTransformImage)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
