// Correspondence sampling and the EOL images: feature-vector and NCC
// block-matching EOL images of a slice of the template scan against a
// shifted copy, feature-distance candidates in a crop of the scan, and the
// samplers on a problem of twelve variables.

#include <benchmark/benchmark.h>

#include <math.h>
#include <string.h>

#include <vector>

#include "BlockEOL.h"
#include "Convolution.h"
#include "FeatureEOL.h"
#include "../tests/quiet_stdout.h"
#include "bench_volume.h"
#include "register.h"

namespace
{

// Times each routine on fixed input built before its loop, so only the calls under test count. The
// image benchmarks share one scan, read on first use and kept until the process ends; a failed
// read is remembered too, and they then skip. They cut two offset crops from it, while the sampler
// benchmarks build a synthetic problem instead.
const FEATUREIO *scan()
{
	static FEATUREIO fio;
	static int iRead = -1;
	if (iRead < 0)
		iRead = readTemplateScan(fio) ? 1 : 0;
	return iRead ? &fio : 0;
}

// A crop of the scan from (x0, y0, z0), the volume's size, into the volume:
// the intensity and, for 3 features, its x and y differences.
void crop(FEATUREIO &fio, int x0, int y0, int z0)
{
	// The scan is used unchecked, so callers test scan() first. With 3 features the differences
	// also read one voxel beyond the crop in x and y, so it must stay that far inside the scan.
	const FEATUREIO *pScan = scan();
	const int F = fio.iFeaturesPerVector;
	for (int z = 0; z < fio.z; z++)
		for (int y = 0; y < fio.y; y++)
			for (int x = 0; x < fio.x; x++)
			{
				float *pf = fioGetVector(fio, x, y, z);
				auto at = [&](int dx, int dy) { return fioGetPixel(*pScan, x0 + x + dx, y0 + y + dy, z0 + z); };
				pf[0] = at(0, 0);
				if (F == 3)
				{
					pf[1] = at(1, 0) - at(-1, 0);
					pf[2] = at(0, 1) - at(0, -1);
				}
			}
	// One small nonzero variance per feature, where the volume would otherwise hold zeros.
	for (int f = 0; f < F; f++)
		fio.pfVarrs[f] = 1e-3f;
}

void BM_FeatureEOLImage(benchmark::State &state)
{
	if (!scan())
	{
		state.SkipWithError("template scan not readable");
		return;
	}
	BenchVolume img1(64, 64, 1, 3), img2(64, 64, 1, 3), out(64, 64, 1);
	crop(img1.f, 60, 80, 90);
	// The origin is 2 and 1 lower than img1's, so what img1 has at (x, y) lies here at (x + 2, y +
	// 1), matching the 2, 1 passed below.
	crop(img2.f, 58, 79, 90);
	for (auto _ : state)
		calculate_eol_image(2, 1, 9, 9, img1.f, img2.f, out.f);
	state.SetItemsProcessed(state.iterations() * 64 * 64);
}
BENCHMARK(BM_FeatureEOLImage)->Unit(benchmark::kMillisecond);

void BM_BlockEOLImageNCC(benchmark::State &state)
{
	if (!scan())
	{
		state.SkipWithError("template scan not readable");
		return;
	}
	BenchVolume img1(64, 64, 1), img2(64, 64, 1), v1(64, 64, 1), v2(64, 64, 1), out(64, 64, 1);
	crop(img1.f, 60, 80, 90);
	crop(img2.f, 58, 79, 90);
	PpImage pp1, pp2, ppV1, ppV2, ppWin;
	// The images share the volumes' memory, so the variances written through ppV1 and ppV2 are
	// what the timed call gets as v1.f and v2.f.
	fioimgInitReference(pp1, img1.f);
	fioimgInitReference(pp2, img2.f);
	fioimgInitReference(ppV1, v1.f);
	fioimgInitReference(ppV2, v2.f);
	ppWin.Initialize(7, 7, 4 * 7, 32);
	variance_image_reflection_float(pp1, ppWin, ppV1);
	variance_image_reflection_float(pp2, ppWin, ppV2);
	keytest::QuietStdout silence;
	for (auto _ : state)
		calculate_eol_image_ncc(2, 1, 7, 7, img1.f, img2.f, out.f, v1.f, v2.f, 7, 7, 50.0f);
	// A 7 x 7 window fits wholly inside 64 pixels at 64 - 7 + 1 = 58 positions along each axis.
	state.SetItemsProcessed(state.iterations() * 58 * 58);
}
BENCHMARK(BM_BlockEOLImageNCC)->Unit(benchmark::kMillisecond);

void BM_FeatureDistanceCandidates(benchmark::State &state)
{
	if (!scan())
	{
		state.SkipWithError("template scan not readable");
		return;
	}
	BenchVolume img1(64, 64, 48, 3), img2(64, 64, 48, 3);
	crop(img1.f, 50, 70, 60);
	crop(img2.f, 48, 69, 59);
	std::vector<LOCATION_VALUE_XYZ> vecPoints;
	for (int i = 0; i < 8; i++)
	{
		// All eight points stay inside the 64 x 64 x 48 crop: the last, i = 7, is (52, 19, 38).
		LOCATION_VALUE_XYZ lv = {10 + 6 * i, 40 - 3 * i, 10 + 4 * i, 0.0f};
		vecPoints.push_back(lv);
	}
	LOCATION_VALUE_XYZ_ARRAY lvaPoints = {vecPoints.data(), (int)vecPoints.size(), vecPoints[0]};
	std::vector<LOCATION_VALUE_XYZ_ARRAY> vecArrays(vecPoints.size());
	for (auto _ : state)
	{
		LOCATION_VALUE_XYZ_COLLECTION lvc = {vecArrays.data(), (int)vecArrays.size()};
		regFindLikelihoodPeaks(img1.f, img2.f, lvaPoints, lvc);
		// Each call leaves newly allocated candidate lists that the caller owns; freeing them
		// here, within the timing, keeps iterations from leaking.
		for (LOCATION_VALUE_XYZ_ARRAY &a : vecArrays)
			delete[] a.plvz;
	}
	state.SetItemsProcessed(state.iterations() * 8 * 64 * 64 * 48);
}
BENCHMARK(BM_FeatureDistanceCandidates)->Unit(benchmark::kMillisecond);

// Twelve variables on a grid, each with its true match (the points shifted)
// and seven decoys of higher likelihood, all linked.
struct SamplingProblem
{
	// The structs below hold raw pointers into these vectors, so none may be resized after
	// construction, and a copied problem would still point into the original.
	std::vector<std::vector<LOCATION_VALUE_XYZ>> vecCandidates;
	std::vector<LOCATION_VALUE_XYZ_ARRAY> vecArrays;
	LOCATION_VALUE_XYZ_COLLECTION lvc;
	PpImage links;
	std::vector<LOCATION_VALUE_XYZ> vecSample;
	LOCATION_VALUE_XYZ_ARRAY lvaSample;
	std::vector<int> vecOrder, vecEvidence;
	SamplingProblem() : vecCandidates(12), vecArrays(12), vecSample(12)
	{
		const int n = 12;
		for (int v = 0; v < n; v++)
		{
			LOCATION_VALUE_XYZ lvRef = {10 * (v % 4), 10 * (v / 4), 5 * (v % 3), 0.0f};
			std::vector<LOCATION_VALUE_XYZ> &c = vecCandidates[v];
			c.push_back({lvRef.x + 3, lvRef.y + 2, lvRef.z + 1, -1.0f});
			// Likelihood alone misleads: decoy k = 7 has -0.65 against -1 for the true match, yet
			// lies at offset (3, 6, 1) instead of (3, 2, 1).
			for (int k = 1; k < 8; k++)
				c.push_back({lvRef.x + 3 + (k * 7) % 11 - 5, lvRef.y + 2 + (k * 5) % 9 - 4, lvRef.z + k % 3,
							 -1.0f + 0.05f * k});
			vecArrays[v] = {c.data(), (int)c.size(), lvRef};
			vecOrder.push_back(v);
			vecEvidence.push_back(-1);
		}
		lvc = {vecArrays.data(), n};
		links.Initialize(n, n, n, 8);
		// One byte per ordered pair, 255 for linked; the diagonal is 0, so no variable links to
		// itself.
		for (int v = 0; v < n; v++)
			for (int u = 0; u < n; u++)
				links.ImageRow(v)[u] = u == v ? 0 : 255;
		lvaSample = {vecSample.data(), 0, vecSample[0]};
	}
};

void BM_SamplerGreedyAndAscent(benchmark::State &state)
{
	SamplingProblem p;
	for (auto _ : state)
	{
		// Both samplers work on the same lvaSample in this order, and the time covers the pair.
		regGreedySample(p.vecOrder.data(), p.vecEvidence.data(), p.lvc, p.links, p.lvaSample);
		benchmark::DoNotOptimize(
			regGreedyAscentSample(p.vecOrder.data(), p.vecEvidence.data(), p.lvc, p.links, p.lvaSample));
	}
}
BENCHMARK(BM_SamplerGreedyAndAscent)->Unit(benchmark::kMicrosecond);

void BM_SamplerDepthFirst(benchmark::State &state)
{
	SamplingProblem p;
	for (auto _ : state)
		benchmark::DoNotOptimize(
			regFindTransformMinProbCuttoff(p.vecOrder.data(), p.vecEvidence.data(), p.lvc, p.links, p.lvaSample));
}
BENCHMARK(BM_SamplerDepthFirst)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
