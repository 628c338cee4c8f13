#include "FeatureIO.h"

#include <assert.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdint.h>
#include <string.h>

#include <new>

#include "FeatureIOInterp.h"
#include "MemoryGuard.h"
#include "platform/Platform.h"


long long fioElementCount64(const FEATUREIO &fio)
{
	if (fio.x <= 0 || fio.y <= 0 || fio.z <= 0 || fio.t <= 0 || fio.iFeaturesPerVector <= 0)
		return -1;
	// Five int factors can overflow even 64 bits (sizes come from files):
	// stop as soon as the count is beyond what a volume can hold.
	const int piSizes[5] = {fio.x, fio.y, fio.z, fio.t, fio.iFeaturesPerVector};
	long long n = 1;
	for (int i = 0; i < 5; i++)
	{
		n *= piSizes[i];
		if (n > FIO_MAX_ELEMENTS)
			return FIO_MAX_ELEMENTS + 1;
	}
	return n;
}

int fioAllocate(FEATUREIO &fio)
{
	long long iDataSize = fioElementCount64(fio);
	if (iDataSize <= 0)
		return 0;
	// Indices are 32-bit throughout the library: a larger volume cannot be
	// addressed, so it is refused rather than allocated and indexed wrongly.
	if (iDataSize > FIO_MAX_ELEMENTS)
		return 0;
	// Floats the address space cannot hold (past 2 GiB in a 32-bit process)
	// are memory that cannot be had.
	if (!memguard::canHold((unsigned long long)iDataSize, sizeof(float)))
	{
		fio.pfVectors = fio.pfMeans = fio.pfVarrs = 0;
		return 0;
	}
	int iDataSizeFloat = (int)iDataSize;
	assert(iDataSizeFloat > 0);

	// Memory that cannot be had is a failed allocation like any other: the
	// caller reports it instead of the program ending on an exception.
	float *pfVectors = new (std::nothrow) float[iDataSizeFloat];
	// The means and variances are written by fioWrite whatever they hold:
	// zeros rather than whatever the heap held.
	float *pfMeans = pfVectors ? new (std::nothrow) float[fio.iFeaturesPerVector]() : 0;
	float *pfVarrs = pfMeans ? new (std::nothrow) float[fio.iFeaturesPerVector]() : 0;
	if (!pfVarrs)
	{
		delete[] pfMeans;
		delete[] pfVectors;
		fio.pfVectors = fio.pfMeans = fio.pfVarrs = 0;
		return 0;
	}
	memguard::adviseHugePages(pfVectors, (size_t)iDataSizeFloat * sizeof(float));
	fio.pfVectors = pfVectors;
	fio.pfMeans = pfMeans;
	fio.pfVarrs = pfVarrs;
	return 1;
}

int fioAllocateExample(FEATUREIO &fio, const FEATUREIO &fioExample)
{
	fio.x = fioExample.x;
	fio.y = fioExample.y;
	fio.z = fioExample.z;
	fio.t = fioExample.t;
	fio.iFeaturesPerVector = fioExample.iFeaturesPerVector;
	fio.pfVectors = 0;
	fio.pfMeans = 0;
	fio.pfVarrs = 0;
	return fioAllocate(fio);
}

int fioAllocateSingle(FEATUREIO &fio, const FEATUREIO &fioExample)
{
	FEATUREIO fioShape = fioExample;
	fioShape.t = 1;
	fioShape.iFeaturesPerVector = 1;
	return fioAllocateExample(fio, fioShape);
}

int fioDelete(FEATUREIO &fio)
{
	if (!fio.pfVectors)
		return 1;
	if (fio.pfVarrs)
		delete[] fio.pfVarrs;
	if (fio.pfMeans)
		delete[] fio.pfMeans;
	delete[] fio.pfVectors;
	fio.pfVectors = 0;
	fio.pfMeans = 0;
	fio.pfVarrs = 0;
	return 1;
}

int fioZero(FEATUREIO &fio)
{
	fio.x = fio.y = fio.z = fio.t = fio.iFeaturesPerVector = 0;
	fio.pfVectors = 0;
	fio.pfMeans = 0;
	fio.pfVarrs = 0;
	return 0;
}

float fioGetPixel(const FEATUREIO &fio, int x, int y, int z, int t)
{
	return fio.pfVectors[x + fio.x * (y + fio.y * (z + fio.z * t))];
}

float *fioGetVector(const FEATUREIO &fio, int x, int y, int z, int t)
{
	return fio.pfVectors + (x + fio.x * (y + fio.y * (z + fio.z * t))) * fio.iFeaturesPerVector;
}

void _fioDetermineInterpCoord(float c, float lo, float hi, int &i, float &w) { fioAxisWeight(c, lo, hi, i, w); }

namespace
{
// Adds or stores value * weight into the eight voxels around a position;
// on a one-voxel axis only the first voxel (weight 1) is visited.
template <bool bAdd>
void splatTrilinear(const FEATUREIO &fio, float px, float py, float pz, int iFeature, float fValue)
{
	fioSplatAt<bAdd>(fio.pfVectors + iFeature, fio.iFeaturesPerVector, fio.x, fio.y, fioInterpAxis(px, fio.x),
					 fioInterpAxis(py, fio.y), fioInterpAxis(pz, fio.z), fValue);
}
} // namespace

float fioGetPixelBilinearInterp(const FEATUREIO &fio, float px, float py)
{
	FioInterpAxis ax = fioInterpAxis(px, fio.x);
	FioInterpAxis ay = fioInterpAxis(py, fio.y);
	const float *p0 = fio.pfVectors + ax.i + fio.x * ay.i;
	const float *p1 = p0 + fio.x * ay.iStep;
	float a = ax.w * p0[0] + (1.0f - ax.w) * p0[ax.iStep];
	float b = ax.w * p1[0] + (1.0f - ax.w) * p1[ax.iStep];
	return ay.w * a + (1.0f - ay.w) * b;
}

namespace
{
inline float trilinear(const FEATUREIO &fio, float px, float py, float pz, int iFeature)
{
	return fioTrilinearAt(fio.pfVectors + iFeature, fio.iFeaturesPerVector, fio.x, fio.y, fioInterpAxis(px, fio.x),
						  fioInterpAxis(py, fio.y), fioInterpAxis(pz, fio.z));
}
} // namespace

float fioGetPixelTrilinearInterp(const FEATUREIO &fio, float px, float py, float pz)
{
	// The single-feature form reads by voxel index alone, like fioGetPixel.
	FEATUREIO fioOne = fio;
	fioOne.iFeaturesPerVector = 1;
	return trilinear(fioOne, px, py, pz, 0);
}

float fioGetPixelTrilinearInterp(const FEATUREIO &fio, float px, float py, float pz, int iFeature)
{
	return trilinear(fio, px, py, pz, iFeature);
}

int fioIncPixelTrilinearInterp(const FEATUREIO &fio, float px, float py, float pz, int iFeature, float fValue)
{
	splatTrilinear<true>(fio, px, py, pz, iFeature, fValue);
	return 1;
}

int fioSetPixelTrilinearInterp(const FEATUREIO &fio, float px, float py, float pz, int iFeature, float fValue)
{
	splatTrilinear<false>(fio, px, py, pz, iFeature, fValue);
	return 1;
}

