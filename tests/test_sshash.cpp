/*
 * Checks the bin grid XYZArray and the hash ScaleSpaceXYZHash, which keeps one such grid per scale
 * level, with bins that widen by a constant factor from level to level. Fixed cases pin down the
 * index arithmetic, the refusal of bad shapes or entries and the limit on the number of bins. For
 * neighbour queries, Reference recomputes levels and bins without a grid; build stores each
 * point's index as its value, query gathers the surrounding bins, and checkQueries compares the
 * two. A hash must be initialised before it accepts entries.
 */
#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "ScaleSpaceHashXYZ.h"

namespace
{

// A null bin and an empty one both give an empty list, so tests that care about the difference
// compare the pointer itself.
std::vector<int> values(const ScaleSpaceXYZBin *b) { return b ? std::vector<int>(b->begin(), b->end()) : std::vector<int>(); }

long long totalBins(ScaleSpaceXYZHash &h, int dim)
{
	int n;
	h.GetScaleBinCount(n);
	long long t = 0;
	for (int j = 0; j < n; j++)
	{
		int c[10];
		EXPECT_EQ(h.GetXYZBinCounts(j, c), 0);
		// The product is formed in 64 bits, since the bin counts of a level are ints whose product
		// might not fit one.
		long long p = 1;
		for (int d = 0; d < dim; d++)
			p *= c[d];
		t += p;
	}
	return t;
}

// Every value held anywhere in the hash.
std::vector<int> allValues(ScaleSpaceXYZHash &h)
{
	// Works for hashes of three dimensions, because c[0] to c[2] are all read. With no levels the
	// loop is skipped and the list stays empty.
	std::vector<int> v;
	int n;
	h.GetScaleBinCount(n);
	for (int j = 0; j < n; j++)
	{
		int c[10];
		h.GetXYZBinCounts(j, c);
		for (int z = 0; z < c[2]; z++)
			for (int y = 0; y < c[1]; y++)
				for (int x = 0; x < c[0]; x++)
				{
					int idx[3] = {x, y, z};
					for (int k : values(h.GetBinFromIndex(j, idx)))
						v.push_back(k);
				}
	}
	return v;
}

TEST(XYZArray, BinsOfAGrid)
{
	XYZArray a;
	float lo[] = {0}, hi[] = {10}, inc[] = {1};
	ASSERT_EQ(a.Init(1, lo, hi, inc), 0);
	int n[1];
	a.GetXYZBinCounts(n);
	// An extent of 10 with bins of 1 gives 10 / 1 + 1 = 11 bins, so the upper bound itself has a
	// bin.
	EXPECT_EQ(n[0], 11);
	// The index is truncated toward zero: 3.999 goes to bin 3, and -0.5, slightly below the grid,
	// still lands in bin 0.
	struct Case
	{
		float x;
		int bin;
	} cases[] = {{10.0f, 10}, {-0.5f, 0}, {0.0f, 0}, {3.999f, 3}, {4.0f, 4}};
	for (const Case &c : cases)
	{
		int idx = -1;
		EXPECT_EQ(a.GetBin(&c.x, &idx), a.GetBinFromIndexAbsolute(c.bin)) << c.x;
		EXPECT_EQ(idx, c.bin) << c.x;
	}
	EXPECT_EQ(a.GetBinFromIndexAbsolute(11), nullptr);
	EXPECT_EQ(a.GetBinFromIndexAbsolute(-1), nullptr);
	float centre;
	int i3 = 3;
	// Success is 1 here, unlike Init and Add, which return 0. The centre of bin 3 is 0 + (3 + 0.5)
	// * 1 = 3.5.
	EXPECT_EQ(a.GetXYZFromBinIndex(&centre, &i3), 1);
	EXPECT_FLOAT_EQ(centre, 3.5f);

	// Dimension 0 varies fastest.
	XYZArray g;
	float lo3[] = {0, 0, 0}, hi3[] = {3, 2, 1}, inc3[] = {1, 1, 1};
	ASSERT_EQ(g.Init(3, lo3, hi3, inc3), 0);
	int idx[] = {2, 1, 1}, got[3];
	float p[] = {2.5f, 1.5f, 1.0f};
	// The axes have 4, 3 and 2 bins, so index (2,1,1) is the flat position 2 + 4 * (1 + 3 * 1) =
	// 18.
	EXPECT_EQ(g.GetBin(p, got), g.GetBinFromIndexAbsolute(2 + 4 * (1 + 3 * 1)));
	EXPECT_EQ(g.GetBinFromIndex(idx), g.GetBin(p));
	EXPECT_EQ(std::vector<int>(got, got + 3), std::vector<int>(idx, idx + 3));
	// Index 4 is one past the end of axis 0. Each axis must be checked by itself, since the flat
	// position 4 would be a valid bin, (0,1,0).
	int out[] = {4, 0, 0};
	EXPECT_EQ(g.GetBinFromIndex(out), nullptr);

	// Values are listed newest first.
	for (int v : {1, 2, 3})
		EXPECT_EQ(g.Add(p, v), 0);
	EXPECT_EQ(values(g.GetBin(p)), (std::vector<int>{3, 2, 1}));
	g.EmptyAllBins();
	EXPECT_TRUE(values(g.GetBin(p)).empty());

	// The point is in bin 2 of axis 0: one step right reaches the last bin, 3, and two steps leave
	// the grid.
	int zero[] = {0, 0, 0}, right[] = {1, 0, 0}, off[] = {2, 0, 0};
	EXPECT_EQ(g.GetNeighborBin(p, zero), g.GetBin(p));
	EXPECT_EQ(g.GetNeighborBin(p, right), g.GetBinFromIndexAbsolute(3 + 4 * (1 + 3 * 1)));
	EXPECT_EQ(g.GetNeighborBin(p, off), nullptr);
}

TEST(XYZArray, RefusedShapesLeaveNoGrid)
{
	float lo[] = {0, 0}, hi[] = {1, 1}, inc[] = {1, 1};
	// The bounds in huge and hugeHi are finite, but their difference of 6e38 is beyond the float
	// range and becomes infinite.
	float nanHi[] = {NAN, 1}, badInc[] = {0, 1}, lowHi[] = {-1, 1}, huge[] = {-3e38f, 0}, hugeHi[] = {3e38f, 1};
	struct Case
	{
		const char *name;
		int dim;
		const float *lo, *hi, *inc;
	} cases[] = {
		{"dim 0", 0, lo, hi, inc},         {"dim 10", 10, lo, hi, inc},        {"NaN bound", 2, lo, nanHi, inc},
		{"zero bin size", 2, lo, hi, badInc}, {"max below min", 2, lo, lowHi, inc}, {"extent overflows", 2, huge, hugeHi, inc},
	};
	for (const Case &c : cases)
	{
		XYZArray a;
		// A good shape comes first, so that the refused Init has a grid to drop. After it the
		// object must act as if it had no shape, whereas ScaleSpaceXYZHash keeps its old content.
		ASSERT_EQ(a.Init(2, lo, hi, inc), 0);
		EXPECT_EQ(a.Init(c.dim, c.lo, c.hi, c.inc), -1) << c.name;
		EXPECT_EQ(a.GetDim(), -1) << c.name;
		float p[] = {0.5f, 0.5f};
		EXPECT_EQ(a.GetBin(p), nullptr) << c.name;
		EXPECT_EQ(a.Add(p, 1), -1) << c.name;
		EXPECT_EQ(a.GetBinFromIndexAbsolute(0), nullptr) << c.name;
	}
}

TEST(XYZArrayDeathTest, PositionsOutsideStop)
{
	::testing::FLAGS_gtest_death_test_style = "threadsafe";
	XYZArray a;
	float lo[] = {0}, hi[] = {10}, inc[] = {1};
	a.Init(1, lo, hi, inc);
	// With 11 bins, 11.0 gives index 11, one too many. 10.5 still falls in bin 10, but it exceeds
	// the maximum of 10, which GetNeighborBin checks on the position itself.
	float below = -1.0f, above = 11.0f, farAway = 1e30f, nearMax = 10.5f;
	int zero = 0, idx = 11;
	EXPECT_DEATH(a.GetBin(&below), "iIndexDim >= 0");
	EXPECT_DEATH(a.Add(&above, 1), "iIndexDim < m_piLen");
	EXPECT_DEATH(a.GetBin(&farAway), "iIndexDim < m_piLen");
	EXPECT_DEATH(a.GetNeighborBin(&nearMax, &zero), "pfXYZ\\[i\\] <= m_pfMax\\[i\\]");
	EXPECT_DEATH(a.GetXYZFromBinIndex(&below, &idx), "piXYZBins\\[i\\] < m_piLen\\[i\\]");
}

TEST(XYZArray, HugeGridIsCoarsenedNotOverflowed)
{
	XYZArray a;
	// Unit bins would need about 1e30 on axis 0 and 1e9 on axis 2. Only these long axes may be
	// coarsened to get under the limit.
	float lo[] = {0, 0, 0}, hi[] = {1e30f, 100, 1e9f}, inc[] = {1, 1, 1};
	ASSERT_EQ(a.Init(3, lo, hi, inc), 0);
	int c[3];
	a.GetXYZBinCounts(c);
	EXPECT_LE((long long)c[0] * c[1] * c[2], XYZ_MAX_BINS);
	EXPECT_EQ(c[1], 101); // the short axis keeps its bins
	float p[] = {1e30f, 50, 0}, q[] = {0, 0, 1e9f};
	EXPECT_EQ(a.Add(p, 7), 0);
	EXPECT_EQ(a.Add(q, 8), 0);
	int idx[3];
	a.GetBin(p, idx);
	// However wide the bins have become, the maximum position must still map to the last one.
	EXPECT_EQ(idx[0], c[0] - 1);
	EXPECT_EQ(values(a.GetBin(p)), (std::vector<int>{7}));
}

TEST(ScaleSpaceXYZHash, LevelsAndBinSizes)
{
	ScaleSpaceXYZHash h;
	float lo[] = {0, 0, 0}, hi[] = {30, 30, 30}, one[] = {1, 1, 1};
	// The level count is ln(20 / 2) / ln(1.5) = 5.68, cut to 5, plus 1. Bins in level j are 2 *
	// 1.5^(j+1) wide: 3 in level 0, where 30 / 3 + 1 gives 11 bins per axis, and 22.78 in level 5,
	// where there are 2.
	ASSERT_EQ(h.Init(3, lo, hi, one, 2.0f, 20.0f, 1.5f), 0);
	int n = 0;
	EXPECT_EQ(h.GetScaleBinCount(n), 6);
	EXPECT_EQ(n, 6);
	int c[3];
	EXPECT_EQ(h.GetXYZBinCounts(0, c), 0);
	EXPECT_EQ(c[0], 11); // bins of 3
	EXPECT_EQ(h.GetXYZBinCounts(5, c), 0);
	EXPECT_EQ(c[0], 2); // bins of 22.78
	EXPECT_EQ(h.GetXYZBinCounts(6, c), -1);
	EXPECT_FLOAT_EQ(h.GetBinScaleFromIndex(0), 2.0f);
	EXPECT_FLOAT_EQ(h.GetBinScaleFromIndex(1), 3.0f);

	float p[] = {10, 10, 10};
	// Level j starts at scale 2 * 1.5^j, so 2.99 is in level 0 and 3.01 in level 1. Scale 5 gives
	// ln(2.5) / ln(1.5) = 2.26, level 2. Scales outside the range go to the first or last level.
	struct Case
	{
		float scale;
		int level;
	} cases[] = {{5.0f, 2}, {2.0f, 0}, {1.0f, 0}, {20.0f, 5}, {1000.0f, 5}, {2.99f, 0}, {3.01f, 1}};
	for (const Case &k : cases)
	{
		// For level 2 the width is 6.75, and 10 / 6.75 = 1.48 gives bin 1.
		int w = (int)(10.0f / (2.0f * powf(1.5f, (float)k.level + 1))); // bin of 10 in that level
		int idx[] = {w, w, w};
		EXPECT_EQ(h.GetBin(p, k.scale), h.GetBinFromIndex(k.level, idx)) << k.scale;
	}
	EXPECT_EQ(h.Insert(p, 5.0f, 1), 0);
	EXPECT_EQ(h.Insert(p, 5.5f, 2), 0);
	EXPECT_EQ(values(h.GetBin(p, 5.0f)), (std::vector<int>{2, 1}));
	int zero[] = {0, 0, 0};
	EXPECT_EQ(h.GetNeighborBin(p, 5.0f, 0, zero), h.GetBin(p, 5.0f));
	// Scale 5 is in level 2, so +3 reaches the last level, 5, where the bin exists but is empty.
	// +4 and -3 leave the levels and give null.
	EXPECT_EQ(h.GetNeighborBin(p, 5.0f, 3, zero)->size(), 0u);
	EXPECT_EQ(h.GetNeighborBin(p, 5.0f, 4, zero), nullptr);
	EXPECT_EQ(h.GetNeighborBin(p, 5.0f, -3, zero), nullptr);
	int farOff[] = {0, 0, 50};
	EXPECT_EQ(h.GetNeighborBin(p, 5.0f, 0, farOff), nullptr);

	// Equal scales give one level; everything lands in it.
	ScaleSpaceXYZHash one_level;
	ASSERT_EQ(one_level.Init(3, lo, hi, one, 4.0f, 4.0f, 1.5f), 0);
	EXPECT_EQ(one_level.GetScaleBinCount(n), 1);
	EXPECT_EQ(one_level.GetBin(p, 0.1f), one_level.GetBin(p, 400.0f));
}

TEST(ScaleSpaceXYZHash, RefusedInitLeavesHashAsItWas)
{
	ScaleSpaceXYZHash h;
	float lo[] = {0, 0, 0}, hi[] = {30, 30, 30}, one[] = {1, 1, 1}, nanHi[] = {30, NAN, 30}, infHi[] = {30, INFINITY, 30};
	float p[] = {10, 10, 10};
	ASSERT_EQ(h.Init(3, lo, hi, one, 2.0f, 20.0f, 1.5f), 0);
	// This value is the witness: it must still be found after each refused Init, so a shape has to
	// be checked before the old levels are released.
	ASSERT_EQ(h.Insert(p, 5.0f, 42), 0);
	// The last case passes each simple check on its own, yet its scale range and tiny factor would
	// ask for over a billion levels.
	struct Case
	{
		const char *name;
		int dim;
		const float *hi;
		float minS, maxS, factor;
	} cases[] = {
		{"dim 5", 5, hi, 2, 20, 1.5f},         {"dim 0", 0, hi, 2, 20, 1.5f},     {"NaN box", 3, nanHi, 2, 20, 1.5f},
		{"infinite box", 3, infHi, 2, 20, 1.5f}, {"zero scale", 3, hi, 0, 20, 1.5f}, {"max below min", 3, hi, 3, 2, 1.5f},
		{"NaN scale", 3, hi, 2, NAN, 1.5f},      {"factor 1", 3, hi, 2, 20, 1.0f},   {"factor below 1", 3, hi, 2, 20, 0.5f},
		{"too many levels", 3, hi, 1e-30f, 1e30f, 1.0000001f},
	};
	for (const Case &c : cases)
	{
		EXPECT_EQ(h.Init(c.dim, lo, c.hi, one, c.minS, c.maxS, c.factor), -1) << c.name;
		EXPECT_EQ(values(h.GetBin(p, 5.0f)), (std::vector<int>{42})) << c.name;
	}
	// A new shape discards the old levels and their content.
	ASSERT_EQ(h.Init(3, lo, hi, one, 1.0f, 100.0f, 2.0f), 0);
	int n;
	// ln(100) / ln(2) = 6.64, so seven levels.
	EXPECT_EQ(h.GetScaleBinCount(n), 7);
	EXPECT_TRUE(allValues(h).empty());
}

// Entries that are not finite in position or whose scale is not finite and
// positive are compatible with nothing: never stored, never found.
TEST(ScaleSpaceXYZHash, UnusableEntriesHaveNoBin)
{
	ScaleSpaceXYZHash h;
	float lo[] = {0, 0, 0}, hi[] = {30, 30, 30}, one[] = {1, 1, 1};
	ASSERT_EQ(h.Init(3, lo, hi, one, 2.0f, 20.0f, 1.5f), 0);
	float ok[] = {5, 5, 5}, nanP[] = {5, NAN, 5}, infP[] = {INFINITY, 5, 5};
	int zero[] = {0, 0, 0};
	struct Case
	{
		const float *p;
		float s;
	} cases[] = {{nanP, 5}, {infP, 5}, {ok, 0}, {ok, -3}, {ok, NAN}, {ok, INFINITY}, {ok, -INFINITY}};
	for (const Case &c : cases)
	{
		EXPECT_EQ(h.Insert(c.p, c.s, 9), -1) << c.s;
		EXPECT_EQ(h.GetBin(c.p, c.s), nullptr) << c.s;
		EXPECT_EQ(h.GetNeighborBin(c.p, c.s, 0, zero), nullptr) << c.s;
	}
	EXPECT_TRUE(allValues(h).empty());
	// The size of the first plane of level 0 in this shape, 30 / 3 + 1 = 11 bins each way.
	float img[11 * 11];
	EXPECT_EQ(h.CreateFrequencyImage(NAN, img), 0);

	ScaleSpaceXYZHash empty;
	EXPECT_EQ(empty.Insert(ok, 5, 1), -1);
	EXPECT_EQ(empty.GetNeighborBin(ok, 5, 0, zero), nullptr);
	int n = -1;
	EXPECT_EQ(empty.GetScaleBinCount(n), 0);
}

TEST(ScaleSpaceXYZHash, FlatAxesAreWidened)
{
	// A single feature, and features all on one plane.
	float single[] = {12.5f, 40, 7};
	float plane[][3] = {{1, 2, 5}, {9, 3, 5}, {4, 8, 5}};
	float one[] = {1, 1, 1};
	int zero[] = {0, 0, 0};
	{
		// The box has no extent and the scale range is a single value, yet the feature must get a
		// bin and be found in it again.
		ScaleSpaceXYZHash h;
		ASSERT_EQ(h.Init(3, single, single, one, 3.0f, 3.0f, 1.5f), 0);
		ASSERT_EQ(h.Insert(single, 3.0f, 0), 0);
		EXPECT_EQ(values(h.GetNeighborBin(single, 3.0f, 0, zero)), (std::vector<int>{0}));
	}
	{
		ScaleSpaceXYZHash h;
		float lo[] = {1, 2, 5}, hi[] = {9, 8, 5};
		ASSERT_EQ(h.Init(3, lo, hi, one, 2.0f, 4.0f, 1.5f), 0);
		// The scales 2, 3 and 4 span just the range given to Init. No two points share a bin, so a
		// lookup without offset returns one index.
		for (int i = 0; i < 3; i++)
			ASSERT_EQ(h.Insert(plane[i], 2.0f + i, i), 0);
		for (int i = 0; i < 3; i++)
			EXPECT_EQ(values(h.GetNeighborBin(plane[i], 2.0f + i, 0, zero)), (std::vector<int>{i}));
	}
	// Even at the end of the float range.
	XYZArray a;
	// Adding a small amount to FLT_MAX leaves it unchanged, so this box can't be widened at its
	// upper end in the usual way.
	float m[] = {FLT_MAX}, inc[] = {1};
	ASSERT_EQ(a.Init(1, m, m, inc), 0);
	int c[1];
	a.GetXYZBinCounts(c);
	EXPECT_EQ(c[0], 1);
	EXPECT_EQ(a.Add(m, 3), 0);
}

// --- Neighbour queries against a brute-force reference ----------------------

struct Pt
{
	float p[3];
	float s;
};

// The grid formula of the hash, evaluated for one point without any grid:
// the level of a scale and a point's bin index in a level.
struct Reference
{
	float lo[3], hi[3];
	float minS, maxS, factor;
	int levels;
	// Needs at least one point, since the bounds start from pts[0]. The scales must be positive
	// for the logarithms.
	Reference(const std::vector<Pt> &pts, float f) : factor(f)
	{
		for (int d = 0; d < 3; d++)
			lo[d] = hi[d] = pts[0].p[d];
		minS = maxS = pts[0].s;
		for (const Pt &q : pts)
		{
			for (int d = 0; d < 3; d++)
			{
				lo[d] = std::min(lo[d], q.p[d]);
				hi[d] = std::max(hi[d], q.p[d]);
			}
			minS = std::min(minS, q.s);
			maxS = std::max(maxS, q.s);
		}
		// Each logarithm is rounded to float before the subtraction and division. Other rounding
		// could move a scale that sits on a boundary into the next level and spoil the exact
		// comparison.
		levels = (int)(((float)log((double)maxS) - (float)log((double)minS)) / (float)log((double)factor)) + 1;
	}
	int level(float s) const
	{
		if (s < minS)
			return 0;
		if (s > maxS)
			return levels - 1;
		// The min catches a scale at the top of the range whose quotient would round up past the
		// last level.
		return std::min(levels - 1, (int)(((float)log((double)s) - (float)log((double)minS)) / (float)log((double)factor)));
	}
	float width(int j) const
	{
		// Starts one factor above the smallest scale, so with minS = 2 and factor 1.5 the widths
		// are 3, 4.5, 6.75 and so on. Multiplying step by step also fixes how the rounding
		// accumulates.
		float s = minS * factor;
		for (int k = 0; k < j; k++)
			s *= factor;
		return s;
	}
	// Stays in double, because an outlier divided by a tiny width gives an index too large for an
	// int.
	double bin(const float *p, int d, int j) const { return floor((double)((p[d] - lo[d]) / width(j))); }
	// What the hash's 5 x 5 x 5 x 5 neighbour query around q must return.
	bool inQuery(const Pt &q, const Pt &x) const
	{
		// Both positions are binned in the level of x, not that of q: the query first moves to
		// another level and then counts its spatial offsets in that level's bins.
		int lx = level(x.s);
		if (abs(lx - level(q.s)) > 2)
			return false;
		for (int d = 0; d < 3; d++)
			if (fabs(bin(x.p, d, lx) - bin(q.p, d, lx)) > 2)
				return false;
		return true;
	}
	double naturalBins() const
	{
		// Summed in double, since the shapes tested with outliers would overflow an integer count.
		double t = 0;
		for (int j = 0; j < levels; j++)
		{
			double b = 1;
			for (int d = 0; d < 3; d++)
				b *= floor((double)((hi[d] - lo[d]) / width(j))) + 1;
			t += b;
		}
		return t;
	}
};

// The model builder's use: bounding box, unit base bins, factor 1.5.
void build(ScaleSpaceXYZHash &h, const Reference &r, const std::vector<Pt> &pts)
{
	// r must be made from the same points with factor 1.5, as the factor is written out in Init
	// below. Each value is the index of its point, which lets checkQueries match results to pts. A
	// failed ASSERT leaves only this helper, not the calling test.
	float one[] = {1, 1, 1};
	ASSERT_EQ(h.Init(3, r.lo, r.hi, one, r.minS, r.maxS, 1.5f), 0);
	for (size_t i = 0; i < pts.size(); i++)
		ASSERT_EQ(h.Insert(pts[i].p, pts[i].s, (int)i), 0);
}

std::vector<int> query(ScaleSpaceXYZHash &h, const Pt &q)
{
	// Values are collected as met, duplicates included, so that checkQueries can notice a bin
	// visited twice.
	std::vector<int> found;
	for (int s = -2; s <= 2; s++)
		for (int x = -2; x <= 2; x++)
			for (int y = -2; y <= 2; y++)
				for (int z = -2; z <= 2; z++)
				{
					int off[] = {x, y, z};
					for (int v : values(h.GetNeighborBin(q.p, q.s, s, off)))
						found.push_back(v);
				}
	return found;
}

// Close in position and scale as the model builder's compatibility test
// asks: distance below half the scale, scale ratio within 1.5.
bool close(const Pt &q, const Pt &x)
{
	// Why a close point must be in the query: with a ratio below 1.5 the levels differ by little,
	// and 0.4054651 is ln(1.5). The distance is below 0.5 * q.s, hence below 0.75 * x.s, which is
	// less than one bin width in the level of x, so the bins are at most one apart on an axis.
	float dx = q.p[0] - x.p[0], dy = q.p[1] - x.p[1], dz = q.p[2] - x.p[2];
	return sqrtf(dx * dx + dy * dy + dz * dz) < 0.5f * q.s && fabsf(logf(x.s / q.s)) < 0.4054651f;
}

std::vector<Pt> randomPoints(unsigned seed, int n)
{
	std::mt19937 rng(seed);
	// The scale is drawn evenly in its logarithm, from 2 to 24. Levels are logarithmic too, so
	// they fill about equally.
	std::uniform_real_distribution<float> ux(0, 120), uy(-40, 60), uz(10, 70), ul(logf(2.0f), logf(24.0f));
	std::vector<Pt> pts;
	for (int i = 0; i < n; i++)
		pts.push_back({{ux(rng), uy(rng), uz(rng)}, expf(ul(rng))});
	// A few near neighbours so that close pairs exist.
	for (int i = 0; i < n / 4; i++)
	{
		// The copy moves by 0, 0.3 or 0.6 and its scale grows by 1.1. Scales start at 2, so half
		// the scale is at least about 1 and each copy is close to its original. The result holds n
		// + n / 4 points.
		Pt q = pts[i];
		q.p[0] += 0.3f * (i % 3);
		q.s *= 1.1f;
		pts.push_back(q);
	}
	return pts;
}

// Checks the 625-bin query of every point: no value twice, exactly the
// reference set (or a superset of it when the grid was coarsened), and
// every close point found.
void checkQueries(ScaleSpaceXYZHash &h, const Reference &r, const std::vector<Pt> &pts, bool exact, size_t nQueries)
{
	// h must have been filled from pts by build, and nQueries may not exceed the number of points.
	size_t nClose = 0;
	for (size_t i = 0; i < nQueries; i++)
	{
		std::vector<int> found = query(h, pts[i]);
		std::set<int> got(found.begin(), found.end());
		ASSERT_EQ(got.size(), found.size()) << "a value met twice for point " << i;
		for (size_t k = 0; k < pts.size(); k++)
		{
			bool in = got.count((int)k) > 0;
			if (r.inQuery(pts[i], pts[k]))
			{
				ASSERT_TRUE(in) << "point " << k << " missing from the query of " << i;
			}
			else if (exact)
			{
				// Coarser bins may bring in points from further away, so extra results count as
				// wrong only when the grid has its plain widths.
				ASSERT_FALSE(in) << "point " << k << " wrongly in the query of " << i;
			}
			if (close(pts[i], pts[k]))
			{
				nClose++;
				ASSERT_TRUE(in) << "close point " << k << " missing from the query of " << i;
			}
		}
	}
	// A point is close to itself, which already gives nQueries hits. More are needed to show that
	// real pairs were tested.
	EXPECT_GT(nClose, nQueries); // more than the points themselves
}

TEST(ScaleSpaceXYZHash, NeighbourQueriesMatchBruteForce)
{
	std::vector<Pt> pts = randomPoints(7, 320);
	Reference r(pts, 1.5f);
	ScaleSpaceXYZHash h;
	build(h, r, pts);
	int n;
	EXPECT_EQ(h.GetScaleBinCount(n), r.levels);
	// Equal totals show that no bins were coarsened, which the exact comparison below depends on.
	EXPECT_EQ((double)totalBins(h, 3), r.naturalBins());
	checkQueries(h, r, pts, true, pts.size());
}

// One far outlier in position or scale would ask for an absurd grid: the
// bins are coarsened, the total stays bounded, and each query still holds
// everything the plain grid would give.
TEST(ScaleSpaceXYZHash, OutliersCoarsenButQueriesStayComplete)
{
	struct Case
	{
		const char *name;
		Pt outlier;
	} cases[] = {
		{"far position", {{3e7f, 5, 20}, 6.0f}},
		{"tiny scale", {{60, 10, 40}, 1e-6f}},
		{"huge scale and far position", {{-1e12f, 1e12f, 20}, 1e20f}},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.name);
		std::vector<Pt> pts = randomPoints(11, 240);
		pts.push_back(c.outlier);
		Reference r(pts, 1.5f);
		// Makes sure the outlier really asks for more bins than allowed; otherwise the case would
		// not exercise coarsening. The tiny scale does so through level 0, whose bins would be
		// only 1.5e-6 wide.
		ASSERT_GT(r.naturalBins(), (double)XYZ_MAX_BINS);
		ScaleSpaceXYZHash h;
		build(h, r, pts);
		EXPECT_LE(totalBins(h, 3), XYZ_MAX_BINS);
		// The first 120 points include the 60 that have near copies, so close pairs occur. The
		// outlier is last in the list and gets its own query below.
		checkQueries(h, r, pts, false, 120);
		// The outlier itself is found by its own query.
		std::vector<int> own = query(h, c.outlier);
		EXPECT_NE(std::find(own.begin(), own.end(), (int)pts.size() - 1), own.end());
	}
}

