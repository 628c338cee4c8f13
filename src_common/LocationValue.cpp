#include "LocationValue.h"

#include <assert.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>

#include "FileStreams.h"

// Ties in value are broken by position so that qsort, which is not stable,
// still gives one ordering on every C library. Position order is z, then y,
// then x: the order of the voxel index.
static int compare_location_position(const LOCATION_VALUE_XYZ *p1, const LOCATION_VALUE_XYZ *p2)
{
	if (p1->z != p2->z)
		return p1->z < p2->z ? -1 : 1;
	if (p1->y != p2->y)
		return p1->y < p2->y ? -1 : 1;
	if (p1->x != p2->x)
		return p1->x < p2->x ? -1 : 1;
	return 0;
}

// A NaN value carries no rank: it goes after every number in both orders,
// which keeps the comparison a total order.
static int compare_location_value_xyz_high_low(const void *pv1, const void *pv2)
{
	const LOCATION_VALUE_XYZ *p1 = (const LOCATION_VALUE_XYZ *)pv1;
	const LOCATION_VALUE_XYZ *p2 = (const LOCATION_VALUE_XYZ *)pv2;
	int bNan1 = isnan(p1->fValue) ? 1 : 0;
	int bNan2 = isnan(p2->fValue) ? 1 : 0;
	if (bNan1 != bNan2)
		return bNan1 ? 1 : -1;
	if (!bNan1)
	{
		if (p1->fValue < p2->fValue)
			return 1;
		if (p1->fValue > p2->fValue)
			return -1;
	}
	return compare_location_position(p1, p2);
}

static int compare_location_value_xyz_low_high(const void *pv1, const void *pv2)
{
	const LOCATION_VALUE_XYZ *p1 = (const LOCATION_VALUE_XYZ *)pv1;
	const LOCATION_VALUE_XYZ *p2 = (const LOCATION_VALUE_XYZ *)pv2;
	int bNan1 = isnan(p1->fValue) ? 1 : 0;
	int bNan2 = isnan(p2->fValue) ? 1 : 0;
	if (bNan1 != bNan2)
		return bNan1 ? 1 : -1;
	if (!bNan1)
	{
		if (p1->fValue < p2->fValue)
			return -1;
		if (p1->fValue > p2->fValue)
			return 1;
	}
	return compare_location_position(p1, p2);
}

int lvSortHighLow(LOCATION_VALUE_XYZ_ARRAY &lva)
{
	if (lva.iCount > 1)
		qsort(lva.plvz, lva.iCount, sizeof(LOCATION_VALUE_XYZ), compare_location_value_xyz_high_low);
	return 1;
}

int lvSortLowHigh(LOCATION_VALUE_XYZ_ARRAY &lva)
{
	if (lva.iCount > 1)
		qsort(lva.plvz, lva.iCount, sizeof(LOCATION_VALUE_XYZ), compare_location_value_xyz_low_high);
	return 1;
}

// Squared distance without overflow: coordinates read from files may lie up
// to 2^32 apart, so each square is formed unsigned and the sum saturates. Any
// squared int distance d * d (at most 2^62) compares exactly against it.
typedef unsigned long long LV_DIST;
static LV_DIST lvDistSqr64(const LOCATION_VALUE_XYZ &lv1, const LOCATION_VALUE_XYZ &lv2)
{
	long long pd[3] = {(long long)lv1.x - lv2.x, (long long)lv1.y - lv2.y, (long long)lv1.z - lv2.z};
	LV_DIST uSum = 0;
	for (int i = 0; i < 3; i++)
	{
		LV_DIST u = (LV_DIST)(pd[i] < 0 ? -pd[i] : pd[i]);
		LV_DIST uSqr = u * u; // u < 2^32: no wrap
		uSum = uSum > ~uSqr ? ~(LV_DIST)0 : uSum + uSqr;
	}
	return uSum;
}

// Stable compaction in place: keeps the points for which bKeep holds.
template <class KEEP> static void lvCompact(LOCATION_VALUE_XYZ_ARRAY &lva, KEEP bKeep)
{
	int iKept = 0;
	for (int i = 0; i < lva.iCount; i++)
	{
		if (bKeep(lva.plvz[i]))
			lva.plvz[iKept++] = lva.plvz[i];
	}
	lva.iCount = iKept;
}

int lvEnforceRangeX(LOCATION_VALUE_XYZ_ARRAY &lva, int iMin, int iMax)
{
	lvCompact(lva, [=](const LOCATION_VALUE_XYZ &lv) { return iMin <= lv.x && lv.x <= iMax; });
	return 1;
}

