#include "Descriptor3D.h"

#include <assert.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "FeatureIO.h"
#include "FeatureIOInterp.h"
#include "Vector3D.h"

namespace
{

const int PATCH_SIZE = 11;
const int PATCH_VALUES = PATCH_SIZE * PATCH_SIZE * PATCH_SIZE;
const int DESCRIPTOR_VALUES = 64;

// Central-difference gradients of a patch, 0 on its faces.
void patchGradients(float *pfPatch, float *pfGx, float *pfGy, float *pfGz)
{
	FEATUREIO fioPatch = patchVolume(pfPatch);
	FEATUREIO fioGx = patchVolume(pfGx);
	FEATUREIO fioGy = patchVolume(pfGy);
	FEATUREIO fioGz = patchVolume(pfGz);
	fioGenerateEdgeImages3D(fioPatch, fioGx, fioGy, fioGz);
}

// 1 / sqrt(sum): the root in double, narrowed, the division in float.
inline float inverseRoot(float fSum) { return 1.0f / (float)sqrt((double)fSum); }

// The eight direction bins, unnormalised.
const float g_pfDirections[8][3] = {{1, 1, 1},	{1, 1, -1},	 {1, -1, 1},  {1, -1, -1},
									{-1, 1, 1}, {-1, 1, -1}, {-1, -1, 1}, {-1, -1, -1}};

// The bin whose direction has the largest dot product with u; the first of
// equal maxima wins.
inline int directionBin(const float *u)
{
	int iBest = 0;
	float fBest = (g_pfDirections[0][0] * u[0] + g_pfDirections[0][1] * u[1]) + g_pfDirections[0][2] * u[2];
	for (int o = 1; o < 8; o++)
	{
		float fDot = (g_pfDirections[o][0] * u[0] + g_pfDirections[o][1] * u[1]) + g_pfDirections[o][2] * u[2];
		if (fDot > fBest)
		{
			fBest = fDot;
			iBest = o;
		}
	}
	return iBest;
}

// Cell coordinate of patch index i in the descriptor volume's voxel-centre
// convention: 0.5 for 0..4, 1.0 for the shared index 5, 1.5 for 6..9 and
// about 1.909 for 10.
void cellCoordinates(float *pfCell)
{
	for (int i = 0; i < PATCH_SIZE; i++)
	{
		float a = (float)i / 5.5f;
		float b = (float)(i + 1) / 5.5f;
		if ((int)a == (int)b)
			pfCell[i] = (float)(int)a + 0.5f;
		else
			pfCell[i] = (a + b) / 2.0f;
	}
}

// Total order for the rankings; see the header.
inline bool mvBefore(const MV_NATURE &a, const MV_NATURE &b)
{
	const bool bNanA = a.fValue != a.fValue;
	const bool bNanB = b.fValue != b.fValue;
	if (bNanA != bNanB)
		return bNanB;
	if (!bNanA)
	{
		if (a.fValue < b.fValue)
			return true;
		if (a.fValue > b.fValue)
			return false;
	}
	return a.iCode < b.iCode;
}

} // namespace

int _sortAscendingMVNature(const void *pv1, const void *pv2)
{
	const MV_NATURE &a = *(const MV_NATURE *)pv1;
	const MV_NATURE &b = *(const MV_NATURE *)pv2;
	return mvBefore(a, b) ? -1 : 1;
}

bool _sortFloatPairFirstAscending(const FloatPairRecord &a, const FloatPairRecord &b)
{
	const bool bNanA = a.first != a.first;
	const bool bNanB = b.first != b.first;
	if (bNanA || bNanB)
		return !bNanA && bNanB;
	return a.first < b.first;
}

// --- descriptors -------------------------------------------------------------

