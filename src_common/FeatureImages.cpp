#include "FeatureImages.h"

#include <float.h>
#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "MultiScale.h"
#include "PpImage.h"
#include "PpImageFloatOutput.h"
#include "output_functions.h"

std::string coordinateName(const char *pcPrefix, int x, int y, int z)
{
	char pc[64];
	snprintf(pc, sizeof(pc), "_x%3.3d_y%3.3d_z%3.3d", x, y, z);
	return std::string(pcPrefix ? pcPrefix : "") + pc;
}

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

// Linear map of a panel onto 0..255, the minimum to 0 and the maximum to
// 255, the same map as output_float's (so a panel looks as it would on its
// own); constant panels become 0. Non-finite values take no part in the
// range: NaN and -inf become 0, +inf 255.
struct PanelScale
{
	float fMin = 0, fMax = 0;
	bool bAny = false;
	bool bNonFinite = false;

	void add(float v)
	{
		if (!isfinite(v))
		{
			bNonFinite = true;
			return;
		}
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
	// add() of n contiguous values, four at a time where the processor has
	// the vector instructions (the extremes are exact in any order; only the
	// sign of a zero extreme could differ, which changes no value the range
	// gives).
	void add(const float *pf, size_t n)
	{
		size_t i = 0;
#if defined(__SSE2__)
		if (n >= 4)
		{
			const __m128 vAbs = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
			const __m128 vLargest = _mm_set1_ps(FLT_MAX), vInf = _mm_set1_ps(INFINITY);
			__m128 vLo = vInf, vHi = _mm_sub_ps(_mm_setzero_ps(), vInf), vAllFinite = _mm_cmpeq_ps(vInf, vInf);
			for (; i + 4 <= n; i += 4)
			{
				const __m128 v = _mm_loadu_ps(pf + i);
				const __m128 vFinite = _mm_cmple_ps(_mm_and_ps(v, vAbs), vLargest);
				vAllFinite = _mm_and_ps(vAllFinite, vFinite);
				vLo = _mm_min_ps(vLo, _mm_or_ps(_mm_and_ps(vFinite, v), _mm_andnot_ps(vFinite, vInf)));
				vHi = _mm_max_ps(vHi, _mm_or_ps(_mm_and_ps(vFinite, v), _mm_andnot_ps(vFinite, _mm_sub_ps(_mm_setzero_ps(), vInf))));
			}
			float pfLo[4], pfHi[4];
			_mm_storeu_ps(pfLo, vLo);
			_mm_storeu_ps(pfHi, vHi);
			bNonFinite = bNonFinite || _mm_movemask_ps(vAllFinite) != 0xF;
			for (int k = 0; k < 4; k++)
				if (pfLo[k] <= pfHi[k])
				{
					add(pfLo[k]);
					add(pfHi[k]);
				}
		}
#endif
		for (; i < n; i++)
			add(pf[i]);
	}
	float value(float v) const
	{
		const float fRange = fMax - fMin;
		if (v != v)
			return 0;
		if (isinf(v))
			return v > 0 ? 255.0f : 0.0f;
		if (!(fRange > 0.0f))
			return 0;
		if (isfinite(fRange))
			return (float)((double)(v - fMin) * 255.0 / (double)fRange);
		return (float)(((double)v - (double)fMin) * 255.0 / ((double)fMax - (double)fMin));
	}
	// The byte output_float makes of the value in a picture whose range is
	// 0..255 (or all 0): the value truncated.
	unsigned char byte(float v) const { return (unsigned char)value(v); }
	// byte() of n contiguous values, without a division in the common case
	// (finite values, a finite range above 0). The quotient q = (v - min) *
	// 255 / range is first formed with a float multiplication, within 4e-5
	// of q; its truncation is the byte unless it lies within 1e-4 of an
	// integer k, where the rounding of q to float could carry it across.
	// There q >= k decides exactly (the byte is k), found by comparing the
	// products v - min times 255 and k times range, both exact in double;
	// only a q just below k (flagged in pucNear, n bytes of scratch) needs
	// the division itself.
	void bytes(const float *pf, size_t n, unsigned char *puc, unsigned char *pucNear) const
	{
		const float fRange = fMax - fMin;
		// A range below about 7.5e-37 makes 255 / range overflow float: such
		// panels, like non-finite ones, take the exact map value by value.
		const float fScale = fRange > 0.0f ? (float)(255.0 / (double)fRange) : 0.0f, fNear = 1e-4f;
		if (bNonFinite || !(fRange > 0.0f) || !isfinite(fRange) || !isfinite(fScale))
		{
			for (size_t i = 0; i < n; i++)
				puc[i] = byte(pf[i]);
			return;
		}
		const double dRange = (double)fRange;
		unsigned char ucAnyNear = 0;
		for (size_t i = 0; i < n; i++)
		{
			const float d = pf[i] - fMin;
			const float t = d * fScale;
			const int b = (int)t;
			const float fFrac = t - (float)b;
			const int k = b + (fFrac > 0.5f);
			const bool bNear = fFrac < fNear || fFrac > 1.0f - fNear;
			const bool bReached = (double)d * 255.0 >= (double)k * dRange;
			puc[i] = (unsigned char)(bNear ? (bReached ? k : k - 1) : b);
			const unsigned char ucDivide = bNear && !bReached;
			pucNear[i] = ucDivide;
			ucAnyNear |= ucDivide;
		}
		if (!ucAnyNear)
			return;
		for (size_t i = 0; i < n; i += 8)
		{
			uint64_t u = 0;
			memcpy(&u, pucNear + i, std::min<size_t>(8, n - i));
			if (!u)
				continue;
			for (size_t j = i; j < i + 8 && j < n; j++)
				if (pucNear[j])
					puc[j] = byte(pf[j]);
		}
	}
};

void rescale255(PpImage &img)
{
	const size_t n = (size_t)img.Rows() * img.Cols();
	float *pf = floatRow(img, 0);
	PanelScale scale;
	scale.add(pf, n);
	for (size_t i = 0; i < n; i++)
		pf[i] = scale.value(pf[i]);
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

// output_float's picture, written; false when the file cannot be created.
bool writePicture(const PpImage &img, const std::string &strName)
{
	PpImage imgOut;
	output_float(img, imgOut);
	return imgOut.WriteToFile(strName.c_str()) == 1;
}

// A grey picture held with its PGM header, written with one call.
struct BytePicture
{
	std::vector<unsigned char> vecFile;
	size_t iHeader = 0;
	int iRows = 0, iCols = 0;

	void init(int iR, int iC)
	{
		char pcHeader[64];
		const int n = snprintf(pcHeader, sizeof(pcHeader), "P5\n%d %d\n%d\n", iC, iR, 255);
		iHeader = (size_t)n;
		iRows = iR;
		iCols = iC;
		// Every pixel is written before the picture is: a buffer kept from
		// the last picture needs no clearing.
		vecFile.resize(iHeader + (size_t)iR * iC);
		memcpy(vecFile.data(), pcHeader, iHeader);
	}
	unsigned char *row(int r) { return vecFile.data() + iHeader + (size_t)r * iCols; }
	// The block from (r, c) on as an 8-bit image over these pixels.
	void view(PpImage &img, int r, int c, int iR, int iC) { img.InitializeSubImage(iR, iC, iCols, 8, row(r) + c); }
	// Writes the file in one call.
	bool write(const std::string &strName) const
	{
		return filestreams::writeWhole(strName.c_str(), vecFile.data(), vecFile.size());
	}
};

// Working storage of the panels of one picture.
struct PanelScratch
{
	std::vector<float> vecSlice;
	std::vector<unsigned char> vecNear;
};

// The slice's values scaled as rescale255 does, as bytes into
// imgPanel. Source value (row i, column j) is pf[i * iRowStride + j *
// iColStride]. A slice across the rows of the volume (column stride above 1)
// is gathered once into the scratch, so that the volume is read only once.
void scalePanel(const float *pf, ptrdiff_t iRowStride, ptrdiff_t iColStride, PpImage &imgPanel, PanelScratch &scratch)
{
	PanelScale scale;
	const int iRows = imgPanel.Rows(), iCols = imgPanel.Cols();
	if (iColStride != 1)
	{
		scratch.vecSlice.resize((size_t)iRows * iCols);
		float *pfSlice = scratch.vecSlice.data();
		// Each value lies on a cache line of its own: they are fetched well
		// ahead, the next row's first ones while this row ends.
		const int iAhead = 32;
		for (int i = 0; i < iRows; i++)
		{
			const float *pfRow = pf + i * iRowStride;
			const float *pfNext = i + 1 < iRows ? pfRow + iRowStride : 0;
			for (int j = 0; j < iCols; j++)
			{
				const int jAhead = j + iAhead;
				if (jAhead < iCols)
					__builtin_prefetch(pfRow + jAhead * iColStride);
				else if (pfNext && jAhead - iCols < iCols)
					__builtin_prefetch(pfNext + (jAhead - iCols) * iColStride);
				*pfSlice++ = pfRow[j * iColStride];
			}
		}
		pf = scratch.vecSlice.data();
		iRowStride = iCols;
		iColStride = 1;
	}
	for (int i = 0; i < iRows; i++)
		scale.add(pf + i * iRowStride, (size_t)iCols);
	scratch.vecNear.resize((size_t)iCols);
	for (int i = 0; i < iRows; i++)
		scale.bytes(pf + i * iRowStride, (size_t)iCols, imgPanel.ImageRow(i), scratch.vecNear.data());
}

// A composite panel's bytes before its marks: the scaled slice of the given
// kind at the (clamped) position. The ZY and ZX slices of a one-slice volume
// are not defined: they come out as zeros.
void panelBytes(FEATUREIO &fio, SliceKind kind, int iPos, PpImage &imgPanel, PanelScratch &scratch)
{
	const ptrdiff_t X = fio.x, Y = fio.y, Z = fio.z, F = fio.iFeaturesPerVector;
	const ptrdiff_t iRowX = F * X, iPlane = F * X * Y;
	if (kind == SLICE_XY)
		scalePanel(fio.pfVectors + iPlane * (Z > 1 ? iPos : 0), iRowX, F, imgPanel, scratch);
	else if (Z <= 1)
		for (int r = 0; r < imgPanel.Rows(); r++)
			memset(imgPanel.ImageRow(r), 0, (size_t)imgPanel.Cols());
	else if (kind == SLICE_ZY)
		scalePanel(fio.pfVectors + F * iPos, iPlane, iRowX, imgPanel, scratch);
	else
		scalePanel(fio.pfVectors + iRowX * iPos, iPlane, F, imgPanel, scratch);
}

} // namespace

// The unmarked panels made so far, by kind and position: the same volume
// gives the same panel bytes to every picture that shows that slice. Also
// the working storage of one picture, kept from one picture to the next.
struct FeatureImagePanels
{
	std::vector<std::vector<unsigned char>> pvecPanels[3];
	BytePicture pic;
	PanelScratch scratch;
	PpImage imgXY;
};

namespace
{

// The panel of the given kind and position into imgPanel (rows x cols), from
// the store of panels made before when there is one.
void placePanel(FEATUREIO &fio, SliceKind kind, int iPos, PpImage &imgPanel, PanelScratch &scratch,
				FeatureImagePanels *pPanels)
{
	if (!pPanels)
	{
		panelBytes(fio, kind, iPos, imgPanel, scratch);
		return;
	}
	const int iRows = imgPanel.Rows(), iCols = imgPanel.Cols();
	std::vector<std::vector<unsigned char>> &vecKind = pPanels->pvecPanels[kind];
	if (vecKind.empty())
		vecKind.resize(kind == SLICE_ZY ? fio.x : kind == SLICE_ZX ? fio.y : fio.z);
	std::vector<unsigned char> &vecPanel = vecKind[iPos];
	if (vecPanel.empty())
	{
		// Kept only once complete.
		std::vector<unsigned char> vecNew((size_t)iRows * iCols);
		PpImage imgStored;
		imgStored.InitializeSubImage(iRows, iCols, iCols, 8, vecNew.data());
		panelBytes(fio, kind, iPos, imgStored, scratch);
		vecPanel.swap(vecNew);
	}
	for (int r = 0; r < iRows; r++)
		memcpy(imgPanel.ImageRow(r), vecPanel.data() + (size_t)r * iCols, (size_t)iCols);
}

// The composite: ZY top left, ZX top right, XY turned bottom left (panel row
// n, column k holds the slice value at x = X-1-n, y = k), bottom right 0.
// Built as bytes: once rescaled every panel value lies in 0..255 and the
// marks are 255, and the bottom right is 0, so output_float's map of the
// whole is the identity, each byte the truncated panel value.
int writeComposite(FEATUREIO &fio, int xs, int ys, int zs, const Marks &m, const std::string &strName,
				   FeatureImagePanels *pPanels = 0)
{
	const long long X = fio.x, Y = fio.y, Z = fio.z;
	// Sizes are checked in 64 bits: (Z + X) * (Y + X) floats must fit an image.
	if ((Z + X) * (Y + X) * (long long)sizeof(float) > INT_MAX)
	{
		printf("Error: feature image of %lld x %lld pixels is too large.\n", Z + X, Y + X);
		return 0;
	}
	// Working storage: the store's own, or this picture's.
	std::unique_ptr<FeatureImagePanels> pOwn(pPanels ? 0 : new FeatureImagePanels);
	FeatureImagePanels &work = pPanels ? *pPanels : *pOwn;
	BytePicture &pic = work.pic;
	PanelScratch &scratch = work.scratch;
	PpImage &imgXY = work.imgXY;
	pic.init((int)(Z + X), (int)(Y + X));
	PpImage imgPanel;

	pic.view(imgPanel, 0, 0, (int)Z, (int)Y);
	placePanel(fio, SLICE_ZY, xs, imgPanel, scratch, pPanels);
	paintMark(imgPanel, m, m.zi, m.yi, m.qz, m.qy, true);

	pic.view(imgPanel, 0, (int)Y, (int)Z, (int)X);
	placePanel(fio, SLICE_ZX, ys, imgPanel, scratch, pPanels);
	paintMark(imgPanel, m, m.zi, m.xi, m.qz, m.qx, true);

	// XY marked unturned, then turned into place.
	if (!imgXY.Initialize((int)Y, (int)X, (int)X, 8))
		return 0;
	placePanel(fio, SLICE_XY, zs, imgXY, scratch, pPanels);
	paintMark(imgXY, m, m.yi, m.xi, m.qy, m.qx, true);
	for (int n = 0; n < X; n++)
	{
		unsigned char *puc = pic.row((int)Z + n);
		const unsigned char *pucSrc = imgXY.ImageRow(0) + (X - 1 - n);
		for (int k = 0; k < Y; k++, pucSrc += X)
			puc[k] = *pucSrc;
		memset(puc + Y, 0, (size_t)X);
	}
	return pic.write(strName) ? 1 : 0;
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
					bool bLineForTwoPoint, FeatureImagePanels *pPanels = 0)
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
	// Memory that cannot be had for a picture raises the allocation
	// exception: it is no picture that could not be written.
	if (bOneImage)
		return writeComposite(fio, xs, ys, zs, m, strBase + ".pgm", pPanels);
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

std::string compositePictureName(const Feature3DInfo &feat, const char *pcPrefix)
{
	Marks m;
	memset(&m, 0, sizeof(m));
	if (!featureVoxel(feat, m))
		return pcPrefix ? pcPrefix : "";
	return coordinateName(pcPrefix, m.xi, m.yi, m.zi) + ".pgm";
}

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

FeatureImageVolume::FeatureImageVolume(FEATUREIO &fio) : m_fio(fio), m_pPanels(new FeatureImagePanels) {}

FeatureImageVolume::~FeatureImageVolume() {}

int FeatureImageVolume::OutputComposite(const Feature3DInfo &feat, const char *pcFileNameBase)
{
	return featureInVolume(feat, m_fio, pcFileNameBase, 1, 1, false, m_pPanels.get());
}
