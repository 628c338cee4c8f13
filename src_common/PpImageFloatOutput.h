#ifndef PPIMAGEFLOATOUTPUT_H
#define PPIMAGEFLOATOUTPUT_H

// Float images to viewable 8-bit grey PGM files, integer images, text dumps.
//
// A float image has 32 bits per channel; channel k of pixel (r, c) is float
// number c * (bits per pixel / 32) + k of row r.

#include "PpImage.h"

// img set up as rows x cols floats with gapless rows (contents undefined);
// false when that many cannot be held in one image.
bool initFloatImage(PpImage &img, long long iRows, long long iCols);

// Result of the extremum searches.
typedef struct _MATCH_RESULT
{
	int iRow;
	int iCol;
	float fValue;
	int iValue; // the integer search's value
} MATCH_RESULT;

// Minimum and maximum of one channel; the first position of an extreme value
// wins. An empty image or a channel it does not have gives (0, 0, 0) for
// both.
void min_max_float(const PpImage &img, MATCH_RESULT &mrMin, MATCH_RESULT &mrMax, int iChannel);
// The same over 32-bit integer pixels, into iValue.
void min_max_int(const PpImage &img, MATCH_RESULT &mrMin, MATCH_RESULT &mrMax);

// out := the channel mapped linearly onto 0..255 at 8 bits, the minimum to 0
// and only the maximum to 255: byte = trunc(double(v - m) * 255 / double(M - m)).
// A channel whose values are all equal gives 0 everywhere. Non-finite values
// take no part in the range: NaN and -inf give 0, +inf gives 255.
void output_float(const PpImage &img, PpImage &imgOut, int iChannel = 0);
// The same, written as a binary P5 file.
void output_float(const PpImage &img, const char *pcFileName, int iChannel = 0);
// Values clamped into [low, high] and mapped onto 0..255; an empty range
// (high not above low) and NaN give 0.
void output_float_clip(const PpImage &img, const char *pcFileName, float fLow, float fHigh, int iChannel = 0);
// 32-bit integer pixels mapped onto 0..255 (all 255 when they are equal).
void output_int(const PpImage &img, const char *pcFileName);
// One line per row, each value of the channel as "%f\t".
void output_float_to_text(const PpImage &img, const char *pcFileName, int iChannel = 0);

// Lays 128 bytes out as a 12 x 12 picture of 4 x 4 cells of 3 x 3 pixels
// (centre 0). An image of fewer than 12 rows or columns is first set up as
// 12 x 12 at 8 bits. Returns 0.
int output_keypoint_image(PpImage &img, unsigned char *pucValues);

#endif