int fioIndexToCoord(FEATUREIO &fio, const int &iIndex, int &x, int &y, int &z)
{
	x = iIndex % fio.x;
	y = (iIndex / fio.x) % fio.y;
	z = iIndex / (fio.x * fio.y);
	return 1;
}

int fioCoordToIndex(FEATUREIO &fio, int &iIndex, const int &x, const int &y, const int &z)
{
	iIndex = x + fio.x * (y + fio.y * z);
	return 1;
}

int fioPixelCount(FEATUREIO &fio)
{
	return fio.x * fio.y * fio.z * fio.t;
}

int fioSet(FEATUREIO &fio, float fValue)
{
	int iCount = fio.x * fio.y * fio.z * fio.iFeaturesPerVector;
	for (int i = 0; i < iCount; i++)
		fio.pfVectors[i] = fValue;
	return 0;
}

int fioDimensionsEqual(FEATUREIO &fio1, FEATUREIO &fio2)
{
	return fio1.iFeaturesPerVector == fio2.iFeaturesPerVector && fio1.x == fio2.x && fio1.y == fio2.y &&
		   fio1.z == fio2.z;
}

int fioCopy(FEATUREIO &fioDst, FEATUREIO &fioSrc)
{
	if (!fioDimensionsEqual(fioDst, fioSrc))
		return 0;
	// A source with fewer time points than the destination cannot fill it:
	// refuse instead of reading past its end.
	if (fioSrc.t < fioDst.t)
		return 0;
	size_t iCount = (size_t)fioDst.t * fioDst.x * fioDst.y * fioDst.z * fioDst.iFeaturesPerVector;
	if (iCount > 0 && fioDst.pfVectors != fioSrc.pfVectors)
		memcpy(fioDst.pfVectors, fioSrc.pfVectors, iCount * sizeof(float));
	return 1;
}

int fioCopy(FEATUREIO &fioDst, FEATUREIO &fioSrc, int iFeatureDst, int iFeatureSrc)
{
	if (fioDst.x != fioSrc.x || fioDst.y != fioSrc.y || fioDst.z != fioSrc.z)
		return 0;
	int iVoxels = fioDst.x * fioDst.y * fioDst.z;
	const int Fd = fioDst.iFeaturesPerVector;
	const int Fs = fioSrc.iFeaturesPerVector;
	for (int i = 0; i < iVoxels; i++)
		fioDst.pfVectors[i * Fd + iFeatureDst] = fioSrc.pfVectors[i * Fs + iFeatureSrc];
	return 1;
}

static int find_min_max(float *pfValues, const int &iCount, float &fMin, float &fMax)
{
	fMin = fMax = pfValues[0];
	for (int i = 0; i < iCount; i++)
	{
		if (pfValues[i] < fMin)
			fMin = pfValues[i];
		if (pfValues[i] > fMax)
			fMax = pfValues[i];
	}
	return 1;
}

int fioFindMinMax(FEATUREIO &fio, float &fMin, float &fMax)
{
	int iCount = fio.x * fio.y * fio.z * fio.t * fio.iFeaturesPerVector;
	return find_min_max(fio.pfVectors, iCount, fMin, fMax);
}

namespace
{
template <bool bMax>
int findExtreme(FEATUREIO &fio, int &x, int &y, int &z, float &fValue)
{
	x = y = z = 0;
	fValue = fio.pfVectors[0];
	for (int zz = 0; zz < fio.z; zz++)
		for (int yy = 0; yy < fio.y; yy++)
			for (int xx = 0; xx < fio.x; xx++)
			{
				float f = fioGetPixel(fio, xx, yy, zz, 0);
				if (bMax ? f > fValue : f < fValue)
				{
					fValue = f;
					x = xx;
					y = yy;
					z = zz;
				}
			}
	return 0;
}
} // namespace

int fioFindMin(FEATUREIO &fio, int &x, int &y, int &z, float &fValue)
{
	return findExtreme<false>(fio, x, y, z, fValue);
}

int fioFindMax(FEATUREIO &fio, int &x, int &y, int &z, float &fValue)
{
	return findExtreme<true>(fio, x, y, z, fValue);
}

int fioFindMin(FEATUREIO &fio, int &x, int &y, int &z)
{
	float fValue;
	return fioFindMin(fio, x, y, z, fValue);
}

int fioFindMax(FEATUREIO &fio, int &x, int &y, int &z)
{
	float fValue;
	return fioFindMax(fio, x, y, z, fValue);
}

int fioFindMin(FEATUREIO &fio, float &fValue)
{
	int x, y, z;
	return fioFindMin(fio, x, y, z, fValue);
}

int fioFindMax(FEATUREIO &fio, float &fValue)
{
	int x, y, z;
	return fioFindMax(fio, x, y, z, fValue);
}

int fioTraverseFIO(FEATUREIO &fio, FIO_TRAVERSE_FUNCTION *func, void *pArg)
{
	assert(fio.t == 1);
	for (int z = 0; z < fio.z; z++)
		for (int y = 0; y < fio.y; y++)
			for (int x = 0; x < fio.x; x++)
			{
				int iResult = func(1, x, y, z, pArg);
				if (iResult != 0)
					return iResult;
			}
	return 0;
}

int fioModify(FEATUREIO &fio, int *piFeatureList, int bDifferences)
{
	assert(fio.t == 1);
	const int F = fio.iFeaturesPerVector;
	int n = 0;
	while (n < F && piFeatureList[n] > 0)
		n++;
	int iModifIncrement = bDifferences ? n - 1 : n;
	assert(iModifIncrement >= 0);

	// Selected indices must name a feature of the vector.
	for (int k = 0; k < n; k++)
		assert(piFeatureList[k] < F);

	int iVoxels = fio.x * fio.y * fio.z;
	float *pfTmp = new float[n > 0 ? n : 1];
	for (int i = 0; i < iVoxels; i++)
	{
		// Packed output never runs ahead of the input it reads: i * m <= i * F.
		const float *pfIn = fio.pfVectors + (size_t)i * F;
		for (int k = 0; k < n; k++)
			pfTmp[k] = pfIn[piFeatureList[k]];
		if (bDifferences)
			for (int k = 0; k < iModifIncrement; k++)
				pfTmp[k] = pfTmp[k] - pfTmp[k + 1];
		float *pfOut = fio.pfVectors + (size_t)i * iModifIncrement;
		for (int k = 0; k < iModifIncrement; k++)
			pfOut[k] = pfTmp[k];
	}
	delete[] pfTmp;
	fio.iFeaturesPerVector = iModifIncrement;
	return 1;
}

// ---------------------------------------------------------------------------
// Resampling and slicing. All of these work on the first time point.

int fioInterpolateLine(FEATUREIO &fio, float x0, float y0, float z0, float x1, float y1, float z1, float *pfValues,
					   int n)
{
	float dx = x1 - x0;
	float dy = y1 - y0;
	float dz = z1 - z0;
	float fLen2 = dx * dx + dy * dy + dz * dz;
	if (fLen2 <= 0)
		return 0;
	float fLen = (float)sqrt((double)fLen2);
	float fStep = fLen / n;
	for (int i = 0; i < n; i++)
	{
		// End points are integer voxel coordinates: + 0.5 moves them onto the
		// voxel centres of the interpolation.
		float px = x0 + dx * fStep / fLen * i + 0.5f;
		float py = y0 + dy * fStep / fLen * i + 0.5f;
		float pz = z0 + dz * fStep / fLen * i + 0.5f;
		if (fio.z < 2)
			pfValues[i] = fioGetPixelBilinearInterp(fio, px, py);
		else
			pfValues[i] = fioGetPixelTrilinearInterp(fio, px, py, pz);
	}
	return 1;
}

