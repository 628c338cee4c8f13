#include "MinSpanningTreeFeatureIO.h"

#include <assert.h>
#include <limits.h>
#include <math.h>

#include <algorithm>
#include <vector>

namespace
{

// Per voxel: its parent in the union-find forest (never above its own index;
// a root is its own parent) and, on roots, the best outgoing link found in
// the current pass.
struct TREE_NODE_DATA
{
	int iTree;
	int iLinkFrom;
	int iLinkTo; // -1 for none
	float fLinkDist;
};

int abs_diff_int(int a, int b) { return a > b ? a - b : b - a; }

class VoxelForest
{
  public:
	VoxelForest(FEATUREIO &fio, MST_DISTANCE_FUNCTION dist, void *pArg)
		: m_fio(fio), m_dist(dist), m_pArg(pArg), m_iVoxels(voxelCount(fio)), m_iOffsets(0), m_iTrees(m_iVoxels)
	{
		if (m_iVoxels < 1)
			return;
		ptnd.resize(m_iVoxels);
		for (int i = 0; i < m_iVoxels; i++)
			ptnd[i] = TREE_NODE_DATA{i, i, -1, -1.0f};
		fioInitNeighbourOffsets(fio, m_iOffsets, m_piOffsets, 0, 1);
		assert(m_iOffsets <= 3);
	}

	int voxels() const { return m_iVoxels; }
	int trees() const { return m_iTrees; }
	int edges() const { return m_iEdges; }

	// One pass: candidate links, merging, compression. Pairs closer than
	// fThreshold only when bThreshold.
	void pass(int (*piPairs)[2], bool bThreshold, float fThreshold)
	{
		FEATUREIO &fio = m_fio;
		const int n = m_iVoxels, F = fio.iFeaturesPerVector;
		const int iBytes = (int)sizeof(float) * F;
		const float *pfVectors = fio.pfVectors;
		for (int iPix1 = 0; iPix1 < n; iPix1++)
		{
			assert(iPix1 >= 0 && iPix1 < fio.x*fio.y*fio.z);
			assert(ptnd[iPix1].iTree <= iPix1);
			int x1, y1, z1;
			fioIndexToCoord(fio, iPix1, x1, y1, z1);
			for (int k = 0; k < m_iOffsets; k++)
			{
				const int iPix2 = iPix1 + m_piOffsets[k];
				if (iPix2 >= n)
					continue;
				int x2, y2, z2;
				fioIndexToCoord(fio, iPix2, x2, y2, z2);
				assert(x2 >= 0 && y2 >= 0 && z2 >= 0);
				assert(iPix2 >= 0 && iPix2 < fio.x*fio.y*fio.z);
				// Exactly one step along one axis: in a volume two voxels wide a
				// step across a row edge differs by 1 in two coordinates.
				if (abs_diff_int(x1, x2) + abs_diff_int(y1, y2) + abs_diff_int(z1, z2) != 1)
					continue;
				const int r1 = ptnd[iPix1].iTree, r2 = ptnd[iPix2].iTree;
				if (r1 == r2)
					continue;
				const float d = m_dist(iBytes, pfVectors + (size_t)iPix1 * F, pfVectors + (size_t)iPix2 * F, m_pArg);
				if (bThreshold && !(d < fThreshold))
					continue;
				if (ptnd[r1].iLinkTo == -1 || d < ptnd[r1].fLinkDist)
					ptnd[r1] = TREE_NODE_DATA{r1, iPix1, iPix2, d};
				if (ptnd[r2].iLinkTo == -1 || ptnd[r2].fLinkDist > d)
					ptnd[r2] = TREE_NODE_DATA{r2, iPix2, iPix1, d};
			}
		}

		for (int i = 0; i < n; i++)
		{
			if (ptnd[i].iLinkTo == -1)
				continue;
			const int iRoot1 = root(ptnd[i].iLinkFrom), iRoot2 = root(ptnd[i].iLinkTo);
			if (iRoot1 != iRoot2)
			{
				assert(m_iEdges < n - 1);
				piPairs[m_iEdges][0] = ptnd[i].iLinkFrom;
				piPairs[m_iEdges][1] = ptnd[i].iLinkTo;
				m_iEdges++;
				if (iRoot1 < iRoot2)
					ptnd[iRoot2].iTree = iRoot1;
				else
					ptnd[iRoot1].iTree = iRoot2;
			}
			ptnd[i].iLinkTo = -1;
			ptnd[i].fLinkDist = -1.0f;
		}

		// Parents come before their children, so one sweep in index order
		// points every voxel at its root.
		m_iTrees = 0;
		for (int iPix1 = 0; iPix1 < n; iPix1++)
		{
			assert(ptnd[iPix1].iTree >= 0 && ptnd[iPix1].iTree < fio.x*fio.y*fio.z);
			ptnd[iPix1].iTree = ptnd[ptnd[iPix1].iTree].iTree;
			assert(ptnd[ptnd[iPix1].iTree].iTree == ptnd[iPix1].iTree);
			m_iTrees += ptnd[iPix1].iTree == iPix1;
		}
	}

