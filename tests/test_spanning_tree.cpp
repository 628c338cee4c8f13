/*
 * Checks the spanning tree code on plain vectors and on voxel volumes against small independent
 * solutions: Prim's and Kruskal's methods, a sorted line and cases worked by hand. Results arrive
 * as rows of two indices, which the helpers turn into Edges, with direction and order removed
 * where these don't matter, and feed to the union-find in Sets. Random inputs can have several
 * equally short trees, so there the total length is compared, not the edges. The level callback
 * appends to g_levels, which a test must clear before each run it inspects.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "MinSpanningTree.h"
#include "MinSpanningTreeFeatureIO.h"
#include "test_util.h"

namespace
{

typedef std::vector<std::pair<int, int>> Edges;

Edges edges(const int (*piPairs)[2], int n)
{
	Edges e;
	for (int i = 0; i < n; i++)
		e.push_back({piPairs[i][0], piPairs[i][1]});
	return e;
}

// Unordered edges, sorted.
Edges undirected(const Edges &e)
{
	Edges u;
	for (auto p : e)
		u.push_back(std::minmax(p.first, p.second));
	std::sort(u.begin(), u.end());
	return u;
}

// The vector size is passed in bytes, hence iDims * 4 for floats. A wrong return value is only
// recorded by EXPECT_EQ, so the edges are still read and returned.
Edges mst(std::vector<float> &values, int iDims)
{
	int n = (int)values.size() / iDims;
	// A single element has no edge, but max keeps one row allocated so that data() still points to
	// storage. The -9 is no valid index, so a row left unwritten can't pass for an edge.
	std::vector<int> pairs(2 * std::max(n - 1, 1), -9);
	EXPECT_EQ(computeMinSpanningTree(values.data(), iDims * 4, n, floatVectorDistanceEuclidean, (int(*)[2])pairs.data()),
			  1);
	return edges((int(*)[2])pairs.data(), n - 1);
}

float dist2d(const std::vector<float> &v, int a, int b)
{
	return floatVectorDistanceEuclidean(8, &v[2 * a], &v[2 * b], nullptr);
}

// Total length of a minimum spanning tree by Prim's method, for comparison.
double primLength(const std::vector<float> &v)
{
	// Needs at least one point, because best[0] is set without a check. best[i] is the shortest
	// distance from node i to the tree built so far.
	int n = (int)v.size() / 2;
	std::vector<bool> in(n, false);
	std::vector<float> best(n, INFINITY);
	// Zero makes node 0 the first choice and adds nothing to the total; the others start at
	// infinity.
	best[0] = 0;
	double dTotal = 0;
	for (int k = 0; k < n; k++)
	{
		int u = -1;
		// u < 0 accepts the first free node whatever its distance, so u is a valid index when it
		// is used below.
		for (int i = 0; i < n; i++)
			if (!in[i] && (u < 0 || best[i] < best[u]))
				u = i;
		in[u] = true;
		dTotal += best[u];
		for (int i = 0; i < n; i++)
			if (!in[i])
				best[i] = std::min(best[i], dist2d(v, u, i));
	}
	return dTotal;
}

// Union-find for the checks.
struct Sets
{
	std::vector<int> parent;
	explicit Sets(int n) : parent(n)
	{
		for (int i = 0; i < n; i++)
			parent[i] = i;
	}
	// A root is its own parent, and the walk ends there. Paths are not shortened, which is fast
	// enough for the few dozen nodes used here.
	int find(int i)
	{
		while (parent[i] != i)
			i = parent[i];
		return i;
	}
	// False when a and b were joined already.
	bool join(int a, int b)
	{
		a = find(a);
		b = find(b);
		// If both ends share a root, this writes the root's own index back and changes nothing, so
		// no test is needed first.
		parent[a] = b;
		return a != b;
	}
};

// Whether the edges join all n nodes without a cycle.
bool spans(const Edges &e, int n)
{
	Sets sets(n);
	for (auto p : e)
		if (!sets.join(p.first, p.second))
			return false;
	// A graph without cycles on n nodes is connected exactly when it has n - 1 edges, so the count
	// completes the proof.
	return (int)e.size() == n - 1;
}

// Makes every pair a tie, so the result depends on the tie rule alone.
float unitDistance(int, const void *, const void *, const void *) { return 1.0f; }

TEST(SpanningTree, SmallSetsAndTies)
{
	std::vector<float> one = {3.0f};
	EXPECT_EQ(mst(one, 1), Edges());
	std::vector<float> two = {3.0f, 7.0f};
	EXPECT_EQ(mst(two, 1), (Edges{{0, 1}}));
	std::vector<float> line = {0.0f, 1.0f, 2.0f};
	EXPECT_EQ(undirected(mst(line, 1)), (Edges{{0, 1}, {1, 2}}));
	// Equidistant: 1 and 2 both choose 0, the smaller index.
	int ids[] = {0, 1, 2}, tie[2][2];
	ASSERT_EQ(computeMinSpanningTree(ids, sizeof(int), 3, unitDistance, tie), 1);
	EXPECT_EQ(undirected(edges(tie, 2)), (Edges{{0, 1}, {0, 2}}));
	// Three points of two bytes each: (0,0), (3,4) and (10,10). The first two are 5 apart, the
	// last two about 9.2, and the outer pair about 14.1, so the tree is 0-1, 1-2.
	std::vector<unsigned char> bytes = {0, 0, 3, 4, 10, 10};
	float ab = ucharVectorDistanceEuclidean(2, &bytes[0], &bytes[2], nullptr);
	EXPECT_EQ(ab, 5.0f);
	EXPECT_EQ(ucharVectorDistanceEuclidean(2, &bytes[2], &bytes[0], nullptr), 5.0f);
	int pairs[2][2];
	ASSERT_EQ(computeMinSpanningTree(bytes.data(), 2, 3, ucharVectorDistanceEuclidean, pairs), 1);
	EXPECT_EQ(undirected(edges(pairs, 2)), (Edges{{0, 1}, {1, 2}}));
	// No element: nothing is written.
	int untouched[1][2] = {{-5, -5}};
	EXPECT_EQ(computeMinSpanningTree(nullptr, 4, 0, floatVectorDistanceEuclidean, untouched), 1);
	EXPECT_EQ(untouched[0][0], -5);
}

TEST(SpanningTree, PointsOnALineJoinNeighboursOnly)
{
	// Sorted by value the indices run 1, 3, 5, 2, 0, 4, 7, 6. The expected edges join each index
	// to the next in that order, such as 1-3 and 2-5.
	std::vector<float> x = {5.0f, 0.0f, 3.5f, 1.0f, 8.0f, 2.25f, 13.0f, 9.5f};
	Edges e = undirected(mst(x, 1));
	std::vector<int> order(x.size());
	for (size_t i = 0; i < x.size(); i++)
		order[i] = (int)i;
	std::sort(order.begin(), order.end(), [&](int a, int b) { return x[a] < x[b]; });
	Edges want;
	for (size_t i = 0; i + 1 < order.size(); i++)
		want.push_back(std::minmax(order[i], order[i + 1]));
	std::sort(want.begin(), want.end());
	EXPECT_EQ(e, want);
}

TEST(SpanningTree, MatchesPrimOnScatteredPoints)
{
	srand(4);
	for (int n : {2, 5, 17, 60})
	{
		SCOPED_TRACE(n);
		std::vector<float> v(2 * n);
		for (float &f : v)
			f = (float)(rand() % 1000) * 0.01f;
		Edges e = mst(v, 2);
		ASSERT_TRUE(spans(e, n));
		double dLength = 0;
		for (auto p : e)
			dLength += dist2d(v, p.first, p.second);
		// Coordinates are multiples of 0.01, so equal distances can occur and two correct trees
		// may differ in edges but not in length. The tolerance absorbs the different order of
		// summing.
		EXPECT_NEAR(dLength, primLength(v), 1e-3);
	}
}

// Distances from a table over element indices; counts its calls in arg.
float tableDistance(int, const void *pv1, const void *pv2, const void *)
{
	// The elements are themselves the row and column numbers, so ids must hold 0, 1 and 2 only.
	static const float d[3][3] = {{0, 2, NAN}, {2, 0, 1}, {NAN, 1, 0}};
	return d[*(const int *)pv1][*(const int *)pv2];
}

float callerTreeDistance(const void *pVectors, const int &iSize, const int *piPointIndices, const TREE &t1,
						 const TREE &t2, void *pArg, int (&piPair)[2])
{
	++*(int *)pArg;
	// Tree distance = the distance of the first members (a single-link
	// measure would do as well here).
	piPair[0] = piPointIndices[t1.iPointsIndex];
	piPair[1] = piPointIndices[t2.iPointsIndex];
	const float *pf = (const float *)pVectors;
	(void)iSize;
	return fabsf(pf[piPair[0]] - pf[piPair[1]]);
}

TEST(SpanningTree, NotANumberAndCallerTreeDistances)
{
	// Element 2's distance to 0 is not a number while 1 is nearer to 2 than
	// to 0: still one tree of two edges.
	int ids[] = {0, 1, 2}, pairs[2][2];
	ASSERT_EQ(computeMinSpanningTree(ids, sizeof(int), 3, tableDistance, pairs), 1);
	EXPECT_EQ(undirected(edges(pairs, 2)), (Edges{{0, 1}, {1, 2}}));

	// The pairs 0-2 and 1-3 join first, each at distance 1. The two trees are then measured by
	// their first members, 0 and 1, so the last edge is 0-1 with length 10, although 2-1 is only 9
	// apart.
	std::vector<float> x = {0.0f, 10.0f, 1.0f, 11.0f};
	int iCalls = 0, p3[3][2];
	ASSERT_EQ(computeMinSpanningTree(x.data(), 4, 4, callerTreeDistance, &iCalls, p3), 1);
	EXPECT_GT(iCalls, 0);
	EXPECT_TRUE(spans(edges(p3, 3), 4));
	EXPECT_EQ(undirected(edges(p3, 3)), (Edges{{0, 1}, {0, 2}, {1, 3}}));
}

std::vector<std::vector<int>> g_levels;
void recordLevel(int *piNodeToTree, int iCount, void *pArg)
{
	++*(int *)pArg;
	// Copies the labels, so each recorded level stays as it was when later cuts relabel the nodes.
	g_levels.push_back(std::vector<int>(piNodeToTree, piNodeToTree + iCount));
}

TEST(SpanningTree, CuttingLinksLongestFirst)
{
	// Chain 0 - 1 - 2 - 3 with lengths 1, 3, 2.
	std::vector<float> x = {0.0f, 1.0f, 4.0f, 6.0f};
	// Edge 1-2 (length 3) is cut first and gives 0 0 1 1. Cutting 2-3 (length 2) gives node 3 the
	// new label 2, and cutting 0-1 gives node 1 the label 3. One side keeps its old label at each
	// cut.
	int chain[3][2] = {{0, 1}, {1, 2}, {2, 3}};
	std::vector<int> labels(4, 9);
	int iCalls = 0;
	g_levels.clear();
	EXPECT_EQ(mstCutLinks(x.data(), 4, 4, floatVectorDistanceEuclidean, chain, labels.data(), recordLevel, &iCalls), 0);
	EXPECT_EQ(iCalls, 3);
	ASSERT_EQ(g_levels.size(), 3u);
	EXPECT_EQ(g_levels[0], (std::vector<int>{0, 0, 1, 1}));
	EXPECT_EQ(g_levels[1], (std::vector<int>{0, 0, 1, 2}));
	EXPECT_EQ(g_levels[2], (std::vector<int>{0, 3, 1, 2}));
	EXPECT_EQ(labels, g_levels[2]);

	// Three clusters on a line: the spanning tree cut twice gives them back.
	std::vector<float> pts = {0.0f, 20.1f, 0.5f, 40.0f, 20.0f, 1.0f, 40.7f, 20.4f};
	Edges e = mst(pts, 1);
	std::vector<int> flat;
	for (auto p : e)
	{
		flat.push_back(p.first);
		flat.push_back(p.second);
	}
	std::vector<int> all(8);
	g_levels.clear();
	mstCutLinks(pts.data(), 4, 8, floatVectorDistanceEuclidean, (int(*)[2])flat.data(), all.data(), recordLevel,
				&iCalls);
	// Eight points have seven links, and each cut reports one level, the last with every point
	// alone.
	ASSERT_EQ(g_levels.size(), 7u);
	const std::vector<int> &two = g_levels[1];
	EXPECT_EQ(two[0], two[2]);
	EXPECT_EQ(two[0], two[5]);
	EXPECT_EQ(two[1], two[4]);
	EXPECT_EQ(two[1], two[7]);
	EXPECT_EQ(two[3], two[6]);
	EXPECT_EQ(std::set<int>(two.begin(), two.end()), (std::set<int>{0, 1, 2}));
	// Without a callback the labels of the last level are left.
	std::vector<int> last(8);
	mstCutLinks(pts.data(), 4, 8, floatVectorDistanceEuclidean, (int(*)[2])flat.data(), last.data(), nullptr, nullptr);
	EXPECT_EQ(last, g_levels.back());
	EXPECT_EQ(std::set<int>(last.begin(), last.end()).size(), 8u);

	// One element has no link to cut: it just gets label 0, replacing the 5.
	int one[1] = {5};
	EXPECT_EQ(mstCutLinks(x.data(), 4, 1, floatVectorDistanceEuclidean, chain, one, recordLevel, &iCalls), 0);
	EXPECT_EQ(one[0], 0);
	EXPECT_EQ(mstForestStats(x.data(), 4, 4, floatVectorDistanceEuclidean, chain, one), 0);
}

TEST(SpanningTree, Forests)
{
	FOREST a, b;
	ASSERT_EQ(initForest(a, 4), 1);
	ASSERT_EQ(initForest(b, 0), 1);
	EXPECT_EQ(b.piTreeIndicies, nullptr);
	for (int i = 0; i < 4; i++)
		a.piTreeIndicies[i] = 10 + i;
	a.iTreeIndexCount = 3;
	ASSERT_EQ(copyForest(b, a), 1);
	EXPECT_EQ(b.iTreeIndexCountMax, 4);
	EXPECT_EQ(b.iTreeIndexCount, 3);
	// Entry 3 lies past the count of 3 but within the capacity of 4, so the copy must cover the
	// whole capacity.
	EXPECT_EQ(b.piTreeIndicies[3], 13);
	EXPECT_EQ(deleteForest(a), 1);
	EXPECT_EQ(deleteForest(b), 1);
	EXPECT_DEATH(deleteForest(b), "iTreeIndexCountMax == 0");
}

// Euclidean distance of the feature vectors, counting its calls in arg.
float countingDistance(int iBytes, const void *pv1, const void *pv2, const void *pvArg)
{
	// The argument must point to an int counter; the cast removes the const of the callback
	// signature.
	++*(int *)pvArg;
	return floatVectorDistanceEuclidean(iBytes, pv1, pv2, nullptr);
}

bool faceNeighbours(const FEATUREIO &f, int a, int b)
{
	// Splits an index with x running fastest. Consecutive indices need not touch: in a 3x3x3
	// volume 14 is (2,1,1) and 15 is (0,2,1), three steps apart.
	int ax = a % f.x, ay = (a / f.x) % f.y, az = a / (f.x * f.y);
	int bx = b % f.x, by = (b / f.x) % f.y, bz = b / (f.x * f.y);
	return abs(ax - bx) + abs(ay - by) + abs(az - bz) == 1;
}

// Kruskal over the face-neighbour graph: total length of its minimum
// spanning tree.
double faceGraphMstLength(keytest::Volume &v)
{
	struct E
	{
		float d;
		int a, b;
	};
	std::vector<E> all;
	int n = v.f.x * v.f.y * v.f.z;
	for (int a = 0; a < n; a++)
		for (int b = a + 1; b < n; b++)
			if (faceNeighbours(v.f, a, b))
				all.push_back({fabsf(v.data()[a] - v.data()[b]), a, b});
	std::sort(all.begin(), all.end(), [](const E &p, const E &q) { return p.d < q.d; });
	Sets sets(n);
	double dTotal = 0;
	// Edges come shortest first, and join refuses one whose ends are already connected, so only
	// tree edges are added up.
	for (const E &e : all)
		if (sets.join(e.a, e.b))
			dTotal += e.d;
	return dTotal;
}

TEST(VoxelGraphs, SpanningTreeOfTheFaceGraph)
{
	srand(8);
	struct Size
	{
		int x, y, z;
	} sizes[] = {{2, 2, 1}, {3, 3, 3}, {2, 3, 4}, {5, 1, 1}, {4, 2, 3}};
	for (const Size &s : sizes)
	{
		SCOPED_TRACE(std::to_string(s.x) + "x" + std::to_string(s.y) + "x" + std::to_string(s.z));
		keytest::Volume v(s.x, s.y, s.z);
		for (size_t i = 0; i < v.size(); i++)
			v.data()[i] = (float)(rand() % 50);
		const int n = (int)v.size();
		std::vector<int> flat(2 * (n - 1), -1);
		int (*pairs)[2] = (int(*)[2])flat.data();
		int iCalls = 0;
		// This function returns the number of edges, whereas computeMinSpanningTree returns 1.
		ASSERT_EQ(computeMinSpanningTreeFeatureIO(v.f, countingDistance, &iCalls, pairs), n - 1);
		EXPECT_GT(iCalls, 0);
		Edges e = edges(pairs, n - 1);
		EXPECT_TRUE(spans(e, n));
		double dLength = 0;
		for (auto p : e)
		{
			EXPECT_TRUE(faceNeighbours(v.f, p.first, p.second)) << p.first << "-" << p.second;
			dLength += fabsf(v.data()[p.first] - v.data()[p.second]);
		}
		EXPECT_NEAR(dLength, faceGraphMstLength(v), 1e-3);
		EXPECT_EQ(computeMutualNearestNeighbourGraph(v.f, countingDistance, &iCalls, pairs, 0), n - 1);

		int iNearest = computeNearestNeighbourGraph(v.f, countingDistance, &iCalls, pairs);
		// Each voxel has an edge to a nearest neighbour, and one edge serves at most two voxels,
		// so 27 voxels need at least 14 edges.
		EXPECT_GE(iNearest, (n + 1) / 2);
		EXPECT_LE(iNearest, n - 1);
		EXPECT_TRUE(spans(edges(pairs, iNearest), n) || iNearest < n - 1);
		EXPECT_EQ(computeMutualNearestNeighbourGraph(v.f, countingDistance, &iCalls, pairs, 1), iNearest);
	}
	keytest::Volume empty(0, 0, 0);
	int pairs[1][2];
	EXPECT_EQ(computeMinSpanningTreeFeatureIO(empty.f, floatVectorDistanceEuclidean, nullptr, pairs), 0);
	keytest::Volume single(1, 1, 1);
	EXPECT_EQ(computeMinSpanningTreeFeatureIO(single.f, floatVectorDistanceEuclidean, nullptr, pairs), 0);
}

TEST(VoxelGraphs, BlobsAndEdgeOrder)
{
	// Two plateaus, 0 and 10, and one voxel of 4 between: blobs below 1 are
	// the plateaus and the lone voxel.
	keytest::Volume v(4, 3, 2);
	for (int z = 0; z < 2; z++)
		for (int y = 0; y < 3; y++)
			for (int x = 0; x < 4; x++)
				v.at(x, y, z) = x < 2 ? 0.0f : 10.0f;
	v.at(3, 2, 1) = 4.0f;
	std::vector<int> flat(2 * 23);
	int (*pairs)[2] = (int(*)[2])flat.data();
	int n = computeBlobsFeatureIO(v.f, floatVectorDistanceEuclidean, 1.0f, nullptr, pairs);
	// The parts have 12, 11 and 1 voxels, and a tree over k voxels has k - 1 edges: 11 + 10 + 0 =
	// 21.
	EXPECT_EQ(n, 24 - 3);
	for (int i = 0; i < n; i++)
		EXPECT_EQ(v.data()[pairs[i][0]], v.data()[pairs[i][1]]);
	// The limit is strict: even equal neighbours, at distance 0, are not below 0.
	EXPECT_EQ(computeBlobsFeatureIO(v.f, floatVectorDistanceEuclidean, 0.0f, nullptr, pairs), 0);

	keytest::Volume tiny(2, 2, 1);
	tiny.at(0, 0, 0) = 0;
	tiny.at(1, 0, 0) = 1;
	tiny.at(0, 1, 0) = 3;
	tiny.at(1, 1, 0) = 6;
	int p3[3][2];
	EXPECT_EQ(computeMinSpanningTreeFeatureIO(tiny.f, floatVectorDistanceEuclidean, nullptr, p3), 3);
	EXPECT_EQ(computeBlobsFeatureIO(tiny.f, floatVectorDistanceEuclidean, 0.5f, nullptr, p3), 0);
	// Lengths 1, 3, 2 come out 3, 2, 1.
	int order[3][2] = {{0, 1}, {2, 0}, {3, 2}};
	EXPECT_EQ(createDendriteGraph(tiny.f, floatVectorDistanceEuclidean, order, 3), 1);
	// The voxels hold 0, 1, 3 and 6, so these pairs measure 1, 3 and 3. The longer two move to the
	// front, and being equal they keep their order; the ends of a pair are not swapped.
	EXPECT_EQ(edges(order, 3), (Edges{{2, 0}, {3, 2}, {0, 1}}));
	int same[3][2] = {{2, 3}, {0, 1}, {1, 0}};
	createDendriteGraph(tiny.f, floatVectorDistanceEuclidean, same, 3);
	EXPECT_EQ(edges(same, 3), (Edges{{2, 3}, {0, 1}, {1, 0}}));
}

} // namespace