namespace
{
// One output row of the block-mean halving. FC is the feature count when it
// is known at compile time (the pyramid's single-feature case), else 0.
template <int FC>
inline void blockMeanRow(const float *p00, const float *p01, const float *p10, const float *p11, float *pfOut,
						 int iOutX, int iF)
{
	const int F = FC ? FC : iF;
	if (p10)
	{
		for (int x = 0; x < iOutX; x++)
			for (int f = 0; f < F; f++)
			{
				const int i = 2 * x * F + f;
				float s = p00[i] + p00[i + F] + p01[i] + p01[i + F];
				s = s + p10[i] + p10[i + F] + p11[i] + p11[i + F];
				pfOut[x * F + f] = 0.125f * s;
			}
	}
	else
	{
		for (int x = 0; x < iOutX; x++)
			for (int f = 0; f < F; f++)
			{
				const int i = 2 * x * F + f;
				float s = p00[i] + p00[i + F] + p01[i] + p01[i + F];
				pfOut[x * F + f] = 0.25f * s;
			}
	}
}
} // namespace

int fioSubSampleInterpolate(FEATUREIO &fioIn, FEATUREIO &fioOut)
{
	if (fioIn.iFeaturesPerVector != fioOut.iFeaturesPerVector)
	{
		assert(fioIn.iFeaturesPerVector == fioOut.iFeaturesPerVector);
		return 0;
	}
	if (fioOut.z > 1)
	{
		assert(fioIn.x / 2 == fioOut.x && fioIn.y / 2 == fioOut.y && fioIn.z / 2 == fioOut.z);
		if (!(fioIn.x / 2 == fioOut.x && fioIn.y / 2 == fioOut.y && fioIn.z / 2 == fioOut.z))
			return 0;
	}
	else
	{
		assert(fioIn.x / 2 == fioOut.x && fioIn.y / 2 == fioOut.y);
		if (!(fioIn.x / 2 == fioOut.x && fioIn.y / 2 == fioOut.y))
			return 0;
	}

	const int F = fioIn.iFeaturesPerVector;
	const size_t iRowIn = (size_t)fioIn.x * F;
	const size_t iPlaneIn = iRowIn * fioIn.y;
	const int iRowOut = fioOut.x * F;
	float *pfOut = fioOut.pfVectors;
	for (int z = 0; z < fioOut.z; z++)
	{
		// Plane 2z + 1 joins the block only where the input has it.
		const bool bTwoPlanes = 2 * z + 1 < fioIn.z;
		for (int y = 0; y < fioOut.y; y++)
		{
			// Input rows (2y, 2z), (2y + 1, 2z), and the same in plane 2z + 1.
			const float *p00 = fioIn.pfVectors + (size_t)(2 * z) * iPlaneIn + (size_t)(2 * y) * iRowIn;
			const float *p01 = p00 + iRowIn;
			const float *p10 = bTwoPlanes ? p00 + iPlaneIn : 0;
			const float *p11 = bTwoPlanes ? p01 + iPlaneIn : 0;
			if (F == 1)
				blockMeanRow<1>(p00, p01, p10, p11, pfOut, fioOut.x, 1);
			else
				blockMeanRow<0>(p00, p01, p10, p11, pfOut, fioOut.x, F);
			pfOut += iRowOut;
		}
	}
	return 1;
}

int fioSubSample(FEATUREIO &fioIn, FEATUREIO &fioOut)
{
	if (fioIn.iFeaturesPerVector != fioOut.iFeaturesPerVector)
	{
		assert(fioIn.iFeaturesPerVector == fioOut.iFeaturesPerVector);
		return 0;
	}
	fioSet(fioOut, 0);
	const int F = fioIn.iFeaturesPerVector;
	for (int z = 0; z < fioOut.z && 2 * z < fioIn.z; z++)
		for (int y = 0; y < fioOut.y && 2 * y < fioIn.y; y++)
		{
			const float *pfIn = fioGetVector(fioIn, 0, 2 * y, 2 * z);
			float *pfOut = fioGetVector(fioOut, 0, y, z);
			for (int x = 0; x < fioOut.x && 2 * x < fioIn.x; x++)
				for (int f = 0; f < F; f++)
					pfOut[x * F + f] = pfIn[2 * x * F + f];
		}
	return 1;
}

int fioSubSample2D(FEATUREIO &fioIn, FEATUREIO &fioOut)
{
	assert(fioIn.z == 1);
	if (fioIn.iFeaturesPerVector != fioOut.iFeaturesPerVector)
	{
		assert(fioIn.iFeaturesPerVector == fioOut.iFeaturesPerVector);
		return 0;
	}
	assert(fioIn.x / 2 == fioOut.x && fioIn.y / 2 == fioOut.y && fioIn.z == fioOut.z);
	if (!(fioIn.z == 1 && fioIn.x / 2 == fioOut.x && fioIn.y / 2 == fioOut.y && fioIn.z == fioOut.z))
		return 0;
	const int F = fioIn.iFeaturesPerVector;
	for (int y = 0; y < fioOut.y; y++)
	{
		const float *pfIn = fioGetVector(fioIn, 0, 2 * y, 0);
		float *pfOut = fioGetVector(fioOut, 0, y, 0);
		for (int x = 0; x < fioOut.x; x++)
			for (int f = 0; f < F; f++)
				pfOut[x * F + f] = pfIn[2 * x * F + f];
	}
	return 1;
}

int fioSubSample2DCenterPixel(FEATUREIO &fioIn, FEATUREIO &fioOut)
{
	assert(fioOut.iFeaturesPerVector == 1);
	assert(fioIn.iFeaturesPerVector == 1);
	if (fioIn.iFeaturesPerVector != fioOut.iFeaturesPerVector)
		return 0;
	assert(fioIn.x >= 2 * fioOut.x && fioIn.y >= 2 * fioOut.y && (fioIn.z >= fioOut.z || fioIn.z == 1));
	// Every block must lie inside the input: a deeper input needs two planes
	// per output plane, or the last block would read past the data.
	if (!(fioIn.x >= 2 * fioOut.x && fioIn.y >= 2 * fioOut.y && (fioIn.z == 1 || fioIn.z >= 2 * fioOut.z)))
		return 0;

	const int iRow = fioIn.x;
	// A one-plane input stands in for both planes of every block.
	const int iPlane = fioIn.z == 1 ? 0 : fioIn.x * fioIn.y;
	float *pfOut = fioOut.pfVectors;
	for (int z = 0; z < fioOut.z; z++)
		for (int y = 0; y < fioOut.y; y++)
		{
			const float *p00 = fioIn.pfVectors + (size_t)(2 * z) * iPlane + (size_t)(2 * y) * iRow; // (dy, dz) = (0, 0)
			const float *p01 = p00 + iPlane;                                                          // (0, 1)
			const float *p10 = p00 + iRow;                                                            // (1, 0)
			const float *p11 = p10 + iPlane;                                                          // (1, 1)
			for (int x = 0; x < fioOut.x; x++)
			{
				const int i = 2 * x;
				// Summed with dx outermost and dz fastest.
				float s = p00[i];
				s += p01[i];
				s += p10[i];
				s += p11[i];
				s += p00[i + 1];
				s += p01[i + 1];
				s += p10[i + 1];
				s += p11[i + 1];
				pfOut[x] = s / 8.0f;
			}
			pfOut += fioOut.x;
		}
	return 1;
}

