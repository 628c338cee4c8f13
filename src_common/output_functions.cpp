#include "output_functions.h"

#include <assert.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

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

// How far outside the image a trace is followed. Every point of a trace
// paints the border pixel nearest to it, so beyond the image only how often
// each border pixel is visited changes. A repeated blend is a monotone map
// of the byte, so after 255 visits a pixel no longer changes; the margin is
// chosen so that every trace that is shortened still visits the pixels it
// then stops visiting at least that often (see limitCircle).
inline long long traceMargin(const PpImage &img) { return 2 * ((long long)img.Rows() + img.Cols()) + 512; }

inline long long clampll(long long v, long long lo, long long hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Limits a circle so that tracing it costs time in proportion to the image.
// With the centre within the margin L of the image, a radius of 4L keeps
// even the innermost points (at about r / sqrt(2) from the centre) beyond
// the image on their far coordinate, and the points whose near coordinate
// passes the image come before x = 1.5 L; from there on every point paints
// the same border pixel as at any larger radius, at least 255 times more.
// So every radius above 4L paints what 4L paints. Centres beyond the margin
// are moved onto it: for circles that do not reach the image from there that
// keeps the border pixels they paint.
void limitCircle(const PpImage &img, long long &iRow, long long &iCol, long long &iRadius)
{
	const long long L = traceMargin(img);
	iRow = clampll(iRow, -L, img.Rows() - 1 + L);
	iCol = clampll(iCol, -L, img.Cols() - 1 + L);
	long long iMax = 4 * L;
	const long long iExtent = (long long)TC_MAX_TRACE_EXTENT;
	if (iMax > iExtent)
		iMax = iExtent;
	if (iRadius > iMax)
		iRadius = iMax;
	if (iRow > iExtent || iRow < -iExtent || iCol > iExtent || iCol < -iExtent)
	{
		// Only images with more than about 1.6 million rows plus columns
		// get here; keep the centre where the tracer takes it.
		iRow = clampll(iRow, -iExtent, iExtent);
		iCol = clampll(iCol, -iExtent, iExtent);
	}
}

// Clips the segment to the image widened by the trace margin, so that a far
// endpoint costs no more than a near one. Endpoints inside that window are
// kept as they are; the part of a line beyond it would only paint border
// pixels. A segment that misses the window altogether has its endpoints
// moved onto the window, which keeps it on the same side of the image.
void limitLine(const PpImage &img, int &iRow0, int &iCol0, int &iRow1, int &iCol1)
{
	const long long L = traceMargin(img);
	const double r0 = -(double)L, r1 = (double)(img.Rows() - 1 + L);
	const double c0 = -(double)L, c1 = (double)(img.Cols() - 1 + L);
	auto inside = [&](int r, int c) { return r >= r0 && r <= r1 && c >= c0 && c <= c1; };
	if (inside(iRow0, iCol0) && inside(iRow1, iCol1))
		return;

	// Liang-Barsky over the parameter t of P0 + t (P1 - P0).
	const double dr = (double)iRow1 - iRow0, dc = (double)iCol1 - iCol0;
	double t0 = 0.0, t1 = 1.0;
	bool bHit = true;
	auto clip = [&](double p, double q) {
		if (p == 0.0)
		{
			if (q < 0.0)
				bHit = false;
			return;
		}
		const double t = q / p;
		if (p < 0.0)
		{
			if (t > t1)
				bHit = false;
			else if (t > t0)
				t0 = t;
		}
		else
		{
			if (t < t0)
				bHit = false;
			else if (t < t1)
				t1 = t;
		}
	};
	clip(-dr, iRow0 - r0);
	clip(dr, r1 - iRow0);
	clip(-dc, iCol0 - c0);
	clip(dc, c1 - iCol0);
	auto toWindow = [&](double v, double lo, double hi) {
		v = floor(v + 0.5);
		return (int)(v < lo ? lo : (v > hi ? hi : v));
	};
	if (bHit)
	{
		const double ra = iRow0 + t0 * dr, ca = iCol0 + t0 * dc;
		const double rb = iRow0 + t1 * dr, cb = iCol0 + t1 * dc;
		iRow0 = toWindow(ra, r0, r1);
		iCol0 = toWindow(ca, c0, c1);
		iRow1 = toWindow(rb, r0, r1);
		iCol1 = toWindow(cb, c0, c1);
	}
	else
	{
		iRow0 = toWindow(iRow0, r0, r1);
		iCol0 = toWindow(iCol0, c0, c1);
		iRow1 = toWindow(iRow1, r0, r1);
		iCol1 = toWindow(iCol1, c0, c1);
	}
}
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
	long long r = iRow, c = iCol, rad = iRadius;
	limitCircle(img, r, c, rad);
	tcTraceCircle((float)r, (float)c, (float)rad, drawCircleCallback, &pc);
	return 1;
}

int of_paint_line(int iRow0, int iCol0, int iRow1, int iCol1, PpImage &img, unsigned char *rgb, float fAlpha,
				  PpImage *pBackground)
{
	PaintContext pc;
	initContext(pc, img, rgb, fAlpha, pBackground);
	limitLine(img, iRow0, iCol0, iRow1, iCol1);
	tlTraceLine(iRow0, iCol0, iRow1, iCol1, drawCircleCallback, &pc);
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
