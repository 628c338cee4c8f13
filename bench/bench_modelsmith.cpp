#include <benchmark/benchmark.h>

#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <vector>

#include "ModelFeature3D.h"
#include "bench_silence.h"

// Synthetic model input: one template of features (random positions,
// scales and ranked descriptors) seen in every image moved by a small
// translation, with positions, scales and descriptors jittered, plus a share
// of features of the image's own.
struct ModelInput
{
	std::vector<char *> names;
	std::vector<int> img;
	std::vector<Feature3DInfo> feats;
	char name[8] = "img";
};

static void makeInput(ModelInput &in, int images, int perImage, unsigned seed)
{
	std::mt19937 rng(seed);
	std::uniform_real_distribution<float> pos(0, 180), u(0, 1), jitter(-0.4f, 0.4f);
	std::vector<Feature3DInfo> tmpl((size_t)perImage);
	for (Feature3DInfo &f : tmpl)
	{
		f.x = pos(rng);
		f.y = pos(rng);
		f.z = pos(rng);
		f.scale = 1.6f * powf(2.0f, 3 * u(rng));
		for (int r = 0; r < 3; r++)
			f.orientation[r][r] = 1;
		for (int j = 0; j < 64; j++)
			f.descriptor[j] = (float)j;
		std::shuffle(f.descriptor, f.descriptor + 64, rng);
	}
	in.names.assign((size_t)images, in.name);
	for (int k = 0; k < images; k++)
	{
		float t[3] = {jitter(rng) * 3, jitter(rng) * 3, jitter(rng) * 3};
		for (int i = 0; i < perImage; i++)
		{
			Feature3DInfo f = tmpl[i];
			if (u(rng) < 0.3f) // a feature of this image only
			{
				f.x = pos(rng);
				f.y = pos(rng);
				f.z = pos(rng);
				std::shuffle(f.descriptor, f.descriptor + 64, rng);
			}
			f.x += t[0] + jitter(rng) * 0.1f * f.scale;
			f.y += t[1] + jitter(rng) * 0.1f * f.scale;
			f.z += t[2] + jitter(rng) * 0.1f * f.scale;
			f.scale *= 1.0f + jitter(rng) * 0.2f;
			for (int s = 0; s < 6; s++)
				std::swap(f.descriptor[rng() % 64], f.descriptor[rng() % 64]);
			in.feats.push_back(f);
			in.img.push_back(k);
		}
	}
}

// Candidate lists, thresholds and validity: the model stages of a run.
static void BM_ModelStages(benchmark::State &state)
{
	ModelInput in;
	makeInput(in, (int)state.range(0), (int)state.range(1), 1);
	size_t uEntries = 0, uModel = 0;
	for (auto _ : state)
	{
		std::vector<IndexInfo> lists;
		std::vector<int> start, count, valid, order;
		std::vector<float> thresholds;
		{
			Silence s;
			GenerateIndexInfo(in.names, in.img, in.feats, lists, start, count, 64, -1);
		}
		SetAppearanceThresholds_f_given_s(in.names, in.img, in.feats, lists, start, count, valid, thresholds, 1.1f, 0);
		FlagInvalidFeatures(in.names, in.img, in.feats, lists, start, count, valid, thresholds, order, 1);
		uEntries = lists.size();
		uModel = order.size();
		benchmark::DoNotOptimize(order.data());
	}
	state.counters["features"] = (double)in.feats.size();
	state.counters["list_entries"] = (double)uEntries;
	state.counters["model_features"] = (double)uModel;
}
BENCHMARK(BM_ModelStages)->Args({5, 1000})->Args({20, 2000})->Unit(benchmark::kSecond)->Iterations(1);

BENCHMARK_MAIN();