int fioDoubleSize(FEATUREIO &fio)
{
	if (fio.iFeaturesPerVector > 1)
	{
		printf("Doubling not implemeneted for multidimensional images.");
		fflush(stdout);
		assert(0);
		return 0;
	}

	// The doubled sizes and their product are formed in 64 bits: eight times
	// the element count can overflow the 32-bit layout, which is refused
	// before anything is allocated.
	const long long X2 = fio.x > 1 ? 2LL * fio.x : fio.x;
	const long long Y2 = fio.y > 1 ? 2LL * fio.y : fio.y;
	const long long Z2 = fio.z > 1 ? 2LL * fio.z : fio.z;
	if (X2 > INT_MAX || Y2 > INT_MAX || Z2 > INT_MAX)
		return 0;
	FEATUREIO fioNew = fio;
	fioNew.x = (int)X2;
	fioNew.y = (int)Y2;
	fioNew.z = (int)Z2;
	fioNew.pfVectors = 0;
	fioNew.pfMeans = 0;
	fioNew.pfVarrs = 0;
	long long iNewCount = fioElementCount64(fioNew);
	if (iNewCount <= 0 || iNewCount > FIO_MAX_ELEMENTS)
		return 0;
	if (!fioAllocate(fioNew))
		return 0;

	const int X = fio.x, Y = fio.y, Z = fio.z;
	const int NX = fioNew.x, NY = fioNew.y;
	// Offsets beyond an axis of one voxel do not exist in the new volume.
	const int iDx = X > 1 ? 1 : 0;
	const int iDy = Y > 1 ? 1 : 0;
	const int iDz = Z > 1 ? 1 : 0;
	for (int z = 0; z < Z; z++)
	{
		// A missing neighbour (beyond the last row, column or plane) is the
		// voxel itself.
		const int z1 = z + 1 < Z ? z + 1 : z;
		for (int y = 0; y < Y; y++)
		{
			const int y1 = y + 1 < Y ? y + 1 : y;
			const float *r00 = fio.pfVectors + (size_t)X * (y + (size_t)Y * z);
			const float *r10 = fio.pfVectors + (size_t)X * (y1 + (size_t)Y * z);
			const float *r01 = fio.pfVectors + (size_t)X * (y + (size_t)Y * z1);
			const float *r11 = fio.pfVectors + (size_t)X * (y1 + (size_t)Y * z1);
			for (int x = 0; x < X; x++)
			{
				const int x1 = x + 1 < X ? x + 1 : x;
				// a[dz][dy][dx]
				const float a000 = r00[x], a001 = r00[x1];
				const float a010 = r10[x], a011 = r10[x1];
				const float a100 = r01[x], a101 = r01[x1];
				const float a110 = r11[x], a111 = r11[x1];
				// Means are summed pairwise along x first, then y, then z, so a
				// border voxel whose neighbour is itself repeats the inner value.
				const float sxy0 = (a000 + a001) + (a010 + a011);
				const float sxy1 = (a100 + a101) + (a110 + a111);
				float v[2][2][2];
				v[0][0][0] = a000;
				v[0][0][1] = 0.5f * (a000 + a001);
				v[0][1][0] = 0.5f * (a000 + a010);
				v[0][1][1] = 0.25f * sxy0;
				v[1][0][0] = 0.5f * (a000 + a100);
				v[1][0][1] = 0.25f * ((a000 + a001) + (a100 + a101));
				v[1][1][0] = 0.25f * ((a000 + a010) + (a100 + a110));
				v[1][1][1] = 0.125f * (sxy0 + sxy1);
				for (int dz = 0; dz <= iDz; dz++)
					for (int dy = 0; dy <= iDy; dy++)
					{
						float *pfOut = fioNew.pfVectors + (size_t)NX * ((2 * y + dy) + (size_t)NY * (2 * z + dz));
						for (int dx = 0; dx <= iDx; dx++)
							pfOut[2 * x + dx] = v[dz][dy][dx];
					}
			}
		}
	}
	// Only the first time point is doubled; later ones are left defined.
	const size_t iPoint = (size_t)fioNew.x * fioNew.y * fioNew.z;
	if (fioNew.t > 1)
		memset(fioNew.pfVectors + iPoint, 0, iPoint * (fioNew.t - 1) * sizeof(float));

	fioDelete(fio);
	fio = fioNew;
	return 1;
}

int fioCrop(FEATUREIO &fioIn, FEATUREIO &fioOut, int x0, int y0, int z0)
{
	if (fioIn.iFeaturesPerVector != fioOut.iFeaturesPerVector)
	{
		assert(fioIn.iFeaturesPerVector == fioOut.iFeaturesPerVector);
		return 0;
	}
	// Callers keep the window inside the input.
	assert(x0 >= 0 && y0 >= 0 && z0 >= 0);
	assert(x0 + fioOut.x <= fioIn.x && y0 + fioOut.y <= fioIn.y && z0 + fioOut.z <= fioIn.z);
	const size_t iRowBytes = (size_t)fioOut.x * fioOut.iFeaturesPerVector * sizeof(float);
	for (int z = 0; z < fioOut.z; z++)
		for (int y = 0; y < fioOut.y; y++)
			memcpy(fioGetVector(fioOut, 0, y, z), fioGetVector(fioIn, x0, y + y0, z + z0), iRowBytes);
	return 1;
}

int fioTranslate(FEATUREIO &fioDst, FEATUREIO &fioSrc, int dx, int dy, int dz)
{
	if (fioDst.iFeaturesPerVector != fioSrc.iFeaturesPerVector)
	{
		assert(fioDst.iFeaturesPerVector == fioSrc.iFeaturesPerVector);
		return 0;
	}
	fioSet(fioDst, 0);
	// Destination voxel (x, y, z) takes source voxel (x - dx, y - dy, z - dz)
	// wherever that lies inside the source, row, column and plane 0 included.
	// The ranges are formed in 64 bits so that no shift can overflow.
	const int F = fioDst.iFeaturesPerVector;
	const long long x0 = dx > 0 ? dx : 0, x1 = (long long)fioSrc.x + dx < fioDst.x ? (long long)fioSrc.x + dx : fioDst.x;
	const long long y0 = dy > 0 ? dy : 0, y1 = (long long)fioSrc.y + dy < fioDst.y ? (long long)fioSrc.y + dy : fioDst.y;
	const long long z0 = dz > 0 ? dz : 0, z1 = (long long)fioSrc.z + dz < fioDst.z ? (long long)fioSrc.z + dz : fioDst.z;
	if (x0 >= x1)
		return 1;
	const size_t iRowBytes = (size_t)(x1 - x0) * F * sizeof(float);
	for (long long z = z0; z < z1; z++)
		for (long long y = y0; y < y1; y++)
			memcpy(fioGetVector(fioDst, (int)x0, (int)y, (int)z),
				   fioGetVector(fioSrc, (int)(x0 - dx), (int)(y - dy), (int)(z - dz)), iRowBytes);
	return 1;
}

