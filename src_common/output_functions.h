#ifndef OUTPUT_FUNCTIONS_H
#define OUTPUT_FUNCTIONS_H

// Painting circles, lines and keypoint symbols into images. Coordinates are
// (row, column). Points outside the image paint the nearest border pixel.

#include "FeatureIO.h"
#include "LocationValue.h"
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

// ---------------------------------------------------------------------------
// Diagnostic drawings of transforms and point sets. Colour drawings are
// binary P6 files over the background (8-bit, R x C) enlarged by s >= 1 to
// s * R rows and C * s columns; grey drawings go through output_float.
// Everything drawn is clipped to its image: lines and circles paint the
// nearest border pixel for points outside it, dots set directly are clamped
// into it, values stored at a point outside the image are left out, and
// neighbours, list entries or slices that do not exist are skipped. A
// drawing that cannot be made at all (no usable background or transform
// image, no usable volume) writes nothing and returns -1 where its result
// is otherwise 0, or 0 where it is otherwise 1.
//
// Transform image: every pixel is a record of 22 four-byte values: float
// source row and column, float target row and column, ten int neighbour
// indices (records counted from the first pixel of row 0) and the int number
// of neighbours. Its positions are drawn at trunc(s * p + 0.5); list
// coordinates k at k * f * s.

// Green links from each record's target to its neighbours' targets, then red
// dots at the targets; on black unless bDrawBackground. Returns 0.
int output_transform_neighbours(const PpImage &ppImgTransform, const PpImage &ppImgBackground, const int &iScale,
								const char *pcFileName, int bDrawBackground);
// Green links between points i and j (i, j < n) wherever byte j of row i of
// the 8-bit links image is not 0, then red dots at the points. Returns 0.
int output_transform_neighbours(const LOCATION_VALUE_ARRAY &lvaPoints, int n, const PpImage &ppImgLinks,
								const PpImage &ppImgBackground, const int &iScale, const int &iFactor,
								const char *pcFileName);
// A circle of radius 8 about each of the first n points (colour rgb, red when
// null), its centre pixel green. Returns 0.
int output_transform_bubbles(const LOCATION_VALUE_ARRAY &lvaPoints, int n, const PpImage &ppImgUnused,
							 const PpImage &ppImgBackground, const int &iScale, const int &iFactor,
							 const char *pcFileName, unsigned char *rgb);
// The same about (row y, column x) of 3-D points with radius z.
int output_transform_bubbles(const LOCATION_VALUE_XYZ_ARRAY &lvaPoints, int n, const PpImage &ppImgUnused,
							 const PpImage &ppImgBackground, const int &iScale, const int &iFactor,
							 const char *pcFileName, unsigned char *rgb);
// The 2-D red bubbles of the list's points taken as (y, x, value).
int output_transform_bubbles_old(const LOCATION_VALUE_XYZ_ARRAY &lvaPoints, int n, const PpImage &ppImgUnused,
								 const PpImage &ppImgBackground, const int &iScale, const int &iFactor,
								 const char *pcFileName);
// A green line from each record's source to its target, the source pixel
// red, the target pixel blue; on black unless bDrawBackground. Returns 0.
int output_transform_arrows(const PpImage &ppImgTransform, const PpImage &ppImgBackground, const int &iScale,
							const char *pcFileName, int bDrawBackground);
// The n values at their points in a float image of the given image's size.
// Returns 1.
int output_list_float(const PpImage &ppImgSize, const LOCATION_VALUE *plvList, const int &n, const char *pcFileName);
// The targets of the 3 x 3 records around (row, col) splatted with weight 1
// into a float image of the transform image's size. Returns 1.
int output_neighbourhood(const PpImage &ppImgTransform, const int &iRow, const int &iCol, const char *pcFileName);
// The XY slice through the point ("%s_xy.pgm") and, for a volume of two or
// more slices, the ZX and ZY slices ("%s_zx.pgm", "%s_zy.pgm"), each with a
// white circle of radius 5 at the point; slice positions are limited to the
// volume. The work images are set up here.
void output_slices(FEATUREIO &fio, LOCATION_VALUE_XYZ &lvPoint, int iFeature, PpImage &ppImgFloat,
				   PpImage &ppImgChar, const char *pcName);
// output_slices of the first count points (-1: all) as "%s_%2.2d". Returns 1.
int output_lvarray_slices(FEATUREIO &fio, LOCATION_VALUE_XYZ_ARRAY &lva, int iFeature, const char *pcName,
						  int iCount);
// Per array i: the source through its origin ("%s_src_%2.2d"), the target
// through its first five points ("%s_dst_%2.2d") and all its points
// ("%s_all_points_%2.2d"), feature 0 throughout.
void output_lvcollection_slices(FEATUREIO &fioSrc, FEATUREIO &fioDst, LOCATION_VALUE_XYZ_COLLECTION &lvc,
								const char *pcName);
// A one-slice volume (asserted) with every point as a black pixel, as
// "%s_xy.pgm"; also writes the slice as "test_float.pgm" and "test.pgm" in
// the current directory. Returns 1.
int output_lvarray_points_2d(FEATUREIO &fio, LOCATION_VALUE_XYZ_ARRAY &lva, int iFeature, const char *pcName);
// The slices at the fixed plane z = 50 and, for a volume of several slices,
// row y = 50 and column x = 60, every point a white pixel ("%s_xy.pgm",
// "%s_zx.pgm", "%s_zy.pgm"). A volume of several slices must reach those
// planes (more than 50 slices and rows, more than 60 columns). Returns 1.
int output_lvarray_points(FEATUREIO &fio, LOCATION_VALUE_XYZ_ARRAY &lva, int iFeature, const char *pcName);

#endif
