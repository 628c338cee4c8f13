#ifndef TORROIDALGAUSSIANMASK_H
#define TORROIDALGAUSSIANMASK_H

// Ring-shaped (toroidal) Gaussian masks on float images: the weight of a
// pixel is exp(-q^2 / s) with q = (squared distance of the pixel centre
// (i + 0.5, j + 0.5) from the ring centre) - R^2.

#include "PpImage.h"

// Odd mask width (2c + trunc(2R)) made odd, c being one more than the first
// k = 0, 1, 2, ... with exp(-k^4 / s) < fMin. Returns 0 (no mask) when
// s <= 0 or fMin <= 0 (the search would not end), when the search would need
// k^4 beyond the int range (k > 215), and when the width is not a positive
// int.
int calculate_torroidal_gaussian_filter_size(const float &s, const float &R, const float &fMin);

// Multiplies every pixel of the 32-bit image by the ring weight about
// (fMeanRow, fMeanCol), which must lie strictly inside the image (asserted).
// Returns 1.
int generate_torroidal_gaussian_filter2d(PpImage &ppTmp, const float &s, const float &R, const float &fMeanRow,
										 const float &fMeanCol);

// Adds the ring's exponent -q^2 / s (the log of the weight) to every pixel;
// same preconditions. Returns 1.
int generate_torroidal_gaussian_filter2d_exponent(PpImage &ppTmp, const float &s, const float &R,
												  const float &fMeanRow, const float &fMeanCol);

#endif
