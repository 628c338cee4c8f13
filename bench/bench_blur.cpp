// Blur of a brain-sized volume (181 x 217 x 181) at the two kernel lengths of
// typical pyramid levels, with the widest vector path of the processor and
// with the 4-float path every x86 processor has. Counters: ns_per_voxel_tap =
// time / (voxels * L) for the whole three-pass blur; ns_per_madd =
// time / (voxels * 3 L), one multiply-add per tap and pass.

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>

#include "FeatureIO.h"
#include "GaussBlur3D.h"
#include "GaussianMask.h"
#include "bench_volume.h"

namespace
{

void BM_Blur3D(benchmark::State &state)
{
	const float fSigma = (float)state.range(0) / 100.0f;
	const int iWidth = gb3d_set_vector_width((int)state.range(1));
	const int X = 181, Y = 217, Z = 181;
	BenchVolume in(X, Y, Z), temp(X, Y, Z), out(X, Y, Z);
	std::mt19937 rng(1);
	std::uniform_real_distribution<float> dist(0.0f, 255.0f);
	for (int i = 0; i < X * Y * Z; i++)
		in.f.pfVectors[i] = dist(rng);
	const int L = calculate_gaussian_filter_size(fSigma, 0.01f);

	double dNs = 0;
	for (auto _ : state)
	{
		auto t0 = std::chrono::steady_clock::now();
		gb3d_blur3d(in.f, temp.f, out.f, fSigma, 0.01f);
		auto t1 = std::chrono::steady_clock::now();
		dNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
		benchmark::DoNotOptimize(out.f.pfVectors[X * Y * Z / 2]);
		benchmark::ClobberMemory();
	}
	const double dVoxels = (double)X * Y * Z;
	const double dIter = (double)state.iterations();
	gb3d_set_vector_width(0);
	state.counters["taps"] = L;
	state.counters["width"] = iWidth;
	state.counters["ns_per_voxel_tap"] = dNs / (dIter * dVoxels * L);
	state.counters["ns_per_madd"] = dNs / (dIter * dVoxels * 3 * L);
}

} // namespace

// Arguments: sigma * 100, widest vector width (0 = the processor's widest).
BENCHMARK(BM_Blur3D)
	->Args({152, 0})
	->Args({309, 0})
	->Args({152, 4})
	->Args({309, 4})
	->Unit(benchmark::kMillisecond)
	->MinTime(1.0);

BENCHMARK_MAIN();
