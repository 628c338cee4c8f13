#ifndef GAUSSIANBLURFEATURES_H
#define GAUSSIANBLURFEATURES_H

// Stacks of Gaussian-blurred, subsampled channels of an image at doubling
// scales.

#include "PpImage.h"

typedef struct _FEATURE_STRUCT
{
	PpImage ppImgIn;       // 8 bits per channel, 1 or 3 channels
	PpImage ppImgFeatures; // filled by the operation, borrowing the feature buffer
	int iScales;
	float fSigma;
	int iStep;
} FEATURE_STRUCT;

// For an image of R x C pixels and ch channels (8 or 24 bits per pixel),
// a buffer of (R / step) x (C / step) vectors of ch * scales floats: value
// s * ch + k of the vector of output pixel (r, c) is channel k blurred with
// sigma * 2^s at pixel (r * step, c * step) (samples outside the image take
// no part). The kernels are not renormalised. Null for another format, a
// step or scale count below 1, a sigma that is not positive or that doubles
// beyond the float range, or an output that would be empty or too large.
// The caller frees the buffer with deleteFeaturesGaussian.
float *generateFeaturesGaussian(const PpImage &ppImg, const int &iScales, float fSigma, int iStep);
// The same from the struct's input, scale count, sigma and step; the
// feature image then borrows the buffer (one pixel of ch * scales floats per
// output pixel), which the caller frees with deleteFeaturesGaussian. 1, or 0
// when no buffer was made.
int generateFeaturesGaussian(_FEATURE_STRUCT &fs);
// Does nothing; returns 0.
int generateFeaturesGaussianEdge(_FEATURE_STRUCT &fs);

// In each of iCount vectors of iLength values: value j becomes value j minus
// value j + 1, the last becomes 0. Returns 1.
int convertFeaturesDiffOfGauss(float *pfVectors, int iLength, int iCount);
// Reverses the order of the values of each vector. Returns 1.
int reverseFeatures(float *pfVectors, int iLength, int iCount);
// 1, or 0 for a null buffer.
int deleteFeaturesGaussian(float *pfBuffer);

#endif