namespace
{
inline void swapVectors(float *pfA, float *pfB, int F)
{
	for (int f = 0; f < F; f++)
	{
		float fTmp = pfA[f];
		pfA[f] = pfB[f];
		pfB[f] = fTmp;
	}
}
} // namespace

int fioFlipAxisX(FEATUREIO &fio)
{
	const int F = fio.iFeaturesPerVector;
	for (int z = 0; z < fio.z; z++)
		for (int y = 0; y < fio.y; y++)
		{
			float *pfRow = fioGetVector(fio, 0, y, z);
			for (int x = 0; x < fio.x / 2; x++)
				swapVectors(pfRow + x * F, pfRow + (fio.x - 1 - x) * F, F);
		}
	return 1;
}

int fioFlipAxisY(FEATUREIO &fio)
{
	const int iRow = fio.x * fio.iFeaturesPerVector;
	for (int z = 0; z < fio.z; z++)
		for (int y = 0; y < fio.y / 2; y++)
			swapVectors(fioGetVector(fio, 0, y, z), fioGetVector(fio, 0, fio.y - 1 - y, z), iRow);
	return 1;
}

int fioFeatureSliceXY(FEATUREIO &fio, int z, int iFeature, float *pfDst)
{
	if (fio.z <= 1)
		z = 0;
	assert(z >= 0 && z < fio.z && iFeature >= 0 && iFeature < fio.iFeaturesPerVector);
	const int F = fio.iFeaturesPerVector;
	const float *pfIn = fioGetVector(fio, 0, 0, z) + iFeature;
	const int iCount = fio.x * fio.y;
	for (int i = 0; i < iCount; i++)
		pfDst[i] = pfIn[i * F];
	return 1;
}

int fioFeatureSliceZX(FEATUREIO &fio, int y, int iFeature, float *pfDst)
{
	if (fio.z <= 1)
		return -1;
	assert(y >= 0 && y < fio.y && iFeature >= 0 && iFeature < fio.iFeaturesPerVector);
	const int F = fio.iFeaturesPerVector;
	for (int z = 0; z < fio.z; z++)
	{
		const float *pfIn = fioGetVector(fio, 0, y, z) + iFeature;
		for (int x = 0; x < fio.x; x++)
			pfDst[z * fio.x + x] = pfIn[x * F];
	}
	return 0;
}

int fioFeatureSliceZY(FEATUREIO &fio, int x, int iFeature, float *pfDst)
{
	if (fio.z <= 1)
		return -1;
	assert(x >= 0 && x < fio.x && iFeature >= 0 && iFeature < fio.iFeaturesPerVector);
	const int F = fio.iFeaturesPerVector;
	const int iRow = fio.x * F;
	for (int z = 0; z < fio.z; z++)
	{
		const float *pfIn = fioGetVector(fio, x, 0, z) + iFeature;
		for (int y = 0; y < fio.y; y++)
			pfDst[z * fio.y + y] = pfIn[y * iRow];
	}
	return 0;
}

int fioExtractSingleFeature(FEATUREIO &fioFeatureSingle, FEATUREIO &fioFeatureMulti, int iFeature)
{
	assert(fioFeatureSingle.iFeaturesPerVector == 1);
	assert(fioFeatureSingle.x == fioFeatureMulti.x);
	assert(fioFeatureSingle.y == fioFeatureMulti.y);
	assert(fioFeatureSingle.z == fioFeatureMulti.z);
	assert(iFeature >= 0);
	assert(iFeature < fioFeatureMulti.iFeaturesPerVector);
	const int F = fioFeatureMulti.iFeaturesPerVector;
	const int iVoxels = fioFeatureSingle.x * fioFeatureSingle.y * fioFeatureSingle.z;
	const float *pfIn = fioFeatureMulti.pfVectors + iFeature;
	float *pfOut = fioFeatureSingle.pfVectors;
	for (int i = 0; i < iVoxels; i++)
		pfOut[i] = pfIn[(size_t)i * F];
	return 1;
}

// ---------------------------------------------------------------------------
// Arithmetic and derived volumes. All of these work on the first time point
// unless noted; volumes of two or three operands are paired by linear index,
// so only their element counts X * Y * Z * F are compared.

namespace
{
inline long long elementCount(const FEATUREIO &fio)
{
	return (long long)fio.x * fio.y * fio.z * fio.iFeaturesPerVector;
}

inline bool countsEqual(const FEATUREIO &a, const FEATUREIO &b, const FEATUREIO &c)
{
	const long long n = elementCount(a);
	return n == elementCount(b) && n == elementCount(c);
}
} // namespace

int fioMultiply(FEATUREIO &fioA, FEATUREIO &fioB, FEATUREIO &fioOut)
{
	if (!countsEqual(fioA, fioB, fioOut))
		return 0;
	const long long n = elementCount(fioOut);
	const float *pfA = fioA.pfVectors;
	const float *pfB = fioB.pfVectors;
	float *pfOut = fioOut.pfVectors;
	for (long long i = 0; i < n; i++)
		pfOut[i] = pfA[i] * pfB[i];
	return 1;
}

int fioMin(FEATUREIO &fioA, FEATUREIO &fioB, FEATUREIO &fioOut)
{
	if (!countsEqual(fioA, fioB, fioOut))
		return 0;
	const long long n = elementCount(fioOut);
	const float *pfA = fioA.pfVectors;
	const float *pfB = fioB.pfVectors;
	float *pfOut = fioOut.pfVectors;
	for (long long i = 0; i < n; i++)
		pfOut[i] = pfA[i] < pfB[i] ? pfA[i] : pfB[i];
	return 1;
}

int fioMultSum(FEATUREIO &fioA, FEATUREIO &fioB, FEATUREIO &fioOut, const float &fMult)
{
	if (!countsEqual(fioA, fioB, fioOut))
		return 0;
	const long long n = elementCount(fioOut);
	const float f = fMult;
	const float *pfA = fioA.pfVectors;
	const float *pfB = fioB.pfVectors;
	float *pfOut = fioOut.pfVectors;
	for (long long i = 0; i < n; i++)
		pfOut[i] = pfB[i] * f + pfA[i];
	return 1;
}

int fioMult(FEATUREIO &fioIn, FEATUREIO &fioOut, const float &fMult)
{
	if (elementCount(fioIn) != elementCount(fioOut))
		return 0;
	const long long n = elementCount(fioOut);
	const float f = fMult;
	const float *pfIn = fioIn.pfVectors;
	float *pfOut = fioOut.pfVectors;
	for (long long i = 0; i < n; i++)
		pfOut[i] = pfIn[i] * f;
	return 1;
}

int fioAbs(FEATUREIO &fio)
{
	const long long n = elementCount(fio);
	float *pf = fio.pfVectors;
	for (long long i = 0; i < n; i++)
		pf[i] = fabsf(pf[i]); // clears the sign bit, NaN included
	return 1;
}

float fioSum(FEATUREIO &fio, int iFeature)
{
	assert(iFeature >= 0 && iFeature < fio.iFeaturesPerVector);
	const int F = fio.iFeaturesPerVector;
	const long long iVoxels = (long long)fio.x * fio.y * fio.z;
	const float *pf = fio.pfVectors + iFeature;
	float fSum = 0;
	for (long long i = 0; i < iVoxels; i++)
		fSum += pf[i * F];
	return fSum;
}

