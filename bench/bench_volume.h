#ifndef KEY_BENCH_VOLUME_H
#define KEY_BENCH_VOLUME_H

// A volume owned for the length of a benchmark (one feature per voxel unless
// asked otherwise), zero-filled.

#include "FeatureIO.h"

struct BenchVolume
{
	FEATUREIO f;
	BenchVolume(int x, int y, int z, int iFeatures = 1)
	{
		fioZero(f);
		f.x = x;
		f.y = y;
		f.z = z;
		f.t = 1;
		f.iFeaturesPerVector = iFeatures;
		fioAllocate(f);
		fioSet(f, 0.0f);
	}
	BenchVolume(const BenchVolume &) = delete;
	BenchVolume &operator=(const BenchVolume &) = delete;
	~BenchVolume() { fioDelete(f); }
};

#endif
