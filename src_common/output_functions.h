#ifndef OUTPUT_FUNCTIONS_H
#define OUTPUT_FUNCTIONS_H

// Painting circles, lines and keypoint symbols into images. Coordinates are
// (row, column). Points outside the image paint the nearest border pixel.

#include "PpImage.h"

// What the tracers hand to the pixel callbacks. A painted byte is
// trunc(background * (1 - alpha) + alpha * colour), limited to 0..255.
struct PaintContext
{
	PpImage *pImage;       // target
	unsigned char rgb[3];  // paint colour; an 8-bit target uses rgb[0]
	float fAlpha;          // blend weight of the colour
	PpImage *pBackground;  // blended with the colour: the target or an image of its size and depth
};

// Pixel callbacks; both clamp the point onto the image and return 1.
// drawCircleCallback: 8- and 24-bit pixels are blended, a float pixel is set
// to rgb[0], a 16-bit pixel to 1. drawLineCallback blends every byte of 8-
// and 24-bit pixels; other depths are painted as drawCircleCallback does.
int drawCircleCallback(int iRow, int iCol, void *pArg);
int drawLineCallback(int iRow, int iCol, void *pArg);

// rgb null: white; background null: the image itself. All return 1.
//
// A circle or line paints every point of its whole trace clamped onto the
// image, for any centre, radius and end point; long traces are painted from
// the runs of points that land on one pixel, so a far or huge one costs
// about as much as the image has border pixels.
int of_paint_circle(int iRow, int iCol, int iRadius, PpImage &img, unsigned char *rgb = 0, float fAlpha = 1.0f,
					PpImage *pBackground = 0);
int of_paint_line(int iRow0, int iCol0, int iRow1, int iCol1, PpImage &img, unsigned char *rgb = 0,
				  float fAlpha = 1.0f, PpImage *pBackground = 0);
int of_paint_white_circle(int iRow, int iCol, int iRadius, PpImage &img);
int of_paint_grey_circle(int iRow, int iCol, int iRadius, PpImage &img);
int of_paint_black_circle(int iRow, int iCol, int iRadius, PpImage &img);

// A line of the given length from (row, col) at angle o (row offset
// length * sin o, column offset length * cos o).
int of_paint_line_length_orientation(float fRow, float fCol, float fLength, float fOrientation, PpImage &img,
									 unsigned char *rgb = 0, float fAlpha = 1.0f, PpImage *pBackground = 0);
// A circle of the given radius with one radius drawn at angle o.
int of_paint_keypoint(float fRow, float fCol, float fRadius, float fOrientation, PpImage &img, unsigned char *rgb = 0,
					  float fAlpha = 1.0f, PpImage *pBackground = 0);

// Truncation toward zero of a value from outside input, limited to
// [-2^30, 2^30] so that sums of a few of them stay in int range; false for
// NaN (iOut is then 0).
bool of_trunc_to_int(double dValue, int &iOut);

#endif
