#ifndef FEATUREIO_H
#define FEATUREIO_H

// The multi-feature float volume and the operations every module uses on it.
//
// Memory order: feature fastest, then x, y, z, t. Voxel (x, y, z) of the first
// time point has the linear index x + X * (y + Y * z); its vector starts at
// float F times that index. Voxel i covers [i, i + 1) along an axis, its
// centre is at i + 0.5.

typedef struct _FEATUREIO
{
	int z;
	int y;
	int x;
	int t;
	int iFeaturesPerVector;
	float *pfVectors;
	float *pfMeans;
	float *pfVarrs;
} FEATUREIO;

// Largest element count the 32-bit index layout can address.
#define FIO_MAX_ELEMENTS 2147483647LL

// Element count X * Y * Z * T * F formed in 64 bits; -1 when a size is not
// positive.
long long fioElementCount64(const FEATUREIO &fio);

int fioAllocate(FEATUREIO &fio);
int fioAllocateExample(FEATUREIO &fio, const FEATUREIO &fioExample);
int fioDelete(FEATUREIO &fio);
int fioZero(FEATUREIO &fio);

float fioGetPixel(const FEATUREIO &fio, int x, int y, int z, int t = 0);
float *fioGetVector(const FEATUREIO &fio, int x, int y, int z, int t = 0);

void _fioDetermineInterpCoord(float c, float lo, float hi, int &i, float &w);

float fioGetPixelBilinearInterp(const FEATUREIO &fio, float x, float y);
float fioGetPixelTrilinearInterp(const FEATUREIO &fio, float x, float y, float z);
float fioGetPixelTrilinearInterp(const FEATUREIO &fio, float x, float y, float z, int iFeature);
int fioIncPixelTrilinearInterp(const FEATUREIO &fio, float x, float y, float z, int iFeature, float fValue);
int fioSetPixelTrilinearInterp(const FEATUREIO &fio, float x, float y, float z, int iFeature, float fValue);

int fioIndexToCoord(FEATUREIO &fio, const int &iIndex, int &x, int &y, int &z);
int fioCoordToIndex(FEATUREIO &fio, int &iIndex, const int &x, const int &y, const int &z);
int fioPixelCount(FEATUREIO &fio);

int fioSet(FEATUREIO &fio, float fValue);
int fioDimensionsEqual(FEATUREIO &fio1, FEATUREIO &fio2);
int fioCopy(FEATUREIO &fioDst, FEATUREIO &fioSrc);
int fioCopy(FEATUREIO &fioDst, FEATUREIO &fioSrc, int iFeatureDst, int iFeatureSrc);

int fioFindMinMax(FEATUREIO &fio, float &fMin, float &fMax);
int fioFindMin(FEATUREIO &fio, int &x, int &y, int &z, float &fValue);
int fioFindMax(FEATUREIO &fio, int &x, int &y, int &z, float &fValue);
int fioFindMin(FEATUREIO &fio, int &x, int &y, int &z);
int fioFindMax(FEATUREIO &fio, int &x, int &y, int &z);
int fioFindMin(FEATUREIO &fio, float &fValue);
int fioFindMax(FEATUREIO &fio, float &fValue);

typedef int FIO_TRAVERSE_FUNCTION(int iValue, int x, int y, int z, void *pArg);
int fioTraverseFIO(FEATUREIO &fio, FIO_TRAVERSE_FUNCTION *func, void *pArg);

int fioModify(FEATUREIO &fio, int *piFeatureList, int bDifferences);

#endif
