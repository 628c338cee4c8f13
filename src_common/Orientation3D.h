#ifndef ORIENTATION3D_H
#define ORIENTATION3D_H

// Orientation of a feature from its 11 x 11 x 11 patch.
//
// Convention: a feature as detected holds in `orientation` the eigenvector
// matrix of its structure tensor, eigenvector k (eigenvalue k, descending) in
// column k. A canonical copy (INFO_FLAG_REORIENT) holds its frame in the rows:
// row 0 the primary direction, row 1 the secondary, row 2 their cross product.

#include "FeatureIO.h"
#include "MultiScale.h"

// Sigma of the blur of the gradient-direction histograms.
extern float fBlurGradOriHist;
// Fraction of the highest secondary peak a secondary peak must reach.
extern float fHist2ndPeakThreshold;

// Structure-tensor orientation and eigenvalues of f's patch (gradients inside
// the sphere of radius 5 about the centre). Returns 0.
int determineOrientation3D(Feature3D &f);

// The same from gradient volumes of a whole image around f's location, over a
// sphere of radius (int)(scale + 0.5). Returns 0, or -1 (f unchanged) when the
// sphere does not fit inside every one of the three volumes or the location
// or scale is not finite.
int determineOrientation3D(Feature3D &f, FEATUREIO &fioGx, FEATUREIO &fioGy, FEATUREIO &fioGz);

// Canonical frames from peaks of f's gradient-direction histograms, nine
// floats each (primary, secondary, their cross product) into pfOrientations.
// Returns the number written, at most min(11, iMaxCount). f's patch is
// cleared to zeros.
int determineCanonicalOrientation3D(Feature3D &f, float *pfOrientations, int iMaxCount);

// gb3d_blur3d of an 11 x 11 x 11 direction histogram with sigma
// fBlurGradOriHist and tolerance 0.01 (the same values bit for bit) on the
// caller's buffers of 1331 floats, with the kernel kept between calls.
void blurOrientationHistogram3D(float *pfHist, float *pfTemp, float *pfOut);

// Placeholder of a joint estimator: does nothing, returns -1.
int determineCanonicalOrientation3DUnified(Feature3D &f, float *pfOrientations, int iMaxCount);

// Gradients of a patch, taken once and shared by the structure tensor and the
// canonical orientations of the same patch.
struct PatchGradients3D
{
	float pfGx[1331];
	float pfGy[1331];
	float pfGz[1331];
};

void computePatchGradients3D(Feature3DData &f, PatchGradients3D &grad);
// As the one-argument form, from f's precomputed patch gradients.
int determineOrientation3D(Feature3D &f, const PatchGradients3D &grad);
// As the three-argument form, from f's precomputed patch gradients (f's
// patch is cleared all the same).
int determineCanonicalOrientation3D(Feature3D &f, const PatchGradients3D &grad, float *pfOrientations, int iMaxCount);

// The second half of determineCanonicalOrientation3D for primary directions
// found by another estimator: pfPrimaryDir[0..iPrimaries-1] unit vectors,
// strongest first, pfPrimaryValue their histogram values. Each primary
// reaching 0.8 of the first gets one frame per secondary peak as there;
// with fMaxCosine >= 0 a secondary peak whose |cosine| with its primary is
// fMaxCosine or more is passed over. Returns the number of frames written
// into pfOrientations, at most min(11, iMaxCount).
int canonicalFramesFromPrimaries(const PatchGradients3D &grad, const float (*pfPrimaryDir)[3],
								 const float *pfPrimaryValue, int iPrimaries, int iMaxCount, float fMaxCosine,
								 float *pfOrientations);

// The patch voxels strictly inside the radius-5 sphere about the centre
// voxel (5, 5, 5), as linear indices in scan order (z, then y, then x).
const short *patchSphereVoxels(int &iCount);

#endif
