#ifndef FEATUREIO_H
#define FEATUREIO_H

// The multi-feature float volume and the operations every module uses on it.
//
// Memory order: feature fastest, then x, y, z, t. Voxel (x, y, z) of the first
// time point has the linear index x + X * (y + Y * z); its vector starts at
// float F times that index. Voxel i covers [i, i + 1) along an axis, its
// centre is at i + 0.5.

#include <stddef.h>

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
// Offers a large buffer (volumes take it from fioAllocate) to the system as
// huge pages: fewer page faults on first touch. A hint, nothing else.
void fioAdviseHugePages(void *p, size_t nBytes);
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

// ---------------------------------------------------------------------------
// Resampling and slicing (first time point only).

int fioInterpolateLine(FEATUREIO &fio, float x0, float y0, float z0, float x1, float y1, float z1, float *pfValues,
					   int n);
int fioSubSampleInterpolate(FEATUREIO &fioIn, FEATUREIO &fioOut);
int fioSubSample(FEATUREIO &fioIn, FEATUREIO &fioOut);
int fioSubSample2D(FEATUREIO &fioIn, FEATUREIO &fioOut);
int fioSubSample2DCenterPixel(FEATUREIO &fioIn, FEATUREIO &fioOut);
int fioDoubleSize(FEATUREIO &fio);
int fioCrop(FEATUREIO &fioIn, FEATUREIO &fioOut, int x0, int y0, int z0);
int fioTranslate(FEATUREIO &fioDst, FEATUREIO &fioSrc, int dx, int dy, int dz);
int fioFlipAxisX(FEATUREIO &fio);
int fioFlipAxisY(FEATUREIO &fio);
int fioFeatureSliceXY(FEATUREIO &fio, int z, int iFeature, float *pfDst);
int fioFeatureSliceZX(FEATUREIO &fio, int y, int iFeature, float *pfDst);
int fioFeatureSliceZY(FEATUREIO &fio, int x, int iFeature, float *pfDst);
int fioExtractSingleFeature(FEATUREIO &fioFeatureSingle, FEATUREIO &fioFeatureMulti, int iFeature);

// ---------------------------------------------------------------------------
// Arithmetic and derived volumes (first time point only unless noted).

int fioMultiply(FEATUREIO &fioA, FEATUREIO &fioB, FEATUREIO &fioOut);
int fioMin(FEATUREIO &fioA, FEATUREIO &fioB, FEATUREIO &fioOut);
int fioMultSum(FEATUREIO &fioA, FEATUREIO &fioB, FEATUREIO &fioOut, const float &fMult);
int fioMult(FEATUREIO &fioIn, FEATUREIO &fioOut, const float &fMult);
int fioAbs(FEATUREIO &fio);
float fioSum(FEATUREIO &fio, int iFeature);

int fioNormalize(FEATUREIO &fio, const float &fMax);
int fioNormalizeSquaredLength(FEATUREIO &fio);
int fioNormalizeSquaredLengthZeroMean(FEATUREIO &fio);
int fioEstimateVarriance(FEATUREIO &fio);
int fioFadeGaussianWindow(FEATUREIO &fio, float *pfCentre, float fSigma);

// Linear index offsets of a voxel's neighbours; piOffsets needs room for 26.
int fioInitNeighbourOffsets(FEATUREIO &fio, int &iCount, int *piOffsets, int bFull, int bHalf);

int fioGenerateHarrFilters(const int &nx, const int &ny, const int &nz, FEATUREIO fioExample, FEATUREIO *&pfioFilters);

int fioGenerateEdgeImages3D(FEATUREIO &fioIn, FEATUREIO &fioDx, FEATUREIO &fioDy, FEATUREIO &fioDz);
int fioGenerateEdgeImages2D(FEATUREIO &fioIn, FEATUREIO &fioDx, FEATUREIO &fioDy);
int fioGenerateOrientationImages2D(FEATUREIO &fioIn, FEATUREIO &fioMag, FEATUREIO &fioOri);

// Called as callback(x, y, 1, 1, 1 for a maximum / 0 for a minimum, value, arg).
int fioFindExtrema2D(FEATUREIO &fio, int (*callback)(int, int, int, int, int, float, void *), void *pArg);

// Joint images: the pair (feature l of image 1, feature m of image 2) sits at
// index l * F2 + m.
int fioCreateJointImageInterleaved(FEATUREIO &fioImg1, FEATUREIO &fioImg2, FEATUREIO &fioOut);
int fioInitJointImageArray(FEATUREIO &fioImg1, FEATUREIO &fioImg2, FEATUREIO *pfioJoint);
int fioInitJointImageArray(FEATUREIO *pfioImg1, FEATUREIO *pfioImg2, int N1, int N2, FEATUREIO *pfioJoint);
int fioNormalizeJointImageArray(int N1, int N2, FEATUREIO *pfioJoint);

// Principal components of the time points of a single-feature volume: time
// point i of fioPCs receives component i, pfValues[i] its variance.
void fioCalculateSVD(FEATUREIO &fioIn, FEATUREIO &fioPCs, float *pfValues);

#endif
