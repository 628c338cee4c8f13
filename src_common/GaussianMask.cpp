/*
 * Chooses kernel lengths and fills float masks with Gaussian values sampled at whole pixel
 * positions. A caller first asks for a length, sizes its buffer or image to it, and then has it
 * filled around a mean that must lie inside the mask. The two-dimensional masks share one peak
 * factor, and the rotated and difference masks also share one point evaluation. Nothing is kept
 * between calls, and the fill functions divide by sigma, so it must not be 0 there.
 */
#include "GaussianMask.h"

#include <assert.h>
#include <math.h>

static const double GM_PI = 3.141592653589793;
static const double GM_SQRT_2PI = 2.5066282746310002;

// One sampled term exp(-k^2 / (2 sigma^2)); k * k is formed in 64 bits so that
// a huge sigma cannot overflow it.
static inline float gaussianTerm(long long k, const float &fSigma)
{
	float fKK = (float)(k * k);
	float fArg = fKK / ((-2 * fSigma) * fSigma);
	return (float)exp(fArg);
}

// Works in two passes: the first estimates the whole mass, the second widens the kernel until it
// holds the wanted share. For sigma 1 and fMinValue 0.01 the total is about 2.5066 and the target
// 2.4816; the sums run 1, 2.2131, 2.4837, so h stops at 2 and the length is 5.
int calculate_gaussian_filter_size(const float &fSigma, const float &fMinValue)
{
	if (fSigma == 0)
		return 1;

	// Total sampled mass: add terms until one adds no more than 1e-5.
	float fPrev = 1;
	float fCur = 1;
	for (long long k = 1;; k++)
	{
		fPrev = fCur;
		fCur = 2 * gaussianTerm(k, fSigma) + fPrev;
		// The negated test also ends the loop when the sum is not a number, where a plain <= would
		// run on.
		if (!(fCur - fPrev > 1e-5f))
			break;
	}
	float fTotal = fPrev;

	// Smallest half-length whose mass reaches the share 1 - fMinValue. The
	// terms only shrink, so once one leaves the sum unchanged the sum can grow
	// no further: the search ends there (with fMinValue 0 the share may never
	// be reached in single precision).
	float fSum = 1;
	long long h = 0;
	while ((1 - fMinValue) * fTotal >= fSum)
	{
		float fNext = fSum + 2 * gaussianTerm(h + 1, fSigma);
		if (!(fNext > fSum))
			break;
		h = h + 1;
		fSum = fNext;
	}
	return (int)(2 * h + 1);
}

// The values are densities, so their sum only comes near 1: sigma 1 with 5 values and mean 2 gives
// about 0.054, 0.242, 0.399, 0.242, 0.054, together 0.991.
int generate_gaussian_filter1d(float *pfValues, int iSize, const float &fSigma, const float &fMeanCol)
{
	assert(fMeanCol >= 0.0 && fMeanCol < iSize);
	float fNorm = (float)(1.0 / (fSigma * GM_SQRT_2PI));
	for (int i = 0; i < iSize; i++)
	{
		float fDist = i - fMeanCol;
		float fArg = (fDist * fDist / (fSigma * fSigma)) / -2;
		pfValues[i] = (float)(exp(fArg) * fNorm);
	}
	return 1;
}

int generate_gaussian_filter1d(PpImage &ppTmp, const float &fSigma, const float &fMeanCol)
{
	assert(fMeanCol >= 0.0 && fMeanCol < ppTmp.Cols());
	// The row is written through a float pointer, so a pixel must be exactly 32 bits wide.
	assert(ppTmp.BitsPerPixel() == 32);
	return generate_gaussian_filter1d((float *)ppTmp.ImageRow(0), ppTmp.Cols(), fSigma, fMeanCol);
}

static inline float *maskRow(PpImage &ppTmp, int i) { return (float *)ppTmp.ImageRow(i); }

// Peak height of a two-dimensional Gaussian, 1 / (2 pi sigma1 sigma2): about 0.0796 for sigmas 1
// and 2.
static inline float maskNorm(const float &fSigma1, const float &fSigma2)
{
	return (float)(1 / (2 * fSigma1 * fSigma2 * GM_PI));
}