TEST(ScaleSpaceXYZHash, CopyOtherShapesAndFrequencyImage)
{
	ScaleSpaceXYZHash h;
	float lo[] = {0, 0, 0}, hi[] = {30, 30, 30}, one[] = {1, 1, 1};
	ASSERT_EQ(h.Init(3, lo, hi, one, 2.0f, 20.0f, 1.5f), 0);
	// At level 0 the bins are 3 wide: p falls in (0,0,0), q in (2,1,0) and r in (9,9,9), which is
	// outside the first plane.
	float p[] = {1, 1, 0}, q[] = {7, 4, 0.5f}, r[] = {29, 29, 29};
	for (int v : {1, 2, 3})
		h.Insert(p, 2.0f, v);
	h.Insert(q, 2.0f, 4);
	h.Insert(r, 2.0f, 5);
	h.Insert(r, 19.0f, 6);

	ScaleSpaceXYZHash other;
	ASSERT_EQ(h.InitOther(other), 0);
	EXPECT_EQ(totalBins(other, 3), totalBins(h, 3));
	EXPECT_TRUE(allValues(other).empty());
	EXPECT_EQ(other.Copy(h), 0);
	// The source lists 3, 2, 1, newest first. Copying adds them in that order, and each addition
	// goes to the front, so the copy lists 1, 2, 3.
	EXPECT_EQ(values(other.GetBin(p, 2.0f)), (std::vector<int>{1, 2, 3}));
	EXPECT_EQ(values(other.GetBin(r, 19.0f)), (std::vector<int>{6}));
	EXPECT_EQ(h.Copy(h), 0); // onto itself: reversed, nothing lost
	EXPECT_EQ(values(h.GetBin(p, 2.0f)), (std::vector<int>{1, 2, 3}));

	// First plane of level 0: 11 x 11 bins of 3.
	std::vector<float> img(11 * 11, -1.0f);
	EXPECT_EQ(h.CreateFrequencyImage(2.0f, img.data()), 1);
	EXPECT_FLOAT_EQ(img[0], logf(3.0f));
	EXPECT_FLOAT_EQ(img[1 * 11 + 2], 0.0f); // ln 1
	// An empty bin is written as 0, the same as a bin with one value, so only the bin with three
	// values differs.
	EXPECT_EQ(std::count(img.begin(), img.end(), 0.0f), 11 * 11 - 1);

	h.EmptyAllBins();
	EXPECT_TRUE(allValues(h).empty());
}

