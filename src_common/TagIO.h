#ifndef TAGIO_H
#define TAGIO_H

// Tag point files: pairs of corresponding integer points in two volumes.
//
// File "<name>.tag":
//   MNI Tag Point File
//   Volumes = 2;
//   %Volume: <volume 1>.mnc
//   %Volume: <volume 2>.mnc
//   (empty line)
//   Points =
//    x1 y1 z1 x2 y2 z2 ""      one line per pair, the last ending in ";"
//
// The coordinate conversions move the origin to (90, 126, 72). Each returns 1,
// or 0 with no point changed when a converted coordinate would leave the int
// range.

#include "LocationValue.h"

const int TAGIO_NAME_LENGTH = 301;
const int TAGIO_MAX_POINTS = 50;

typedef struct _TAGIO
{
	char *pcVolume1; // names without ".mnc", TAGIO_NAME_LENGTH chars
	char *pcVolume2;
	// Room for TAGIO_MAX_POINTS points each; pair i is point i of both, the
	// pair count in both iCounts. Only x, y and z are used.
	LOCATION_VALUE_XYZ_ARRAY lvaVolume1;
	LOCATION_VALUE_XYZ_ARRAY lvaVolume2;
} TAGIO;

// Both names (empty) and both point arrays (no pairs); 1, or 0 with nothing
// allocated.
int tagioAllocate(TAGIO &tagio);
// Reads "<name>.tag" into a structure that holds no buffers (it allocates
// them). 1 once read to its end; 0 when the file cannot be opened or holds
// more than TAGIO_MAX_POINTS pairs (then nothing stays allocated). A point
// line short of numbers leaves the missing ones 0.
int tagioRead(TAGIO &tagio, char *pcName);
// Writes "<name>.tag"; 1 when written whole, 0 otherwise (also for a
// structure not allocated or a pair count outside 0..TAGIO_MAX_POINTS).
int tagioWrite(TAGIO &tagio, char *pcName);
int tagioDelete(TAGIO &tagio);

// Every point shifted by (-90, -126, -72).
int tagioToMincCoord(TAGIO &tagio);
// Places 2-D slice points in 3-D: 'X'/'x' the slice x = p (tagioSliceYZ),
// 'Y'/'y' the slice y = p (tagioSliceXZ), 'Z'/'z' the slice z = p
// (tagioSliceXY); 0 and nothing changed for another axis or a result beyond
// the int range.
int tagioToMincCoord2D(TAGIO &tagio, char cAxis, int iPlaneLocation);
// x -= 90, y -= 126, z = p - 72.
int tagioSliceXY(TAGIO &tagio, int iPlaneLocation);
// z = y - 72, y = x - 126, x = p - 90.
int tagioSliceYZ(TAGIO &tagio, int iPlaneLocation);
// z = y - 72, x -= 90, y = p - 126.
int tagioSliceXZ(TAGIO &tagio, int iPlaneLocation);

// List i of the collection := the two points of pair i (a new list of two,
// the list it held released); 0 when the collection has fewer lists than
// there are pairs.
int tagioToLVC(TAGIO &tagio, LOCATION_VALUE_XYZ_COLLECTION &lvc);

#endif
