// Feature pictures as keyweave and keypeek write them: the composite of three
// slices through a feature of a volume of ch2's size, circle on, one file
// per picture; and the painting of far and huge circles.

#include <benchmark/benchmark.h>

#include <stdio.h>
#include <unistd.h>

#include <string>

#include "MultiScale.h"
#include "PpImage.h"
#include "bench_volume.h"
#include "output_functions.h"

namespace
{

// A volume of ch2's grid with values that vary along every axis.
void fillVolume(FEATUREIO &fio)
{
	for (int z = 0; z < fio.z; z++)
		for (int y = 0; y < fio.y; y++)
			for (int x = 0; x < fio.x; x++)
				fio.pfVectors[x + fio.x * (y + fio.y * z)] = (float)((x * 7 + y * 13 + z * 29) % 251) * 0.37f;
}

void BM_CompositePicture(benchmark::State &state)
{
	BenchVolume vol(181, 217, 181);
	fillVolume(vol.f);
	const std::string strPrefix = "/tmp/bench_feature_images_" + std::to_string(getpid());
	Feature3DInfo feat;
	feat.ZeroData();
	feat.scale = 3.5f;
	int k = 0;
	for (auto _ : state)
	{
		// Positions spread over the volume, as inliers are.
		feat.x = (float)(17 + (k * 37) % 150);
		feat.y = (float)(23 + (k * 53) % 170);
		feat.z = (float)(11 + (k * 29) % 160);
		k++;
		benchmark::DoNotOptimize(feat.OutputVisualFeatureInVolume(vol.f, strPrefix.c_str(), 1, 1));
	}
	for (int i = 0; i < k; i++)
	{
		char pc[64];
		snprintf(pc, sizeof(pc), "_x%3.3d_y%3.3d_z%3.3d.pgm", 17 + (i * 37) % 150, 23 + (i * 53) % 170,
				 11 + (i * 29) % 160);
		remove((strPrefix + pc).c_str());
	}
}
BENCHMARK(BM_CompositePicture)->Unit(benchmark::kMicrosecond);

// A circle of the given radius about a centre 3000 rows above a 181 x 217
// panel, and a huge one about its middle.
void BM_PaintCircle(benchmark::State &state)
{
	PpImage img;
	img.Initialize(181, 217, 217, 8);
	const int iRadius = (int)state.range(0);
	const int iRow = state.range(1) ? -3000 : 90;
	for (auto _ : state)
		benchmark::DoNotOptimize(of_paint_white_circle(iRow, 108, iRadius, img));
}
BENCHMARK(BM_PaintCircle)
	->Args({10, 0})
	->Args({3050, 1})
	->Args({1000000000, 0})
	->Args({1000000000, 1})
	->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
