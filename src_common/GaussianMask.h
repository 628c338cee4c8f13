#ifndef GAUSSIANMASK_H
#define GAUSSIANMASK_H

#include "PpImage.h"

// Sampled Gaussians: the kernel-length rule and 1-D and 2-D masks in 32-bit
// (float) images. No mask is normalised here.

// Odd length 2h + 1 of a kernel holding at least the share 1 - fMinValue of
// the sampled Gaussian's mass; 1 for sigma 0.
int calculate_gaussian_filter_size(const float &fSigma, const float &fMinValue);

// Fills row 0 of a one-row float image (its column count is the length).
int generate_gaussian_filter1d(PpImage &ppTmp, const float &fSigma, const float &fMeanCol);
// Fills iSize floats.
int generate_gaussian_filter1d(float *pfValues, int iSize, const float &fSigma, const float &fMeanCol);

// Axis-aligned: fSigmaRow across rows, fSigmaCol across columns.
int generate_gaussian_filter2d(PpImage &ppTmp, const float &fSigmaRow, const float &fSigmaCol, const float &fMeanRow,
							   const float &fMeanCol);
// Rotated anisotropic Gaussian (angle in radians).
int generate_gaussian_filter2d(PpImage &ppTmp, const float &fSigma1, const float &fSigma2, const float &fAngle,
							   const float &fMeanRow, const float &fMeanCol);
// Difference of two rotated Gaussians displaced by -/+ (sin, cos) of fDirection.
int generate_gaussian_filter2d_derivative(PpImage &ppTmp, const float &fSigma1, const float &fSigma2, const float &fAngle,
										  const float &fDirection, const float &fMeanRow, const float &fMeanCol);

#endif
