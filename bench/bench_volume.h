#ifndef KEY_BENCH_VOLUME_H
#define KEY_BENCH_VOLUME_H

// A single-feature volume owned for the length of a benchmark, zero-filled.

#include "FeatureIO.h"

struct BenchVolume
{
	FEATUREIO f;
	BenchVolume(int x, int y, int z)
	{
		fioZero(f);
		f.x = x;
		f.y = y;
		f.z = z;
		f.t = 1;
		f.iFeaturesPerVector = 1;
		fioAllocate(f);
		fioSet(f, 0.0f);
	}
	BenchVolume(const BenchVolume &) = delete;
	BenchVolume &operator=(const BenchVolume &) = delete;
	~BenchVolume() { fioDelete(f); }
};

#endif
