// Bilateral filtering of 8-bit grey images and scale-space cubes of 2-D
// images.

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <utility>
#include <vector>

#include "GaussBlur3D.h"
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
inline FEATUREIO planeView(const FEATUREIO &fioShape, float *pf) { return planeVolume(pf, fioShape.x, fioShape.y); }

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

// The level c that selects a pixel's range weights kernel[c + h - n]: the
// value truncated toward zero. Every c at or below -h - 1, or at or above
// 255 + L - h, puts all 256 taps outside the kernel (weights 0), so values
// beyond those bounds are held at them. A NaN and a value beyond int have
// no truncated int: they get the weights 0 of a far value (output 0).
inline int rangeLevel(float v, int iLen, int h)
{
	const double dLow = -(double)h - 1.0, dHigh = (double)(GREY_LEVELS - 1) + (double)iLen - (double)h;
	if (!(v > dLow))
		return (int)dLow;
	if (v >= dHigh)
		return (int)dHigh;
	return (int)v;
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

	// The grey levels held by some pixel; an indicator image of any other
	// level is all 0 and so is its blur: those levels add exact zeros to
	// every sum below and are left out.
	bool pbPresent[GREY_LEVELS] = {false};
	for (size_t p = 0; p < iPixels; p++)
	{
		const float v = pfIn[p];
		if (v >= 0 && v <= (float)(GREY_LEVELS - 1) && v == floorf(v))
			pbPresent[(int)v] = true;
	}
	std::vector<int> vecPresent;
	for (int n = 0; n < GREY_LEVELS; n++)
		if (pbPresent[n])
			vecPresent.push_back(n);

	// Blurred indicator image of level n. Each is needed twice (for the
	// weight sums, then for the weighted levels); blurring it again costs
	// less than holding a plane per level, which for large images runs to
	// hundreds of megabytes.
	PlaneSet planes(fioIn, 3);
	FEATUREIO fioIndicator = planes[0], fioScratch = planes[1], fioBlurred = planes[2];
	auto blurredIndicator = [&](int n) {
		const float fLevel = (float)n;
		for (size_t p = 0; p < iPixels; p++)
			fioIndicator.pfVectors[p] = pfIn[p] == fLevel ? 1.0f : 0.0f;
		gb3d_blur3d(fioIndicator, fioScratch, fioBlurred, fSigmaSpace, BLUR_TOLERANCE);
		return (const float *)fioBlurred.pfVectors;
	};

	// Range weight of level n at a pixel of level c: kernel[c + h - n], 0
	// outside the kernel; the kernel is padded with zeros so that every
	// level of every held c reads a tap (a zero weight adds an exact zero).
	PpImage ppKernel;
	gb3d_make_kernel(ppKernel, fSigmaRange, BLUR_TOLERANCE);
	const int iLen = ppKernel.Cols(), h = iLen / 2;
	const int iPad = GREY_LEVELS;
	std::vector<float> vecPadded((size_t)iLen + 2 * iPad, 0.0f);
	memcpy(vecPadded.data() + iPad, ppKernel.ImageRow(0), sizeof(float) * iLen);
	// Per pixel the padded index of level 0, c + h + iPad.
	std::vector<int> vecTap(iPixels);
	for (size_t p = 0; p < iPixels; p++)
		vecTap[p] = rangeLevel(pfIn[p], iLen, h) + h + iPad;

	// Levels outer, pixels inner: each pixel still sums its levels in
	// ascending order, first the weights, then the weighted levels.
	std::vector<float> vecSum(iPixels, 0.0f), vecOut(iPixels, 0.0f);
	const float *pfPadded = vecPadded.data();
	for (int n : vecPresent)
	{
		const float *pfPlane = blurredIndicator(n);
		for (size_t p = 0; p < iPixels; p++)
			vecSum[p] += pfPadded[vecTap[p] - n] * pfPlane[p];
	}
	for (int n : vecPresent)
	{
		const float fLevel = (float)n;
		const float *pfPlane = blurredIndicator(n);
		for (size_t p = 0; p < iPixels; p++)
			if (vecSum[p] > 0)
				vecOut[p] += fLevel * (pfPadded[vecTap[p] - n] * pfPlane[p]) / vecSum[p];
	}
	// The output may be the input: everything read from it is read by now.
	const int F = fioOut.iFeaturesPerVector;
	for (int y = 0; y < Y; y++)
		for (int x = 0; x < X; x++)
			fioOut.pfVectors[((size_t)y * fioOut.x + x) * F] = vecOut[(size_t)y * X + x];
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
