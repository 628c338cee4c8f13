#ifndef LOCATIONVALUE_H
#define LOCATIONVALUE_H

#include <utility>

// Scored voxel positions and lists of them, and index/value pairs.
//
// A list stores no capacity: whoever fills plvz must know how many points it
// can take. Point arrays are allocated with array new and released with
// delete[] by whoever allocated them.

typedef struct _LOCATION_VALUE_XYZ
{
	int x;
	int y;
	int z;
	float fValue;
} LOCATION_VALUE_XYZ;

typedef struct _LOCATION_VALUE_XYZ_ARRAY
{
	LOCATION_VALUE_XYZ *plvz;
	int iCount;
	LOCATION_VALUE_XYZ lvzOrigin;
} LOCATION_VALUE_XYZ_ARRAY;

typedef struct _LOCATION_VALUE_XYZ_COLLECTION
{
	LOCATION_VALUE_XYZ_ARRAY *plvza;
	int iCount;
} LOCATION_VALUE_XYZ_COLLECTION;

typedef struct _DATA_PAIR
{
	int iIndex;
	int iValue;
} DATA_PAIR;

// Sorting. Equal values are ordered by position (z, then y, then x, i.e.
// voxel index order), so the result is the same on every C library.
int lvSortHighLow(LOCATION_VALUE_XYZ_ARRAY &lva);
int lvSortLowHigh(LOCATION_VALUE_XYZ_ARRAY &lva);

// Stable in-place removals; iCount becomes the number kept.
int lvEnforceRangeX(LOCATION_VALUE_XYZ_ARRAY &lva, int iMin, int iMax);
int lvEnforceRangeY(LOCATION_VALUE_XYZ_ARRAY &lva, int iMin, int iMax);
int lvEnforceRangeZ(LOCATION_VALUE_XYZ_ARRAY &lva, int iMin, int iMax);
int lvEnforceMinAbsValue(LOCATION_VALUE_XYZ_ARRAY &lva, float fMinAbsValue);
int lvEnforceMinDist(LOCATION_VALUE_XYZ_ARRAY &lva, int iMinDist);
int lvEnforceDistFromOrigin(LOCATION_VALUE_XYZ &lvOrigin, LOCATION_VALUE_XYZ_ARRAY &lva, int iMaxDist);
int lvEnforceDistFromPoint(LOCATION_VALUE_XYZ_ARRAY &lva, LOCATION_VALUE_XYZ &lvPoint, int iMinDist);
int lvEnforceDiffPoints(LOCATION_VALUE_XYZ_ARRAY &lva, LOCATION_VALUE_XYZ_COLLECTION &lvc, int iMode);
int lvEnforceNoDuplicateXY(LOCATION_VALUE_XYZ_ARRAY &lva);

int lvGetIndex(const LOCATION_VALUE_XYZ_ARRAY &lva, const LOCATION_VALUE_XYZ &lv);

int lvDistSqr(const LOCATION_VALUE_XYZ &lv1, const LOCATION_VALUE_XYZ &lv2);
float lvDistSqrFloat(const LOCATION_VALUE_XYZ &lv1, const LOCATION_VALUE_XYZ &lv2);

int lvCopy(LOCATION_VALUE_XYZ_ARRAY &lvaDst, const LOCATION_VALUE_XYZ_ARRAY &lvaSrc);

int lvInitNeighboursFullyConnected(const LOCATION_VALUE_XYZ_ARRAY &lva, int iNeighbours, unsigned char *pucMatrix);

// Point list text file: one "%d\t%d\t%d\t%100.100f\n" line per point.
int lvWriteLocationValueXYZArray(LOCATION_VALUE_XYZ_ARRAY &lva, char *pcFileName);
int lvReadLocationValueXYZArray(LOCATION_VALUE_XYZ_ARRAY &lva, char *pcFileName);

int lvInitializeCollection(const LOCATION_VALUE_XYZ_ARRAY &lva, LOCATION_VALUE_XYZ_COLLECTION &lvc, int iCapacity);
int lvInitializeCollection(LOCATION_VALUE_XYZ_COLLECTION &lvc, int iLists, int iCapacity);
int lvDeleteCollection(LOCATION_VALUE_XYZ_COLLECTION &lvc);

int lvShuffle(LOCATION_VALUE_XYZ_ARRAY &lva);

// Pair sorts by iValue; equal values are ordered by ascending iIndex.
int dpSortAscending(DATA_PAIR *pdp, int iCount);
int dpSortDescending(DATA_PAIR *pdp, int iCount);

// A scored 2-D point: the first coordinate is drawn as the row, the second
// as the column.
typedef struct _LOCATION_VALUE
{
	int iRow;
	int iCol;
	float fValue;
} LOCATION_VALUE;

typedef struct _LOCATION_VALUE_ARRAY
{
	LOCATION_VALUE *plvs;
	int iCount;
	LOCATION_VALUE lvOrigin;
} LOCATION_VALUE_ARRAY;

// Order of (index, value) pairs, ascending by value. Values that are not
// numbers come after every number, and equal values are ordered by index, so
// a ranking is the same on every run and a sort always sees a strict weak
// order.
bool pairIntFloatLeastToGreatest(const std::pair<int, float> &a, const std::pair<int, float> &b);

#endif