int lvEnforceRangeY(LOCATION_VALUE_XYZ_ARRAY &lva, int iMin, int iMax)
{
	lvCompact(lva, [=](const LOCATION_VALUE_XYZ &lv) { return iMin <= lv.y && lv.y <= iMax; });
	return 1;
}

int lvEnforceRangeZ(LOCATION_VALUE_XYZ_ARRAY &lva, int iMin, int iMax)
{
	lvCompact(lva, [=](const LOCATION_VALUE_XYZ &lv) { return iMin <= lv.z && lv.z <= iMax; });
	return 1;
}

int lvEnforceMinAbsValue(LOCATION_VALUE_XYZ_ARRAY &lva, float fMinAbsValue)
{
	lvCompact(lva, [=](const LOCATION_VALUE_XYZ &lv) { return fabsf(lv.fValue) >= fMinAbsValue; });
	return 1;
}

int lvEnforceMinDist(LOCATION_VALUE_XYZ_ARRAY &lva, int iMinDist)
{
	// A point exactly at the minimum distance from a kept point is not closer
	// than it, so it stays; only a strictly smaller distance drops it.
	LV_DIST iMinDistSqr = (LV_DIST)((long long)iMinDist * iMinDist);
	int iKept = 0;
	for (int i = 0; i < lva.iCount; i++)
	{
		int bKeep = 1;
		for (int j = 0; j < iKept && bKeep; j++)
		{
			if (lvDistSqr64(lva.plvz[i], lva.plvz[j]) < iMinDistSqr)
				bKeep = 0;
		}
		if (bKeep)
			lva.plvz[iKept++] = lva.plvz[i];
	}
	lva.iCount = iKept;
	return 1;
}

int lvEnforceDistFromOrigin(LOCATION_VALUE_XYZ &lvOrigin, LOCATION_VALUE_XYZ_ARRAY &lva, int iMaxDist)
{
	LV_DIST iMaxDistSqr = (LV_DIST)((long long)iMaxDist * iMaxDist);
	LOCATION_VALUE_XYZ lvO = lvOrigin; // the origin may itself be a point of the list
	lvCompact(lva, [&](const LOCATION_VALUE_XYZ &lv) { return lvDistSqr64(lv, lvO) <= iMaxDistSqr; });
	return 1;
}

int lvEnforceDistFromPoint(LOCATION_VALUE_XYZ_ARRAY &lva, LOCATION_VALUE_XYZ &lvPoint, int iMinDist)
{
	LV_DIST iMinDistSqr = (LV_DIST)((long long)iMinDist * iMinDist);
	LOCATION_VALUE_XYZ lvP = lvPoint;
	lvCompact(lva, [&](const LOCATION_VALUE_XYZ &lv) { return lvDistSqr64(lv, lvP) >= iMinDistSqr; });
	return 1;
}

int lvEnforceDiffPoints(LOCATION_VALUE_XYZ_ARRAY &lva, LOCATION_VALUE_XYZ_COLLECTION &lvc, int iMode)
{
	if (iMode != 0 && iMode != 1)
		return 0;
	// Mode 1 compares against the point at a fixed offset from each
	// candidate; the sums are formed in 64 bits so no coordinate overflows.
	long long dx = iMode == 1 ? 50 : 0;
	long long dy = iMode == 1 ? 60 : 0;
	long long dz = iMode == 1 ? 50 : 0;
	lvCompact(lva, [&](const LOCATION_VALUE_XYZ &lv) {
		for (int k = 0; k < lvc.iCount; k++)
		{
			const LOCATION_VALUE_XYZ_ARRAY &lvaK = lvc.plvza[k];
			// A list without a point in use has no first point to compare with.
			if (!lvaK.plvz || lvaK.iCount < 1)
				continue;
			const LOCATION_VALUE_XYZ &q = lvaK.plvz[0];
			if (q.x == lv.x + dx && q.y == lv.y + dy && q.z == lv.z + dz)
				return false;
		}
		return true;
	});
	return 1;
}

int lvEnforceNoDuplicateXY(LOCATION_VALUE_XYZ_ARRAY &lva)
{
	int iKept = 0;
	for (int i = 0; i < lva.iCount; i++)
	{
		int bKeep = 1;
		for (int j = 0; j < iKept && bKeep; j++)
		{
			if (lva.plvz[j].x == lva.plvz[i].x && lva.plvz[j].y == lva.plvz[i].y)
				bKeep = 0;
		}
		if (bKeep)
			lva.plvz[iKept++] = lva.plvz[i];
	}
	lva.iCount = iKept;
	return 1;
}

