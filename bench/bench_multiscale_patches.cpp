/*
 * Times the slower patch and image routines: principal components of many patches, a bilateral
 * filter, and four orientation or descriptor experiments on one patch. The patch benchmarks run
 * inside a ScratchFolder, which changes the working directory of the whole process until it is
 * destroyed. They also hand each iteration a new copy of the input, so that no iteration starts
 * from what an earlier one left.
 */
#include <benchmark/benchmark.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "FeatureIO.h"
#include "MultiScale.h"
#include "../tests/quiet_stdout.h"

namespace
{

// A smooth patch with some structure in every direction.
void fillPatch(Feature3D &f, unsigned seed)
{
	// The seed varies both frequencies and the phase; seed 3 gives a = 0.33 and b = 0.53.
	const double a = 0.3 + 0.01 * (seed % 17), b = 0.5 + 0.01 * (seed % 13);
	for (int z = 0; z < 11; z++)
		for (int y = 0; y < 11; y++)
			for (int x = 0; x < 11; x++)
				f.patch[z][y][x] = (float)(sin(a * x + 0.2 * seed) * cos(b * y - 0.1 * z) + 0.05 * x * z);
}

// The pictures go into a scratch folder, removed afterwards.
struct ScratchFolder
{
	std::string strOld, strDir;
	ScratchFolder()
	{
		char pcCwd[4096];
		strOld = getcwd(pcCwd, sizeof(pcCwd)) ? pcCwd : "/tmp";
		char pcDir[] = "/tmp/keybench.XXXXXX";
		// strDir is set only when the folder was both made and entered; left empty, it tells the
		// destructor that there is nothing to remove.
		if (mkdtemp(pcDir) && chdir(pcDir) == 0)
			strDir = pcDir;
	}
	~ScratchFolder()
	{
		// The old directory is restored before the deletion, and if that fails the folder is left
		// in place.
		if (chdir(strOld.c_str()) != 0 || strDir.empty())
			return;
		const std::string strCommand = "rm -rf '" + strDir + "'";
		// The result is tested only to use the return value; a failed removal is ignored.
		if (system(strCommand.c_str()) != 0)
		{
		}
	}
};

// Components of 500 patches of random values (a full-rank covariance, the
// slowest case of the decomposition).
void BM_PrincipalComponents500Patches(benchmark::State &state)
{
	std::vector<Feature3D> vecSource(500);
	srand(1);
	for (Feature3D &f : vecSource)
		for (int i = 0; i < 1331; i++)
			(&f.patch[0][0][0])[i] = (float)rand() / RAND_MAX;
	ScratchFolder folder;
	keytest::QuietStdout quiet;
	for (auto _ : state)
	{
		// The copy of all 500 patches is part of the measured time.
		std::vector<Feature3D> vecFeats = vecSource, vecPCs;
		msCalculatePC_SVD(vecFeats, vecPCs);
		benchmark::DoNotOptimize(vecPCs.data());
	}
}

// An 8-bit image of 256 x 256 pixels with all grey levels present.
void BM_BilateralFilter256(benchmark::State &state)
{
	FEATUREIO fioIn, fioOut;
	memset(&fioIn, 0, sizeof(fioIn));
	fioIn.x = fioIn.y = 256;
	fioIn.z = fioIn.t = fioIn.iFeaturesPerVector = 1;
	// Copied before either allocation, so only the dimensions are shared; copying later would make
	// both images point to one buffer.
	fioOut = fioIn;
	fioAllocate(fioIn);
	fioAllocate(fioOut);
	for (int y = 0; y < 256; y++)
		for (int x = 0; x < 256; x++)
			fioIn.pfVectors[y * 256 + x] = (float)((x + (y * 7) % 23) % 256);
	for (auto _ : state)
		msBilateralFilter2D256(fioIn, fioOut, 2.0f, 10.0f);
	fioDelete(fioIn);
	fioDelete(fioOut);
}

// One patch through each experiment.
void BM_PatchExperiments(benchmark::State &state)
{
	Feature3D f;
	fillPatch(f, 3);
	const Feature3D source = f;
	const int iWhich = (int)state.range(0);
	ScratchFolder folder;
	int iCode = 0;
	float pfRot[99];
	for (auto _ : state)
	{
		// Restoring the patch is timed too, equally for all four experiments.
		f = source;
		switch (iWhich)
		{
		case 0:
			f.DetermineOrientationCube(iCode, pfRot);
			break;
		case 1:
			f.DeterminePartialOrientationCube(iCode, pfRot);
			break;
		case 2:
			benchmark::DoNotOptimize(determineCanonicalOrientation3DAzimuthElevation(f, pfRot, 11));
			break;
		default:
			f.OrientationInvariantDescriptor(iCode);
			break;
		}
		benchmark::DoNotOptimize(f.patch);
	}
	static const char *ppcNames[] = {"direction cube", "partial direction cube", "azimuth-elevation",
									 "orientation-invariant descriptor"};
	// The registered range 0 to 3 matches the four names; any other argument would index past
	// them.
	state.SetLabel(ppcNames[iWhich]);
}

} // namespace

// Fixed at one iteration, because a single decomposition is already long.
BENCHMARK(BM_PrincipalComponents500Patches)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BilateralFilter256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PatchExperiments)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
