/*
 * Links fixed-size byte vectors into a minimum spanning tree and then cuts such a tree into ever
 * smaller labelled groups, longest link first. Building starts with one tree per element; each
 * pass finds every tree's nearest other tree, labels the trees those links join and merges them,
 * until one tree remains. Both public builders run the same loop, the element-distance form
 * through an adapter that scans member pairs. The passes share one set of current arrays and one
 * of next arrays, swapped at the end of a merge, so the three steps must run in that order. The
 * cutting routine takes the iCount - 1 index pairs that building writes.
 */
#include "MinSpanningTree.h"

#include <assert.h>
#include <limits.h>
#include <math.h>
#include <string.h>

#include <vector>

#include "LocationValue.h"
#include "matrix.h"

namespace
{

// Whether d replaces the best distance so far. A distance that is not a
// number ranks after every number: were a NaN best never replaced, a tree
// could keep a partner that does not choose it back while that one chooses a
// third, and the partner links would close a cycle.
inline bool nearer(float d, float fBest) { return fBest > d || (isnan(fBest) && !isnan(d)); }

// Single-linkage distance: the smallest element distance over all pairs of one member from each
// tree, with that pair's element indices in piPair, tree1's member first. iSize is the vector size
// in bytes. Both trees must have a member, because the first pair seeds the search.
float minTreeDistance(const unsigned char *pucVectors, const int &iSize, const int *piPointIndices, const TREE &tree1,
					  const TREE &tree2, MST_DISTANCE_FUNCTION dist, int (&piPair)[2])
{
	assert(tree1.iPointsCount > 0 && tree2.iPointsCount > 0);
	const int *pi1 = piPointIndices + tree1.iPointsIndex, *pi2 = piPointIndices + tree2.iPointsIndex;
	piPair[0] = pi1[0];
	piPair[1] = pi2[0];
	float fBest = dist(iSize, pucVectors + (size_t)pi1[0] * iSize, pucVectors + (size_t)pi2[0] * iSize, 0);
	// The pair (0, 0) was already measured as the seed, so the first row starts at b = 1.
	for (int a = 0; a < tree1.iPointsCount; a++)
		for (int b = a == 0 ? 1 : 0; b < tree2.iPointsCount; b++)
		{
			float d = dist(iSize, pucVectors + (size_t)pi1[a] * iSize, pucVectors + (size_t)pi2[b] * iSize, 0);
			if (nearer(d, fBest))
			{
				fBest = d;
				piPair[0] = pi1[a];
				piPair[1] = pi2[b];
			}
		}
	return fBest;
}

// Carries the element distance of the first form through the tree-distance
// form's argument.
struct ElementDistance
{
	MST_DISTANCE_FUNCTION dist;
};

// pArg must point to an ElementDistance that stays alive for the whole build.
float elementTreeDistance(const void *pVectors, const int &iSize, const int *piPointIndices, const TREE &t1,
						  const TREE &t2, void *pArg, int (&piPair)[2])
{
	return minTreeDistance((const unsigned char *)pVectors, iSize, piPointIndices, t1, t2,
						   ((const ElementDistance *)pArg)->dist, piPair);
}

typedef int EDGE[2];

// The merging passes.
struct Merger
{
	// Declared first because members are initialised in declaration order and the vectors below
	// take their sizes from it.
	const int n;
	// Best distance per tree in this pass, meaningful only once the tree has a partner.
	std::vector<float> pfDistances;
	std::vector<int> piTreeIndicies; // label of each old tree in the next forest
	std::vector<int> piTreePointIndicies1, piTreePointIndicies2;
	std::vector<int> pipIndexPairTrees;  // per tree its partner tree
	std::vector<int> pipIndexPairPoints; // per tree the member pair of its link
	std::vector<int> piEdges1, piEdges2; // pairs
	// The suffix 1 arrays hold the current forest, the suffix 2 arrays the one being built.
	std::vector<TREE> pTrees1, pTrees2;
	std::vector<int> piOrder; // old trees bucketed by label, in index order
	FOREST fF1, fF2;

