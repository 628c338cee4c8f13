// Feature strings: extrema of the Gaussian levels of a 2-D scale space
// chained from level to level, and their pictures.

#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "Feature2D.h"
#include "MultiScaleExtrema.h"
#include "PpImage.h"
#include "PpImageFloatOutput.h"
#include "output_functions.h"

namespace
{

const float NO_LABEL = -1.0f;

inline bool hasData(const FEATUREIO &fio)
{
	return fio.pfVectors && fio.x > 0 && fio.y > 0 && fio.z > 0 && fio.iFeaturesPerVector > 0;
}

// Value 0 of a voxel (first time point); the caller keeps it inside.
inline float &value0(FEATUREIO &fio, long long x, long long y, long long z)
{
	return fio.pfVectors[(x + fio.x * (y + fio.y * z)) * fio.iFeaturesPerVector];
}

// The string a label names, read back by truncation; -1 for no label and
// for a value that names no string of the list (labels are outside data as
// far as this code knows, and become indices).
inline int labelIndex(float fLabel, const std::vector<Feature3DStringInfo> &vecStrings)
{
	if (!(fLabel > -1.0f) || !((double)fLabel < (double)vecStrings.size()))
		return -1;
	return (int)fLabel;
}

// The search range of one axis: from the integer part of c - s (0 below 0)
// to that of c + s (N - 1 beyond it). False when it holds no voxel.
bool axisRange(float c, float s, int N, int &lo, int &hi)
{
	const float fLo = c - s, fHi = c + s;
	if (!(fLo <= (float)(N - 1)) || !(fHi > -1.0f) || N < 1)
		return false;
	lo = fLo < 0 ? 0 : (int)fLo;
	hi = fHi > (float)(N - 1) ? N - 1 : (int)fHi;
	return lo <= hi;
}

// Whether the picture of x by y floats fits an image.
inline bool pictureFits(const FEATUREIO &fio)
{
	return (long long)fio.x * fio.y * (long long)sizeof(float) <= INT_MAX;
}

void writeCount(const PpImage &img, int iCount)
{
	char pcName[32];
	snprintf(pcName, sizeof(pcName), "count%3.3d.pgm", iCount);
	output_float(img, pcName);
}

} // namespace

int fsFindNeighbor(Feature3DInfo &f, FEATUREIO &fioLabels, std::vector<Feature3DStringInfo> &vecStrings)
{
	if (!hasData(fioLabels) || !isfinite(f.x) || !isfinite(f.y) || !isfinite(f.z) || !isfinite(f.scale))
		return -1;
	const float s = f.scale;
	int x0, x1, y0, y1, z0, z1;
	if (!axisRange(f.z, s, fioLabels.z, z0, z1) || !axisRange(f.y, s, fioLabels.y, y0, y1) ||
		!axisRange(f.x, s, fioLabels.x, x0, x1))
		return -1;

	int iFound = -1;
	for (int z = z0; z <= z1; z++)
		for (int y = y0; y <= y1; y++)
			for (int x = x0; x <= x1; x++)
			{
				const int m = labelIndex(value0(fioLabels, x, y, z), vecStrings);
				if (m < 0)
					continue;
				const Feature3DStringInfo &S = vecStrings[m];
				const float d = (float)sqrt((double)S.DistSqrXYZ(f));
				// The last voxel in scan order wins, not the nearest string.
				if (d / S.fLastScale < 0.5f)
					iFound = m;
			}
	if (iFound < 0)
		return -1;

	Feature3DStringInfo &S = vecStrings[iFound];
	if (f.scale > S.fLastScale)
	{
		S.orientation[0][0] = (float)atan2((double)(S.y - f.y), (double)(S.x - f.x));
		S.x = f.x;
		S.y = f.y;
		S.fLastScale = f.scale;
		S.iCount++;
	}
	else
		printf("Already updated!\n");
	return iFound;
}

int fsCleanUp(FEATUREIO &fioLabels, std::vector<Feature3DStringInfo> &vecStrings, float fScale)
{
	if (!hasData(fioLabels))
		return 0;
	const long long n = (long long)fioLabels.x * fioLabels.y * fioLabels.z;
	const int F = fioLabels.iFeaturesPerVector;
	float *pf = fioLabels.pfVectors;
	for (long long i = 0; i < n; i++)
	{
		const int m = labelIndex(pf[i * F], vecStrings);
		if (m >= 0 && vecStrings[m].fLastScale < fScale)
			pf[i * F] = NO_LABEL;
	}
	return 0;
}