int msResampleFeaturesGradientOrientationHistogram(Feature3D &f)
{
	float pfGx[PATCH_VALUES], pfGy[PATCH_VALUES], pfGz[PATCH_VALUES];
	patchGradients(&f.patch[0][0][0], pfGx, pfGy, pfGz);

	// The descriptor is a 2 x 2 x 2 volume of eight values per voxel, into
	// which each gradient is splatted as fioIncPixelTrilinearInterp does,
	// with the weights formed once: every patch index has a fixed cell
	// coordinate. On an axis of two cells the pair is always cells 0 and 1,
	// so cell (dx, dy, dz) gets magnitude * ux * uy * uz, multiplied in that
	// order.
	float pfCell[PATCH_SIZE];
	cellCoordinates(pfCell);
	float pfWeight[PATCH_SIZE][2];
	for (int n = 0; n < PATCH_SIZE; n++)
	{
		const FioInterpAxis a = fioInterpAxis(pfCell[n], 2);
		assert(a.i == 0 && a.iStep == 1);
		pfWeight[n][0] = a.w;
		pfWeight[n][1] = 1.0f - a.w;
	}

	int i = 0;
	for (int z = 0; z < PATCH_SIZE; z++)
		for (int y = 0; y < PATCH_SIZE; y++)
			for (int x = 0; x < PATCH_SIZE; x++, i++)
			{
				float g[3] = {pfGx[i], pfGy[i], pfGz[i]};
				float fMag = vec3D_mag(g);
				if (!(fMag > 0))
					continue;
				vec3D_norm_3d(g);
				float *pfBin = f.descriptor + directionBin(g);
				for (int dy = 0; dy < 2; dy++)
				{
					const float fXY0 = fMag * pfWeight[x][0] * pfWeight[y][dy];
					const float fXY1 = fMag * pfWeight[x][1] * pfWeight[y][dy];
					for (int dz = 0; dz < 2; dz++)
					{
						pfBin[8 * (2 * dy + 4 * dz)] += fXY0 * pfWeight[z][dz];
						pfBin[8 * (1 + 2 * dy + 4 * dz)] += fXY1 * pfWeight[z][dz];
					}
				}
			}

	msNormalizeDataPositive(f.descriptor, DESCRIPTOR_VALUES);
	return 0;
}

int msResampleFeaturesGradientOrientationHistogram2(Feature3D &f)
{
	const float(*v)[PATCH_SIZE][PATCH_SIZE] = f.patch;
	for (int z = 0; z < PATCH_SIZE - 1; z++)
		for (int y = 0; y < PATCH_SIZE - 1; y++)
			for (int x = 0; x < PATCH_SIZE - 1; x++)
			{
				float pfDiff[4];
				pfDiff[0] = v[z + 1][y + 1][x + 1] - v[z][y][x];
				pfDiff[1] = v[z + 1][y + 1][x] - v[z][y][x + 1];
				pfDiff[2] = v[z + 1][y][x + 1] - v[z][y + 1][x];
				pfDiff[3] = v[z + 1][y][x] - v[z][y + 1][x + 1];
				// Blocks are assigned to cell (x / 2, y / 2, z / 2); corners
				// 4..9 would lie past the two cells of an axis and are taken
				// into the last cell instead.
				int cx = std::min(x / 2, 1), cy = std::min(y / 2, 1), cz = std::min(z / 2, 1);
				float *pfCell = f.descriptor + (cz * 4 + cy * 2 + cx) * 8;
				for (int d = 0; d < 4; d++)
				{
					if (pfDiff[d] > 0)
						pfCell[d] += pfDiff[d];
					else
						pfCell[7 - d] += -pfDiff[d];
				}
			}
	msNormalizeDataPositive(f.descriptor, DESCRIPTOR_VALUES);
	return 0;
}

int msResampleFeaturesRotationInvariantHistogram(Feature3D &f)
{
	float pfGx[PATCH_VALUES], pfGy[PATCH_VALUES], pfGz[PATCH_VALUES];
	patchGradients(&f.patch[0][0][0], pfGx, pfGy, pfGz);

	FloatPairRecord pRecords[PATCH_VALUES];
	int n = 0;
	int i = 0;
	for (int z = 0; z < PATCH_SIZE; z++)
		for (int y = 0; y < PATCH_SIZE; y++)
			for (int x = 0; x < PATCH_SIZE; x++, i++)
			{
				int dx = x - 5, dy = y - 5, dz = z - 5;
				int dd = dx * dx + dy * dy + dz * dz;
				if (dd <= 0 || dd > 25)
					continue;
				float g[3] = {pfGx[i], pfGy[i], pfGz[i]};
				float fMag = vec3D_mag(g);
				if (!(fMag > 0))
					continue;
				float r[3] = {(float)dx, (float)dy, (float)dz};
				vec3D_norm_3d(r);
				vec3D_norm_3d(g);
				// Rounding can take the cosine of two unit vectors just past
				// +-1, where acos has no value; an infinite gradient gives no
				// direction at all and cannot be binned.
				float fCos = vec3D_dot_3d(r, g);
				if (fCos != fCos)
					continue;
				fCos = fCos > 1.0f ? 1.0f : (fCos < -1.0f ? -1.0f : fCos);
				float fAngle = (float)acos((double)fCos);
				pRecords[n++] = FloatPairRecord(f.patch[z][y][x], std::pair<float, float>(fAngle, fMag));
			}

	std::sort(pRecords, pRecords + n, _sortFloatPairFirstAscending);

	for (int k = 0; k < DESCRIPTOR_VALUES; k++)
		f.descriptor[k] = 0;
	for (int k = 0; k < n; k++)
	{
		int a = (int)(8.0f * pRecords[k].second.first / 3.1415927f);
		if (a > 7)
			a = 7;
		int b = (int)((float)(8 * k) / (float)(n + 1));
		f.descriptor[8 * b + a] += pRecords[k].second.second;
	}
	msNormalizeDataPositive(f.descriptor, DESCRIPTOR_VALUES);
	return 0;
}