	// Needs iCount >= 1, or the edge array sizes would wrap. Element i starts as tree i with one
	// point and no edges; its edge index of -1 is never followed, since merge() copies edges only
	// for a positive edge count.
	explicit Merger(int iCount)
		: n(iCount), pfDistances(n), piTreeIndicies(n), piTreePointIndicies1(n), piTreePointIndicies2(n),
		  pipIndexPairTrees(n), pipIndexPairPoints(2 * (size_t)n), piEdges1(2 * (size_t)(n - 1)),
		  piEdges2(2 * (size_t)(n - 1)), pTrees1(n), pTrees2(n), piOrder(n)
	{
		initForest(fF1, n);
		initForest(fF2, n);
		for (int i = 0; i < n; i++)
		{
			fF1.piTreeIndicies[i] = fF2.piTreeIndicies[i] = i;
			pTrees1[i] = TREE{-1, 0, i, 1};
			piTreePointIndicies1[i] = i;
		}
		fF1.iTreeIndexCount = fF2.iTreeIndexCount = n;
	}
	~Merger()
	{
		deleteForest(fF1);
		deleteForest(fF2);
	}

	// Tells whether k and a lower-numbered tree chose each other. Both then hold the same link,
	// and it must count once: if 2 and 5 are partners, this is true for 5 and false for 2.
	bool mutualWithSmaller(int k) const
	{
		int j = pipIndexPairTrees[k];
		return j < k && pipIndexPairTrees[j] == k;
	}

	// Measures each unordered pair of trees once and offers the result to both sides, so the two
	// trees always see the same distance and the same member pair.
	void nearestTrees(const void *pVectors, int iSize, MST_TREE_DISTANCE_FUNCTION treeDist, void *pArg)
	{
		const int T = fF1.iTreeIndexCount;
		for (int t = 0; t < T; t++)
			pipIndexPairTrees[t] = -1;
		for (int m = 0; m < T; m++)
			for (int k = m + 1; k < T; k++)
			{
				int piPair[2];
				float d = treeDist(pVectors, iSize, piTreePointIndicies1.data(), pTrees1[m], pTrees1[k], pArg, piPair);
				for (int iSide = 0; iSide < 2; iSide++)
				{
					int iTree = iSide ? k : m, iOther = iSide ? m : k;
					// Partners are offered in ascending index order and an equal distance does not
					// replace, so ties go to the lowest-numbered partner. That shared rule keeps
					// equal distances from closing a cycle of three or more trees.
					if (pipIndexPairTrees[iTree] == -1 || nearer(d, pfDistances[iTree]))
					{
						pipIndexPairTrees[iTree] = iOther;
						pfDistances[iTree] = d;
						pipIndexPairPoints[2 * iTree] = piPair[0];
						pipIndexPairPoints[2 * iTree + 1] = piPair[1];
					}
				}
			}
	}

	// Labels the trees joined by the links 0 .. L - 1; returns L.
	int label()
	{
		const int T = fF1.iTreeIndexCount;
		for (int t = 0; t < T; t++)
			piTreeIndicies[t] = -1;
		int L = 0;
		for (int iTree0 = 0; iTree0 < T; iTree0++)
		{
			int iTree1 = pipIndexPairTrees[iTree0];
			assert(iTree0 != iTree1);
			assert(iTree1 >= 0 && iTree1 < T);
			// The lower tree of a mutual pair came earlier in this loop and has already labelled
			// both.
			if (mutualWithSmaller(iTree0))
				continue;
			int a = piTreeIndicies[iTree0], b = piTreeIndicies[iTree1];
			if (a == -1 && b == -1)
				piTreeIndicies[iTree0] = piTreeIndicies[iTree1] = L++;
			else if (a == -1)
				piTreeIndicies[iTree0] = b;
			else if (b == -1)
				piTreeIndicies[iTree1] = a;
			else if (a != b)
			{
				// Two labelled groups meet: the higher label becomes the lower one, and labels
				// above it move down to keep the range dense. Joining 1 and 2 among 0 .. 3 turns 2
				// into 1 and 3 into 2, and L drops from 4 to 3.
				int iMinNextNewTree = a < b ? a : b, iMaxNextNewTree = a < b ? b : a;
				assert(iMinNextNewTree < iMaxNextNewTree);
				for (int t = 0; t < T; t++)
				{
					if (piTreeIndicies[t] == iMaxNextNewTree)
						piTreeIndicies[t] = iMinNextNewTree;
					else if (piTreeIndicies[t] > iMaxNextNewTree)
						piTreeIndicies[t]--;
				}
				L--;
			}
			assert(piTreeIndicies[ iTree0 ] != -1 && piTreeIndicies[ iTree1 ] != -1);
			assert(piTreeIndicies[ iTree0 ] == piTreeIndicies[ iTree1 ]);
		}
		return L;
	}

