/*
 * Builds, from a byte image of one or three channels, a buffer of float vectors holding the
 * channels blurred at sigmas that double from scale to scale. A blur is split into two
 * one-dimensional passes with the same kernel, and the sizes are checked before the buffer is
 * allocated. The buffer belongs to the caller even when the struct overload lends it to an image.
 * The vector helpers then rework such a buffer in place.
 */
#include "GaussianBlurFeatures.h"

#include <assert.h>
#include <limits.h>
#include <math.h>

#include <algorithm>

#include "Convolution.h"
#include "GaussianMask.h"

namespace
{
// Sizes of a feature stack; false when the arguments cannot make one.
struct StackSize
{
	int iRows = 0, iCols = 0, iChannels = 0, iOutRows = 0, iOutCols = 0;

	bool set(const PpImage &ppImg, int iScales, float fSigma, int iStep)
	{
		if (ppImg.BitsPerPixel() != 8 && ppImg.BitsPerPixel() != 24)
			return false;
		// The largest sigma used is fSigma * 2^(iScales - 1), so 1.5 with 3 scales must leave room
		// for 6. Written as !(fSigma > 0), the test also turns away a sigma that is not a number.
		if (iScales < 1 || iStep < 1 || !(fSigma > 0) || !isfinite(ldexpf(fSigma, iScales - 1)))
			return false;
		iRows = ppImg.Rows();
		iCols = ppImg.Cols();
		iChannels = ppImg.BitsPerPixel() / 8;
		// Division rounds down: 10 rows at step 4 give 2 output rows, taken at rows 0 and 4, so r
		// * iStep stays inside the image.
		iOutRows = iRows / iStep;
		iOutCols = iCols / iStep;
		if (iOutRows < 1 || iOutCols < 1)
			return false;
		return floats(iScales) <= INT_MAX && (long long)iRows * iCols * (long long)sizeof(float) <= INT_MAX;
	}

	long long floats(int iScales) const { return (long long)iOutRows * iOutCols * iChannels * iScales; }
};
} // namespace

float *generateFeaturesGaussian(const PpImage &ppImg, const int &iScales, float fSigma, int iStep)
{
	StackSize sz;
	if (!sz.set(ppImg, iScales, fSigma, iStep))
		return 0;
	const int iRows = sz.iRows, iCols = sz.iCols, ch = sz.iChannels;
	const int iVector = ch * iScales;
	float *pfFeatures = new float[(size_t)sz.floats(iScales)];
	assert(pfFeatures);

	// Horizontal pass stored transposed, so that the vertical pass is again
	// a pass along rows, evaluated only at the subsampled positions.
	PpImage ppImgGaussTemp, ppImgTemp, ppKernel;
	if (!ppImgGaussTemp.Initialize(iCols, iRows, iRows * (int)sizeof(float), 32) ||
		!ppImgTemp.Initialize(iRows, iCols, iCols, 8))
	{
		delete[] pfFeatures;
		return 0;
	}
	float fSigmaScale = fSigma;
	for (int s = 0; s < iScales; s++, fSigmaScale *= 2)
	{
		const int iLength = calculate_gaussian_filter_size(fSigmaScale, 0.01f);
		if ((long long)iLength * (long long)sizeof(float) > INT_MAX ||
			!ppKernel.Initialize(1, iLength, iLength * (int)sizeof(float), 32))
		{
			delete[] pfFeatures;
			return 0;
		}
		// The length is odd, so iLength / 2 is its exact middle: 7 values centre on index 3.
		generate_gaussian_filter1d(ppKernel, fSigmaScale, (float)(iLength / 2));
		for (int k = 0; k < ch; k++)
		{
			for (int r = 0; r < iRows; r++)
			{
				const unsigned char *pucIn = ppImg.ImageRow(r);
				unsigned char *pucTemp = ppImgTemp.ImageRow(r);
				for (int c = 0; c < iCols; c++)
					pucTemp[c] = pucIn[c * ch + k];
			}
			// The vertical pass reads only the subsampled columns.
			for (int r = 0; r < iRows; r++)
				for (int c = 0; c < iCols; c += iStep)
					convolve_zeroborder_char(ppImgTemp, ppKernel, r, c, ((float *)ppImgGaussTemp.ImageRow(c))[r]);
			for (int r = 0; r < sz.iOutRows; r++)
				for (int c = 0; c < sz.iOutCols; c++)
				{
					// With 3 channels and 2 scales, channel 2 at scale 1 lands at offset 1 * 3 + 2
					// = 5, the last of 6 floats.
					float *pfOut = pfFeatures + ((size_t)r * sz.iOutCols + c) * iVector + s * ch + k;
					// Row and column change places because the intermediate image is transposed.
					convolve_zeroborder_float(ppImgGaussTemp, ppKernel, c * iStep, r * iStep, *pfOut);
				}
		}
	}
	return pfFeatures;
}

int generateFeaturesGaussian(_FEATURE_STRUCT &fs)
{
	StackSize sz;
	if (!sz.set(fs.ppImgIn, fs.iScales, fs.fSigma, fs.iStep))
		return 0;
	// A pixel holds every float of its vector: one per scale for a grey
	// input, one per scale and channel for a colour one.
	const long long iVector = (long long)sz.iChannels * fs.iScales;
	// Bits per pixel and bytes per row are passed on as int. Checking them before the blur means
	// that a refusal leaves no buffer to free.
	if (iVector * 32 > INT_MAX || iVector * sz.iOutCols * (long long)sizeof(float) > INT_MAX)
		return 0;
	float *pfFeatures = generateFeaturesGaussian(fs.ppImgIn, fs.iScales, fs.fSigma, fs.iStep);
	if (!pfFeatures)
		return 0;
	fs.ppImgFeatures.InitializeSubImage(sz.iOutRows, sz.iOutCols, sz.iOutCols * (int)iVector * (int)sizeof(float),
										(int)iVector * 32, (const unsigned char *)pfFeatures);
	return 1;
}

int generateFeaturesGaussianEdge(_FEATURE_STRUCT &) { return 0; }

int convertFeaturesDiffOfGauss(float *pfVectors, int iLength, int iCount)
{
	for (int v = 0; v < iCount && iLength > 0; v++)
	{
		// Working from left to right keeps pf[j + 1] at its old value until it has been read: 5,
		// 3, 2 becomes 2, 1, 0.
		float *pf = pfVectors + (size_t)v * iLength;
		for (int j = 0; j + 1 < iLength; j++)
			pf[j] = pf[j] - pf[j + 1];
		pf[iLength - 1] = 0;
	}
	return 1;
}

int reverseFeatures(float *pfVectors, int iLength, int iCount)
{
	for (int v = 0; v < iCount && iLength > 0; v++)
		std::reverse(pfVectors + (size_t)v * iLength, pfVectors + (size_t)(v + 1) * iLength);
	return 1;
}

int deleteFeaturesGaussian(float *pfBuffer)
{
	if (!pfBuffer)
		return 0;
	delete[] pfBuffer;
	return 1;
}
