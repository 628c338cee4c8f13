#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "ModelFeature3D.h"
#include "../tests/quiet_stdout.h"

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
			keytest::QuietStdout q; // the progress lines would dominate the terminal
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

// The cohort of scripts/bench-modelsmith.sh (keydrill features of moved,
// noisy copies of the template, files s001.key, s002.key, ...) read as
// modelsmith -t -r reads it, from the folder named by KEY_MODEL_COHORT;
// without it there are no cohort benchmarks. Each stage is timed alone
// on the output of the stages before it, so that none hides in another.
struct Cohort
{
	ModelInput in;
	std::vector<IndexInfo> lists;
	std::vector<int> start, count, valid, order;
	std::vector<float> thresholds;
	int stages = 0; // how many stages have run
};

static Cohort *cohort(int files)
{
	static std::map<int, Cohort> cohorts;
	const char *pcDir = getenv("KEY_MODEL_COHORT");
	if (!pcDir)
		return nullptr;
	auto it = cohorts.find(files);
	if (it != cohorts.end())
		return &it->second;
	Cohort &c = cohorts[files];
	c.in.names.assign((size_t)files, c.in.name);
	for (int k = 0; k < files; k++)
	{
		char pcPath[4096];
		snprintf(pcPath, sizeof(pcPath), "%s/s%03d.key", pcDir, k + 1);
		std::vector<Feature3D> feats;
		if (msFeature3DVectorInputText(feats, pcPath, 140.0f) != 0)
		{
			cohorts.erase(files);
			return nullptr;
		}
		for (const Feature3D &f3 : feats)
		{
			Feature3DInfo fi;
			fi.InitFromFeature3D(f3);
			fi.NormalizeDataRankedPCs();
			if (!(fi.info & INFO_FLAG_REORIENT))
				continue;
			c.in.feats.push_back(fi);
			c.in.img.push_back(k);
		}
	}
	return &c;
}

// Runs the stages of the cohort up to (not including) the given one.
static void cohortUpTo(Cohort &c, int stage)
{
	keytest::QuietStdout q;
	if (c.stages < 1 && stage > 0)
		GenerateIndexInfo(c.in.names, c.in.img, c.in.feats, c.lists, c.start, c.count, 64, -1);
	if (c.stages < 2 && stage > 1)
		SetAppearanceThresholds_f_given_s(c.in.names, c.in.img, c.in.feats, c.lists, c.start, c.count, c.valid,
		                                  c.thresholds, 1.1f, 0);
	c.stages = std::max(c.stages, stage);
}

// range(1): 0 candidate lists without negatives (-n 0), 1 candidate lists,
// 2 appearance thresholds, 3 validity flags and order.
static void BM_CohortStage(benchmark::State &state)
{
	Cohort *pc = cohort((int)state.range(0));
	if (!pc)
	{
		state.SkipWithError("cohort files missing");
		return;
	}
	Cohort &c = *pc;
	const int stage = (int)state.range(1);
	cohortUpTo(c, stage <= 1 ? 0 : stage - 1);
	for (auto _ : state)
	{
		if (stage <= 1)
		{
			std::vector<IndexInfo> lists;
			std::vector<int> start, count;
			keytest::QuietStdout q;
			GenerateIndexInfo(c.in.names, c.in.img, c.in.feats, lists, start, count, 64, stage == 0 ? 0 : -1);
			benchmark::DoNotOptimize(lists.data());
		}
		else if (stage == 2)
		{
			std::vector<int> valid;
			std::vector<float> thresholds;
			SetAppearanceThresholds_f_given_s(c.in.names, c.in.img, c.in.feats, c.lists, c.start, c.count, valid,
			                                  thresholds, 1.1f, 0);
			benchmark::DoNotOptimize(thresholds.data());
		}
		else
		{
			std::vector<int> valid = c.valid, order;
			FlagInvalidFeatures(c.in.names, c.in.img, c.in.feats, c.lists, c.start, c.count, valid, c.thresholds,
			                    order, 1);
			benchmark::DoNotOptimize(order.data());
		}
	}
	state.counters["features"] = (double)c.in.feats.size();
	if (stage >= 2)
		state.counters["list_entries"] = (double)c.lists.size();
}
// Registered only with a cohort to read.
static const bool g_bCohortBenchmarks = [] {
	if (!getenv("KEY_MODEL_COHORT"))
		return false;
	benchmark::RegisterBenchmark("BM_CohortStage", BM_CohortStage)
		->Apply([](benchmark::internal::Benchmark *b) {
			for (int files : {10, 20, 40, 100})
				for (int stage = 0; stage < 4; stage++)
					b->Args({files, stage});
		})
		->ArgNames({"files", "stage"})
		->Unit(benchmark::kSecond)
		->Iterations(1);
	return true;
}();

BENCHMARK_MAIN();
