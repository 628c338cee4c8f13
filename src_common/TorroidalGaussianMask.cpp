/*
 * Sizes ring-shaped weights and applies them to float images. The size search finds how far from
 * the ring the weight can still reach a cutoff. Both mask functions share one pixel loop, which
 * passes each pixel and its exponent to a lambda that scales or shifts the value already there.
 */
#include "TorroidalGaussianMask.h"

#include <assert.h>
#include <limits.h>
#include <math.h>

int calculate_torroidal_gaussian_filter_size(const float &s, const float &R, const float &fMin)
{
	if (!(s > 0.0f) || !(fMin > 0.0f))
		return 0;
	float a = (float)exp(0.0);
	float b = a;
	int c = 1;
	// The search takes q = k^2. At distance R + k, q is 2Rk + k^2, so for R >= 0 the weight there
	// is no larger. With s = 100 and fMin = 0.01, k = 5 is the first below and c ends at 6.
	while (b >= fMin * a)
	{
		// 216^4 no longer fits an int.
		if (c > 215)
			return 0;
		float fC4 = (float)(c * c * c * c);
		b = (float)exp((double)(fC4 / (-s)));
		c = c + 1;
	}
	float f2R = 2.0f * R;
	// Keeps the cast to int defined; a NaN radius fails here too.
	if (!(fabsf(f2R) < 2147483648.0f))
		return 0;
	long long llWidth = (2LL * c + (long long)(int)f2R) / 2 * 2 + 1;
	if (llWidth < 1 || llWidth > INT_MAX)
		return 0;
	return (int)llWidth;
}

// q of pixel (i, j) for the ring of squared radius fR2 about the centre.
static inline float ring_offset(int i, int j, float fR2, float fMeanRow, float fMeanCol)
{
	float dy = ((float)i + 0.5f) - fMeanRow;
	float dx = ((float)j + 0.5f) - fMeanCol;
	return dy * dy + dx * dx - fR2;
}

// Applies fn(pixel, exponent) to every pixel of the ring image.
template <class F>
static int for_each_ring_exponent(PpImage &ppTmp, const float &s, const float &R, const float &fMeanRow,
								  const float &fMeanCol, F fn)
{
	assert(fMeanRow > 0.0 && fMeanRow < ppTmp.Rows());
	assert(fMeanCol > 0.0 && fMeanCol < ppTmp.Cols());
	// Pixels are read as floats.
	assert(ppTmp.BitsPerPixel() == 32);
	float fR2 = R * R;
	for (int i = 0; i < ppTmp.Rows(); i++)
	{
		float *pfRow = (float *)ppTmp.ImageRow(i);
		for (int j = 0; j < ppTmp.Cols(); j++)
		{
			float q = ring_offset(i, j, fR2, fMeanRow, fMeanCol);
			fn(pfRow[j], -(q * q) / s);
		}
	}
	return 1;
}

int generate_torroidal_gaussian_filter2d(PpImage &ppTmp, const float &s, const float &R, const float &fMeanRow,
										 const float &fMeanCol)
{
	return for_each_ring_exponent(ppTmp, s, R, fMeanRow, fMeanCol, [](float &fPixel, float fExponent) {
		// Far from the ring exp can underflow to 0, where the exponent variant still keeps a
		// finite term.
		fPixel = (float)exp((double)fExponent) * fPixel;
	});
}

int generate_torroidal_gaussian_filter2d_exponent(PpImage &ppTmp, const float &s, const float &R,
												  const float &fMeanRow, const float &fMeanCol)
{
	return for_each_ring_exponent(ppTmp, s, R, fMeanRow, fMeanCol,
								  [](float &fPixel, float fExponent) { fPixel = fPixel + fExponent; });
}
