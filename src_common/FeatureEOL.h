#ifndef FEATUREEOL_H
#define FEATUREEOL_H

// Feature-vector EOL images: for every pixel of a first 2-D image, how
// sharply its feature vector is located in a search box of a second image.
// Every box position gets the weighted squared distance d between the two
// vectors and a likelihood (exp(-d), or t / (t + d) for the robust form);
// the pixel's output is the entropy of the likelihoods normalised to sum 1
// ("EOL"), divided by ln of the box size: near 0 for one clear match, near 1
// for a flat likelihood.
//
// Images are one-plane FEATUREIOs: pixel (row r, column c) of an image of F
// features per pixel starts at float (r * x + c) * F. Image 2's pfVarrs
// holds one weight per feature. Sizes and offsets are (rows, columns).

#include "FeatureIO.h"

// Sum over k < n of (a[k] - b[k])^2 * w[k], in float from k = 0.
float vector_sqr_distance_varr(const float *pf1, const float *pf2, int iLength, const float *pfWeights);

// The EOL of the box of iRows x iCols positions of image 2 from (iRow, iCol)
// for one vector of image 2's feature count, not normalised: ln T + S / T
// with T the sum of the weights w and S that of w * d (robust: of
// w * ln w). A box whose weights sum to 0 (all underflow) gives a NaN
// (0 / 0). A box that does not lie inside image 2 (or an image 2 without
// data or weights) gives a NaN after an "Error: ..." line.
float calc_eol_pixel_sums(const int &iRow, const int &iCol, const int &iRows, const int &iCols, const float *pfVector,
						  FEATUREIO &fioImg2);
float calc_eol_pixel_sums_robust(const int &iRow, const int &iCol, const int &iRows, const int &iCols,
								 const float *pfVector, FEATUREIO &fioImg2, const float &fT);

// Every pixel (i, j) of image 1 gets the EOL of its vector in the box of
// iSearchRows x iSearchCols positions that follows the pixel, shifted by the
// offsets and held inside image 2 (it may end on image 2's last row and
// column), divided by ln(iSearchRows * iSearchCols); output pixel (i, j) is
// pfVectors[i * x + j] of an output at least image 1's size. Returns 1, or 0
// with an "Error: ..." line and nothing written when the images lack data
// (or image 2 its weights), their feature counts differ, the output is too
// small, or the box has fewer than two positions or does not fit image 2.
int calculate_eol_image(const int &iRowOffset, const int &iColOffset, const int &iSearchRows, const int &iSearchCols,
						FEATUREIO &fioImg1, FEATUREIO &fioImg2, FEATUREIO &fioOut);
int calculate_eol_image_robust(const int &iRowOffset, const int &iColOffset, const int &iSearchRows,
							   const int &iSearchCols, FEATUREIO &fioImg1, FEATUREIO &fioImg2, FEATUREIO &fioOut,
							   const float &fT);

// Shared with the block-matching EOL images.

// ln T + S / T, S / T in float, the logarithm and the sum in double; not a
// number when T is 0 (no position carries any weight).
float eolFromSums(float fT, float fS);
// 1 / ln(iRows * iCols), the product in float.
float eolBoxScale(int iRows, int iCols);

#endif
