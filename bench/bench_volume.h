#ifndef KEY_BENCH_VOLUME_H
#define KEY_BENCH_VOLUME_H

// A volume owned for the length of a benchmark (one feature per voxel unless
// asked otherwise), zero-filled, and the real scan the detectors are timed on.

#include <string.h>

#include "FeatureIO.h"
#include "FeatureIOnifti.h"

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

// The 1 mm template scan (181 x 217 x 181) read into fio, which then owns its
// voxel data; false when it cannot be read.
inline bool readTemplateScan(FEATUREIO &fio)
{
	memset(&fio, 0, sizeof(fio));
	nifti_image header;
	return fioReadNifti(fio, "/usr/share/mricron/templates/ch2.nii.gz", 0, 0, &header) == 1;
}

#endif
