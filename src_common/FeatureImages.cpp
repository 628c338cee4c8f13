#include "FeatureImages.h"

#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "MultiScale.h"
#include "PpImage.h"
#include "PpImageFloatOutput.h"
#include "output_functions.h"

namespace
{
// What is drawn into each slice, in volume coordinates. Positions and sizes
// come from files and command lines, so they arrive here already truncated
// through of_trunc_to_int (limited, never an undefined conversion).
struct Marks
{
	int xi, yi, zi;
	bool bCircle;
	int iRadius;
	bool bLine; // two-point feature: a line to (qx, qy, qz) instead
	int qx, qy, qz;
};

enum SliceKind
{
	SLICE_ZY,
	SLICE_XY,
	SLICE_ZX
};

inline int clampInt(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Only the first time point is shown, so the time count is not looked at.
bool volumeUsable(const FEATUREIO &fio)
{
	return fio.pfVectors && fio.x > 0 && fio.y > 0 && fio.z > 0 && fio.iFeaturesPerVector > 0;
}

// An image of rows x cols floats, contiguous; false when it cannot be held.
bool initFloatImage(PpImage &img, long long iRows, long long iCols)
{
	if (iRows < 1 || iCols < 1 || iRows * iCols * (long long)sizeof(float) > INT_MAX)
		return false;
	return img.Initialize((int)iRows, (int)iCols, (int)iCols * (int)sizeof(float), 32) != 0;
}

inline float *floatRow(PpImage &img, int r) { return (float *)img.ImageRow(r); }

// The slice at the (already clamped) position into img. The ZY and ZX
// slices of a one-slice volume are not defined: they come out as zeros.
bool takeSlice(FEATUREIO &fio, SliceKind kind, int iPos, PpImage &img)
{
	const int iRows = kind == SLICE_XY ? fio.y : fio.z;
	const int iCols = kind == SLICE_ZY ? fio.y : fio.x;
	if (!initFloatImage(img, iRows, iCols))
		return false;
	float *pf = floatRow(img, 0);
	memset(pf, 0, sizeof(float) * (size_t)iRows * iCols);
	if (kind == SLICE_XY)
		fioFeatureSliceXY(fio, iPos, 0, pf);
	else if (fio.z > 1 && kind == SLICE_ZY)
		fioFeatureSliceZY(fio, iPos, 0, pf);
	else if (fio.z > 1)
		fioFeatureSliceZX(fio, iPos, 0, pf);
	return true;
}

// Linear map of the image onto 0..255, the minimum to 0 and the maximum to
// 255, the same map as output_float's (so a panel looks as it would on its
// own); constant images become 0. Non-finite values take no part in the
// range: NaN and -inf become 0, +inf 255.
void rescale255(PpImage &img)
{
	const size_t n = (size_t)img.Rows() * img.Cols();
	float *pf = floatRow(img, 0);
	bool bAny = false;
	float fMin = 0, fMax = 0;
	for (size_t i = 0; i < n; i++)
	{
		const float v = pf[i];
		if (!isfinite(v))
			continue;
		if (!bAny)
		{
			fMin = fMax = v;
			bAny = true;
		}
		else if (v > fMax)
			fMax = v;
		else if (v < fMin)
			fMin = v;
	}
	const float fRange = fMax - fMin;
	for (size_t i = 0; i < n; i++)
	{
		const float v = pf[i];
		float f;
		if (v != v)
			f = 0;
		else if (isinf(v))
			f = v > 0 ? 255.0f : 0.0f;
		else if (!(fRange > 0.0f))
			f = 0;
		else if (isfinite(fRange))
			f = (float)((double)(v - fMin) * 255.0 / (double)fRange);
		else
			f = (float)(((double)v - (double)fMin) * 255.0 / ((double)fMax - (double)fMin));
		pf[i] = f;
	}
}

// Circle or line of the feature in one slice: (row, column) of the
// location and of the other end point.
void paintMark(PpImage &img, const Marks &m, int r, int c, int qr, int qc, bool bAllowLine)
{
	if (m.bLine && bAllowLine)
	{
		unsigned char rgb[3] = {255, 255, 255};
		of_paint_line(r, c, qr, qc, img, rgb, 1.0f, 0);
	}
	else if (m.bCircle)
		of_paint_white_circle(r, c, m.iRadius, img);
}

// Slice, rescale and mark one panel.
bool preparePanel(FEATUREIO &fio, SliceKind kind, int iPos, const Marks &m, bool bScale, bool bAllowLine,
				  PpImage &img)
{
	if (!takeSlice(fio, kind, iPos, img))
		return false;
	if (bScale)
		rescale255(img);
	if (kind == SLICE_ZY)
		paintMark(img, m, m.zi, m.yi, m.qz, m.qy, bAllowLine);
	else if (kind == SLICE_XY)
		paintMark(img, m, m.yi, m.xi, m.qy, m.qx, bAllowLine);
	else
		paintMark(img, m, m.zi, m.xi, m.qz, m.qx, bAllowLine);
	return true;
}

std::string coordinateName(const char *pcPrefix, int x, int y, int z)
{
	char pc[64];
	snprintf(pc, sizeof(pc), "_x%3.3d_y%3.3d_z%3.3d", x, y, z);
	return std::string(pcPrefix ? pcPrefix : "") + pc;
}

// output_float's picture, written; false when the file cannot be created.
bool writePicture(const PpImage &img, const std::string &strName)
{
	PpImage imgOut;
	output_float(img, imgOut);
	return imgOut.WriteToFile(strName.c_str()) == 1;
}

// Composite: ZY top left, ZX top right, XY turned bottom left (panel row n,
// column k holds the slice value at x = X-1-n, y = k), bottom right 0.
int writeComposite(FEATUREIO &fio, int xs, int ys, int zs, const Marks &m, const std::string &strName)
{
	const long long X = fio.x, Y = fio.y, Z = fio.z;
	PpImage imgComposite, imgSlice;
	// Sizes are checked in 64 bits: (Z + X) * (Y + X) floats must fit an image.
	if (!initFloatImage(imgComposite, Z + X, Y + X))
	{
		printf("Error: feature image of %lld x %lld pixels is too large.\n", Z + X, Y + X);
		return 0;
	}
	const int iCols = imgComposite.Cols();
	memset(floatRow(imgComposite, 0), 0, sizeof(float) * (size_t)imgComposite.Rows() * iCols);

	if (!preparePanel(fio, SLICE_ZY, xs, m, true, true, imgSlice))
		return 0;
	for (int z = 0; z < Z; z++)
		memcpy(floatRow(imgComposite, z), floatRow(imgSlice, z), sizeof(float) * (size_t)Y);

	if (!preparePanel(fio, SLICE_XY, zs, m, true, true, imgSlice))
		return 0;
	for (int n = 0; n < X; n++)
	{
		float *pfDst = floatRow(imgComposite, (int)Z + n);
		const int x = (int)X - 1 - n;
		for (int k = 0; k < Y; k++)
			pfDst[k] = floatRow(imgSlice, k)[x];
	}

	if (!preparePanel(fio, SLICE_ZX, ys, m, true, true, imgSlice))
		return 0;
	for (int z = 0; z < Z; z++)
		memcpy(floatRow(imgComposite, z) + Y, floatRow(imgSlice, z), sizeof(float) * (size_t)X);

	return writePicture(imgComposite, strName) ? 1 : 0;
}

// Three files base + "_zy.pgm", "_xy.pgm", "_zx.pgm"; circles only.
int writeSeparate(FEATUREIO &fio, int xs, int ys, int zs, const Marks &m, bool bScale, const std::string &strBase)
{
	PpImage imgSlice;
	const SliceKind pKinds[3] = {SLICE_ZY, SLICE_XY, SLICE_ZX};
	const int pPos[3] = {xs, zs, ys};
	const char *ppcSuffix[3] = {"_zy.pgm", "_xy.pgm", "_zx.pgm"};
	for (int k = 0; k < 3; k++)
	{
		if (!preparePanel(fio, pKinds[k], pPos[k], m, bScale, false, imgSlice))
			return 0;
		if (!writePicture(imgSlice, strBase + ppcSuffix[k]))
			return 0;
	}
	return 1;
}

// The truncated location of a feature; false when a coordinate is NaN.
bool featureVoxel(const Feature3DInfo &f, Marks &m)
{
	return of_trunc_to_int(f.x, m.xi) && of_trunc_to_int(f.y, m.yi) && of_trunc_to_int(f.z, m.zi);
}

int featureInVolume(const Feature3DInfo &f, FEATUREIO &fio, const char *pcPrefix, int bDrawCircle, int bOneImage,
					bool bLineForTwoPoint)
{
	if (!volumeUsable(fio))
	{
		printf("Error: no volume to draw the feature in.\n");
		return 0;
	}
	Marks m;
	memset(&m, 0, sizeof(m));
	if (!featureVoxel(f, m))
	{
		printf("Error: feature location is not a number.\n");
		return 0;
	}
	// A scale that is not a number gets no circle; (int)(2 * scale) else.
	m.bCircle = bDrawCircle && of_trunc_to_int(2.0f * f.scale, m.iRadius);
	m.bLine = bDrawCircle && bLineForTwoPoint && (f.info & INFO_FLAG_LINE) &&
			  of_trunc_to_int(f.orientation[0][0], m.qx) && of_trunc_to_int(f.orientation[0][1], m.qy) &&
			  of_trunc_to_int(f.orientation[0][2], m.qz);
	const int xs = clampInt(m.xi, 0, fio.x - 1);
	const int ys = clampInt(m.yi, 0, fio.y - 1);
	const int zs = clampInt(m.zi, 0, fio.z - 1);
	const std::string strBase = coordinateName(pcPrefix, m.xi, m.yi, m.zi);
	if (bOneImage)
		return writeComposite(fio, xs, ys, zs, m, strBase + ".pgm");
	return writeSeparate(fio, xs, ys, zs, m, true, strBase);
}

// The 11 x 11 x 11 patch as a volume (read only by the slice functions).
FEATUREIO patchVolume(const float *pfPatch)
{
	FEATUREIO fio;
	fio.x = fio.y = fio.z = 11;
	fio.t = 1;
	fio.iFeaturesPerVector = 1;
	fio.pfVectors = const_cast<float *>(pfPatch);
	fio.pfMeans = fio.pfVarrs = 0;
	return fio;
}
} // namespace

int Feature3DInfo::OutputVisualFeatureInVolume(FEATUREIO &fio, const char *pcFileNameBase, int bDrawCircle,
											   int bOneImage) const
{
	return featureInVolume(*this, fio, pcFileNameBase, bDrawCircle, bOneImage, false);
}

int Feature3D::OutputVisualFeatureInVolume(FEATUREIO &fio, const char *pcFileNameBase, int bDrawCircle,
										   int bOneImage) const
{
	return featureInVolume(*this, fio, pcFileNameBase, bDrawCircle, bOneImage, true);
}

int Feature3DChar::OutputVisualFeatureInVolume(FEATUREIO &fio, const char *pcFileNameBase, int bDrawCircle,
											   int bOneImage) const
{
	return featureInVolume(*this, fio, pcFileNameBase, bDrawCircle, bOneImage, false);
}

int Feature3DShort::OutputVisualFeatureInVolume(FEATUREIO &fio, const char *pcFileNameBase, int bDrawCircle,
												int bOneImage) const
{
	return featureInVolume(*this, fio, pcFileNameBase, bDrawCircle, bOneImage, false);
}

int Feature3DInfo::OutputVisualFeature(const char *, int) const { return 1; }

int Feature3D::OutputVisualFeature(const char *pcFileNameBase, int bOneImage) const
{
	Marks m;
	memset(&m, 0, sizeof(m));
	if (!featureVoxel(*this, m))
	{
		printf("Error: feature location is not a number.\n");
		return 0;
	}
	FEATUREIO fio = patchVolume(&patch[0][0][0]);
	const std::string strBase = coordinateName(pcFileNameBase, m.xi, m.yi, m.zi);
	if (bOneImage)
		return writeComposite(fio, 5, 5, 5, m, strBase + ".pgm");
	return writeSeparate(fio, 5, 5, 5, m, false, strBase);
}

int Feature3DData::OutputVisualFeature(const char *pcFileNameStem) const
{
	Marks m;
	memset(&m, 0, sizeof(m));
	FEATUREIO fio = patchVolume(&patch[0][0][0]);
	return writeSeparate(fio, 5, 5, 5, m, false, std::string(pcFileNameStem ? pcFileNameStem : ""));
}

int Feature3DInfo::PaintVisualFeatureInVolume(FEATUREIO &fio, int) const
{
	if (!volumeUsable(fio))
		return 1;
	const float s = scale;
	if (!isfinite(x) || !isfinite(y) || !isfinite(z) || !isfinite(s))
		return 1;
	// Only voxels inside the volume are set, so the loops start and end
	// there: a huge scale from a file then costs no more than the volume.
	auto first = [](float c, float s) {
		const double d = (double)(c - s);
		return d < 0.0 ? 0 : (d > (double)INT_MAX ? INT_MAX : (int)(c - s));
	};
	const int F = fio.iFeaturesPerVector;
	for (int k = first(z, s); k < fio.z && (float)k < z + s; k++)
		for (int j = first(y, s); j < fio.y && (float)j < y + s; j++)
			for (int i = first(x, s); i < fio.x && (float)i < x + s; i++)
			{
				int dx, dy, dz;
				of_trunc_to_int((float)i - x, dx);
				of_trunc_to_int((float)j - y, dy);
				of_trunc_to_int((float)k - z, dz);
				const long long d2 = (long long)dx * dx + (long long)dy * dy + (long long)dz * dz;
				if (s * s >= (float)d2)
					fio.pfVectors[((size_t)i + (size_t)fio.x * (j + (size_t)fio.y * k)) * F] = 255.0f;
			}
	return 1;
}

void output_feature_in_volume(FEATUREIO &fio, int iScale, int x, int y, int z, const char *pcFileNameBase,
							  int bDrawCircle)
{
	if (!volumeUsable(fio))
		return;
	Marks m;
	memset(&m, 0, sizeof(m));
	m.xi = x;
	m.yi = y;
	m.zi = z;
	m.bCircle = bDrawCircle != 0;
	of_trunc_to_int(2.0 * iScale, m.iRadius);
	writeSeparate(fio, clampInt(x, 0, fio.x - 1), clampInt(y, 0, fio.y - 1), clampInt(z, 0, fio.z - 1), m, false,
				  coordinateName(pcFileNameBase, x, y, z));
}
