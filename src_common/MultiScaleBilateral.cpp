// Bilateral filtering of 8-bit grey images and scale-space cubes of 2-D
// images.

#include <assert.h>
#include <math.h>
#include <stdio.h>

#include <utility>
#include <vector>

#include "GaussBlur3D.h"
#include "GaussianMask.h"
#include "MultiScale.h"
#include "PyramidDOG3D.h"

namespace
{

const int GREY_LEVELS = 256;
const float BLUR_TOLERANCE = 0.01f;

// Plane 0 of a volume with data and one value per voxel.
bool usableImage(const FEATUREIO &fio)
{
	return fio.pfVectors && fio.x >= 1 && fio.y >= 1 && fio.z >= 1 && fio.t >= 1 && fio.iFeaturesPerVector == 1;
}

// A one-plane, one-value view of x * y floats at pf.
FEATUREIO planeView(const FEATUREIO &fioShape, float *pf)
{
	FEATUREIO fio;
	fio.x = fioShape.x;
	fio.y = fioShape.y;
	fio.z = 1;
	fio.t = 1;
	fio.iFeaturesPerVector = 1;
	fio.pfVectors = pf;
	fio.pfMeans = fio.pfVarrs = 0;
	return fio;
}

// Scratch planes of one image's size, owned and released here.
class PlaneSet
{
  public:
	PlaneSet(const FEATUREIO &fioShape, int n)
		: m_fioShape(fioShape), m_iPixels((size_t)fioShape.x * fioShape.y), m_vecData(m_iPixels * n)
	{
	}
	FEATUREIO operator[](int i) { return planeView(m_fioShape, m_vecData.data() + m_iPixels * i); }

  private:
	FEATUREIO m_fioShape;
	size_t m_iPixels;
	std::vector<float> m_vecData;
};

inline bool usableSigma(float f) { return f >= 0 && isfinite(f); }

// The grey level of a value for the 256-entry tables: truncated, then held
// to 0..255 (not-a-number counts as 0).
inline int greyLevel(float v)
{
	if (!(v > 0))
		return 0;
	if (v >= (float)(GREY_LEVELS - 1))
		return GREY_LEVELS - 1;
	return (int)v;
}

// Range kernel of the bilateral filter: L taps about h = L / 2, summing to 1.
std::vector<float> rangeKernel(float fSigma)
{
	const int iLen = calculate_gaussian_filter_size(fSigma, BLUR_TOLERANCE);
	assert((iLen % 2) == 1);
	std::vector<float> vecKernel((size_t)iLen);
	// Sigma 0 has a single tap, as the blur kernels have.
	if (fSigma > 0)
		generate_gaussian_filter1d(vecKernel.data(), iLen, fSigma, (float)(iLen / 2));
	else
		vecKernel[0] = 1.0f;
	float fSum = 0;
	for (int i = 0; i < iLen; i++)
		fSum += vecKernel[i];
	for (int i = 0; i < iLen; i++)
		vecKernel[i] /= fSum;
	return vecKernel;
}

// Checks shared by the two cube builders; prints why not.
bool usableCube(const FEATUREIO &fioIn, const FEATUREIO &fioCube, float fScaleStep)
{
	if (!usableImage(fioIn) || !usableImage(fioCube) || fioCube.x != fioIn.x || fioCube.y != fioIn.y)
	{
		printf("Error: scale-space cube needs an image and a cube of its size with one value per voxel.\n");
		return false;
	}
	// A negative step would call for the root of a negative number.
	if (!usableSigma(fScaleStep))
	{
		printf("Error: invalid scale step %f.\n", fScaleStep);
		return false;
	}
	return true;
}

// Level sigmas of a cube: 1.6 k^i, k = 2^step, and the blur taking level
// i - 1 to level i, sqrt(k^2 - 1) * 1.6 k^(i-1).
class CubeLevels
{
  public:
	explicit CubeLevels(float fScaleStep)
		: m_fFactor((float)pow(2.0, (double)fScaleStep)), m_fLevelSigma(MS_BASE_SIGMA),
		  m_dRoot(sqrt((double)(m_fFactor * m_fFactor - 1.0f)))
	{
	}
	// The increment to the next level; then that level is the current one.
	float nextIncrement()
	{
		const float fIncrement = (float)(m_dRoot * (double)m_fLevelSigma);
		m_fLevelSigma *= m_fFactor;
		return fIncrement;
	}