int lvGetIndex(const LOCATION_VALUE_XYZ_ARRAY &lva, const LOCATION_VALUE_XYZ &lv)
{
	for (int i = 0; i < lva.iCount; i++)
	{
		if (lva.plvz[i].x == lv.x && lva.plvz[i].y == lv.y && lva.plvz[i].z == lv.z)
			return i;
	}
	return -1;
}

int lvDistSqr(const LOCATION_VALUE_XYZ &lv1, const LOCATION_VALUE_XYZ &lv2)
{
	// Saturates instead of overflowing for points too far apart for an int.
	LV_DIST d = lvDistSqr64(lv1, lv2);
	return d > (LV_DIST)INT_MAX ? INT_MAX : (int)d;
}

float lvDistSqrFloat(const LOCATION_VALUE_XYZ &lv1, const LOCATION_VALUE_XYZ &lv2)
{
	float dx = (float)((long long)lv1.x - lv2.x);
	float dy = (float)((long long)lv1.y - lv2.y);
	float dz = (float)((long long)lv1.z - lv2.z);
	return dx * dx + dy * dy + dz * dz;
}

int lvCopy(LOCATION_VALUE_XYZ_ARRAY &lvaDst, const LOCATION_VALUE_XYZ_ARRAY &lvaSrc)
{
	assert(lvaSrc.iCount <= 0 || (lvaDst.plvz && lvaSrc.plvz));
	lvaDst.lvzOrigin = lvaSrc.lvzOrigin;
	if (lvaSrc.iCount > 0 && lvaDst.plvz != lvaSrc.plvz)
		memmove(lvaDst.plvz, lvaSrc.plvz, sizeof(LOCATION_VALUE_XYZ) * (size_t)lvaSrc.iCount);
	lvaDst.iCount = lvaSrc.iCount;
	return 1;
}

int lvInitNeighboursFullyConnected(const LOCATION_VALUE_XYZ_ARRAY &, int iNeighbours, unsigned char *pucMatrix)
{
	if (iNeighbours > 0)
		memset(pucMatrix, 255, (size_t)iNeighbours * (size_t)iNeighbours);
	return 1;
}

int lvWriteLocationValueXYZArray(LOCATION_VALUE_XYZ_ARRAY &lva, char *pcFileName)
{
	filestreams::OutputFile out(pcFileName, "wt");
	if (!out)
		return 0;
	for (int i = 0; i < lva.iCount; i++)
	{
		const LOCATION_VALUE_XYZ &lv = lva.plvz[i];
		fprintf(out.get(), "%d\t%d\t%d\t%100.100f\n", lv.x, lv.y, lv.z, (double)lv.fValue);
	}
	return out.close() ? 1 : 0;
}

// One line of any length, without its newline; false at end of file when no
// character was left.
static bool lvReadLine(FILE *infile, std::string &line)
{
	line.clear();
	int c;
	bool bAny = false;
	while ((c = getc(infile)) != EOF)
	{
		bAny = true;
		if (c == '\n')
			break;
		line.push_back((char)c);
	}
	return bAny;
}

// A coordinate becomes an int by truncation; values outside the int range
// (or not numbers) cannot be converted and make the line unusable.
static bool lvCoordFits(float f) { return (double)f > -2147483649.0 && (double)f < 2147483648.0; }

int lvReadLocationValueXYZArray(LOCATION_VALUE_XYZ_ARRAY &lva, char *pcFileName)
{
	lva.iCount = 0;
	FILE *infile = fopen(pcFileName, "rt");
	if (!infile)
		return 0;

	std::string line;
	int iLines = 0;
	while (iLines < INT_MAX && lvReadLine(infile, line))
		iLines++;

	// Every line gives at most one point, so the array holds the whole file.
	lva.plvz = new LOCATION_VALUE_XYZ[iLines];
	rewind(infile);

	// The count is checked again in case the file grew between the passes.
	while (lva.iCount < iLines && lvReadLine(infile, line))
	{
		float fx, fy, fz, fValue;
		if (sscanf(line.c_str(), "%f\t%f\t%f\t%f\n", &fx, &fy, &fz, &fValue) != 4)
			continue;
		if (!lvCoordFits(fx) || !lvCoordFits(fy) || !lvCoordFits(fz))
			continue;
		LOCATION_VALUE_XYZ &lv = lva.plvz[lva.iCount];
		lv.x = (int)fx;
		lv.y = (int)fy;
		lv.z = (int)fz;
		lv.fValue = fValue;
		lva.iCount++;
	}
	fclose(infile);
	return 1;
}