int generate_gaussian_filter2d(PpImage &ppTmp, const float &fSigmaRow, const float &fSigmaCol, const float &fMeanRow,
							   const float &fMeanCol)
{
	assert(fMeanRow >= 0.0 && fMeanRow < ppTmp.Rows());
	assert(fMeanCol >= 0.0 && fMeanCol < ppTmp.Cols());
	assert(ppTmp.BitsPerPixel() == 32);
	float fNorm = maskNorm(fSigmaRow, fSigmaCol);
	for (int i = 0; i < ppTmp.Rows(); i++)
	{
		float *pfRow = maskRow(ppTmp, i);
		float fDr = i - fMeanRow;
		for (int j = 0; j < ppTmp.Cols(); j++)
		{
			float fDc = j - fMeanCol;
			float fArg = (fDc * fDc / (fSigmaCol * fSigmaCol) + fDr * fDr / (fSigmaRow * fSigmaRow)) / -2;
			pfRow[j] = (float)(exp(fArg) * fNorm);
		}
	}
	return 1;
}

// Value at (dr, dc) from the centre of the rotated Gaussian.
static inline float rotatedGaussian(float fDr, float fDc, float fCos, float fSin, const float &fSigma1,
									const float &fSigma2, float fNorm)
{
	// Turns the offset into the Gaussian's own axes. At angle 0, fU is the row offset and fV the
	// column offset, so fSigma1 acts across rows and fSigma2 across columns; a quarter turn
	// exchanges the two.
	float fU = fDr * fCos - fDc * fSin;
	float fV = fDc * fCos + fDr * fSin;
	float fArg = (fU * fU / (fSigma1 * fSigma1) + fV * fV / (fSigma2 * fSigma2)) / -2;
	return (float)(exp(fArg) * fNorm);
}

int generate_gaussian_filter2d(PpImage &ppTmp, const float &fSigma1, const float &fSigma2, const float &fAngle,
							   const float &fMeanRow, const float &fMeanCol)
{
	assert(fMeanRow >= 0.0 && fMeanRow < ppTmp.Rows());
	assert(fMeanCol >= 0.0 && fMeanCol < ppTmp.Cols());
	assert(ppTmp.BitsPerPixel() == 32);
	float fNorm = maskNorm(fSigma1, fSigma2);
	float fCos = (float)cos(fAngle);
	float fSin = (float)sin(fAngle);
	for (int i = 0; i < ppTmp.Rows(); i++)
	{
		float *pfRow = maskRow(ppTmp, i);
		for (int j = 0; j < ppTmp.Cols(); j++)
			pfRow[j] = rotatedGaussian(i - fMeanRow, j - fMeanCol, fCos, fSin, fSigma1, fSigma2, fNorm);
	}
	return 1;
}

int generate_gaussian_filter2d_derivative(PpImage &ppTmp, const float &fSigma1, const float &fSigma2, const float &fAngle,
										  const float &fDirection, const float &fMeanRow, const float &fMeanCol)
{
	assert(fMeanRow >= 0.0 && fMeanRow < ppTmp.Rows());
	assert(fMeanCol >= 0.0 && fMeanCol < ppTmp.Cols());
	assert(ppTmp.BitsPerPixel() == 32);
	float fNorm = maskNorm(fSigma1, fSigma2);
	float fCos = (float)cos(fAngle);
	float fSin = (float)sin(fAngle);
	float fDirCos = (float)cos(fDirection);
	float fDirSin = (float)sin(fDirection);
	// The centres move one pixel each way along fDirection and may fall outside the mask, since
	// only distances to them are used. The difference is roughly twice the slope along that
	// direction. With both angles 0 it is positive left of the mean, zero at it and negative to
	// the right.
	float fRow1 = fMeanRow - fDirSin;
	float fCol1 = fMeanCol - fDirCos;
	float fRow2 = fMeanRow + fDirSin;
	float fCol2 = fMeanCol + fDirCos;
	for (int i = 0; i < ppTmp.Rows(); i++)
	{
		float *pfRow = maskRow(ppTmp, i);
		for (int j = 0; j < ppTmp.Cols(); j++)
		{
			float f1 = rotatedGaussian(i - fRow1, j - fCol1, fCos, fSin, fSigma1, fSigma2, fNorm);
			float f2 = rotatedGaussian(i - fRow2, j - fCol2, fCos, fSin, fSigma1, fSigma2, fNorm);
			pfRow[j] = f1 - f2;
		}
	}
	return 1;
}
