#include "FeatureIO.h"

#include <assert.h>
#include <math.h>
#include <string.h>


long long fioElementCount64(const FEATUREIO &fio)
{
	if (fio.x <= 0 || fio.y <= 0 || fio.z <= 0 || fio.t <= 0 || fio.iFeaturesPerVector <= 0)
		return -1;
	return (long long)fio.x * fio.y * fio.z * fio.t * fio.iFeaturesPerVector;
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
	int iDataSizeFloat = (int)iDataSize;
	assert(iDataSizeFloat > 0);

	float *pfVectors = new float[iDataSizeFloat];
	float *pfMeans = new float[fio.iFeaturesPerVector];
	float *pfVarrs = new float[fio.iFeaturesPerVector];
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

void _fioDetermineInterpCoord(float c, float lo, float hi, int &i, float &w)
{
	if (hi - lo < 2.0f)
	{
		// An axis of one voxel has no pair to interpolate between: voxel lo
		// takes the whole weight, and nothing before it is ever touched.
		i = (int)lo;
		w = 1.0f;
	}
	else if (c < lo + 0.5f)
	{
		i = (int)lo;
		w = 1.0f;
	}
	else if (c >= hi - 0.5f)
	{
		i = (int)(hi - 2.0f);
		w = 0.0f;
	}
	else
	{
		float s = c - 0.5f;
		i = (int)floor((double)s);
		w = 1.0f - (s - (float)i);
	}
}

namespace
{
// One axis of an interpolation: the first voxel, its weight, and the step to
// the second voxel (0 on an axis of one voxel, which must not be left).
struct InterpAxis
{
	int i;
	float w;
	int iStep;
};

inline InterpAxis interpAxis(float c, int n)
{
	InterpAxis a;
	_fioDetermineInterpCoord(c, 0.0f, (float)n, a.i, a.w);
	a.iStep = n > 1 ? 1 : 0;
	return a;
}

// Adds or stores value * weight into the eight voxels around a position;
// on a one-voxel axis only the first voxel (weight 1) is visited.
template <bool bAdd>
void splatTrilinear(const FEATUREIO &fio, float px, float py, float pz, int iFeature, float fValue)
{
	InterpAxis ax = interpAxis(px, fio.x);
	InterpAxis ay = interpAxis(py, fio.y);
	InterpAxis az = interpAxis(pz, fio.z);
	const int F = fio.iFeaturesPerVector;
	for (int dz = 0; dz <= az.iStep; dz++)
	{
		float uz = dz == 0 ? az.w : 1.0f - az.w;
		for (int dy = 0; dy <= ay.iStep; dy++)
		{
			float uy = dy == 0 ? ay.w : 1.0f - ay.w;
			for (int dx = 0; dx <= ax.iStep; dx++)
			{
				float ux = dx == 0 ? ax.w : 1.0f - ax.w;
				int iIndex = (ax.i + dx) + fio.x * ((ay.i + dy) + fio.y * (az.i + dz));
				float *pf = fio.pfVectors + iIndex * F + iFeature;
				float fInc = fValue * ux * uy * uz;
				if (bAdd)
					*pf += fInc;
				else
					*pf = fInc;
			}
		}
	}
}
} // namespace

float fioGetPixelBilinearInterp(const FEATUREIO &fio, float px, float py)
{
	InterpAxis ax = interpAxis(px, fio.x);
	InterpAxis ay = interpAxis(py, fio.y);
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
	InterpAxis ax = interpAxis(px, fio.x);
	InterpAxis ay = interpAxis(py, fio.y);
	InterpAxis az = interpAxis(pz, fio.z);
	const int F = fio.iFeaturesPerVector;
	const int sx = ax.iStep * F;
	const int sy = ay.iStep * fio.x * F;
	const int sz = az.iStep * fio.x * fio.y * F;
	const float *p = fio.pfVectors + (ax.i + fio.x * (ay.i + fio.y * az.i)) * F + iFeature;
	float a00 = (1.0f - ax.w) * p[sx] + ax.w * p[0];
	float a10 = (1.0f - ax.w) * p[sy + sx] + ax.w * p[sy];
	float a01 = (1.0f - ax.w) * p[sz + sx] + ax.w * p[sz];
	float a11 = (1.0f - ax.w) * p[sz + sy + sx] + ax.w * p[sz + sy];
	float b0 = (1.0f - ay.w) * a10 + ay.w * a00;
	float b1 = (1.0f - ay.w) * a11 + ay.w * a01;
	return (1.0f - az.w) * b1 + az.w * b0;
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