int lvInitializeCollection(const LOCATION_VALUE_XYZ_ARRAY &lva, LOCATION_VALUE_XYZ_COLLECTION &lvc, int iCapacity)
{
	int iLists = lva.iCount > 0 ? lva.iCount : 0;
	lvInitializeCollection(lvc, iLists, iCapacity);
	for (int i = 0; i < lvc.iCount; i++)
		lvc.plvza[i].lvzOrigin = lva.lvzOrigin;
	return 1;
}

int lvInitializeCollection(LOCATION_VALUE_XYZ_COLLECTION &lvc, int iLists, int iCapacity)
{
	assert(iLists >= 0);
	assert(iCapacity >= 0);
	lvc.iCount = iLists;
	lvc.plvza = new (std::nothrow) LOCATION_VALUE_XYZ_ARRAY[iLists];
	assert(lvc.plvza);
	for (int i = 0; i < iLists; i++)
	{
		lvc.plvza[i].iCount = iCapacity;
		lvc.plvza[i].plvz = new (std::nothrow) LOCATION_VALUE_XYZ[iCapacity];
		assert(lvc.plvza[i].plvz);
	}
	return 1;
}

int lvDeleteCollection(LOCATION_VALUE_XYZ_COLLECTION &lvc)
{
	if (!lvc.plvza)
		return 1;
	for (int i = 0; i < lvc.iCount; i++)
	{
		if (lvc.plvza[i].plvz)
		{
			delete[] lvc.plvza[i].plvz;
			lvc.plvza[i].plvz = 0;
		}
	}
	delete[] lvc.plvza;
	lvc.plvza = 0;
	return 1;
}

int lvShuffle(LOCATION_VALUE_XYZ_ARRAY &lva)
{
	// A single point has no partner to swap with: it stays as it is (drawing
	// a partner different from itself would never end).
	int n = lva.iCount;
	if (n < 2)
		return 1;
	for (int iPass = 0; iPass < 5; iPass++)
	{
		for (int j = 0; j < n; j++)
		{
			int a;
			do
			{
				a = (int)(n * (rand() / 2147483648.0));
				if (a >= n)
					a = n - 1;
			} while (a == j);
			LOCATION_VALUE_XYZ lvTemp = lva.plvz[j];
			lva.plvz[j] = lva.plvz[a];
			lva.plvz[a] = lvTemp;
		}
	}
	return 1;
}

// Equal keys are ordered by ascending index, so a ranking is the same on
// every C library.
static int compare_DATA_PAIR_ascending(const void *pv1, const void *pv2)
{
	const DATA_PAIR *p1 = (const DATA_PAIR *)pv1;
	const DATA_PAIR *p2 = (const DATA_PAIR *)pv2;
	if (p1->iValue != p2->iValue)
		return p1->iValue < p2->iValue ? -1 : 1;
	if (p1->iIndex != p2->iIndex)
		return p1->iIndex < p2->iIndex ? -1 : 1;
	return 0;
}

static int compare_DATA_PAIR_descending(const void *pv1, const void *pv2)
{
	const DATA_PAIR *p1 = (const DATA_PAIR *)pv1;
	const DATA_PAIR *p2 = (const DATA_PAIR *)pv2;
	if (p1->iValue != p2->iValue)
		return p1->iValue > p2->iValue ? -1 : 1;
	if (p1->iIndex != p2->iIndex)
		return p1->iIndex < p2->iIndex ? -1 : 1;
	return 0;
}

int dpSortAscending(DATA_PAIR *pdp, int iCount)
{
	if (pdp && iCount > 1)
		qsort(pdp, iCount, sizeof(DATA_PAIR), compare_DATA_PAIR_ascending);
	return 0;
}

int dpSortDescending(DATA_PAIR *pdp, int iCount)
{
	if (pdp && iCount > 1)
		qsort(pdp, iCount, sizeof(DATA_PAIR), compare_DATA_PAIR_descending);
	return 0;
}

bool pairIntFloatLeastToGreatest(const std::pair<int, float> &a, const std::pair<int, float> &b)
{
	bool bNanA = a.second != a.second;
	bool bNanB = b.second != b.second;
	if (bNanA != bNanB)
		return bNanB;
	if (!bNanA && a.second != b.second)
		return a.second < b.second;
	return a.first < b.first;
}
