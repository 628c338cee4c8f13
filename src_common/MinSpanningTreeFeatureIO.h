#ifndef MINSPANNINGTREEFEATUREIO_H
#define MINSPANNINGTREEFEATUREIO_H

// Graphs over the voxels of a volume (first time point), joining face
// neighbours whose feature vectors are close. Voxel i is linear index i; the
// distance callback gets the two feature vectors, 4 * iFeaturesPerVector
// bytes each, and the caller's pArg. Edges go into a caller-owned array with
// room for voxels - 1 pairs; each operation returns how many it wrote (0 for
// a volume without voxels).
//
// Every pass links each tree to its nearest face neighbour in another tree
// and merges along those links (union-find, the smaller root kept).

#include "FeatureIO.h"
#include "MinSpanningTree.h"

// One pass: every voxel links to its nearest face neighbour; links that would
// close a cycle are dropped.
int computeNearestNeighbourGraph(FEATUREIO &fio, MST_DISTANCE_FUNCTION dist, void *pArg, int (*piPairs)[2]);
// Passes until one tree remains: a minimum spanning tree of the face-neighbour
// graph, voxels - 1 edges.
int computeMinSpanningTreeFeatureIO(FEATUREIO &fio, MST_DISTANCE_FUNCTION dist, void *pArg, int (*piPairs)[2]);
// Only neighbours closer than fThreshold are linked; passes until the number
// of trees stays the same. The edges span each blob of such neighbours.
int computeBlobsFeatureIO(FEATUREIO &fio, MST_DISTANCE_FUNCTION dist, float fThreshold, void *pArg,
						  int (*piPairs)[2]);
// The passes of the spanning tree, at most iPasses of them when iPasses is
// positive.
int computeMutualNearestNeighbourGraph(FEATUREIO &fio, MST_DISTANCE_FUNCTION dist, void *pArg, int (*piPairs)[2],
									   int iPasses);
// Reorders the iCount edges longest first (ties keep their order, lengths
// that are no number first); returns 1.
int createDendriteGraph(FEATUREIO &fio, MST_DISTANCE_FUNCTION dist, int (*piPairs)[2], int iCount);

#endif
