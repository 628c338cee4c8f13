#ifndef ROTATEREGION_H
#define ROTATEREGION_H

// Resampling of 2-D images: rectangular or disk-shaped regions rotated and
// scaled about a centre, whole images through a similarity transform or a
// plane homography, and the homography of four point correspondences.
//
// Images are PpImages of 8-bit grey, 24-bit colour (channels handled alike)
// or 32-bit float pixels; positions are (row, column) pairs of floats. With
// the angle t every operation takes c = cos(-t), s = sin(-t) (in double, kept
// as floats) and maps a destination offset (u along rows, v along columns) to
// the source position (c * u - s * v + row centre, s * u + c * v + column
// centre). Two samplers are in use: the bilinear one of 8-bit and float
// images puts pixel (r, c) at the position (r, c); the one of 8/24-bit images
// in the whole-image and disk operations puts it at (r + 0.5, c + 0.5) and
// clamps within half a pixel of the border. Sources are never read outside.

#include "PpImage.h"

// Cuts the region of rows x cols source positions from (iRow0, iCol0) out of
// the 8-bit source, rotated and scaled about the region's middle (iRow0 +
// iRows / 2, iCol0 + iCols / 2): destination pixel (i - iRow0, j - iCol0)
// samples the source at the image of (i, j). A scale above 1 magnifies. The
// destination is made rows x cols of 8 bits when it has another size (and
// left untouched when that fails). Source positions outside 0 <= row <
// Rows - 1, 0 <= column < Cols - 1 (where the bilinear sampler would read
// beyond the image) give 0.
void rotate_region(const PpImage &ppImg, PpImage &ppImgOut, const float &fAngle, const float &fRowScale,
				   const float &fColScale, int iRow0, int iCol0, int iRows, int iCols);

// The same for 32-bit float images about (fCentreRow, fCentreCol); a centre
// coordinate of exactly -1 stands for that axis's region middle. Asserts
// float source and destination.
void rotate_region_float(const PpImage &ppImgFloat, PpImage &ppImgOutFloat, const float &fAngle,
						 const float &fRowScale, const float &fColScale, int iRow0, int iCol0, int iRows, int iCols,
						 float fCentreRow, float fCentreCol);

// Disks of radius R: the offsets (di, dj) in -R..R with di^2 + dj^2 <
// R * (R + 1) (21 pixels for R = 2, 5 for R = 1, none for R = 0). A source
// position is usable when 1 <= row < Rows - 1 and 1 <= column < Cols - 1.

// Float disk about (iCentreRow, iCentreCol) into the window of W = 2R + 1
// float pixels: pixel (di + R, dj + R) gets the bilinear value, or 0 where the
// source position is not usable. A destination smaller than W x W (for R = 0:
// of at most one row or column) is made W x W and zeroed.
void rotate_region_circular_float(const PpImage &ppImgFloat, PpImage &ppImgOutFloat, const float &fAngle,
								  const float &fRowScale, const float &fColScale, int iCentreRow, int iCentreCol,
								  int iRadius);

// The 8/24-bit disk into the window: usable positions only, other pixels left
// as they were. A destination smaller than W x W is made W x W of the
// source's depth and zeroed; one left in place must have the source's depth
// (asserted, as the channels are written at its pixel stride).
void rotate_region_circular(const PpImage &ppImg, PpImage &ppImgOut, const float &fAngle, const float &fRowScale,
							const float &fColScale, int iCentreRow, int iCentreCol, int iRadius);

// The same into an existing image at (iDstRow0 + di + R, iDstCol0 + dj + R),
// written only strictly inside its one-pixel border. A destination of at
// most R + 1 rows or columns is made W x W and zeroed first.
void rotate_region_circular(const PpImage &ppImg, PpImage &ppImgOut, const float &fAngle, const float &fRowScale,
							const float &fColScale, int iCentreRow, int iCentreCol, int iRadius, int iDstRow0,
							int iDstCol0);

// The 8/24-bit disk about a sub-pixel source centre into the existing image
// at (iDstCentreRow + di, iDstCentreCol + dj), written where that lies inside
// it; the destination rules of the previous variant apply.
void rotate_region_circular_float_coord(const PpImage &ppImg, PpImage &ppImgOut, const float &fAngle,
										const float &fRowScale, const float &fColScale, float fSrcCentreRow,
										float fSrcCentreCol, int iRadius, int iDstCentreRow, int iDstCentreCol);

// Midpoint, direction atan2(y2 - y1, x2 - x1) and length of a segment.
void coordsToSimilarity(float x1, float y1, float x2, float y2, float &fOutX, float &fOutY, float &fOutAngle,
						float &fOutLength);

// Maps one point: p = (b - centreB) * scale, q = (a - centreA) * scale, then
// outB = c * p - s * q + targetB, outA = s * p + c * q + targetA (b is the
// row, a the column; the point is multiplied by the scale).
void similarity_transform_coord(float a, float b, float &fOutA, float &fOutB, const float &fAngle,
								const float &fScale, float fCentreB, float fCentreA, float fTargetB, float fTargetA);

// Every destination pixel (i, j) samples the source at the image of
// ((i - fDstRow) / scale, (j - fDstCol) / scale) about (fSrcRow, fSrcCol),
// or is 0 where that position is not usable (the destination is zeroed
// first and keeps its size). 8 or 24 bits, both images alike (asserted).
// The 3-D volume resampling of the same name is a separate operation.
void similarity_transform_image(const PpImage &ppImg1, PpImage &ppImg2, const float &fAngle, const float &fScale,
								float fSrcRow, float fSrcCol, float fDstRow, float fDstCol);

// The same for float images with the bilinear sampler (both asserted 32 bits).
void similarity_transform_image_float(const PpImage &ppImg1, PpImage &ppImg2, const float &fAngle,
									  const float &fScale, float fSrcRow, float fSrcCol, float fDstRow,
									  float fDstCol);

// --- homographies: 3 x 3 row-major doubles, points (x = column, y = row, w) --

inline double dotProduct(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

inline void crossProduct(const double a[3], const double b[3], double (&out)[3])
{
	out[0] = a[1] * b[2] - a[2] * b[1];
	out[1] = a[2] * b[0] - a[0] * b[2];
	out[2] = a[0] * b[1] - a[1] * b[0];
}

inline void scalarMultiply(const double v[3], double k, double (&out)[3])
{
	out[0] = k * v[0];
	out[1] = k * v[1];
	out[2] = k * v[2];
}

// C = A * B.
void matrixMultiply(const double A[3][3], const double B[3][3], double (&C)[3][3]);

// The homography H that maps the homogeneous points P[k] onto Q[k] up to a
// factor, scaled so that H[2][2] is 1 unless it is 0 (ComputeHomography4Points
// on arrays). Returns 1, or 0 with H the identity when three points of either
// set are collinear.
int coords_to_homography(const double P[4][3], const double Q[4][3], double (&H)[3][3]);

// (x, y, 1) through H, divided by the third coordinate.
void homography_transform_point(const double H[3][3], double x, double y, double &dOutX, double &dOutY);

// Every destination pixel (i, j) whose homography image of (x = j, y = i)
// is a usable source position takes the 8/24-bit sampler's value there;
// other pixels are left as they were. Same depth, 8 or 24 bits (asserted).
void homography_transform_image(const PpImage &ppImg1, PpImage &ppImg2, const double H[3][3]);

#endif