  private:
	float m_fFactor;
	float m_fLevelSigma;
	double m_dRoot;
};

// in blurred into out; false when the blur reports failure.
bool blurPlane(FEATUREIO &fioIn, FEATUREIO &fioScratch, FEATUREIO &fioOut, float fSigma)
{
	return gb3d_blur3d(fioIn, fioScratch, fioOut, fSigma, BLUR_TOLERANCE) != 0;
}

} // namespace

int msBilateralFilter2D256(FEATUREIO &fioIn, FEATUREIO &fioOut, float fSigmaSpace, float fSigmaRange)
{
	if (!usableImage(fioIn) || !fioOut.pfVectors || fioOut.iFeaturesPerVector < 1 || fioOut.x < fioIn.x ||
		fioOut.y < fioIn.y || fioOut.z < 1 || fioOut.t < 1)
	{
		printf("Error: bilateral filter needs an image and an output image at least its size.\n");
		return -1;
	}
	if (!usableSigma(fSigmaSpace) || !usableSigma(fSigmaRange))
	{
		printf("Error: invalid bilateral filter sigma %f, %f.\n", fSigmaSpace, fSigmaRange);
		return -1;
	}
	const int X = fioIn.x, Y = fioIn.y;
	const size_t iPixels = (size_t)X * Y;
	const float *pfIn = fioIn.pfVectors;

	// Blurred indicator images, grey level n of pixel p at p * 256 + n, so
	// that a pixel's 256 weights lie together. A level no pixel holds blurs
	// to zeros and is left at them.
	std::vector<float> vecStack(iPixels * GREY_LEVELS, 0.0f);
	FEATUREIO fioStack = planeView(fioIn, vecStack.data());
	fioStack.iFeaturesPerVector = GREY_LEVELS;
	PlaneSet planes(fioIn, 2);
	FEATUREIO fioIndicator = planes[0], fioScratch = planes[1];
	bool pbPresent[GREY_LEVELS] = {false};
	for (size_t p = 0; p < iPixels; p++)
	{
		const float v = pfIn[p];
		if (v >= 0 && v <= (float)(GREY_LEVELS - 1) && v == floorf(v))
			pbPresent[(int)v] = true;
	}
	for (int n = 0; n < GREY_LEVELS; n++)
	{
		if (!pbPresent[n])
			continue;
		for (size_t p = 0; p < iPixels; p++)
			fioIndicator.pfVectors[p] = pfIn[p] == (float)n ? 1.0f : 0.0f;
		gb3d_blur3d_interleave(fioIndicator, fioScratch, fioStack, n, fSigmaSpace, BLUR_TOLERANCE);
	}

	const std::vector<float> vecKernel = rangeKernel(fSigmaRange);
	const int iLen = (int)vecKernel.size(), h = iLen / 2;
	const int F = fioOut.iFeaturesPerVector;
	for (int y = 0; y < Y; y++)
		for (int x = 0; x < X; x++)
		{
			const size_t p = (size_t)y * X + x;
			const int c = greyLevel(pfIn[p]);
			const float *pfWeights = vecStack.data() + p * GREY_LEVELS;
			// Only levels n with 0 <= c + h - n < L have a range weight; the
			// others add exact zeros, which change no sum.
			const int nLo = c + h - (iLen - 1) > 0 ? c + h - (iLen - 1) : 0;
			const int nHi = c + h < GREY_LEVELS - 1 ? c + h : GREY_LEVELS - 1;
			float fSum = 0;
			for (int n = nLo; n <= nHi; n++)
				fSum += vecKernel[c + h - n] * pfWeights[n];
			float fOut = 0;
			if (fSum > 0)
				for (int n = nLo; n <= nHi; n++)
					fOut += (float)n * (vecKernel[c + h - n] * pfWeights[n]) / fSum;
			// The output may be the input: pixel p is read before it is written.
			fioOut.pfVectors[((size_t)y * fioOut.x + x) * F] = fOut;
		}
	return 0;
}