  private:
	static int voxelCount(const FEATUREIO &fio)
	{
		long long n = (long long)fio.x * fio.y * fio.z;
		if (!fio.pfVectors || fio.x < 1 || fio.y < 1 || fio.z < 1 || fio.iFeaturesPerVector < 1 || n > INT_MAX)
			return 0;
		return (int)n;
	}

	// Root of voxel i, halving the path on the way (parents stay below their
	// children, so the roots found are the same).
	int root(int iPix1)
	{
		assert(iPix1 >= 0 && iPix1 < m_iVoxels);
		while (ptnd[iPix1].iTree != iPix1)
		{
			assert(ptnd[iPix1].iTree <= iPix1);
			ptnd[iPix1].iTree = ptnd[ptnd[iPix1].iTree].iTree;
			iPix1 = ptnd[iPix1].iTree;
		}
		return iPix1;
	}

	FEATUREIO &m_fio;
	MST_DISTANCE_FUNCTION m_dist;
	void *m_pArg;
	const int m_iVoxels;
	int m_piOffsets[27];
	int m_iOffsets;
	int m_iTrees;
	int m_iEdges = 0;
	std::vector<TREE_NODE_DATA> ptnd;
};

// Passes while more than one tree remains and fewer than iMaxPasses (when
// positive) have run.
int spanningPasses(FEATUREIO &fio, MST_DISTANCE_FUNCTION dist, void *pArg, int (*piPairs)[2], int iMaxPasses)
{
	VoxelForest forest(fio, dist, pArg);
	for (int iPass = 0; forest.trees() > 1 && (iMaxPasses <= 0 || iPass < iMaxPasses); iPass++)
	{
		int iTrees = forest.trees();
		forest.pass(piPairs, false, 0.0f);
		// Every tree of the face graph has a neighbour in another tree, so a
		// pass always merges; stop should it not.
		if (forest.trees() == iTrees)
			break;
	}
	return forest.edges();
}

struct SortableEdge
{
	int iFirst;
	int iSecond;
	float fDist;
};

} // namespace

int computeNearestNeighbourGraph(FEATUREIO &fio, MST_DISTANCE_FUNCTION dist, void *pArg, int (*piPairs)[2])
{
	return spanningPasses(fio, dist, pArg, piPairs, 1);
}

int computeMinSpanningTreeFeatureIO(FEATUREIO &fio, MST_DISTANCE_FUNCTION dist, void *pArg, int (*piPairs)[2])
{
	return spanningPasses(fio, dist, pArg, piPairs, 0);
}

int computeMutualNearestNeighbourGraph(FEATUREIO &fio, MST_DISTANCE_FUNCTION dist, void *pArg, int (*piPairs)[2],
									   int iPasses)
{
	return spanningPasses(fio, dist, pArg, piPairs, iPasses);
}

int computeBlobsFeatureIO(FEATUREIO &fio, MST_DISTANCE_FUNCTION dist, float fThreshold, void *pArg,
						  int (*piPairs)[2])
{
	VoxelForest forest(fio, dist, pArg);
	if (forest.voxels() < 1)
		return 0;
	int iTrees;
	do
	{
		iTrees = forest.trees();
		forest.pass(piPairs, true, fThreshold);
	} while (forest.trees() != iTrees);
	return forest.edges();
}

// Greater distance first: -1 when the first is greater, 1 when it is
// smaller, 0 otherwise.
static int sortEdgeDist(const SortableEdge &e1, const SortableEdge &e2)
{
	if (e1.fDist > e2.fDist)
		return -1;
	if (e1.fDist < e2.fDist)
		return 1;
	return 0;
}

int createDendriteGraph(FEATUREIO &fio, MST_DISTANCE_FUNCTION dist, int (*piPairs)[2], int iCount)
{
	if (iCount < 1)
		return 1;
	const int F = fio.iFeaturesPerVector;
	std::vector<SortableEdge> vecEdges(iCount);
	for (int i = 0; i < iCount; i++)
	{
		vecEdges[i].iFirst = piPairs[i][0];
		vecEdges[i].iSecond = piPairs[i][1];
		vecEdges[i].fDist = dist((int)sizeof(float) * F, fio.pfVectors + (size_t)piPairs[i][0] * F,
								 fio.pfVectors + (size_t)piPairs[i][1] * F, 0);
	}
	// A stable sort, so that equal lengths keep their order on every library;
	// lengths that are no number are put first, as the longest.
	std::stable_sort(vecEdges.begin(), vecEdges.end(), [](const SortableEdge &a, const SortableEdge &b) {
		if (isnan(a.fDist) || isnan(b.fDist))
			return isnan(a.fDist) && !isnan(b.fDist);
		return sortEdgeDist(a, b) < 0;
	});
	for (int i = 0; i < iCount; i++)
	{
		piPairs[i][0] = vecEdges[i].iFirst;
		piPairs[i][1] = vecEdges[i].iSecond;
	}
	return 1;
}
