/*
 * Exercises the point-list functions on small hand-worked inputs: sorting, filtering, copying,
 * text file round trips, collections and shuffling. Most tests wrap their points in a List, pass
 * its lva to the function under test, which edits the array and its count in place, then read the
 * survivors back through kept() and compare them with expectPoints(). Expected lists are written
 * in order, so a filter that kept the right points but reordered them would fail.
 */
#include <gtest/gtest.h>

#include <limits.h>
#include <math.h>

#include <algorithm>
#include <string>
#include <vector>

#include "LocationValue.h"
#include "test_util.h"

namespace
{

// A list that owns its points.
struct List
{
	// Declared before lva because lva.plvz points into this buffer. Resizing pts later, or copying
	// a List, would leave a plvz that does not refer to that object's own vector.
	std::vector<LOCATION_VALUE_XYZ> pts;
	LOCATION_VALUE_XYZ_ARRAY lva;
	// room adds spare slots behind the points for functions that grow the list. iCount is taken
	// from p, not pts, so the spare slots are not counted as points in use.
	explicit List(const std::vector<LOCATION_VALUE_XYZ> &p, size_t room = 0) : pts(p)
	{
		if (pts.size() < room)
			pts.resize(room);
		lva.plvz = pts.data();
		lva.iCount = (int)p.size();
		lva.lvzOrigin = {0, 0, 0, 0.0f};
	}
	// Reads through lva rather than pts, since a filter shortens the list by lowering iCount while
	// the vector keeps its size.
	std::vector<LOCATION_VALUE_XYZ> kept() const { return std::vector<LOCATION_VALUE_XYZ>(lva.plvz, lva.plvz + lva.iCount); }
};

// Two NaN values count as equal here; with == alone, a point holding NaN would not even match
// itself. Other values must match exactly, with no tolerance.
bool same(const LOCATION_VALUE_XYZ &a, const LOCATION_VALUE_XYZ &b)
{
	return a.x == b.x && a.y == b.y && a.z == b.z && (a.fValue == b.fValue || (isnan(a.fValue) && isnan(b.fValue)));
}

void expectPoints(const std::vector<LOCATION_VALUE_XYZ> &got, const std::vector<LOCATION_VALUE_XYZ> &want)
{
	// A size mismatch returns from this helper before the loop can index past the shorter vector.
	// The calling test carries on.
	ASSERT_EQ(got.size(), want.size());
	for (size_t i = 0; i < got.size(); i++)
		EXPECT_TRUE(same(got[i], want[i])) << "point " << i << ": " << got[i].x << "," << got[i].y << "," << got[i].z << " "
		                                   << got[i].fValue;
}

std::vector<float> values(const List &l)
{
	std::vector<float> v;
	for (const LOCATION_VALUE_XYZ &p : l.kept())
		v.push_back(p.fValue);
	return v;
}

TEST(LocationValue, SortsByValueBothWays)
{
	List l({{0, 0, 0, 1}, {1, 0, 0, 3}, {2, 0, 0, 2}});
	EXPECT_EQ(lvSortHighLow(l.lva), 1);
	EXPECT_EQ(values(l), (std::vector<float>{3, 2, 1}));
	EXPECT_EQ(lvSortLowHigh(l.lva), 1);
	EXPECT_EQ(values(l), (std::vector<float>{1, 2, 3}));
}

// Equal values must come out in one order whatever the qsort: by z, y, x.
// NaNs go last in both directions.
TEST(LocationValue, SortTiesAreOrderedByPositionAndNanGoesLast)
{
	const float nan = NAN;
	// The position order does not reverse with the direction: (2,0,0) precedes (0,0,1) for value 7
	// in both results, because z is compared first. The two NaN points follow the same rule
	// between themselves.
	std::vector<LOCATION_VALUE_XYZ> in = {{5, 0, 1, 2}, {0, 0, 0, nan}, {1, 1, 0, 2}, {9, 0, 0, 2}, {0, 0, 1, 7},
	                                      {3, 1, 0, 2}, {0, 0, 2, 2},   {2, 0, 0, 7}, {4, 4, 4, nan}};
	std::vector<LOCATION_VALUE_XYZ> high = {{2, 0, 0, 7}, {0, 0, 1, 7}, {9, 0, 0, 2},   {1, 1, 0, 2}, {3, 1, 0, 2},
	                                        {5, 0, 1, 2}, {0, 0, 2, 2}, {0, 0, 0, nan}, {4, 4, 4, nan}};
	std::vector<LOCATION_VALUE_XYZ> low = {{9, 0, 0, 2}, {1, 1, 0, 2}, {3, 1, 0, 2},   {5, 0, 1, 2}, {0, 0, 2, 2},
	                                       {2, 0, 0, 7}, {0, 0, 1, 7}, {0, 0, 0, nan}, {4, 4, 4, nan}};
	// Every rotation of the input gives the same result.
	for (size_t r = 0; r < in.size(); r++)
	{
		std::vector<LOCATION_VALUE_XYZ> rot(in);
		std::rotate(rot.begin(), rot.begin() + r, rot.end());
		// Each direction gets its own copy, so the second sort starts from the rotated input and
		// not from sorted data.
		List a(rot), b(rot);
		lvSortHighLow(a.lva);
		lvSortLowHigh(b.lva);
		expectPoints(a.kept(), high);
		expectPoints(b.kept(), low);
	}
}

TEST(LocationValue, PairSortsAreSignedAndBreakTiesByIndex)
{
	// INT_MIN and INT_MAX are here because comparing by subtraction would overflow: 5 - INT_MIN
	// does not fit an int. The three pairs with value 5 must come out as 0, 2, 5 in both
	// directions.
	std::vector<DATA_PAIR> in = {{0, 5}, {1, INT_MIN}, {2, 5}, {3, INT_MAX}, {4, -1}, {5, 5}, {6, 0}};
	std::vector<std::pair<int, int>> asc = {{1, INT_MIN}, {4, -1}, {6, 0}, {0, 5}, {2, 5}, {5, 5}, {3, INT_MAX}};
	std::vector<std::pair<int, int>> desc = {{3, INT_MAX}, {0, 5}, {2, 5}, {5, 5}, {6, 0}, {4, -1}, {1, INT_MIN}};
	for (size_t r = 0; r < in.size(); r++)
	{
		std::vector<DATA_PAIR> a(in);
		std::rotate(a.begin(), a.begin() + r, a.end());
		std::vector<DATA_PAIR> d(a);
		// The pair sorts report success as 0, unlike the list sorts, which return 1.
		EXPECT_EQ(dpSortAscending(a.data(), (int)a.size()), 0);
		EXPECT_EQ(dpSortDescending(d.data(), (int)d.size()), 0);
		for (size_t i = 0; i < in.size(); i++)
		{
			EXPECT_EQ(std::make_pair(a[i].iIndex, a[i].iValue), asc[i]) << i;
			EXPECT_EQ(std::make_pair(d[i].iIndex, d[i].iValue), desc[i]) << i;
		}
	}
	EXPECT_EQ(dpSortAscending(nullptr, 0), 0);
}

TEST(LocationValue, RangeAndValueFiltersKeepOrder)
{
	// Both bounds are inclusive: x in 2..4 keeps x = 3, 2 and 4. The value filter ignores the sign
	// and includes its limit, so -2 passes for 2.0 and 0.5 passes for 0.5.
	std::vector<LOCATION_VALUE_XYZ> pts = {{1, 4, 0, 1}, {3, 2, 9, -2}, {5, 3, 3, 0.5f}, {2, 9, 4, -0.25f}, {4, 1, 2, 3}};
	struct Case
	{
		const char *name;
		int (*apply)(LOCATION_VALUE_XYZ_ARRAY &);
		std::vector<int> keep; // indices into pts
	} cases[] = {
		{"x in 2..4", [](LOCATION_VALUE_XYZ_ARRAY &a) { return lvEnforceRangeX(a, 2, 4); }, {1, 3, 4}},
		{"y in 2..4", [](LOCATION_VALUE_XYZ_ARRAY &a) { return lvEnforceRangeY(a, 2, 4); }, {0, 1, 2}},
		{"z in 0..3", [](LOCATION_VALUE_XYZ_ARRAY &a) { return lvEnforceRangeZ(a, 0, 3); }, {0, 2, 4}},
		{"|v| >= 0.5", [](LOCATION_VALUE_XYZ_ARRAY &a) { return lvEnforceMinAbsValue(a, 0.5f); }, {0, 1, 2, 4}},
		{"|v| >= 2", [](LOCATION_VALUE_XYZ_ARRAY &a) { return lvEnforceMinAbsValue(a, 2.0f); }, {1, 4}},
		{"empty range", [](LOCATION_VALUE_XYZ_ARRAY &a) { return lvEnforceRangeX(a, 4, 2); }, {}},
	};
	for (const Case &c : cases)
	{
		List l(pts);
		// Filtering everything away, as the reversed range 4..2 does, still returns 1.
		EXPECT_EQ(c.apply(l.lva), 1) << c.name;
		std::vector<LOCATION_VALUE_XYZ> want;
		for (int i : c.keep)
			want.push_back(pts[i]);
		SCOPED_TRACE(c.name);
		expectPoints(l.kept(), want);
	}
}

TEST(LocationValue, DistanceFilters)
{
	// Minimum distance: (1,0,0) is too close to (0,0,0); (2,0,0) lies exactly
	// at the distance from (0,0,0) and stays; (3,0,0) is then too close to it.
	{
		List l({{0, 0, 0, 1}, {1, 0, 0, 2}, {3, 0, 0, 3}});
		lvEnforceMinDist(l.lva, 2);
		expectPoints(l.kept(), {{0, 0, 0, 1}, {3, 0, 0, 3}});
	}
	{
		List l({{0, 0, 0, 1}, {2, 0, 0, 2}, {3, 0, 0, 3}, {0, 5, 0, 4}});
		lvEnforceMinDist(l.lva, 2);
		expectPoints(l.kept(), {{0, 0, 0, 1}, {2, 0, 0, 2}, {0, 5, 0, 4}});
	}
	// Far from / close to a point; the boundary distance is kept by both.
	std::vector<LOCATION_VALUE_XYZ> pts = {{0, 0, 0, 1}, {3, 4, 0, 2}, {0, 0, 6, 3}, {1, 1, 1, 4}};
	LOCATION_VALUE_XYZ o = {0, 0, 0, 0};
	{
		List l(pts);
		// Squared distances from o are 0, 25, 36 and 3 against 5 * 5 = 25, so only the third point
		// is too far.
		EXPECT_EQ(lvEnforceDistFromOrigin(o, l.lva, 5), 1);
		expectPoints(l.kept(), {pts[0], pts[1], pts[3]});
	}
	{
		List l(pts);
		EXPECT_EQ(lvEnforceDistFromPoint(l.lva, o, 5), 1);
		expectPoints(l.kept(), {pts[1], pts[2]});
	}
	// The origin may be a point of the list itself.
	{
		List l(pts);
		// The other points lie at squared distances 36, 61 and 27 from this one, so it alone is
		// within 1.
		lvEnforceDistFromOrigin(l.lva.plvz[2], l.lva, 1);
		expectPoints(l.kept(), {pts[2]});
	}
	// Coordinates far apart do not overflow the distance.
	LOCATION_VALUE_XYZ a = {-2000000000, 0, 0, 0}, b = {2000000000, 0, 0, 0}, c = {1, 2, 2, 0};
	// The x difference is 4e9 and its square 1.6e19, so the int version must saturate at INT_MAX
	// while the float version can hold the result.
	EXPECT_EQ(lvDistSqr(a, b), INT_MAX);
	EXPECT_EQ(lvDistSqr(o, c), 9);
	EXPECT_FLOAT_EQ(lvDistSqrFloat(o, c), 9.0f);
	EXPECT_FLOAT_EQ(lvDistSqrFloat(a, b), 1.6e19f);
	List far({a, b});
	// 46341 squared is 2147488281, just above INT_MAX (2147483647). Comparing it with a distance
	// saturated at INT_MAX would wrongly drop the second point.
	lvEnforceMinDist(far.lva, 46341);
	EXPECT_EQ(far.lva.iCount, 2);
}

TEST(LocationValue, DiffPointsAndDuplicatesAndIndex)
{
	LOCATION_VALUE_XYZ q0[] = {{1, 1, 1, 0}}, q1[] = {{60, 61, 51, 0}}, qEmpty[] = {{7, 7, 7, 0}};
	LOCATION_VALUE_XYZ_ARRAY lists[] = {{q0, 1, {0, 0, 0, 0}}, {q1, 1, {0, 0, 0, 0}}, {qEmpty, 0, {0, 0, 0, 0}}};
	LOCATION_VALUE_XYZ_COLLECTION lvc = {lists, 3};
	std::vector<LOCATION_VALUE_XYZ> pts = {{1, 1, 1, 1}, {10, 1, 1, 2}, {7, 7, 7, 3}, {2, 2, 2, 4}};
	{
		List l(pts);
		EXPECT_EQ(lvEnforceDiffPoints(l.lva, lvc, 0), 1);
		expectPoints(l.kept(), {pts[1], pts[2], pts[3]}); // a list with no point in use is not compared
	}
	{
		List l(pts);
		EXPECT_EQ(lvEnforceDiffPoints(l.lva, lvc, 1), 1);
		expectPoints(l.kept(), {pts[0], pts[2], pts[3]}); // (10,1,1) + (50,60,50) = (60,61,51)
	}
	{
		List l(pts);
		EXPECT_EQ(lvEnforceDiffPoints(l.lva, lvc, 2), 0);
		expectPoints(l.kept(), pts);
	}
	{
		List l({{1, 1, 0, 1}, {1, 1, 5, 2}, {1, 2, 0, 3}, {1, 2, 9, 4}});
		// Only x and y are compared and the first of each pair stays, so (1,1,5) goes because
		// (1,1,0) came earlier.
		EXPECT_EQ(lvEnforceNoDuplicateXY(l.lva), 1);
		expectPoints(l.kept(), {{1, 1, 0, 1}, {1, 2, 0, 3}});
	}
	List l(pts);
	// The lookup goes by position alone: the value -9 differs from the stored 3, yet index 2 is
	// found.
	EXPECT_EQ(lvGetIndex(l.lva, LOCATION_VALUE_XYZ{7, 7, 7, -9}), 2);
	EXPECT_EQ(lvGetIndex(l.lva, LOCATION_VALUE_XYZ{7, 7, 8, 3}), -1);
}

TEST(LocationValue, CopyAndAdjacency)
{
	List src({{1, 2, 3, 4}, {5, 6, 7, 8}});
	src.lva.lvzOrigin = {9, 9, 9, 9};
	// Starts with one point in use and four slots, so the copy has to raise iCount to 2 and has
	// room for both points.
	List dst({{0, 0, 0, 0}}, 4);
	EXPECT_EQ(lvCopy(dst.lva, src.lva), 1);
	expectPoints(dst.kept(), src.kept());
	EXPECT_TRUE(same(dst.lva.lvzOrigin, src.lva.lvzOrigin));

	// Nine entries for a 3 by 3 matrix plus one guard byte, which must remain 0. The size comes
	// from the 3 passed in, not from the two points in src.
	unsigned char m[10];
	memset(m, 0, sizeof(m));
	EXPECT_EQ(lvInitNeighboursFullyConnected(src.lva, 3, m), 1);
	for (int i = 0; i < 9; i++)
		EXPECT_EQ(m[i], 255);
	EXPECT_EQ(m[9], 0);
}

TEST(LocationValue, TextFileRoundTrip)
{
	// The writer gets the bare name while the check reads dir.file(name), so this relies on
	// TempDir being the working directory; it must outlive the file calls.
	keytest::TempDir dir;
	char name[] = "points.txt";
	List l({{1, 2, 3, 0.5f}, {-4, 0, 7, -1.25f}});
	ASSERT_EQ(lvWriteLocationValueXYZArray(l.lva, name), 1);
	std::string want = "1\t2\t3\t0." + std::string("5") + std::string(99, '0') + "\n";
	char buf[200];
	// 100 decimals make -1.25 a 103-character string, which fits buf and exceeds the minimum
	// width, so no padding appears.
	snprintf(buf, sizeof(buf), "%100.100f", -1.25);
	want += "-4\t0\t7\t" + std::string(buf) + "\n";
	EXPECT_EQ(keytest::readFile(dir.file(name)), want);

	// The null pointer and count of -1 show that a successful read sets both itself. The array it
	// allocates belongs to the caller, who frees it with delete[].
	LOCATION_VALUE_XYZ_ARRAY r = {nullptr, -1, {0, 0, 0, 0}};
	ASSERT_EQ(lvReadLocationValueXYZArray(r, name), 1);
	expectPoints(std::vector<LOCATION_VALUE_XYZ>(r.plvz, r.plvz + r.iCount), l.kept());
	delete[] r.plvz;

	char missing[] = "no/such/dir/points.txt";
	// A stale count, to show that a failed read resets it to 0.
	r.iCount = 5;
	EXPECT_EQ(lvReadLocationValueXYZArray(r, missing), 0);
	EXPECT_EQ(r.iCount, 0);
	EXPECT_EQ(lvWriteLocationValueXYZArray(l.lva, missing), 0);
}

// Lines that are not four numbers are skipped; a line never yields more
// than one point, however many numbers or characters it holds, so the array
// sized from the line count cannot overflow.
TEST(LocationValue, TextFileReaderTakesOnePointPerLine)
{
	keytest::TempDir dir;
	struct Case
	{
		const char *name;
		std::string content;
		// Coordinates are truncated toward zero, so 2.9 and -3.9 give 2 and -3. A coordinate that
		// is NaN or outside int drops its line, whereas an infinite value is accepted.
		std::vector<LOCATION_VALUE_XYZ> want;
	} cases[] = {
		{"three numbers", "1 2 3\n4\t5\t6\n", {}},
		{"empty file", "", {}},
		{"eight numbers per line", "1 2 3 4 5 6 7 8\n9 10 11 12 13 14 15 16\n", {{1, 2, 3, 4}, {9, 10, 11, 12}}},
		{"long line of numbers", std::string("1 2 3 4") + std::string(5000, ' ') + "5 6 7 8\n2.9 -3.9 0 1e3",
		 {{1, 2, 3, 4}, {2, -3, 0, 1000}}},
		{"headers and junk", "# x y z v\n\n7 8 9 0.25 trailing\nabc 1 2 3\n", {{7, 8, 9, 0.25f}}},
		{"coordinate out of int range", "1e20 0 0 1\n0 -3e9 0 1\nnan 0 0 1\n5 5 5 -inf\n", {{5, 5, 5, -INFINITY}}},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.name);
		keytest::writeFile(dir.file("in.txt"), c.content);
		char name[] = "in.txt";
		LOCATION_VALUE_XYZ_ARRAY r = {nullptr, 0, {0, 0, 0, 0}};
		// Reading succeeds even when no line yields a point.
		ASSERT_EQ(lvReadLocationValueXYZArray(r, name), 1);
		expectPoints(std::vector<LOCATION_VALUE_XYZ>(r.plvz, r.plvz + r.iCount), c.want);
		delete[] r.plvz;
	}
}

