// Volumes and 2-D images: copies both ways, views of one as the other,
// reading either kind of file into both, and slice pictures.
#include "FeatureIO.h"
#include "FeatureImages.h"

#include <assert.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "PpImage.h"
#include "PpImageFloatOutput.h"
#include "output_functions.h"

namespace
{
// A volume whose first plane can be read.
bool planeUsable(const FEATUREIO &fio)
{
	return fio.pfVectors && fio.x > 0 && fio.y > 0 && fio.z > 0 && fio.iFeaturesPerVector > 0;
}

inline int middlePlane(const FEATUREIO &fio) { return fio.z < 2 ? 0 : fio.z / 2; }

inline const float *planeRow(const FEATUREIO &fio, int z, int y)
{
	return fio.pfVectors + ((size_t)z * fio.y + y) * (size_t)fio.x * fio.iFeaturesPerVector;
}

inline float *floatRow(const PpImage &img, int r) { return (float *)img.ImageRow(r); }

// int(f) kept to its low 8 bits. A value beyond the int range is limited to
// it (the conversion would be undefined) and NaN gives 0.
inline unsigned char lowByte(float f)
{
	int i;
	if (f != f)
		i = 0;
	else if (f >= 2147483648.0f)
		i = INT_MAX;
	else if (f <= -2147483648.0f)
		i = INT_MIN;
	else
		i = (int)f;
	return (unsigned char)(i & 0xFF);
}

// Feature count of a volume that holds an image's pixels; 0 for a format
// that has none (16 bits, or sizes that are not whole floats).
int featuresForImage(int iBits, bool bOneChannel)
{
	if (iBits == 8 || iBits == 24)
		return bOneChannel || iBits == 8 ? 1 : 3;
	if (iBits > 0 && iBits % 32 == 0)
		return iBits / 32;
	return 0;
}

// A new one-plane volume of the image's size and F features takes the
// volume's place; false (volume untouched) when it cannot be allocated. The
// old buffers are not released: the volume may be a view of an image's
// pixels, and callers pass an empty volume or release it first.
bool allocatePlane(FEATUREIO &fio, const PpImage &img, int iFeatures)
{
	FEATUREIO fioNew;
	fioZero(fioNew);
	fioNew.x = img.Cols();
	fioNew.y = img.Rows();
	fioNew.z = 1;
	fioNew.t = 1;
	fioNew.iFeaturesPerVector = iFeatures;
	if (!fioAllocate(fioNew))
		return false;
	fio = fioNew;
	return true;
}

inline int clampInt(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
} // namespace

int fioimgFeaturesToImageAll(const FEATUREIO &fio, PpImage &image, int bScale)
{
	if (fio.x != image.Cols() || fio.y != image.Rows())
		return 0;
	if (!planeUsable(fio) || fio.t < 1)
		return 0;
	const int F = fio.iFeaturesPerVector;
	const int iBits = image.BitsPerPixel();
	if (F != 1 && !(F == 3 && iBits == 24))
		return 0;
	float fLo = 0, fRange = 255;
	if (bScale)
	{
		float fMin, fMax;
		fioFindMinMax(const_cast<FEATUREIO &>(fio), fMin, fMax);
		fLo = fMin;
		fRange = fMax - fMin;
	}
	// A flat volume (or a range that is not a number) maps to 0.
	const bool bRange = fRange > 0;
	auto convert = [&](float v) { return bRange ? lowByte((v - fLo) * 255.0f / fRange) : (unsigned char)0; };

	for (int y = 0; y < fio.y; y++)
	{
		unsigned char *puc = image.ImageRow(y);
		const float *pf = planeRow(fio, 0, y);
		if (F == 3)
			for (int i = 0; i < 3 * fio.x; i++)
				puc[i] = convert(pf[i]);
		else if (iBits == 8)
			for (int x = 0; x < fio.x; x++)
				puc[x] = convert(pf[x]);
		else if (iBits == 24)
			for (int x = 0; x < fio.x; x++)
				puc[3 * x] = puc[3 * x + 1] = puc[3 * x + 2] = convert(pf[x]);
		else if (iBits == 32)
			memcpy(puc, planeRow(fio, middlePlane(fio), y), sizeof(float) * (size_t)fio.x);
	}
	return 1;
}

int fioimgFeaturesToImageOne(const FEATUREIO &fio, PpImage &image, int iFeature)
{
	if (fio.x != image.Cols() || fio.y != image.Rows())
		return 0;
	const int iBits = image.BitsPerPixel();
	if (!planeUsable(fio) || iFeature < 0 || iFeature >= fio.iFeaturesPerVector ||
		(iBits != 8 && iBits != 24 && iBits != 32))
		return 0;
	const int F = fio.iFeaturesPerVector;
	const int z = iBits == 32 ? middlePlane(fio) : 0;
	for (int y = 0; y < fio.y; y++)
	{
		unsigned char *puc = image.ImageRow(y);
		const float *pf = planeRow(fio, z, y) + iFeature;
		for (int x = 0; x < fio.x; x++)
		{
			const float v = pf[(size_t)x * F];
			if (iBits == 32)
				floatRow(image, y)[x] = v;
			else if (iBits == 8)
				puc[x] = lowByte(v);
			else
				puc[3 * x] = puc[3 * x + 1] = puc[3 * x + 2] = lowByte(v);
		}
	}
	return 1;
}

int fioimgImageToFeaturesAll(FEATUREIO &fio, const PpImage &image)
{
	if (image.Cols() <= 0 || image.Rows() <= 0)
		return 0;
	const int iBits = image.BitsPerPixel();
	const bool bFits = fio.x == image.Cols() && fio.y == image.Rows() && fio.pfVectors &&
					   ((fio.iFeaturesPerVector == 1 && iBits == 8) || (fio.iFeaturesPerVector == 3 && iBits == 24));
	if (!bFits)
	{
		const int F = featuresForImage(iBits, false);
		if (F == 0 || !allocatePlane(fio, image, F))
			return 0;
	}
	const int X = fio.x;
	for (int y = 0; y < fio.y; y++)
	{
		const unsigned char *puc = image.ImageRow(y);
		float *pf = fio.pfVectors + (size_t)y * X * fio.iFeaturesPerVector;
		if (iBits == 8 || iBits == 24)
			for (int i = 0; i < X * (iBits / 8); i++)
				pf[i] = puc[i];
		else
			memcpy(pf, puc, sizeof(float) * (size_t)X * fio.iFeaturesPerVector);
	}
	return 1;
}

int fioimgImageToFeaturesOne(FEATUREIO &fio, const PpImage &ppImg, const int &iFeature, const int &bAllocate)
{
	if (ppImg.Cols() <= 0 || ppImg.Rows() <= 0)
		return 0;
	const int iBits = ppImg.BitsPerPixel();
	const int iImageFeatures = featuresForImage(iBits, true);
	if (iImageFeatures == 0)
		return 0;
	if (bAllocate)
	{
		if (!allocatePlane(fio, ppImg, iImageFeatures))
			return 0;
	}
	else
	{
		assert(fio.x == ppImg.Cols());
		assert(fio.y == ppImg.Rows());
		assert(fio.z == 1);
		assert(fio.t == 1);
		assert(fio.pfMeans != 0);
		assert(fio.pfVarrs != 0);
		assert(fio.pfVectors != 0);
		if (fio.x != ppImg.Cols() || fio.y != ppImg.Rows() || fio.z != 1 || fio.t != 1 || !fio.pfVectors)
			return 0;
	}
	const int F = fio.iFeaturesPerVector;
	if (iBits == 24)
	{
		assert(iFeature >= 0 && iFeature <= 2);
		if (iFeature < 0 || iFeature > 2)
			return 0;
	}
	else if (iBits != 8)
	{
		// The volume's vectors must be the image's pixels.
		assert(F == iImageFeatures);
		assert(iFeature >= 0 && iFeature < fio.iFeaturesPerVector);
		if (F != iImageFeatures || iFeature < 0 || iFeature >= F)
			return 0;
	}
	const int X = fio.x;
	for (int y = 0; y < fio.y; y++)
	{
		const unsigned char *puc = ppImg.ImageRow(y);
		float *pf = fio.pfVectors + (size_t)y * X;
		if (iBits == 8)
			for (int x = 0; x < X; x++)
				pf[x] = puc[x];
		else if (iBits == 24)
			for (int x = 0; x < X; x++)
				pf[x] = puc[3 * x + iFeature];
		else
			for (int x = 0; x < X; x++)
				pf[x] = floatRow(ppImg, y)[(size_t)x * F + iFeature];
	}
	return 1;
}

int fioimgInitReference(PpImage &image, const FEATUREIO &fio)
{
	const long long iRowBytes = 4LL * fio.iFeaturesPerVector * fio.x;
	const long long iBits = 32LL * fio.iFeaturesPerVector;
	if (!fio.pfVectors || iRowBytes > INT_MAX || iBits > INT_MAX)
		return 0;
	return image.InitializeSubImage(fio.y, fio.x, (int)iRowBytes, (int)iBits, (const unsigned char *)fio.pfVectors);
}

int fioimgInitReferenceToImage(const PpImage &ppImg, FEATUREIO &fio)
{
	assert(ppImg.BitsPerPixel() == sizeof(float) * 8);
	fio.z = 1;
	fio.t = 1;
	fio.x = ppImg.Cols();
	fio.y = ppImg.Rows();
	fio.iFeaturesPerVector = 1;
	fio.pfMeans = 0;
	fio.pfVarrs = 0;
	fio.pfVectors = 0;
	// Voxel y * X + x must be pixel (y, x): rows with gaps between them would
	// be read as a shifted picture.
	if (ppImg.BitsPerPixel() != 32 || (long long)ppImg.RowInc() != 4LL * ppImg.Cols() || !ppImg.ImageRow(0))
		return 0;
	fio.pfVectors = floatRow(ppImg, 0);
	return 1;
}

int fioimgRead(const char *pcName, FEATUREIO &fio, PpImage &image)
{
	if (!pcName)
		return 0;
	// The file pair is read into a volume of its own, so that a failed read
	// neither leaks what it allocated nor leaves the caller's volume with
	// sizes that do not describe its buffers. The volume's old buffers stay
	// the caller's: it may be a view of an image.
	FEATUREIO fioFile = fio;
	fioFile.pfVectors = fioFile.pfMeans = fioFile.pfVarrs = 0;
	if (fioRead(fioFile, pcName))
	{
		fio = fioFile;
		if (!initFloatImage(image, fio.y, fio.x))
			return 0;
		return fioimgFeaturesToImageOne(fio, image, 0);
	}
	fioDelete(fioFile);
	if (image.InitFromStream(pcName))
		return fioimgImageToFeaturesAll(fio, image);
	return 0;
}

// ---------------------------------------------------------------------------
// Slice pictures.

int fioimgSliceImage(FEATUREIO &fio, int iSlice, int iPos, int iFeature, PpImage &img)
{
	if (!planeUsable(fio) || iFeature < 0 || iFeature >= fio.iFeaturesPerVector)
		return 0;
	if (iSlice != FIO_SLICE_ZY && iSlice != FIO_SLICE_XY && iSlice != FIO_SLICE_ZX)
		return 0;
	const int iRows = iSlice == FIO_SLICE_XY ? fio.y : fio.z;
	const int iCols = iSlice == FIO_SLICE_ZY ? fio.y : fio.x;
	if (!initFloatImage(img, iRows, iCols))
		return 0;
	float *pf = floatRow(img, 0);
	memset(pf, 0, sizeof(float) * (size_t)iRows * iCols);
	if (iSlice == FIO_SLICE_XY)
		fioFeatureSliceXY(fio, clampInt(iPos, 0, fio.z - 1), iFeature, pf);
	else if (fio.z > 1 && iSlice == FIO_SLICE_ZY)
		fioFeatureSliceZY(fio, clampInt(iPos, 0, fio.x - 1), iFeature, pf);
	else if (fio.z > 1)
		fioFeatureSliceZX(fio, clampInt(iPos, 0, fio.y - 1), iFeature, pf);
	return 1;
}

int fioimgSliceComposite(FEATUREIO &fio, FIO_PANEL_FUNCTION *pfPanel, void *pArg, PpImage &imgComposite)
{
	const long long X = fio.x, Y = fio.y, Z = fio.z;
	if (!planeUsable(fio) || !initFloatImage(imgComposite, Z + X, Y + X))
		return 0;
	memset(floatRow(imgComposite, 0), 0, sizeof(float) * (size_t)imgComposite.Rows() * imgComposite.Cols());
	PpImage imgPanel;
	const int pSlices[3] = {FIO_SLICE_ZY, FIO_SLICE_XY, FIO_SLICE_ZX};
	for (int iSlice : pSlices)
	{
		if (!pfPanel(fio, iSlice, imgPanel, pArg))
			return -1;
		const bool bXY = iSlice == FIO_SLICE_XY;
		const int iRows = bXY ? fio.y : fio.z, iCols = iSlice == FIO_SLICE_ZY ? fio.y : fio.x;
		if (imgPanel.BitsPerPixel() != 32 || imgPanel.Rows() != iRows || imgPanel.Cols() != iCols)
			return -1;
		if (bXY)
		{
			for (int n = 0; n < X; n++)
			{
				float *pfDst = floatRow(imgComposite, (int)(Z + n));
				const int x = (int)X - 1 - n;
				for (int k = 0; k < Y; k++)
					pfDst[k] = floatRow(imgPanel, k)[x];
			}
		}
		else
		{
			const int iOffset = iSlice == FIO_SLICE_ZY ? 0 : (int)Y;
			for (int z = 0; z < Z; z++)
				memcpy(floatRow(imgComposite, z) + iOffset, floatRow(imgPanel, z), sizeof(float) * (size_t)iCols);
		}
	}
	return 1;
}

namespace
{
struct VisualVoxel
{
	int x, y, z;
	bool bCircles;
};

// A slice through the voxel scaled to 0..255, with its circle.
int visualPanel(FEATUREIO &fio, int iSlice, PpImage &img, void *pArg)
{
	const VisualVoxel &v = *(const VisualVoxel *)pArg;
	const int iPos = iSlice == FIO_SLICE_ZY ? v.x : (iSlice == FIO_SLICE_XY ? v.z : v.y);
	FEATUREIO fioView;
	if (!fioimgSliceImage(fio, iSlice, iPos, 0, img) || !fioimgInitReferenceToImage(img, fioView))
		return 0;
	fioNormalize(fioView, 255.0f);
	if (v.bCircles)
	{
		const int iRow = iSlice == FIO_SLICE_XY ? v.y : v.z;
		const int iCol = iSlice == FIO_SLICE_ZY ? v.y : v.x;
		of_paint_white_circle(iRow, iCol, 2 * 5, img);
	}
	return 1;
}
} // namespace

int fioimgOutputVisualFeatureInVolume(int x, int y, int z, FEATUREIO &fio, const char *pcName, int bOneImage,
									  int bCircles)
{
	VisualVoxel v = {x, y, z, bCircles != 0};
	const std::string strBase = coordinateName(pcName, x, y, z);
	PpImage img;
	if (bOneImage)
	{
		if (fioimgSliceComposite(fio, visualPanel, &v, img) != 1)
			return 0;
		output_float(img, (strBase + (bCircles ? "_circles.pgm" : ".pgm")).c_str(), 0);
		return 1;
	}
	const int pSlices[3] = {FIO_SLICE_ZY, FIO_SLICE_XY, FIO_SLICE_ZX};
	const char *ppcSuffix[3] = {"_zy.pgm", "_xy.pgm", "_zx.pgm"};
	for (int k = 0; k < 3; k++)
	{
		if (!visualPanel(fio, pSlices[k], img, &v))
			return 0;
		output_float(img, (strBase + ppcSuffix[k]).c_str(), 0);
	}
	return 1;
}
