#include "output_functions.h"

#include <assert.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "TraceCircle.h"
#include "TraceLine.h"

namespace
{
inline unsigned char blendByte(unsigned char ucBackground, unsigned char ucColour, float fAlpha)
{
	const float f = (float)ucBackground * (1.0f - fAlpha) + fAlpha * (float)ucColour;
	// A blend weight outside 0..1 would leave the byte range; NaN paints 0.
	if (!(f > 0.0f))
		return 0;
	if (f >= 255.0f)
		return 255;
	return (unsigned char)f;
}

// The pixel a point paints: clamped onto the image. False for an empty image.
inline bool clampPoint(const PpImage &img, int &iRow, int &iCol)
{
	if (img.Rows() < 1 || img.Cols() < 1)
		return false;
	if (iRow < 0)
		iRow = 0;
	else if (iRow >= img.Rows())
		iRow = img.Rows() - 1;
	if (iCol < 0)
		iCol = 0;
	else if (iCol >= img.Cols())
		iCol = img.Cols() - 1;
	return true;
}

void blendPixel(PaintContext &pc, int iRow, int iCol, int iBytes)
{
	unsigned char *pucDst = pc.pImage->ImageRow(iRow) + iCol * iBytes;
	const unsigned char *pucBg = pc.pBackground->ImageRow(iRow) + iCol * iBytes;
	for (int i = 0; i < iBytes; i++)
		pucDst[i] = blendByte(pucBg[i], pc.rgb[i], pc.fAlpha);
}

void setPixel(PaintContext &pc, int iRow, int iCol, int iBytes)
{
	unsigned char *pucDst = pc.pImage->ImageRow(iRow) + iCol * iBytes;
	if (iBytes == 1 || iBytes == 3)
		blendPixel(pc, iRow, iCol, iBytes);
	else if (iBytes == 4)
	{
		const float f = (float)pc.rgb[0];
		memcpy(pucDst, &f, sizeof(f));
	}
	else if (iBytes == 2)
	{
		const uint16_t us = 1;
		memcpy(pucDst, &us, sizeof(us));
	}
}

// A painting context for the image; a background that does not match the
// image in size and depth is a caller's mistake and is not read.
void initContext(PaintContext &pc, PpImage &img, const unsigned char *rgb, float fAlpha, PpImage *pBackground)
{
	pc.pImage = &img;
	for (int i = 0; i < 3; i++)
		pc.rgb[i] = rgb ? rgb[i] : 255;
	pc.fAlpha = fAlpha;
	pc.pBackground = pBackground ? pBackground : &img;
	const bool bMatches = pc.pBackground->Rows() == img.Rows() && pc.pBackground->Cols() == img.Cols() &&
						  pc.pBackground->BitsPerPixel() == img.BitsPerPixel();
	assert(bMatches);
	if (!bMatches)
		pc.pBackground = &img;
}

// A pixel visited again only gets the same blend again. Two blends in a row
// are a monotone map of the bytes 0..255 (for any blend weight), so from
// any start the byte settles within 255 such pairs and then alternates with
// a period of at most two: n visits paint as min(n, 510 + the parity of n).
inline unsigned long long effectiveVisits(unsigned long long n) { return n < 512 ? n : 510 + ((n - 510) & 1); }

// One run of traced points on one (already clamped) pixel.
void paintRun(int iRow, int iCol, unsigned long long nPoints, void *pArg)
{
	const unsigned long long n = effectiveVisits(nPoints);
	for (unsigned long long i = 0; i < n; i++)
		drawCircleCallback(iRow, iCol, pArg);
}

// Traces short enough to follow point by point, with every point inside
// the int range of the tracers' callbacks.
const int TRACED_LINE_POINTS = 65536;
const int TRACED_LINE_EXTENT = 1 << 30;

inline bool tracedCoordinate(int v) { return v >= -TRACED_LINE_EXTENT && v <= TRACED_LINE_EXTENT; }
} // namespace

bool of_trunc_to_int(double dValue, int &iOut)
{
	iOut = 0;
	if (dValue != dValue)
		return false;
	const double dLimit = 1073741824.0;
	if (dValue > dLimit)
		dValue = dLimit;
	else if (dValue < -dLimit)
		dValue = -dLimit;
	iOut = (int)dValue;
	return true;
}

int drawCircleCallback(int iRow, int iCol, void *pArg)
{
	PaintContext &pc = *(PaintContext *)pArg;
	if (!clampPoint(*pc.pImage, iRow, iCol))
		return 1;
	setPixel(pc, iRow, iCol, pc.pImage->BitsPerPixel() / 8);
	return 1;
}

