#ifndef FEATUREIO_H
#define FEATUREIO_H

#include <string>
#include <utility>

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
// positive, FIO_MAX_ELEMENTS + 1 for any count beyond FIO_MAX_ELEMENTS.
long long fioElementCount64(const FEATUREIO &fio);

// Allocates the data, means and variances. Returns 1; 0 without touching the
// volume for sizes that are not positive or too large to index; 0 with the
// three pointers null when the memory cannot be had.
int fioAllocate(FEATUREIO &fio);
int fioAllocateExample(FEATUREIO &fio, const FEATUREIO &fioExample);
// A volume of fioExample's x, y and z with one time point of one value per
// voxel (the usual target of a resampling). Returns fioAllocate's result.
int fioAllocateSingle(FEATUREIO &fio, const FEATUREIO &fioExample);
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
// Divides each voxel's N1 * N2 joint values by their sum; a voxel whose sum
// is 0 keeps its values.
int fioNormalizeJointImageArray(int N1, int N2, FEATUREIO *pfioJoint);

// Principal components of the time points of a single-feature volume: time
// point i of fioPCs receives component i, pfValues[i] its variance.
void fioCalculateSVD(FEATUREIO &fioIn, FEATUREIO &fioPCs, float *pfValues);

// ---------------------------------------------------------------------------
// Volume files: an info text file that gives the sizes and names a raw data
// file of native 32-bit floats (all X * Y * Z * T * F of them, in memory
// order). Names may be of any length.

// Writes name + ".txt" (info) and name + ".img" (data); 1, or 0 when either
// file cannot be written in full.
int fioWrite(FEATUREIO &fio, const char *pcName);
// Reads the info file name itself or else name + ".txt", allocates the volume
// (earlier buffers are not released) and reads the data file it names,
// falling back from a ".bin" data name to ".img"; 1, or 0 on any failure.
// Fields whose keys are missing keep what the caller left in them.
int fioRead(FEATUREIO &fio, const char *pcName);
// Reads a headerless file of native floats and guesses its dimensions
// (get_image_dimensions): 1 with the volume set up and owning the data; -1
// when the file cannot be opened or no dimensions are found (the volume is
// then all zero), -2 when its buffer cannot be allocated or its floats exceed
// the 32-bit index layout, -3 when it cannot be read in full.
int fioReadRaw(FEATUREIO &fio, const char *pcFileName);

// The pieces of the volume files, for the module's own use and its tests.
// Info file writer: 1, or 0 when the file cannot be written in full.
int write_info_file(FEATUREIO &fio, const char *pcFileName);
// Info file reader: the bit mask F * 16 + X * 8 + Y * 4 + Z * 2 + D of the
// keys met (0 when the file cannot be opened). t is reset to 1 first. With
// pstrDataName, the data file's name goes there: the data line's word, or a
// name derived from the info file's own name.
int read_info_file(FEATUREIO &fio, const char *pcFileName, std::string *pstrDataName);
// The "means:" and "variances:" lines into pfMeans and pfVarrs: 1, or 0 when
// the file cannot be opened or a line holds fewer than F values (those it
// holds are stored, the rest left unchanged).
int read_info_file_data(FEATUREIO &fio, const char *pcFileName);
// Raw data of all time points: 1 when all X * Y * Z * T * F floats were
// written (read), else 0. A longer data file is accepted.
int write_data_file(FEATUREIO &fio, const char *pcFileName);
int read_data_file(FEATUREIO &fio, const char *pcFileName);

// Guesses up to four periods (row length, rows per plane, ...) of n values
// from their self-similarity and the count that is left: 1 with piDims (five
// ints) filled, or -1. Draws its window positions with rand().
template <class T> int get_image_dimensions(T *pData, int n, int *piDims);
// scores[i] += sum of |a[j] - b[j - step * i]| and then of |a[j] - b[j + step * i]|
// over j < na, for every i < nScores; returns 1.
template <class T> int _correlate_diff_two(T *pA, int na, T *pB, int iStep, float *pfScores, int nScores);
bool _sortIndexFloatAscendingValue(const std::pair<int, float> &a, const std::pair<int, float> &b);
bool _sortIndexFloatAscendingIndex(const std::pair<int, float> &a, const std::pair<int, float> &b);

