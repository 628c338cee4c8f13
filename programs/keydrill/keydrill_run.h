#ifndef KEYDRILL_RUN_H
#define KEYDRILL_RUN_H

#include "FeatureIO.h"

#include <nifti1_io.h>

// What keydrill's command line hands to the extraction run.
struct KeydrillSettings
{
	int iResize = 0;              // 0 none, 1 double, -1 halve
	bool bOutputText = true;      // false: binary feature file
	float fEigThres = 140.0f;     // eigenvalue-ratio threshold
	bool bIsotropic = false;      // isotropic resampling on reading
	bool bWorldCoordinates = false; // millimetres through qto_xyz
	bool bMultiModal = false;     // second pass on the inverted volume
	const char *pcInput = 0;
	const char *pcOutput = 0;
};

// The extraction run: may resize the volume in place (the caller releases it
// afterwards); returns the exit status.
int keydrill_extract(const KeydrillSettings &settings, FEATUREIO &fioIn, const nifti_image &header);

#endif