TEST(LocationValue, Collections)
{
	List src({{1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 3, 3}});
	src.lva.lvzOrigin = {4, 5, 6, 7};
	LOCATION_VALUE_XYZ_COLLECTION lvc;
	// Makes one list per source point, each with the source's origin and a count equal to the
	// capacity of 10.
	EXPECT_EQ(lvInitializeCollection(src.lva, lvc, 10), 1);
	ASSERT_EQ(lvc.iCount, 3);
	for (int i = 0; i < 3; i++)
	{
		EXPECT_EQ(lvc.plvza[i].iCount, 10);
		EXPECT_TRUE(same(lvc.plvza[i].lvzOrigin, src.lva.lvzOrigin));
		ASSERT_NE(lvc.plvza[i].plvz, nullptr);
		lvc.plvza[i].plvz[9] = {i, i, i, 0}; // room for capacity points
	}
	EXPECT_EQ(lvDeleteCollection(lvc), 1);
	// The count survives deletion, so it does not tell whether the lists still have storage.
	EXPECT_EQ(lvc.iCount, 3);
	EXPECT_EQ(lvDeleteCollection(lvc), 1); // nothing left to release

	// This overload takes the number of lists and their capacity directly; a capacity of 0 is
	// accepted.
	EXPECT_EQ(lvInitializeCollection(lvc, 2, 0), 1);
	EXPECT_EQ(lvc.iCount, 2);
	EXPECT_EQ(lvc.plvza[1].iCount, 0);
	lvDeleteCollection(lvc);
}

TEST(LocationValue, ShuffleTerminatesAndPermutes)
{
	List none({});
	EXPECT_EQ(lvShuffle(none.lva), 1);
	List one({{1, 2, 3, 4}});
	EXPECT_EQ(lvShuffle(one.lva), 1); // used to draw a partner forever
	expectPoints(one.kept(), {{1, 2, 3, 4}});

	std::vector<LOCATION_VALUE_XYZ> pts;
	for (int i = 0; i < 50; i++)
		pts.push_back({i, -i, 2 * i, (float)i});
	for (int n : {2, 3, 50})
	{
		std::vector<LOCATION_VALUE_XYZ> sub(pts.begin(), pts.begin() + n);
		List l(sub);
		EXPECT_EQ(lvShuffle(l.lva), 1);
		// Values rise with the index and are distinct, so sorting restores the original order only
		// if the shuffle neither lost nor duplicated a point.
		lvSortLowHigh(l.lva);
		expectPoints(l.kept(), sub);
	}
}

} // namespace