// ---------------------------------------------------------------------------
// Volumes and 2-D images. Image row r is volume row y = r, image column c
// volume column x = c. A float becomes a byte by int((v - lo) * 255 / range)
// kept to its low 8 bits (lo = 0, range = 255 unless scaled).

class PpImage;

// The volume into the image in the image's format: 8 bits (F = 1), 24 bits
// (F = 1 in all three bytes, or F = 3), or 32 bits (F = 1: the raw floats of
// the middle plane). bScale maps the range of all values onto 0..255 (a flat
// volume gives 0). 0 when the sizes or formats do not match.
int fioimgFeaturesToImageAll(const FEATUREIO &fio, PpImage &image, int bScale);
// One feature, unscaled: int(value) into 8- and 24-bit images, the floats of
// the middle plane into 32-bit ones; 0 for a size mismatch or another format.
int fioimgFeaturesToImageOne(const FEATUREIO &fio, PpImage &image, int iFeature);
// All channels of an image into a one-plane volume (F = 1 for 8 bits, 3 for
// 24, the floats per pixel for 32-bit multiples). A volume that already fits
// is reused; otherwise new buffers are allocated without releasing the old
// ones (the volume may be a view of an image), so the caller passes an empty
// volume (fioZero) or releases it first. 0 for an empty image, another format
// or a failed allocation (the volume then untouched).
int fioimgImageToFeaturesAll(FEATUREIO &fio, const PpImage &image);
// One channel into a single-feature one-plane volume; with bAllocate new
// buffers are allocated without releasing the old ones (as above), without it
// the volume must already fit (asserted).
int fioimgImageToFeaturesOne(FEATUREIO &fio, const PpImage &image, const int &iFeature, const int &bAllocate);
// The image becomes a borrowed view of plane 0 of the first time point, one
// pixel of 32 * F bits per voxel; 0 when the volume has no data.
int fioimgInitReference(PpImage &image, const FEATUREIO &fio);
// The volume becomes a one-plane, single-feature view of a 32-bit image with
// gapless rows (never to be passed to fioDelete); 0 otherwise.
int fioimgInitReferenceToImage(const PpImage &image, FEATUREIO &fio);
// A volume file pair into both (image: feature 0 of the middle plane), or a
// PNM image into both; 0 on failure. The volume's old buffers are not
// released (it may be a view of an image): the caller passes an empty volume
// or releases it first.
int fioimgRead(const char *pcName, FEATUREIO &fio, PpImage &image);
// The ZY, XY and ZX slices through voxel (x, y, z) (positions limited to the
// volume), each scaled to 0..255 and with white circles of radius 10 at the
// voxel when bCircles, as one composite "%s_x%3.3d_y%3.3d_z%3.3d[_circles].pgm"
// or as three files ..._zy.pgm, ..._xy.pgm and ..._zx.pgm. Slices a one-plane
// volume does not have are zeros. Returns 1.
int fioimgOutputVisualFeatureInVolume(int x, int y, int z, FEATUREIO &fio, const char *pcName, int bOneImage,
									  int bCircles);

// Slice pictures, shared with the feature images.
enum
{
	FIO_SLICE_ZY = 0, // Z rows, Y columns, at a column x
	FIO_SLICE_XY = 1, // Y rows, X columns, at a plane z
	FIO_SLICE_ZX = 2  // Z rows, X columns, at a row y
};
// One feature of a slice of the first time point as a float image with
// gapless rows; the position is limited to the volume, and the ZY and ZX
// slices of a one-plane volume are zeros. 0 when the image cannot be held or
// the feature does not exist.
int fioimgSliceImage(FEATUREIO &fio, int iSlice, int iPos, int iFeature, PpImage &img);
// Makes one panel (the slice's size) into img; nonzero on success.
typedef int FIO_PANEL_FUNCTION(FEATUREIO &fio, int iSlice, PpImage &img, void *pArg);
// The (Z + X) x (Y + X) float composite: ZY panel top left, ZX top right, XY
// turned bottom left (composite row Z + n, column k holds the XY panel's row
// k, column X - 1 - n), the rest 0. The panels are made in the order ZY, XY,
// ZX. 1; 0 when the composite cannot be held; -1 when a panel fails.
int fioimgSliceComposite(FEATUREIO &fio, FIO_PANEL_FUNCTION *pfPanel, void *pArg, PpImage &imgComposite);

#endif