	// Builds the L new trees into the next arrays and makes them current.
	void merge(int L)
	{
		const int T = fF1.iTreeIndexCount;
		// Bucket the old trees by label, keeping index order within a label.
		std::vector<int> piStart(L + 1, 0);
		// Counting sort: counts go one slot up, so the running sum turns them into start offsets.
		// Labels 0, 1, 0 give piStart 0, 2, 3 and piOrder 0, 2, 1.
		for (int k = 0; k < T; k++)
			piStart[piTreeIndicies[k] + 1]++;
		for (int t = 0; t < L; t++)
			piStart[t + 1] += piStart[t];
		std::vector<int> piFill(piStart.begin(), piStart.end() - 1);
		for (int k = 0; k < T; k++)
			piOrder[piFill[piTreeIndicies[k]]++] = k;

		int iNewPointCount = 0, iNewEdgeCount = 0;
		for (int t = 0; t < L; t++)
		{
			TREE &treeNew = pTrees2[t];
			treeNew.iPointsIndex = iNewPointCount;
			treeNew.iEdgesIndex = iNewEdgeCount;
			treeNew.iPointsCount = 0;
			for (int o = piStart[t]; o < piStart[t + 1]; o++)
				treeNew.iPointsCount += pTrees1[piOrder[o]].iPointsCount;
			// Old trees of 2, 1 and 3 points bring 1 + 0 + 2 edges, and two links join them: 5
			// edges for 6 points.
			treeNew.iEdgesCount = treeNew.iPointsCount - 1;
			assert(treeNew.iPointsCount >= 2);
			assert(treeNew.iPointsIndex == iNewPointCount);
			assert(treeNew.iEdgesIndex == iNewEdgeCount);
			for (int o = piStart[t]; o < piStart[t + 1]; o++)
			{
				const int k = piOrder[o];
				const TREE &treeOld = pTrees1[k];
				memcpy(&piTreePointIndicies2[iNewPointCount], &piTreePointIndicies1[treeOld.iPointsIndex],
					   sizeof(int) * treeOld.iPointsCount);
				iNewPointCount += treeOld.iPointsCount;
				if (treeOld.iEdgesCount > 0)
					memcpy(&piEdges2[2 * (size_t)iNewEdgeCount], &piEdges1[2 * (size_t)treeOld.iEdgesIndex],
						   2 * sizeof(int) * treeOld.iEdgesCount);
				iNewEdgeCount += treeOld.iEdgesCount;
				// Each old tree adds its own link, except the higher one of a mutual pair, which
				// would store the same edge twice.
				if (!mutualWithSmaller(k))
				{
					assert(iNewEdgeCount < treeNew.iEdgesIndex + treeNew.iEdgesCount);
					piEdges2[2 * (size_t)iNewEdgeCount] = pipIndexPairPoints[2 * k];
					piEdges2[2 * (size_t)iNewEdgeCount + 1] = pipIndexPairPoints[2 * k + 1];
					iNewEdgeCount++;
				}
			}
			assert(iNewEdgeCount == treeNew.iEdgesIndex + treeNew.iEdgesCount);
		}
		if (L == 1)
		{
			const int iPointVectorCount = n;
			(void)iPointVectorCount; // read by the assertions alone
			assert(iNewEdgeCount == iPointVectorCount - 1);
			assert(iNewPointCount == iPointVectorCount);
		}
		// Swapped only after everything has been read from the current arrays; the old contents
		// are overwritten by the next pass.
		pTrees1.swap(pTrees2);
		piTreePointIndicies1.swap(piTreePointIndicies2);
		piEdges1.swap(piEdges2);
		// This count drives the next pass and ends the loop in spanningTree() when it reaches 1.
		fF2.iTreeIndexCount = L;
		copyForest(fF1, fF2);
	}
};

// Writes iCount - 1 pairs to piPairs, which must have room for them; below two elements it writes
// nothing. Each new tree absorbs at least two old ones, so the tree count at least halves per
// pass: 8 elements need at most 3 passes.
int spanningTree(void *pVectors, int iSize, int iCount, MST_TREE_DISTANCE_FUNCTION treeDist, void *pArg,
				 int (*piPairs)[2])
{
	if (iCount < 2)
		return 1;
	Merger m(iCount);
	while (m.fF1.iTreeIndexCount > 1)
	{
		const int iCount = m.fF1.iTreeIndexCount;
		assert(iCount >= 2);
		(void)iCount;
		m.nearestTrees(pVectors, iSize, treeDist, pArg);
		m.merge(m.label());
	}
	memcpy(piPairs, m.piEdges1.data(), sizeof(EDGE) * (size_t)(iCount - 1));
	return 1;
}

// Sort key of an edge: its length * 100 truncated, within the int range; a
// length that is not a number counts as the longest.
int lengthKey(float fLength)
{
	// Lengths 1.231 and 1.239 both give key 123, so the sort then orders them by edge index.
	float f = fLength * 100.0f;
	// The range is tested before the cast because converting an out-of-range float to int is
	// undefined. The bound is 2^31, which a float holds exactly, unlike INT_MAX.
	if (isnan(f) || f >= 2147483648.0f)
		return INT_MAX;
	if (f <= -2147483648.0f)
		return INT_MIN;
	return (int)f;
}

} // namespace

