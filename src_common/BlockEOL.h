#ifndef BLOCKEOL_H
#define BLOCKEOL_H

// Block-matching EOL images: for every pixel of a first 2-D float image, how
// sharply the block of pixels around it is located in a search box of a
// second image. Each box position costs the comparison of the block with
// the window of the same size centred there in image 2 (indices mirrored at
// image 2's borders): 1 - normalised cross-correlation, or the mean squared
// difference, times a cost scale. The output is the entropy of the
// likelihoods exp(-cost) normalised over the box ("EOL"), divided by ln of
// the box size: near 0 for one clear match, 1 for a flat likelihood.
//
// Images and variance images are one-plane FEATUREIOs of one float per
// pixel, pixel (r, c) at r * x + c; they are viewed as 32-bit PpImages
// without copying. Sizes and offsets are (rows, columns).

#include "FeatureIO.h"
#include "PpImage.h"

// Box functions over the iRows x iCols positions from (iRow, iCol) of image
// 2, not normalised: ln T + S / T with T the sum of the weights w and S that
// of cost * w. The block is the first image's block, fSqrtVarr the square
// root of its pixel's variance and fioVarr2 the variance image of image 2
// (read at each position with its own x). NCC costs are (1 - ncc) * scale,
// 9e20 where the variance of image 2 is 0; the robust forms weigh by
// scale / (cost + scale) with the NCC cost not scaled. A box whose weights
// sum to 0 (all underflow, or image 2's variance is 0 throughout) gives a
// NaN (0 / 0). A box outside image 2, images that are not
// float images, or a variance image smaller than image 2 give a NaN after an
// "Error: ..." line.
float calculate_eol_sums_ncc(const int &iRow, const int &iCol, const int &iRows, const int &iCols,
							 const PpImage &ppBlock, const PpImage &ppImg2, const float &fSqrtVarr,
							 const FEATUREIO &fioVarr2, const float &fScale);
float calculate_eol_sums_ncc_robust(const int &iRow, const int &iCol, const int &iRows, const int &iCols,
									const PpImage &ppBlock, const PpImage &ppImg2, const float &fSqrtVarr,
									const FEATUREIO &fioVarr2, const float &fScale);
// The same NCC costs (9e30 where the variance of image 2 is 0) in double in
// two passes: the sum of p ln p over p = exp(-cost) / T (p = 0 adding
// nothing), the negative of the entropy; a NaN when T is 0.
float calculate_eol_ncc_standard(const int &iRow, const int &iCol, const int &iRows, const int &iCols,
								 const PpImage &ppBlock, const PpImage &ppImg2, const float &fSqrtVarr,
								 const FEATUREIO &fioVarr2, const float &fScale);
float calculate_eol_sums_ssd(const int &iRow, const int &iCol, const int &iRows, const int &iCols,
							 const PpImage &ppBlock, const PpImage &ppImg2, const float &fScale);
float calculate_eol_sums_ssd_robust(const int &iRow, const int &iCol, const int &iRows, const int &iCols,
									const PpImage &ppBlock, const PpImage &ppImg2, const float &fScale);

// The image drivers: the output (at least image 1's size) is set to 1 and
// every pixel (i, j) at least half a block from image 1's border gets the
// box function's EOL of the block around it, times 1 / ln(iSearchRows *
// iSearchCols). The box follows the pixel, shifted by the offsets and held
// inside image 2 one position short of its last row and column. The NCC
// driver leaves 1 where variance image 1 (image 1's size) is 0. Prints
// "row: %2.2d\n" for every row computed. Returns 1, or 0 with an
// "Error: ..." line and nothing written when an image lacks data or holds
// more than one value per pixel, the output or a variance image is too
// small, the block is empty, or the box has fewer than two positions or
// does not fit image 2 short of its last row and column.
int calculate_eol_image_ncc(const int &iRowOffset, const int &iColOffset, const int &iSearchRows,
							const int &iSearchCols, FEATUREIO &fioImg1, FEATUREIO &fioImg2, FEATUREIO &fioOut,
							FEATUREIO &fioVarr1, FEATUREIO &fioVarr2, const int &iBlockRows, const int &iBlockCols,
							const float &fScale);
int calculate_eol_image_ssd(const int &iRowOffset, const int &iColOffset, const int &iSearchRows,
							const int &iSearchCols, FEATUREIO &fioImg1, FEATUREIO &fioImg2, FEATUREIO &fioOut,
							const int &iBlockRows, const int &iBlockCols, const float &fScale);

#endif
