/*
 * Times the writing and reading of one synthetic feature list in text, binary and library form.
 * Each benchmark builds the list, works on a file of its own under /tmp and removes it after the
 * loop. The item rate counts the list once per iteration, so in the two write-and-read benchmarks
 * one item stands for a feature both written and read.
 */
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "FeatureBinary.h"
#include "MultiScale.h"

// Feature files of the size the matcher and the model builder read: 20000
// features with rank descriptors and detector-like geometry.
namespace
{

const int FEATURES = 20000;

std::vector<Feature3DInfo> makeFeatures()
{
	// Reseeding on each call gives every benchmark the same features, whichever of them run and in
	// whatever order.
	srand(3);
	std::vector<Feature3DInfo> vec(FEATURES);
	for (Feature3DInfo &f : vec)
	{
		f.info = 0x10;
		// Whole hundredths: x and z run from 0 to 180.99 and y from 0 to 216.99, inside a 181 x
		// 217 x 181 grid.
		f.x = (float)(rand() % 18100) / 100.0f;
		f.y = (float)(rand() % 21700) / 100.0f;
		f.z = (float)(rand() % 18100) / 100.0f;
		f.scale = 2.0f + (float)(rand() % 1000) / 100.0f;
		for (int i = 0; i < 9; i++)
			f.orientation[i / 3][i % 3] = (float)(rand() % 2001 - 1000) / 1000.0f;
		f.eigenvalues[0] = 3;
		f.eigenvalues[1] = 2;
		f.eigenvalues[2] = 1;
		for (int i = 0; i < 64; i++)
			f.descriptor[i] = (float)((i * 7 + rand()) % 64);
	}
	return vec;
}

// The process id keeps two runs at the same time from overwriting each other's files.
std::string benchPath(const char *pcName) { return "/tmp/bench_featurefiles_" + std::to_string(getpid()) + pcName; }

void BM_TextWrite(benchmark::State &state)
{
	std::vector<Feature3DInfo> vec = makeFeatures();
	std::string path = benchPath(".key");
	for (auto _ : state)
		benchmark::DoNotOptimize(msFeature3DVectorOutputText(vec, path.c_str(), 140.0f, 0, nullptr));
	remove(path.c_str());
	state.SetItemsProcessed(state.iterations() * FEATURES);
}
BENCHMARK(BM_TextWrite)->Unit(benchmark::kMillisecond);

void BM_TextRead(benchmark::State &state)
{
	std::vector<Feature3DInfo> vec = makeFeatures();
	std::string path = benchPath(".key");
	// The file is written once before the loop, so the timing covers reading alone.
	msFeature3DVectorOutputText(vec, path.c_str(), -1.0f, 0, nullptr);
	for (auto _ : state)
		benchmark::DoNotOptimize(msFeature3DVectorInputText(vec, path.c_str(), 140.0f));
	remove(path.c_str());
	state.SetItemsProcessed(state.iterations() * FEATURES);
}
BENCHMARK(BM_TextRead)->Unit(benchmark::kMillisecond);

void BM_BinaryWriteRead(benchmark::State &state)
{
	std::vector<Feature3DInfo> vec = makeFeatures();
	std::string path = benchPath(".bin");
	for (auto _ : state)
	{
		// The write has to come first, as the read needs its file. Both calls use the same vector,
		// so each later write is handed the vector that the previous read was given.
		msFeature3DVectorOutputBin(vec, path.c_str(), 140.0f);
		benchmark::DoNotOptimize(msFeature3DVectorInputBin(vec, path.c_str(), 140.0f));
	}
	remove(path.c_str());
	state.SetItemsProcessed(state.iterations() * FEATURES);
}
BENCHMARK(BM_BinaryWriteRead)->Unit(benchmark::kMillisecond);

void BM_LibraryWriteRead(benchmark::State &state)
{
	std::vector<Feature3DInfo> info = makeFeatures();
	std::vector<Feature3D> vec(info.size());
	// Conversion to Feature3D happens before the loop and stays out of the timing.
	for (size_t i = 0; i < info.size(); i++)
		vec[i].InitFromFeature3DInfo(info[i]);
	std::string path = benchPath(".k3d");
	for (auto _ : state)
	{
		msFeature3DVectorOutput(vec, path.c_str(), 0);
		// A new vector per iteration leaves the source list out of the read; its allocation and
		// release are part of the time.
		std::vector<Feature3D> back;
		benchmark::DoNotOptimize(msFeature3DVectorInput(back, path.c_str(), 140.0f));
	}
	remove(path.c_str());
	state.SetItemsProcessed(state.iterations() * FEATURES);
}
BENCHMARK(BM_LibraryWriteRead)->Unit(benchmark::kMillisecond);

} // namespace
BENCHMARK_MAIN();
