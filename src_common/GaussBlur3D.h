#ifndef GAUSSBLUR3D_H
#define GAUSSBLUR3D_H

#include "FeatureIO.h"
#include "PpImage.h"

// Separable Gaussian blurring of one-value-per-voxel volumes with zero
// borders: passes x, then y, then z (x and y only for a volume of one slice).
//
// The input is read as X * Y * Z consecutive floats; the result goes into one
// feature of the output, which must have at least the input's dimensions; the
// scratch volume is used as X * Y * Z (X * Y for one slice) consecutive floats.
// Volumes of several slices: input and output distinct, scratch distinct from
// the output (it may be the input). One slice: scratch distinct from input and
// output (the output may be the input).
//
// Every output value is sum over j of kernel[j] * sample[k + j - h],
// accumulated in float from 0 in the order of j, samples outside a line
// counting as 0. The kernel is a one-row 32-bit PpImage of odd length.

// Blurs in into feature 0 of out. Returns 1.
int gb3d_blur3d(FEATUREIO &fioIn, FEATUREIO &fioTemp, FEATUREIO &fioOut, float fSigma, float fMinValue);
// The same with the input as scratch: afterwards the input holds the
// y-blurred intermediate (x, y, z fastest). A one-slice input gets a scratch of
// its own and keeps its values.
int gb3d_blur3d(FEATUREIO &fioIn, FEATUREIO &fioOut, float fSigma, float fMinValue);
// Blurs in into feature iFeature of out. Returns 1.
int gb3d_blur3d_interleave(FEATUREIO &fioIn, FEATUREIO &fioTemp, FEATUREIO &fioOut, int iFeature, float fSigma,
						   float fMinValue);

int blur_3d_simpleborders(FEATUREIO &fio1, FEATUREIO &fioTemp, FEATUREIO &fio2, int iFeature, PpImage &ppImgFilter);
int blur_2d_simpleborders(FEATUREIO &fio1, FEATUREIO &fioTemp, FEATUREIO &fio2, int iFeature, PpImage &ppImgFilter);

// One correlation of a line buffer of n floats: for i = 0 .. n - L - 1,
// pfOut[i + L / 2] = sum over j of pfIn[i + j] * pfFilter[j].
void filter_1d(float *pfFilter, float *pfIn, float *pfOut, int iFilterLen, int iDataLen);

// The kernel of the blurs: calculate_gaussian_filter_size(fSigma, fMinValue)
// taps of the sampled Gaussian about the centre tap (a single tap 1 for sigma
// 0), divided by their sum, as a one-row 32-bit image.
void gb3d_make_kernel(PpImage &ppImgFilter, float fSigma, float fMinValue);

// Caps the vector width (4, 8 or 16 floats) the blur passes may use, 0 for the
// widest the processor offers; returns the width then in use. Every width
// gives the same bits: tests use this to check each one.
int gb3d_set_vector_width(int iFloats);

// Earlier variants. blur_3d and blur_2d clip the kernel at the line ends
// (the values of zero borders); blur_2d_reflection mirrors samples about the
// end sample.
int blur_3d(FEATUREIO &fio1, FEATUREIO &fioTemp, FEATUREIO &fio2, int iFeature, PpImage &ppImgFilter);
int blur_2d(FEATUREIO &fio1, FEATUREIO &fioTemp, FEATUREIO &fio2, int iFeature, PpImage &ppImgFilter);
int blur_2d_reflection(FEATUREIO &fio1, FEATUREIO &fioTemp, FEATUREIO &fio2, int iFeature, PpImage &ppImgFilter);

// Blurs with the kernel of fSigma / 2^(2/d) into out1 and, for one slice,
// with the difference of the two Gaussians into out2 (d = 2 for one slice,
// else 3).
int gb3d_separable_2_blur3d_interleave(FEATUREIO &fioIn, FEATUREIO &fioTemp, FEATUREIO &fioOut1, FEATUREIO &fioOut2,
									   int iFeature, float fSigma, float fMinValue);

#endif
