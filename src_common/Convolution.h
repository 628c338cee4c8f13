#ifndef CONVOLUTION_H
#define CONVOLUTION_H

// Window operations on 2-D images: a float window W of Rw rows and Cw
// columns placed at (row p, column q) of an image I pairs W[i][j] with the
// sample at row p - Rw / 2 + i, column q - Cw / 2 + j (not flipped).
//
// Borders:
// - reflection: a sample outside the image is mirrored back into it (index
//   -m reads m, index N - 1 + m reads N - 1 - m, the edge not repeated),
//   bouncing off both ends as often as needed, so a window larger than the
//   image or a position outside it reads only the image;
// - zero border: samples outside the image take no part and are not counted
//   in n; with no sample inside the result is 0.
// Products and differences are formed in single precision and summed in
// double. The image must be 8-bit (char forms) or one float per pixel and the
// window a float image; other formats and empty windows give 0.

#include "PpImage.h"

void convolve_reflection_char(const PpImage &ppImg, const PpImage &ppWin, const int &iRow, const int &iCol,
							  float &fOut);
void convolve_reflection_float(const PpImage &ppImg, const PpImage &ppWin, const int &iRow, const int &iCol,
							   float &fOut);
void convolve_zeroborder_char(const PpImage &ppImg, const PpImage &ppWin, const int &iRow, const int &iCol,
							  float &fOut);
void convolve_zeroborder_float(const PpImage &ppImg, const PpImage &ppWin, const int &iRow, const int &iCol,
							   float &fOut);
// sum(W * I) - sum(I) * sum(W) / count
void covariance_reflection_float(const PpImage &ppImg, const PpImage &ppWin, const int &iRow, const int &iCol,
								 float &fOut);
void covariance_zeroborder_float(const PpImage &ppImg, const PpImage &ppWin, const int &iRow, const int &iCol,
								 float &fOut);
// sum((I - W)^2) / count
void ssd_reflection_float(const PpImage &ppImg, const PpImage &ppWin, const int &iRow, const int &iCol, float &fOut);
void ssd_zeroborder_float(const PpImage &ppImg, const PpImage &ppWin, const int &iRow, const int &iCol, float &fOut);
// The mean squared difference after removing both means.
void ssd_reflection_float_remove_mean(const PpImage &ppImg, const PpImage &ppWin, const int &iRow, const int &iCol,
									  float &fOut);
// sum(I^2) - sum(I)^2 / count: the sum of squared deviations of the image
// under the window (only the window's size is read).
void variance_reflection_float(const PpImage &ppImg, const PpImage &ppWin, const int &iRow, const int &iCol,
							   float &fOut);
void variance_zeroborder_float(const PpImage &ppImg, const PpImage &ppWin, const int &iRow, const int &iCol,
							   float &fOut);

// Whole-image forms: out float pixel (r, c) = the operation at (r, c) for
// every pixel of the image. An output that is not a float image at least
// the image's size is first set up as one of that size; it must not be the
// image itself.
void convolve_image_reflection_char(const PpImage &ppImg, const PpImage &ppWin, PpImage &ppOut);
void convolve_image_reflection_float(const PpImage &ppImg, const PpImage &ppWin, PpImage &ppOut);
void convolve_image_zeroborder_float(const PpImage &ppImg, const PpImage &ppWin, PpImage &ppOut);
void covariance_image_reflection_float(const PpImage &ppImg, const PpImage &ppWin, PpImage &ppOut);
void variance_image_reflection_float(const PpImage &ppImg, const PpImage &ppWin, PpImage &ppOut);
void variance_image_zeroborder_float(const PpImage &ppImg, const PpImage &ppWin, PpImage &ppOut);
void ssd_image_zeroborder_float(const PpImage &ppImg, const PpImage &ppWin, PpImage &ppOut);
// The mean-removed squared difference.
void ssd_image_reflection_float(const PpImage &ppImg, const PpImage &ppWin, PpImage &ppOut);

// Normalised cross-correlation: covariance / (sqrt(variance image) *
// sqrt(window variance)), 0 where the variance image is 0; all 0 when the
// window variance is 0 (or the variance image does not cover the image).
void normalized_covariance_image_reflection_float(const PpImage &ppImg, const PpImage &ppWin,
												  const PpImage &ppImgVarr, const float &fWinVarr, PpImage &ppOut);
void normalized_covariance_image_zeroborder_float(const PpImage &ppImg, const PpImage &ppWin,
												  const PpImage &ppImgVarr, const float &fWinVarr, PpImage &ppOut);

#endif
