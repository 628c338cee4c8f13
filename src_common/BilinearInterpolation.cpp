/*
 * Sampling and splatting share one path: AxisPair turns the row and the column coordinate into a
 * lower index and a weight each, and the four products of weights either blend four pixels or
 * spread a value over them. sizeUsable has to pass first, because AxisPair relies on two samples
 * per axis. Nothing is kept between calls.
 */
#include "BilinearInterpolation.h"

#include <assert.h>
#include <math.h>

namespace
{
// The pair of samples along one axis of n >= 2: index i with weight w and
// i + 1 with 1 - w.
struct AxisPair
{
	int i;
	float w;

	AxisPair(float x, int n)
	{
		if (!(x >= 0.5f)) // also NaN
		{
			i = 0;
			w = 1;
		}
		else if (x >= (float)n - 0.5f)
		{
			// All the weight goes to the last sample as i + 1; i = n - 1 would make the callers
			// read one sample past the end.
			i = n - 2;
			w = 0;
		}
		else
		{
			// For x = 2.3 and n = 5, floor(1.8) gives i = 1 and w = 0.2, which leaves 0.8 for
			// pixel 2, whose centre 2.5 is nearer.
			i = (int)floor((double)x - 0.5);
			w = 1 - (x - 0.5f - (float)i);
		}
	}
};

inline bool sizeUsable(const GenericImage &img, int iBits)
{
	return img.BitsPerPixel() == iBits && img.Rows() >= 2 && img.Cols() >= 2;
}

// The blend of the four samples v(r, c) around a position.
template <class V> float blend(const AxisPair &r, const AxisPair &c, V v)
{
	return (c.w * v(r.i + 1, c.i) + (1 - c.w) * v(r.i + 1, c.i + 1)) * (1 - r.w) +
		   (c.w * v(r.i, c.i) + (1 - c.w) * v(r.i, c.i + 1)) * r.w;
}
} // namespace

int bilinear_interpolation_float(const PpImage &ppImg, const float &fRow, const float &fCol, float *pfOut)
{
	const int iChannels = ppImg.BitsPerPixel() / 32;
	// The depth passed is the image's own, so sizeUsable tests only the size here.
	if (iChannels < 1 || ppImg.BitsPerPixel() % 32 != 0 || !sizeUsable(ppImg, ppImg.BitsPerPixel()))
		return 0;
	const AxisPair r(fRow, ppImg.Rows()), c(fCol, ppImg.Cols());
	for (int k = 0; k < iChannels; k++)
		pfOut[k] = blend(r, c, [&](int iR, int iC) { return ((const float *)ppImg.ImageRow(iR))[iC * iChannels + k]; });
	return 1;
}

int bilinear_interpolation_RGB(const GenericImage &ppImgRGB, const float &fRow, const float &fCol,
							   unsigned char *pucOut)
{
	assert(ppImgRGB.BitsPerPixel() == 24);
	if (!sizeUsable(ppImgRGB, 24))
		return 0;
	const AxisPair r(fRow, ppImgRGB.Rows()), c(fCol, ppImgRGB.Cols());
	for (int k = 0; k < 3; k++)
		pucOut[k] =
			(unsigned char)blend(r, c, [&](int iR, int iC) { return (float)ppImgRGB.ImageRow(iR)[3 * iC + k]; });
	return 1;
}

float bilinear_interpolation_char(const PpImage &ppImg, const float &fRow, const float &fCol)
{
	if (!sizeUsable(ppImg, 8))
		return 0;
	const AxisPair r(fRow, ppImg.Rows()), c(fCol, ppImg.Cols());
	return blend(r, c, [&](int iR, int iC) { return (float)ppImg.ImageRow(iR)[iC]; });
}

int bilinear_interpolation_paint_float(PpImage &ppImg, const float &fValue, const float &fRow, const float &fCol)
{
	if (!sizeUsable(ppImg, 32))
		return 0;
	const AxisPair r(fRow, ppImg.Rows()), c(fCol, ppImg.Cols());
	float *pf0 = (float *)ppImg.ImageRow(r.i);
	float *pf1 = (float *)ppImg.ImageRow(r.i + 1);
	// Corners without weight are left untouched, so an infinite value cannot reach them as the NaN
	// of value * 0.
	if (r.w * c.w > 0)
		pf0[c.i] += fValue * r.w * c.w;
	if (r.w * (1 - c.w) > 0)
		pf0[c.i + 1] += fValue * r.w * (1 - c.w);
	if ((1 - r.w) * c.w > 0)
		pf1[c.i] += fValue * (1 - r.w) * c.w;
	if ((1 - r.w) * (1 - c.w) > 0)
		pf1[c.i + 1] += fValue * (1 - r.w) * (1 - c.w);
	return 1;
}