int fioNormalize(FEATUREIO &fio, const float &fMax)
{
	if (fio.iFeaturesPerVector != 1)
	{
		assert(fio.iFeaturesPerVector == 1);
		return 0;
	}
	const int n = fio.x * fio.y * fio.z;
	if (n < 1)
		return 0;
	float fMin, fMaxValue;
	find_min_max(fio.pfVectors, n, fMin, fMaxValue);
	float *pf = fio.pfVectors;
	if (fMaxValue > fMin)
	{
		const float fScale = fMax / (fMaxValue - fMin);
		for (int i = 0; i < n; i++)
			pf[i] = fScale * (pf[i] - fMin);
	}
	else
	{
		// Flat, or the first value is NaN so that no range was found.
		for (int i = 0; i < n; i++)
			pf[i] = 0;
	}
	return 1;
}

int fioNormalizeSquaredLength(FEATUREIO &fio)
{
	const long long n = elementCount(fio);
	float *pf = fio.pfVectors;
	float fSumSqr = 0;
	for (long long i = 0; i < n; i++)
		fSumSqr += pf[i] * pf[i];
	if (fSumSqr <= 0)
		return -1;
	const float fScale = (float)(1.0 / sqrt((double)fSumSqr));
	for (long long i = 0; i < n; i++)
		pf[i] *= fScale;
	return 1;
}

int fioNormalizeSquaredLengthZeroMean(FEATUREIO &fio)
{
	const long long n = elementCount(fio);
	if (n < 1)
		return -1;
	float *pf = fio.pfVectors;
	float fSum = 0;
	for (long long i = 0; i < n; i++)
		fSum += pf[i];
	const float fMean = fSum / (float)n;
	float fSumSqr = 0;
	for (long long i = 0; i < n; i++)
	{
		const float d = pf[i] - fMean;
		fSumSqr += d * d;
	}
	if (fSumSqr <= 0)
		return -1;
	const float fScale = (float)(1.0 / sqrt((double)fSumSqr));
	for (long long i = 0; i < n; i++)
		pf[i] = (pf[i] - fMean) * fScale;
	return 1;
}

int fioEstimateVarriance(FEATUREIO &fio)
{
	const int F = fio.iFeaturesPerVector;
	const long long N = (long long)fio.x * fio.y * fio.z;
	if (N < 1 || F < 1 || !fio.pfMeans || !fio.pfVarrs)
		return 0;
	// The two arrays hold the running sums and sums of squares first.
	float *pfSum = fio.pfMeans;
	float *pfSumSqr = fio.pfVarrs;
	for (int f = 0; f < F; f++)
		pfSum[f] = pfSumSqr[f] = 0;
	const float *pf = fio.pfVectors;
	for (long long i = 0; i < N; i++, pf += F)
		for (int f = 0; f < F; f++)
		{
			pfSum[f] += pf[f];
			pfSumSqr[f] += pf[f] * pf[f];
		}
	const float fN = (float)N;
	for (int f = 0; f < F; f++)
	{
		const float fMean = pfSum[f] / fN;
		fio.pfMeans[f] = fMean;
		// A single sample has no spread to estimate: its variance is 0 rather
		// than the 0 / 0 of the sample-variance divisor.
		fio.pfVarrs[f] = N > 1 ? (pfSumSqr[f] - fN * (fMean * fMean)) / (float)(N - 1) : 0.0f;
	}
	return 1;
}

int fioFadeGaussianWindow(FEATUREIO &fio, float *pfCentre, float fSigma)
{
	if (fSigma <= 0)
		return -1;
	float fMin, fMax;
	fioFindMinMax(fio, fMin, fMax);
	const float fK = (float)(1.0 / ((double)fSigma * (2.0 * (double)fSigma)));
	const int F = fio.iFeaturesPerVector;
	float *pf = fio.pfVectors;
	for (int z = 0; z < fio.z; z++)
	{
		const float dz = (float)z - pfCentre[2];
		for (int y = 0; y < fio.y; y++)
		{
			const float dy = (float)y - pfCentre[1];
			for (int x = 0; x < fio.x; x++, pf += F)
			{
				const float dx = (float)x - pfCentre[0];
				const float fD2 = dx * dx + dy * dy + dz * dz;
				const float g = (float)exp((double)(-fD2 * fK));
				for (int f = 0; f < F; f++)
					pf[f] = (1.0f - g) * fMin + g * pf[f];
			}
		}
	}
	return 0;
}

int fioInitNeighbourOffsets(FEATUREIO &fio, int &iCount, int *piOffsets, int bFull, int bHalf)
{
	// Neighbours in scan order (z outermost, x fastest); the half set is the
	// neighbours after the voxel in that order.
	const int XY = fio.x * fio.y;
	const int iZ = fio.z < 2 ? 0 : 1;
	iCount = 0;
	for (int dz = -iZ; dz <= iZ; dz++)
		for (int dy = -1; dy <= 1; dy++)
			for (int dx = -1; dx <= 1; dx++)
			{
				const int iSteps = (dx != 0) + (dy != 0) + (dz != 0);
				if (iSteps == 0 || (!bFull && iSteps > 1))
					continue;
				const bool bAfter = dz > 0 || (dz == 0 && (dy > 0 || (dy == 0 && dx > 0)));
				if (bHalf && !bAfter)
					continue;
				piOffsets[iCount++] = dx + fio.x * dy + XY * dz;
			}
	return 1;
}

int fioGenerateHarrFilters(const int &nx, const int &ny, const int &nz, FEATUREIO fioExample, FEATUREIO *&pfioFilters)
{
	pfioFilters = 0;
	// Segment boundaries (v << j) / N are formed in 64 bits, which holds
	// 2^j * v for j up to 32.
	if (nx < 1 || ny < 1 || nz < 1 || nx > 33 || ny > 33 || nz > 33)
		return 0;
	const int n = nx * ny * nz;
	FEATUREIO *pfio = new FEATUREIO[n];
	for (int i = 0; i < n; i++)
	{
		pfio[i] = fioExample;
		pfio[i].pfVectors = pfio[i].pfMeans = pfio[i].pfVarrs = 0;
		if (!fioAllocate(pfio[i]))
		{
			for (int k = 0; k < i; k++)
				fioDelete(pfio[k]);
			// The array is released too: with the result null no caller could.
			delete[] pfio;
			return 0;
		}
	}
	fioSet(pfio[0], 1.0f);
	const int X = fioExample.x, Y = fioExample.y, Z = fioExample.z;
	const int F = fioExample.iFeaturesPerVector;
	for (int j = 1; j < n; j++)
	{
		const int jx = j % nx, jy = (j / nx) % ny, jz = j / (nx * ny);
		float *pf = pfio[j].pfVectors;
		for (int z = 0; z < Z; z++)
		{
			const long long iSz = ((long long)z << jz) / Z;
			for (int y = 0; y < Y; y++)
			{
				const long long iSy = ((long long)y << jy) / Y;
				for (int x = 0; x < X; x++, pf += F)
				{
					const long long iSx = ((long long)x << jx) / X;
					pf[0] = ((iSx ^ iSy ^ iSz) & 1) ? -1.0f : 1.0f;
				}
			}
		}
	}
	pfioFilters = pfio;
	return 1;
}