int computeMinSpanningTree(void *pVectors, int iSize, int iCount, MST_DISTANCE_FUNCTION dist, int (*piPairs)[2])
{
	ElementDistance ed = {dist};
	return spanningTree(pVectors, iSize, iCount, elementTreeDistance, &ed, piPairs);
}

int computeMinSpanningTree(void *pVectors, int iSize, int iCount, MST_TREE_DISTANCE_FUNCTION treeDist, void *pArg,
						   int (*piPairs)[2])
{
	return spanningTree(pVectors, iSize, iCount, treeDist, pArg, piPairs);
}

// Removes the links one by one, longest first, and calls callback after each cut with the current
// labels. piPairs must be a tree over all iCount nodes. After cut k (from 0) the labels are 0 .. k
// + 1, so the last call sees every node alone. The callback gets the working array itself, and the
// next cut reads it, so it must not change the labels.
int mstCutLinks(void *pVectors, int iSize, int iCount, MST_DISTANCE_FUNCTION dist, int (*piPairs)[2],
				int *piNodeToTree, void (*callback)(int *piNodeToTree, int iCount, void *pArg), void *pArg)
{
	assert(piNodeToTree);
	for (int i = 0; i < iCount; i++)
		piNodeToTree[i] = 0;
	const int iEdges = iCount - 1;
	if (iEdges < 1)
		return 0;
	const unsigned char *pucVectors = (const unsigned char *)pVectors;
	std::vector<DATA_PAIR> pdpPairs(iEdges);
	for (int e = 0; e < iEdges; e++)
	{
		assert(piPairs[e][0] >= 0 && piPairs[e][0] < iCount && piPairs[e][1] >= 0 && piPairs[e][1] < iCount);
		float d = dist(iSize, pucVectors + (size_t)piPairs[e][0] * iSize, pucVectors + (size_t)piPairs[e][1] * iSize, 0);
		pdpPairs[e].iIndex = e;
		pdpPairs[e].iValue = lengthKey(d);
	}
	dpSortDescending(pdpPairs.data(), iEdges);

	// Rank of every edge in the cutting order, and each node's edges.
	std::vector<int> piRank(iEdges), piAdjStart(iCount + 1, 0), piAdj(2 * (size_t)iEdges);
	// An edge's rank is the step at which it is cut, so comparing it with k tells whether the edge
	// still stands.
	for (int k = 0; k < iEdges; k++)
		piRank[pdpPairs[k].iIndex] = k;
	for (int e = 0; e < iEdges; e++)
	{
		piAdjStart[piPairs[e][0] + 1]++;
		piAdjStart[piPairs[e][1] + 1]++;
	}
	for (int i = 0; i < iCount; i++)
		piAdjStart[i + 1] += piAdjStart[i];
	std::vector<int> piFill(piAdjStart.begin(), piAdjStart.end() - 1);
	for (int e = 0; e < iEdges; e++)
	{
		piAdj[piFill[piPairs[e][0]]++] = e;
		piAdj[piFill[piPairs[e][1]]++] = e;
	}

	// Room for iCount nodes is enough: besides the seed, a node is queued only when its label
	// changes from -1, which happens once per cut.
	std::vector<int> piQueue(iCount);
	for (int k = 0; k < iEdges; k++)
	{
		const int iSeedNode0 = piPairs[pdpPairs[k].iIndex][0], iSeedNode1 = piPairs[pdpPairs[k].iIndex][1];
		const int iTreeCut = piNodeToTree[iSeedNode0];
		assert(iTreeCut == piNodeToTree[iSeedNode1]);
		for (int i = 0; i < iCount; i++)
			if (piNodeToTree[i] == iTreeCut)
				piNodeToTree[i] = -1;
		// One side keeps the old label and the other takes k + 1, unused so far. With edges (0,1)
		// of length 5 and (1,2) of length 3, the labels go from 0 0 0 to 0 1 1 and then 0 1 2.
		piNodeToTree[iSeedNode0] = iTreeCut;
		piNodeToTree[iSeedNode1] = k + 1;
		// Each seed's label spreads over the edges not cut yet (those later
		// in the order) to the nodes of the cut tree; a node already carrying
		// the other seed's label would mean the edges held a cycle.
		for (int iSide = 0; iSide < 2; iSide++)
		{
			int iHead = 0, iTail = 0;
			piQueue[iTail++] = iSide == 0 ? iSeedNode0 : iSeedNode1;
			while (iHead < iTail)
			{
				const int iNode0 = piQueue[iHead++];
				for (int a = piAdjStart[iNode0]; a < piAdjStart[iNode0 + 1]; a++)
				{
					const int e = piAdj[a];
					if (piRank[e] <= k)
						continue;
					const int iNode1 = piPairs[e][0] == iNode0 ? piPairs[e][1] : piPairs[e][0];
					if (iSide == 0)
						assert(piNodeToTree[iNode1] == -1 || piNodeToTree[iNode1] == piNodeToTree[iSeedNode0]);
					else
						assert(piNodeToTree[iNode1] == -1 || piNodeToTree[iNode1] == piNodeToTree[iSeedNode1]);
					if (piNodeToTree[iNode1] == -1)
					{
						piNodeToTree[iNode1] = piNodeToTree[iNode0];
						piQueue[iTail++] = iNode1;
					}
				}
			}
		}
		if (callback)
			callback(piNodeToTree, iCount, pArg);
	}
	return 0;
}