int drawLineCallback(int iRow, int iCol, void *pArg)
{
	PaintContext &pc = *(PaintContext *)pArg;
	if (!clampPoint(*pc.pImage, iRow, iCol))
		return 1;
	const int iBytes = pc.pImage->BitsPerPixel() / 8;
	// Byte-wise blending only means something for grey and colour bytes.
	if (iBytes == 1 || iBytes == 3)
		blendPixel(pc, iRow, iCol, iBytes);
	else
		setPixel(pc, iRow, iCol, iBytes);
	return 1;
}

int of_paint_circle(int iRow, int iCol, int iRadius, PpImage &img, unsigned char *rgb, float fAlpha,
					PpImage *pBackground)
{
	PaintContext pc;
	initContext(pc, img, rgb, fAlpha, pBackground);
	const float fRow = (float)iRow, fCol = (float)iCol, fRadius = (float)iRadius;
	// A circle of any centre and radius paints the clamped points of its
	// whole trace; past a modest radius, or about a centre beyond the
	// tracer's extent, they are counted run by run instead of visited.
	if (iRadius <= TC_TRACED_RADIUS && fabsf(fRow) <= TC_MAX_TRACE_EXTENT && fabsf(fCol) <= TC_MAX_TRACE_EXTENT)
		tcTraceCircle(fRow, fCol, fRadius, drawCircleCallback, &pc);
	else
		tcTraceCircleClamped(fRow, fCol, fRadius, img.Rows(), img.Cols(), paintRun, &pc);
	return 1;
}

int of_paint_line(int iRow0, int iCol0, int iRow1, int iCol1, PpImage &img, unsigned char *rgb, float fAlpha,
				  PpImage *pBackground)
{
	PaintContext pc;
	initContext(pc, img, rgb, fAlpha, pBackground);
	const long long iPoints = std::max(llabs((long long)iRow1 - iRow0), llabs((long long)iCol1 - iCol0)) + 1;
	if (iPoints <= TRACED_LINE_POINTS && tracedCoordinate(iRow0) && tracedCoordinate(iCol0) &&
		tracedCoordinate(iRow1) && tracedCoordinate(iCol1))
		tlTraceLine(iRow0, iCol0, iRow1, iCol1, drawCircleCallback, &pc);
	else
		tlTraceLineClamped(iRow0, iCol0, iRow1, iCol1, img.Rows(), img.Cols(), paintRun, &pc);
	return 1;
}

int of_paint_white_circle(int iRow, int iCol, int iRadius, PpImage &img)
{
	unsigned char rgb[3] = {255, 255, 255};
	return of_paint_circle(iRow, iCol, iRadius, img, rgb, 1.0f, 0);
}

int of_paint_grey_circle(int iRow, int iCol, int iRadius, PpImage &img)
{
	unsigned char rgb[3] = {127, 127, 127};
	return of_paint_circle(iRow, iCol, iRadius, img, rgb, 1.0f, 0);
}

int of_paint_black_circle(int iRow, int iCol, int iRadius, PpImage &img)
{
	unsigned char rgb[3] = {0, 0, 0};
	return of_paint_circle(iRow, iCol, iRadius, img, rgb, 1.0f, 0);
}

int of_paint_line_length_orientation(float fRow, float fCol, float fLength, float fOrientation, PpImage &img,
									 unsigned char *rgb, float fAlpha, PpImage *pBackground)
{
	double dr = (double)fLength * sin((double)fOrientation);
	double dc = (double)fLength * cos((double)fOrientation);
	// A length from outside input may be huge: shorten it along its own
	// direction so that the end point stays representable.
	const double dMax = fabs(dr) > fabs(dc) ? fabs(dr) : fabs(dc);
	const double dLimit = 536870912.0;
	if (dMax > dLimit)
	{
		dr *= dLimit / dMax;
		dc *= dLimit / dMax;
	}
	const double dRow1 = (double)fRow + dr + 0.5;
	const double dCol1 = (double)fCol + dc + 0.5;
	int r0, c0, r1, c1;
	// A NaN anywhere leaves no line to draw.
	if (!of_trunc_to_int((double)fRow + 0.5, r0) || !of_trunc_to_int((double)fCol + 0.5, c0) ||
		!of_trunc_to_int(dRow1, r1) || !of_trunc_to_int(dCol1, c1))
		return 1;
	return of_paint_line(r0, c0, r1, c1, img, rgb, fAlpha, pBackground);
}

int of_paint_keypoint(float fRow, float fCol, float fRadius, float fOrientation, PpImage &img, unsigned char *rgb,
					  float fAlpha, PpImage *pBackground)
{
	int r, c, rad;
	if (of_trunc_to_int((double)fRow + 0.5, r) && of_trunc_to_int((double)fCol + 0.5, c) &&
		of_trunc_to_int((double)fRadius + 0.5, rad))
		of_paint_circle(r, c, rad, img, rgb, fAlpha, pBackground);
	return of_paint_line_length_orientation(fRow, fCol, fRadius, fOrientation, img, rgb, fAlpha, pBackground);
}