int fioGenerateEdgeImages3D(FEATUREIO &fioIn, FEATUREIO &fioDx, FEATUREIO &fioDy, FEATUREIO &fioDz)
{
	fioSet(fioDx, 0);
	fioSet(fioDy, 0);
	fioSet(fioDz, 0);
	const long long n = elementCount(fioIn);
	if (n != elementCount(fioDx) || n != elementCount(fioDy) || n != elementCount(fioDz))
		return 0;
	const int X = fioIn.x, Y = fioIn.y, Z = fioIn.z;
	// Signed: the plane below is reached by a negative offset.
	const ptrdiff_t XY = (ptrdiff_t)X * Y;
	const float *pfIn = fioIn.pfVectors;
	for (int z = 1; z < Z - 1; z++)
		for (int y = 1; y < Y - 1; y++)
		{
			const size_t iRow = (size_t)X * (y + (size_t)Y * z);
			const float *p = pfIn + iRow;
			float *pdx = fioDx.pfVectors + iRow;
			float *pdy = fioDy.pfVectors + iRow;
			float *pdz = fioDz.pfVectors + iRow;
			for (int x = 1; x < X - 1; x++)
			{
				pdx[x] = p[x + 1] - p[x - 1];
				pdy[x] = p[x + X] - p[x - X];
				pdz[x] = p[x + XY] - p[x - XY];
			}
		}
	return 1;
}

int fioGenerateEdgeImages2D(FEATUREIO &fioIn, FEATUREIO &fioDx, FEATUREIO &fioDy)
{
	fioSet(fioDx, 0);
	fioSet(fioDy, 0);
	const long long n = elementCount(fioIn);
	if (n != elementCount(fioDx) || n != elementCount(fioDy))
		return 0;
	const int X = fioIn.x, Y = fioIn.y;
	for (int y = 1; y < Y - 1; y++)
	{
		const size_t iRow = (size_t)X * y;
		const float *p = fioIn.pfVectors + iRow;
		float *pdx = fioDx.pfVectors + iRow;
		float *pdy = fioDy.pfVectors + iRow;
		for (int x = 1; x < X - 1; x++)
		{
			pdx[x] = p[x + 1] - p[x - 1];
			pdy[x] = p[x + X] - p[x - X];
		}
	}
	return 1;
}

int fioGenerateOrientationImages2D(FEATUREIO &fioIn, FEATUREIO &fioMag, FEATUREIO &fioOri)
{
	fioSet(fioMag, 0);
	fioSet(fioOri, 0);
	const long long n = elementCount(fioIn);
	if (n != elementCount(fioMag) || n != elementCount(fioOri))
		return 0;
	const int X = fioIn.x, Y = fioIn.y;
	for (int y = 1; y < Y - 1; y++)
	{
		const size_t iRow = (size_t)X * y;
		const float *p = fioIn.pfVectors + iRow;
		float *pMag = fioMag.pfVectors + iRow;
		float *pOri = fioOri.pfVectors + iRow;
		for (int x = 1; x < X - 1; x++)
		{
			const float gx = p[x + 1] - p[x - 1];
			const float gy = p[x + X] - p[x - X];
			pMag[x] = (float)sqrt((double)(gy * gy + gx * gx));
			pOri[x] = (float)(atan2((double)gy, (double)gx) + 3.141592653589793);
		}
	}
	return 1;
}

int fioFindExtrema2D(FEATUREIO &fio, int (*callback)(int, int, int, int, int, float, void *), void *pArg)
{
	const int X = fio.x, Y = fio.y;
	for (int y = 1; y < Y - 1; y++)
	{
		const float *p = fio.pfVectors + (size_t)X * y;
		for (int x = 1; x < X - 1; x++)
		{
			const float v = p[x];
			const float n[8] = {p[x - X - 1], p[x - X], p[x - X + 1], p[x - 1],
								p[x + 1],     p[x + X - 1], p[x + X], p[x + X + 1]};
			bool bMax = true, bMin = true;
			for (int k = 0; k < 8; k++)
			{
				bMax = bMax && v > n[k];
				bMin = bMin && v < n[k];
			}
			if (bMax)
				callback(x, y, 1, 1, 1, v, pArg);
			else if (bMin)
				callback(x, y, 1, 1, 0, v, pArg);
		}
	}
	return 1;
}

// The joint operations place the pair (l, m) at l * N2 + m: one distinct slot
// for every pair also when the two feature counts differ (for equal counts
// this is the same as m + N1 * l).

int fioCreateJointImageInterleaved(FEATUREIO &fioImg1, FEATUREIO &fioImg2, FEATUREIO &fioOut)
{
	assert(fioImg1.x == fioImg2.x);
	assert(fioImg1.y == fioImg2.y);
	assert(fioImg1.z == fioImg2.z);
	assert(fioImg1.t == fioImg2.t);
	const int F1 = fioImg1.iFeaturesPerVector, F2 = fioImg2.iFeaturesPerVector;
	fioOut = fioImg1;
	fioOut.pfVectors = fioOut.pfMeans = fioOut.pfVarrs = 0;
	if ((long long)F1 * F2 > INT_MAX)
		return 0;
	fioOut.iFeaturesPerVector = F1 * F2;
	if (!fioAllocate(fioOut))
		return 0;
	const int iVoxels = fioImg1.x * fioImg1.y * fioImg1.z;
	const float *p1 = fioImg1.pfVectors;
	const float *p2 = fioImg2.pfVectors;
	float *pOut = fioOut.pfVectors;
	for (int v = 0; v < iVoxels; v++, p1 += F1, p2 += F2, pOut += F1 * F2)
		for (int l = 0; l < F1; l++)
			for (int m = 0; m < F2; m++)
				pOut[l * F2 + m] = p2[m] * p1[l];
	return 1;
}

int fioInitJointImageArray(FEATUREIO &fioImg1, FEATUREIO &fioImg2, FEATUREIO *pfioJoint)
{
	assert(fioImg1.x == fioImg2.x);
	assert(fioImg1.y == fioImg2.y);
	assert(fioImg1.z == fioImg2.z);
	assert(fioImg1.t == fioImg2.t);
	const int F1 = fioImg1.iFeaturesPerVector, F2 = fioImg2.iFeaturesPerVector;
	const int iVoxels = fioImg1.x * fioImg1.y * fioImg1.z;
	for (int l = 0; l < F1; l++)
		for (int m = 0; m < F2; m++)
		{
			FEATUREIO &fioJ = pfioJoint[l * F2 + m];
			const int Fj = fioJ.iFeaturesPerVector;
			for (int v = 0; v < iVoxels; v++)
				fioJ.pfVectors[(size_t)v * Fj] = fioImg2.pfVectors[(size_t)v * F2 + m] * fioImg1.pfVectors[(size_t)v * F1 + l];
		}
	return 1;
}