int mstForestStats(void *, int, int, MST_DISTANCE_FUNCTION, int (*)[2], int *) { return 0; }

// Overwrites the fields without releasing anything, so fF1 must not own an array yet. The new
// entries are uninitialised; a size of 0 leaves a null array, which copyForest() and
// deleteForest() accept.
int initForest(FOREST &fF1, int iMaxTrees)
{
	assert(iMaxTrees >= 0);
	fF1.piTreeIndicies = 0;
	fF1.iTreeIndexCount = 0;
	fF1.iTreeIndexCountMax = 0;
	if (iMaxTrees == 0)
		return 1;
	fF1.piTreeIndicies = new int[iMaxTrees];
	assert(fF1.piTreeIndicies);
	fF1.iTreeIndexCountMax = iMaxTrees;
	return 1;
}

// Deep copy into an initialised forest. The array is replaced only when it is too small, and the
// new one is allocated before the old is released, so a failed allocation leaves fDest intact.
int copyForest(FOREST &fDest, const FOREST &fSource)
{
	if (fDest.iTreeIndexCountMax < fSource.iTreeIndexCountMax)
	{
		int *pNewTreeIndicies = new int[fSource.iTreeIndexCountMax];
		assert(pNewTreeIndicies);
		if (fDest.piTreeIndicies)
			delete[] fDest.piTreeIndicies;
		fDest.piTreeIndicies = pNewTreeIndicies;
		fDest.iTreeIndexCountMax = fSource.iTreeIndexCountMax;
	}
	if (fSource.iTreeIndexCountMax > 0)
		memcpy(fDest.piTreeIndicies, fSource.piTreeIndicies, sizeof(int) * fSource.iTreeIndexCountMax);
	fDest.iTreeIndexCount = fSource.iTreeIndexCount;
	return 1;
}

int deleteForest(FOREST &fF1)
{
	if (fF1.piTreeIndicies)
	{
		assert(fF1.iTreeIndexCountMax > 0);
		delete[] fF1.piTreeIndicies;
		// Nulled, so that a second release stops at the assertion below
		// instead of freeing twice.
		fF1.piTreeIndicies = 0;
	}
	else
		assert(fF1.iTreeIndexCountMax == 0);
	return 1;
}

// iByteCount is in bytes, hence the division by 4 to get the number of floats.
float floatVectorDistanceEuclidean(int iByteCount, const void *pv1, const void *pv2, const void *)
{
	return (float)sqrt((double)vector_sqr_distance((const float *)pv1, (const float *)pv2, iByteCount / 4));
}

float ucharVectorDistanceEuclidean(int iByteCount, const void *pv1, const void *pv2, const void *)
{
	const unsigned char *puc1 = (const unsigned char *)pv1, *puc2 = (const unsigned char *)pv2;
	float fSum = 0.0f;
	for (int i = 0; i < iByteCount; i++)
	{
		// The bytes are promoted to int before subtracting, so 3 - 5 gives -2 instead of wrapping.
		float fDiff = (float)(puc1[i] - puc2[i]);
		fSum += fDiff * fDiff;
	}
	return (float)sqrt((double)fSum);
}
