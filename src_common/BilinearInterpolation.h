#ifndef BILINEARINTERPOLATION_H
#define BILINEARINTERPOLATION_H

// Sampling 2-D images between pixel centres (pixel i covers [i, i + 1),
// its centre at i + 0.5; positions before the first or after the last
// centre take the border value) and splatting into float images. Positions
// are (row, column). Every form needs an image of at least 2 x 2 pixels in
// its format and otherwise does nothing (result 0); a coordinate that is
// not a number is taken as the first centre.

#include "PpImage.h"

// One value per channel (bits per pixel / 32 of them) into pfOut.
int bilinear_interpolation_float(const PpImage &ppImg, const float &fRow, const float &fCol, float *pfOut);
// Three bytes of a 24-bit image, truncated, into pucOut.
int bilinear_interpolation_RGB(const GenericImage &ppImgRGB, const float &fRow, const float &fCol,
							   unsigned char *pucOut);
// The value of an 8-bit image.
float bilinear_interpolation_char(const PpImage &ppImg, const float &fRow, const float &fCol);
// Adds the value, weighted, into the (up to) four pixels around the position
// of an image of one float per pixel.
int bilinear_interpolation_paint_float(PpImage &ppImg, const float &fValue, const float &fRow, const float &fCol);

#endif