int msGenerateScaleSpaceCube(FEATUREIO &fioIn, FEATUREIO &fioCube, float fInitialBlurScale, float fScaleStep,
							 int bDebug)
{
	if (!usableCube(fioIn, fioCube, fScaleStep))
		return -1;
	FEATUREIO fioImage = planeView(fioIn, fioIn.pfVectors);
	PlaneSet planes(fioIn, 1);
	FEATUREIO fioScratch = planes[0];
	const size_t iPixels = (size_t)fioIn.x * fioIn.y;
	FEATUREIO fioPlane = planeView(fioIn, fioCube.pfVectors);
	if (!blurPlane(fioImage, fioScratch, fioPlane, msPyramidInitialBlur(fInitialBlurScale)))
		return -1;
	if (bDebug)
		writeMiddlePlane(fioImage, "image.pgm");
	CubeLevels levels(fScaleStep);
	for (int i = 1; i < fioCube.z; i++)
	{
		printf("Scale %d: blur...", i);
		FEATUREIO fioPrev = fioPlane;
		fioPlane.pfVectors += iPixels;
		if (!blurPlane(fioPrev, fioScratch, fioPlane, levels.nextIncrement()))
			return -1;
	}
	return 0;
}

int msGenerateScaleSpaceCubeMI(FEATUREIO &fioIn, FEATUREIO &fioCube, float fInitialBlurScale, float fScaleStep,
							   int bDebug)
{
	if (!usableCube(fioIn, fioCube, fScaleStep))
		return -1;
	FEATUREIO fioImage = planeView(fioIn, fioIn.pfVectors);
	fioNormalize(fioImage, 1.0f);
	// Levels B and entropies E of the previous and the current level, the
	// previous entropy blurred, and the blur scratch.
	PlaneSet planes(fioIn, 6);
	FEATUREIO fioBPrev = planes[0], fioB = planes[1], fioEPrev = planes[2], fioE = planes[3];
	FEATUREIO fioEBlurred = planes[4], fioScratch = planes[5];
	if (!blurPlane(fioImage, fioScratch, fioBPrev, msPyramidInitialBlur(fInitialBlurScale)))
		return -1;
	if (bDebug)
		writeMiddlePlane(fioImage, "image.pgm");
	FEATUREIO fioWholeCube = fioCube;
	fioWholeCube.t = 1;
	fioSet(fioWholeCube, 0.0f);
	__computePixelEntropyBinary(fioBPrev, fioEPrev);

	const size_t iPixels = (size_t)fioIn.x * fioIn.y;
	FEATUREIO fioPlane = planeView(fioIn, fioCube.pfVectors);
	CubeLevels levels(fScaleStep);
	for (int i = 1; i < fioCube.z; i++)
	{
		const float fIncrement = levels.nextIncrement();
		printf("Scale %d: blur...", i);
		fioPlane.pfVectors += iPixels;
		if (!blurPlane(fioBPrev, fioScratch, fioB, fIncrement))
			return -1;
		__computePixelEntropyBinary(fioB, fioE);
		if (!blurPlane(fioEPrev, fioScratch, fioEBlurred, fIncrement))
			return -1;
		fioMultSum(fioE, fioEBlurred, fioPlane, -1.0f);
		float fMax;
		fioFindMax(fioPlane, fMax);
		printf("Max: %f\t", fMax);
		std::swap(fioBPrev, fioB);
		std::swap(fioEPrev, fioE);
	}
	return 0;
}
