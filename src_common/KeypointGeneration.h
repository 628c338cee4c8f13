#ifndef KEYPOINTGENERATION_H
#define KEYPOINTGENERATION_H

// Turning localised extrema of a difference-of-Gaussian level into features:
// position and scale fit, patch sampling, orientation, the eigenvalue-ratio
// test and the canonical re-oriented copies.
//
// Positions are in voxels of the sampling volume with voxel centres at
// integer + 0.5; scale is twice the fitted Gaussian sigma.

#include <vector>

#include "FeatureIO.h"
#include "LocationValue.h"
#include "MultiScale.h"

// Lean form: the DoG values one level below and above each candidate are
// given in the four arrays (parallel to the minima and the maxima lists).
// Minima first, then maxima, in list order. Returns 0.
long generateFeatures3D_efficient(LOCATION_VALUE_XYZ_ARRAY &lvaMinima, LOCATION_VALUE_XYZ_ARRAY &lvaMaxima,
								  std::vector<float> &vecMinH, std::vector<float> &vecMinL,
								  std::vector<float> &vecMaxH, std::vector<float> &vecMaxL, FEATUREIO &fioC,
								  float fScaleH, float fScaleC, float fScaleL, FEATUREIO &fioSample, float fEigThres0,
								  std::vector<Feature3D> &vecFeats, float fEigThres);

// Full form: the values below and above are read from the neighbouring DoG
// volumes fioH and fioL. The three volumes after the sampling image are
// handed on to sampling, which does not read them. Returns 0.
long generateFeatures3D(LOCATION_VALUE_XYZ_ARRAY &lvaMinima, LOCATION_VALUE_XYZ_ARRAY &lvaMaxima, FEATUREIO &fioH,
						FEATUREIO &fioC, FEATUREIO &fioL, float fScaleH, float fScaleC, float fScaleL,
						FEATUREIO &fioSample, FEATUREIO &fioImg1, FEATUREIO &fioImg2, FEATUREIO &fioImg3,
						float fEigThres0, std::vector<Feature3D> &vecFeats, float fEigThres);

// Multi-volume form: records at the integer voxel with the fitted scale,
// eigenvalues (1, 1, 1), identity orientation, zero descriptor, and the
// values of the N volumes at the voxel as the first N patch values (N is
// limited to the 1331 patch values). Candidates whose value is below 0.0001
// are skipped. Returns 0.
long generateFeatures3D(LOCATION_VALUE_XYZ_ARRAY &lvaMinima, LOCATION_VALUE_XYZ_ARRAY &lvaMaxima, FEATUREIO &fioH,
						FEATUREIO &fioC, FEATUREIO &fioL, float fScaleH, float fScaleC, float fScaleL,
						float fEigThres0, FEATUREIO *pfioVolumes, int iVolumes, std::vector<Feature3D> &vecFeats);

// Samples, normalises and orients the working record feat (position, scale
// and flag 0x10 set by the caller), applies the eigenvalue-ratio test with
// fEigThres (negative: every feature passes) and appends it, then, when
// bCanonical is set, one re-oriented copy per canonical orientation.
// fioPatch is an 11 x 11 x 11 single-feature volume. Returns 0 when the
// feature was appended, -1 when it was rejected.
int generateFeature3D(Feature3D &feat, FEATUREIO &fioPatch, FEATUREIO &fioSample, FEATUREIO &fioImg1,
					  FEATUREIO &fioImg2, FEATUREIO &fioImg3, std::vector<Feature3D> &vecFeats, float fEigThres,
					  int bCanonical);

// Resamples the 11 x 11 x 11 patch about feat along its orientation into
// fioPatch: sample (i, j, k) at position + (2 scale / 5) O^-1 (i, j, k),
// 0 outside the image. Returns 0, or -1 when the feature lies too close to
// the border (or its position or scale is not finite, or fioPatch is not an
// 11 x 11 x 11 volume). The three volumes after fioSample are not read.
int sampleImage3D(Feature3D &feat, FEATUREIO &fioPatch, FEATUREIO &fioSample, FEATUREIO &fioImg1,
				  FEATUREIO &fioImg2, FEATUREIO &fioImg3);

#endif