TEST(ScaleSpaceXYZHash, NeighbourFromIndex)
{
	ScaleSpaceXYZHash h;
	float lo[] = {0, 0, 0}, hi[] = {30, 30, 30}, one[] = {1, 1, 1};
	ASSERT_EQ(h.Init(3, lo, hi, one, 2.0f, 20.0f, 1.5f), 0);
	int idx[] = {3, 3, 3}, zero[] = {0, 0, 0}, other = -1, otherIdx[3];
	// The centre of bin 3 in level 0 (10.5) lies in bin 2 of level 1 (width 4.5).
	ScaleSpaceXYZBin *b = h.GetNeighborBinFromIndex(0, idx, 1, zero, other, otherIdx);
	EXPECT_EQ(other, 1);
	EXPECT_EQ(std::vector<int>(otherIdx, otherIdx + 3), (std::vector<int>{2, 2, 2}));
	EXPECT_EQ(b, h.GetBinFromIndex(1, otherIdx));
	EXPECT_EQ(h.GetNeighborBinFromIndex(0, idx, 6, zero, other, otherIdx), nullptr);
	EXPECT_EQ(h.GetNeighborBinFromIndex(-1, idx, 0, zero, other, otherIdx), nullptr);
	// The last bin of level 5 (width 22.8) reaches past the box: its centre
	// 34.2 lies beyond level 0's bins. That gives no bin rather than a stop,
	// and an offset back into the grid finds one.
	int last[] = {1, 1, 1}, back[] = {-2, -2, -2};
	EXPECT_EQ(h.GetNeighborBinFromIndex(5, last, -5, zero, other, otherIdx), nullptr);
	// 1.5 * 22.78 = 34.17, and 34.17 / 3 gives index 11, one past the last bin of level 0. The
	// range check must therefore come after the offset: 11 - 2 = 9 is valid.
	b = h.GetNeighborBinFromIndex(5, last, -5, back, other, otherIdx);
	EXPECT_EQ(std::vector<int>(otherIdx, otherIdx + 3), (std::vector<int>{9, 9, 9}));
	EXPECT_EQ(b, h.GetBinFromIndex(0, otherIdx));
	EXPECT_NE(b, nullptr);
}

} // namespace