int fsAccumulateFeatureStrings(LOCATION_VALUE_XYZ_ARRAY &lvaMinima, LOCATION_VALUE_XYZ_ARRAY &lvaMaxima,
							   FEATUREIO &fioA, FEATUREIO &, FEATUREIO &, FEATUREIO &, float fSigma, float fFactor,
							   FEATUREIO &fioLabelsMin, FEATUREIO &fioLabelsMax,
							   std::vector<Feature3DStringInfo> &vecStrings)
{
	const float fScale = fSigma * fFactor;
	Feature3DInfo rec;
	rec.info = 0;
	const LOCATION_VALUE_XYZ_ARRAY *ppLists[2] = {&lvaMinima, &lvaMaxima};
	FEATUREIO *ppLabels[2] = {&fioLabelsMin, &fioLabelsMax};
	for (int k = 0; k < 2 && hasData(fioA); k++)
	{
		const LOCATION_VALUE_XYZ_ARRAY &lva = *ppLists[k];
		FEATUREIO &fioLabels = *ppLabels[k];
		if (!hasData(fioLabels))
			continue;
		for (int i = 0; lva.plvz && i < lva.iCount; i++)
		{
			const int x = lva.plvz[i].x, y = lva.plvz[i].y, z = lva.plvz[i].z;
			// The parabola fits on plane 0 of A need the neighbours and a
			// strict extremum along both axes.
			if (x < 1 || y < 1 || x > fioA.x - 2 || y > fioA.y - 2)
				continue;
			const float a = value0(fioA, x, y, 0);
			const float al = value0(fioA, x - 1, y, 0), ar = value0(fioA, x + 1, y, 0);
			const float au = value0(fioA, x, y - 1, 0), ad = value0(fioA, x, y + 1, 0);
			if (number_in_between(al, a, ar) || number_in_between(au, a, ad))
				continue;
			const float fx = (float)interpolate_extremum_quadratic(x - 1, x, x + 1, al, a, ar);
			const float fy = (float)interpolate_extremum_quadratic(y - 1, y, y + 1, au, a, ad);
			rec.x = fx * fFactor;
			rec.y = fy * fFactor;
			rec.z = z * fFactor;
			rec.scale = fScale;
			if (fsFindNeighbor(rec, fioLabels, vecStrings) >= 0)
				continue;

			// A new string, labelled where it starts; one whose label voxel
			// lies outside the label volume could never be found again and
			// is not started.
			const double dx = (double)rec.x + 0.5, dy = (double)rec.y + 0.5, dz = (double)rec.z + 0.5;
			if (!(dx > -1 && dx < fioLabels.x && dy > -1 && dy < fioLabels.y && dz > -1 && dz < fioLabels.z))
				continue;
			value0(fioLabels, (int)dx, (int)dy, (int)dz) = (float)vecStrings.size();
			Feature3DStringInfo S;
			static_cast<Feature3DInfo &>(S) = rec;
			S.fStartScale = S.fLastScale = fScale;
			if (k == 1)
				S.info |= INFO_FLAG_MIN0MAX1;
			else
				S.info &= ~(uint32_t)INFO_FLAG_MIN0MAX1;
			S.iCount = 1;
			vecStrings.push_back(S);
		}
	}
	fsCleanUp(fioLabelsMin, vecStrings, fScale);
	fsCleanUp(fioLabelsMax, vecStrings, fScale);
	return 0;
}

bool sortFeatStringLargeToSmall(const Feature3DStringInfo &a, const Feature3DStringInfo &b)
{
	return a.iCount > b.iCount;
}

void output_features_count(FEATUREIO &fio, std::vector<Feature3DStringInfo> &vecStrings)
{
	if (vecStrings.empty() || !hasData(fio) || !pictureFits(fio))
		return;
	std::sort(vecStrings.begin(), vecStrings.end(), sortFeatStringLargeToSmall);

	PpImage img;
	if (!img.Initialize(fio.y, fio.x, fio.x * (int)sizeof(float), 32))
		return;
	float *pf = (float *)img.ImageRow(0);
	const int iPlane = fio.z / 2;
	fioFeatureSliceXY(fio, iPlane, 0, pf);
	int iGroupCount = vecStrings[0].iCount;
	for (const Feature3DStringInfo &S : vecStrings)
	{
		if (S.iCount != iGroupCount)
		{
			writeCount(img, iGroupCount);
			iGroupCount = S.iCount;
			fioFeatureSliceXY(fio, iPlane, 0, pf);
		}
		const unsigned char ucGrey = (S.info & INFO_FLAG_MIN0MAX1) ? 0 : 255;
		unsigned char rgb[3] = {ucGrey, ucGrey, ucGrey};
		of_paint_keypoint(S.y, S.x, S.fStartScale, S.orientation[0][0], img, rgb, 1.0f, 0);
	}
	writeCount(img, iGroupCount);
}

void output_points(FEATUREIO &fio, LOCATION_VALUE_XYZ_ARRAY &lva, int iValue, const char *pcFileName)
{
	if (!hasData(fio) || !pictureFits(fio) || !pcFileName)
		return;
	// Only the first plane is written, so only the points in it can show:
	// the picture is that plane of a copy with the points set.
	PpImage img;
	if (!img.Initialize(fio.y, fio.x, fio.x * (int)sizeof(float), 32))
		return;
	float *pf = (float *)img.ImageRow(0);
	fioFeatureSliceXY(fio, 0, 0, pf);
	for (int i = 0; lva.plvz && i < lva.iCount; i++)
	{
		const LOCATION_VALUE_XYZ &lv = lva.plvz[i];
		if (lv.z == 0 && lv.x >= 0 && lv.x < fio.x && lv.y >= 0 && lv.y < fio.y)
			pf[lv.x + (long long)fio.x * lv.y] = (float)iValue;
	}
	output_float(img, pcFileName);
}
