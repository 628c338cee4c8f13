/*
 * Times single FeatureIO operations on whole volumes: two ways of halving, a weighted sum, edge
 * images and doubling. Inputs and outputs are filled before the clock runs, and ClobberMemory
 * after each call makes the compiler treat the results as used, since nothing reads them. The
 * first three also report a byte rate.
 */
#include <benchmark/benchmark.h>

#include "FeatureIO.h"
#include "bench_volume.h"

namespace
{

// A brain-sized volume (the 1 mm template grid) of fixed pseudo-random values.
struct BenchVol : BenchVolume
{
	BenchVol(int x, int y, int z) : BenchVolume(x, y, z)
	{
		// The product wraps modulo 2^32 and its top byte is kept, giving 0..255: i = 1 yields 158,
		// i = 2 yields 60.
		for (int i = 0; i < x * y * z; i++)
			f.pfVectors[i] = (float)((i * 2654435761u) >> 24);
	}
};

void BM_SubSampleInterpolate(benchmark::State &state)
{
	// The output sides are half the input sides rounded down, 181 to 90 and 217 to 108.
	BenchVol in(181, 217, 181), out(90, 108, 90);
	for (auto _ : state)
	{
		fioSubSampleInterpolate(in.f, out.f);
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed(state.iterations() * 181LL * 217 * 181 * 4);
}
BENCHMARK(BM_SubSampleInterpolate)->Unit(benchmark::kMillisecond);

void BM_SubSample2DCenterPixel(benchmark::State &state)
{
	BenchVol in(181, 217, 181), out(90, 108, 90);
	for (auto _ : state)
	{
		fioSubSample2DCenterPixel(in.f, out.f);
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed(state.iterations() * 181LL * 217 * 181 * 4);
}
BENCHMARK(BM_SubSample2DCenterPixel)->Unit(benchmark::kMillisecond);

void BM_MultSumDifference(benchmark::State &state)
{
	BenchVol a(181, 217, 181), b(181, 217, 181), out(181, 217, 181);
	for (auto _ : state)
	{
		fioMultSum(a.f, b.f, out.f, -1.0f);
		benchmark::ClobberMemory();
	}
	// Twelve bytes per voxel: two floats read and one written.
	state.SetBytesProcessed(state.iterations() * 181LL * 217 * 181 * 12);
}
BENCHMARK(BM_MultSumDifference)->Unit(benchmark::kMillisecond);

void BM_EdgeImages3D(benchmark::State &state)
{
	BenchVol in(181, 217, 181), dx(181, 217, 181), dy(181, 217, 181), dz(181, 217, 181);
	for (auto _ : state)
	{
		fioGenerateEdgeImages3D(in.f, dx.f, dy.f, dz.f);
		benchmark::ClobberMemory();
	}
}
BENCHMARK(BM_EdgeImages3D)->Unit(benchmark::kMillisecond);

void BM_DoubleSize(benchmark::State &state)
{
	for (auto _ : state)
	{
		// The operation takes a single volume, so each iteration needs a new one to start from the
		// same size. Building it is excluded from the time; its destruction at the end of the loop
		// body is not.
		state.PauseTiming();
		BenchVol v(181, 217, 181);
		state.ResumeTiming();
		fioDoubleSize(v.f);
		benchmark::ClobberMemory();
	}
}
BENCHMARK(BM_DoubleSize)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
