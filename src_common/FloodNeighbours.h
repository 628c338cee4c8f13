#ifndef FLOODNEIGHBOURS_H
#define FLOODNEIGHBOURS_H

// A flood fill over linear indices, entering i + offsets[k] from index i
// (for example the voxel neighbour offsets of fioInitNeighbourOffsets), with
// an explicit stack of the caller's.
//
// The callbacks keep the contract of the 2-D fills (FloodFill.h): test
// accepts only unvisited indices inside the domain (not across a row or slice
// edge), visit flags its index; the start index is entered untested. Note the
// order of the arguments: visit before test.
//
// Stack: one int per entry; at most 1 + k * N entries are pending (k offsets,
// N indices test accepts).

typedef int (*FLOOD_NEIGHBOUR_CALLBACK)(int iIndex, void *pArg);

// A visit result of 0 ends the fill.
void fnFloodNeighbours(int *piStack, int iStartIndex, int *piOffsets, int iOffsetCount, FLOOD_NEIGHBOUR_CALLBACK visit,
					   FLOOD_NEIGHBOUR_CALLBACK test, void *pArg);

// The same fill on a stack of iStackLength ints: 1 when the fill ended, 0 when
// an index did not fit on the stack (the fill stops there).
int fnFloodNeighbours(int *piStack, int iStackLength, int iStartIndex, int *piOffsets, int iOffsetCount,
					  FLOOD_NEIGHBOUR_CALLBACK visit, FLOOD_NEIGHBOUR_CALLBACK test, void *pArg);

#endif