// --- normalisations ----------------------------------------------------------

void msNormalizeDataPositive(float *pfValues, int n)
{
	float fMin = 100000.0f;
	for (int i = 0; i < n; i++)
		if (fMin > pfValues[i])
			fMin = pfValues[i];
	float fSumSqr = 0;
	for (int i = 0; i < n; i++)
	{
		pfValues[i] -= fMin;
		fSumSqr += pfValues[i] * pfValues[i];
	}
	float fScale = inverseRoot(fSumSqr);
	for (int i = 0; i < n; i++)
		pfValues[i] *= fScale;
}

void Feature3D::NormalizeData(float *pfMean, float *pfSumSqr, float *pfMin, float *pfMax)
{
	float *pf = &patch[0][0][0];
	float fSum = 0;
	float fMin = pf[0];
	float fMax = pf[0];
	for (int i = 0; i < PATCH_VALUES; i++)
	{
		fSum += pf[i];
		if (pf[i] < fMin)
			fMin = pf[i];
		if (pf[i] > fMax)
			fMax = pf[i];
	}
	float fMean = fSum / (float)PATCH_VALUES;
	float fSumSqr = 0;
	for (int i = 0; i < PATCH_VALUES; i++)
	{
		pf[i] -= fMean;
		fSumSqr += pf[i] * pf[i];
	}
	if (pfMean)
		*pfMean = fMean;
	if (pfSumSqr)
		*pfSumSqr = fSumSqr;
	if (pfMin)
		*pfMin = fMin;
	if (pfMax)
		*pfMax = fMax;
	float fScale = inverseRoot(fSumSqr);
	for (int i = 0; i < PATCH_VALUES; i++)
		pf[i] *= fScale;
}

void Feature3D::NormalizeDataPositive() { msNormalizeDataPositive(&patch[0][0][0], PATCH_VALUES); }

void Feature3DInfo::NormalizeDataRankedPCs()
{
	MV_NATURE pRecords[DESCRIPTOR_VALUES];
	for (int i = 0; i < DESCRIPTOR_VALUES; i++)
	{
		pRecords[i].iCode = i;
		pRecords[i].fValue = descriptor[i];
	}
	qsort(pRecords, DESCRIPTOR_VALUES, sizeof(MV_NATURE), _sortAscendingMVNature);
	for (int r = 0; r < DESCRIPTOR_VALUES; r++)
		descriptor[pRecords[r].iCode] = (float)r;
}

void Feature3D::NormalizeDataRanked()
{
	MV_NATURE pRecords[PATCH_VALUES];
	int i = 0;
	for (int z = 0; z < PATCH_SIZE; z++)
		for (int y = 0; y < PATCH_SIZE; y++)
			for (int x = 0; x < PATCH_SIZE; x++, i++)
			{
				pRecords[i].iCode = z * 1000000 + y * 1000 + x;
				pRecords[i].fValue = patch[z][y][x];
			}
	qsort(pRecords, PATCH_VALUES, sizeof(MV_NATURE), _sortAscendingMVNature);
	for (int r = 0; r < PATCH_VALUES; r++)
	{
		int iCode = pRecords[r].iCode;
		patch[(iCode / 1000000) % 1000][(iCode / 1000) % 1000][iCode % 1000] = (float)r;
	}
}

void Feature3DInfo::NormalizeDataPositivePCs()
{
	float fSumSqr = 0;
	for (int i = 0; i < DESCRIPTOR_VALUES; i++)
		fSumSqr += descriptor[i] * descriptor[i];
	float fScale = inverseRoot(fSumSqr);
	for (int i = 0; i < DESCRIPTOR_VALUES; i++)
	{
		float f = 256.0f * (descriptor[i] * fScale);
		// truncf (+0 to keep zeros unsigned) is the conversion toward zero of
		// every value in range, and leaves a not-a-number value as it is
		// instead of an undefined cast.
		descriptor[i] = f > 63.0f ? 63.0f : truncf(f) + 0.0f;
	}
}
