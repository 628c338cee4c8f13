#ifndef MINSPANNINGTREE_H
#define MINSPANNINGTREE_H

// Minimum spanning trees over an array of equally sized elements, built by
// merging passes in which every tree links to its nearest other tree, and the
// hierarchy of subtrees left by cutting a tree's longest edges one by one.
// Every distance comes from a caller's callback.
//
// Elements: count elements of size bytes each, element i at byte i * size.
// Edges: a caller-owned array of index pairs; a tree of n elements has n - 1.
// A distance that is not a number ranks after every number.

// Distance of two elements of iByteCount bytes; the operations here pass a
// null pvArg unless stated.
typedef float (*MST_DISTANCE_FUNCTION)(int iByteCount, const void *pv1, const void *pv2, const void *pvArg);

// A tree of the merging passes: its slices of the shared edge and
// point-index arrays.
typedef struct _TREE
{
	int iEdgesIndex;  // first of its edges; -1 while it has none
	int iEdgesCount;  // iPointsCount - 1
	int iPointsIndex; // first of its element indices
	int iPointsCount; // at least 1
} TREE;

typedef struct _FOREST
{
	int *piTreeIndicies;
	int iTreeIndexCount;    // trees in use
	int iTreeIndexCountMax; // capacity of the array
} FOREST;

// A caller's tree-to-tree measure: the distance of trees t1 and t2 (member k
// of a tree is element piPointIndices[t.iPointsIndex + k]) and the member
// pair it joins (a member of t1, then one of t2).
typedef float (*MST_TREE_DISTANCE_FUNCTION)(const void *pVectors, const int &iSize, const int *piPointIndices,
											const TREE &t1, const TREE &t2, void *pArg, int (&piPair)[2]);

// Writes the count - 1 edges of a minimum spanning tree into piPairs (room
// for count - 1 pairs; nothing for a count below 2); returns 1. The tree
// distance is the smallest distance between members; ties go to the tree of
// the smallest index.
int computeMinSpanningTree(void *pVectors, int iSize, int iCount, MST_DISTANCE_FUNCTION dist, int (*piPairs)[2]);
// The same with the caller's tree distance, handed pArg.
int computeMinSpanningTree(void *pVectors, int iSize, int iCount, MST_TREE_DISTANCE_FUNCTION treeDist, void *pArg,
						   int (*piPairs)[2]);

// Cuts the count - 1 edges of a spanning tree in piPairs longest first
// (length * 100 truncated); after cut k the nodes carry the subtree labels
// 0 .. k + 1 in piNodeToTree (count ints), and callback (when not null) sees
// them. Returns 0.
int mstCutLinks(void *pVectors, int iSize, int iCount, MST_DISTANCE_FUNCTION dist, int (*piPairs)[2],
				int *piNodeToTree, void (*callback)(int *piNodeToTree, int iCount, void *pArg), void *pArg);
// Does nothing; returns 0.
int mstForestStats(void *pVectors, int iSize, int iCount, MST_DISTANCE_FUNCTION dist, int (*piPairs)[2],
				   int *piNodeToTree);

// A forest of room for iMaxTrees trees (no array for 0), none in use.
int initForest(FOREST &fF1, int iMaxTrees);
// dest := source (count and the whole array), dest's array grown to
// source's capacity when smaller.
int copyForest(FOREST &fDest, const FOREST &fSource);
// Releases the array; initialise the forest again before further use.
int deleteForest(FOREST &fF1);

// Euclidean distances of iByteCount / 4 floats and of iByteCount bytes,
// summed in float; pvArg is ignored.
float floatVectorDistanceEuclidean(int iByteCount, const void *pv1, const void *pv2, const void *pvArg);
float ucharVectorDistanceEuclidean(int iByteCount, const void *pv1, const void *pv2, const void *pvArg);

#endif