int fioInitJointImageArray(FEATUREIO *pfioImg1, FEATUREIO *pfioImg2, int N1, int N2, FEATUREIO *pfioJoint)
{
	assert(pfioImg1[0].x == pfioImg2[0].x);
	assert(pfioImg1[0].y == pfioImg2[0].y);
	assert(pfioImg1[0].z == pfioImg2[0].z);
	assert(pfioImg1[0].t == pfioImg2[0].t);
	const int iVoxels = pfioJoint[0].x * pfioJoint[0].y * pfioJoint[0].z;
	for (int l = 0; l < N1; l++)
		for (int m = 0; m < N2; m++)
		{
			FEATUREIO &fioJ = pfioJoint[l * N2 + m];
			const int Fj = fioJ.iFeaturesPerVector;
			const int F1 = pfioImg1[l].iFeaturesPerVector, F2 = pfioImg2[m].iFeaturesPerVector;
			for (int v = 0; v < iVoxels; v++)
				fioJ.pfVectors[(size_t)v * Fj] =
					pfioImg2[m].pfVectors[(size_t)v * F2] * pfioImg1[l].pfVectors[(size_t)v * F1];
		}
	return 1;
}

int fioNormalizeJointImageArray(int N1, int N2, FEATUREIO *pfioJoint)
{
	const int N = N1 * N2;
	const int iVoxels = pfioJoint[0].x * pfioJoint[0].y * pfioJoint[0].z;
	for (int v = 0; v < iVoxels; v++)
	{
		float fSum = 0;
		for (int k = 0; k < N; k++)
			fSum += pfioJoint[k].pfVectors[(size_t)v * pfioJoint[k].iFeaturesPerVector];
		const float c = 1.0f / fSum;
		if (isfinite(c))
		{
			for (int k = 0; k < N; k++)
				pfioJoint[k].pfVectors[(size_t)v * pfioJoint[k].iFeaturesPerVector] *= c;
		}
		else if (fSum != 0)
		{
			// A sum so small that its reciprocal overflows: divide instead.
			for (int k = 0; k < N; k++)
				pfioJoint[k].pfVectors[(size_t)v * pfioJoint[k].iFeaturesPerVector] /= fSum;
		}
		// A sum of 0 is no distribution: the voxel keeps its values instead
		// of becoming not-a-number.
	}
	return 0;
}

namespace
{
// Eigen decomposition of the symmetric n x n matrix a by cyclic Jacobi
// rotations: a is overwritten (its diagonal ends as the eigenvalues), the
// eigenvectors go into the columns of v and their values into w, in
// descending order. For a covariance matrix this is its singular value
// decomposition.
void jacobiEigenDescending(double **a, double **v, double *w, int n)
{
	for (int i = 0; i < n; i++)
		for (int j = 0; j < n; j++)
			v[i][j] = i == j ? 1.0 : 0.0;
	for (int iSweep = 0; iSweep < 100; iSweep++)
	{
		double fOff = 0, fAll = 0;
		for (int i = 0; i < n; i++)
			for (int j = 0; j < n; j++)
			{
				const double q = a[i][j] * a[i][j];
				fAll += q;
				if (i != j)
					fOff += q;
			}
		if (fOff <= 1e-24 * fAll)
			break;
		for (int p = 0; p < n - 1; p++)
			for (int q = p + 1; q < n; q++)
			{
				const double apq = a[p][q];
				if (apq == 0)
					continue;
				const double theta = (a[q][q] - a[p][p]) / (2 * apq);
				const double t = (theta >= 0 ? 1.0 : -1.0) / (fabs(theta) + sqrt(theta * theta + 1));
				const double c = 1 / sqrt(t * t + 1), s = t * c;
				for (int k = 0; k < n; k++)
				{
					const double akp = a[k][p], akq = a[k][q];
					a[k][p] = c * akp - s * akq;
					a[k][q] = s * akp + c * akq;
				}
				for (int k = 0; k < n; k++)
				{
					const double apk = a[p][k], aqk = a[q][k];
					a[p][k] = c * apk - s * aqk;
					a[q][k] = s * apk + c * aqk;
				}
				for (int k = 0; k < n; k++)
				{
					const double vkp = v[k][p], vkq = v[k][q];
					v[k][p] = c * vkp - s * vkq;
					v[k][q] = s * vkp + c * vkq;
				}
			}
	}
	for (int i = 0; i < n; i++)
		w[i] = a[i][i];
	for (int i = 0; i < n - 1; i++)
	{
		int iBest = i;
		for (int j = i + 1; j < n; j++)
			if (w[j] > w[iBest])
				iBest = j;
		if (iBest == i)
			continue;
		double fTmp = w[i];
		w[i] = w[iBest];
		w[iBest] = fTmp;
		for (int k = 0; k < n; k++)
		{
			fTmp = v[k][i];
			v[k][i] = v[k][iBest];
			v[k][iBest] = fTmp;
		}
	}
}
} // namespace

// Largest voxel count whose n x n covariance is decomposed: two n x n double
// matrices (16 MB in all) and a cubic-time decomposition stay practical.
#define FIO_SVD_MAX_VOXELS 1024

void fioCalculateSVD(FEATUREIO &fioIn, FEATUREIO &fioPCs, float *pfValues)
{
	assert(fioIn.t > 1);
	assert(fioIn.iFeaturesPerVector == 1);
	assert(fioPCs.iFeaturesPerVector == 1);
	const int n = fioIn.x * fioIn.y * fioIn.z;
	const int T = fioIn.t;
	// Components are written as time points of fioPCs, one value per voxel of
	// fioIn's grid; anything else, or a grid too large for the dense n x n
	// covariance, is refused without touching fioIn, fioPCs or the values.
	if (n < 1 || n > FIO_SVD_MAX_VOXELS || fioPCs.x * fioPCs.y * fioPCs.z != n)
	{
		printf("Error: cannot compute components of %d voxels.\n", n);
		return;
	}

	double *pdC = new double[(size_t)n * n];
	double *pdV = new double[(size_t)n * n];
	double **ppdC = new double *[n];
	double **ppdV = new double *[n];
	double *pdW = new double[n];
	double *pdMean = new double[n];
	for (int i = 0; i < n; i++)
	{
		ppdC[i] = pdC + (size_t)i * n;
		ppdV[i] = pdV + (size_t)i * n;
		pdMean[i] = 0;
	}
	memset(pdC, 0, (size_t)n * n * sizeof(double));

	for (int t = 0; t < T; t++)
		for (int j = 0; j < n; j++)
			pdMean[j] += fioIn.pfVectors[(size_t)t * n + j];
	for (int j = 0; j < n; j++)
		pdMean[j] /= T;

	for (int t = 0; t < T; t++)
	{
		float *pf = fioIn.pfVectors + (size_t)t * n;
		for (int j = 0; j < n; j++)
			pf[j] = (float)(pf[j] - pdMean[j]);
		for (int i = 0; i < n; i++)
			for (int j = 0; j < n; j++)
				ppdC[i][j] += (double)pf[j] * pf[i];
		if (t % 10 == 0)
			printf("Feature: %d of %d\n", t, T);
	}
	for (size_t k = 0; k < (size_t)n * n; k++)
		pdC[k] /= T;

	jacobiEigenDescending(ppdC, ppdV, pdW, n);

	// There are n components; time points of fioPCs beyond them get zeros.
	for (int i = 0; i < fioPCs.t; i++)
	{
		float *pf = fioPCs.pfVectors + (size_t)i * n;
		for (int j = 0; j < n; j++)
			pf[j] = i < n ? (float)ppdV[j][i] : 0.0f;
		pfValues[i] = i < n ? (float)pdW[i] : 0.0f;
	}

	delete[] pdMean;
	delete[] pdW;
	delete[] ppdV;
	delete[] ppdC;
	delete[] pdV;
	delete[] pdC;
}
