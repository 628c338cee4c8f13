// Diagnostic drawings of transforms and point sets, read back as PGM and
// PPM files.
#include <gtest/gtest.h>

#include <vector>

#include "FeatureIO.h"
#include "LocationValue.h"
#include "PpImage.h"
#include "output_functions.h"
#include "test_util.h"

namespace
{

using keytest::Picture;
using keytest::Volume;

const int RED = 0xFF0000, GREEN = 0x00FF00, BLUE = 0x0000FF;

// A 3 x 4 background whose pixel (r, c) holds 10 + 20 r + c.
void background(PpImage &img)
{
	ASSERT_EQ(img.Initialize(3, 4, 4, 8), 1);
	for (int r = 0; r < 3; r++)
		for (int c = 0; c < 4; c++)
			img.ImageRow(r)[c] = (unsigned char)(10 + 20 * r + c);
}

int grey3(int v) { return (v << 16) | (v << 8) | v; }

// Transform records: source, target, neighbours.
struct Record
{
	float src[2], dst[2];
	std::vector<int> neighbours;
	int iCount; // -1: the number of neighbours
};

void transformImage(PpImage &img, int iRows, int iCols, const std::vector<Record> &vec)
{
	ASSERT_EQ(img.Initialize(iRows, iCols, iCols * 88, 22 * 32), 1);
	memset(img.ImageRow(0), 0, (size_t)iRows * iCols * 88);
	for (size_t i = 0; i < vec.size(); i++)
	{
		unsigned char *p = img.ImageRow((int)i / iCols) + 88 * (i % iCols);
		float pf[4] = {vec[i].src[0], vec[i].src[1], vec[i].dst[0], vec[i].dst[1]};
		memcpy(p, pf, sizeof(pf));
		for (size_t k = 0; k < vec[i].neighbours.size() && k < 10; k++)
			memcpy(p + 16 + 4 * k, &vec[i].neighbours[k], 4);
		int n = vec[i].iCount >= 0 ? vec[i].iCount : (int)vec[i].neighbours.size();
		memcpy(p + 56, &n, 4);
	}
}

TEST(Drawings, EnlargedBackgroundAndBubbles)
{
	keytest::TempDir dir;
	PpImage bg, unused;
	background(bg);
	LOCATION_VALUE pts[2] = {{0, 0, 1.0f}, {1, 2, 2.0f}};
	LOCATION_VALUE_ARRAY lva = {pts, 2, {0, 0, 0}};
	// No points: only the background, each pixel a 2 x 2 block.
	EXPECT_EQ(output_transform_bubbles(lva, 0, unused, bg, 2, 1, "bg.ppm", 0), 0);
	Picture p("bg.ppm");
	ASSERT_TRUE(p.ok);
	ASSERT_EQ(p.img.Rows(), 6);
	ASSERT_EQ(p.img.Cols(), 8);
	for (int r = 0; r < 6; r++)
		for (int c = 0; c < 8; c++)
			EXPECT_EQ(p.rgb(r, c), grey3(10 + 20 * (r / 2) + c / 2));

	// Red circles of radius 8 about the points (at k * f * s), green centres;
	// a colour changes only the circles.
	EXPECT_EQ(output_transform_bubbles(lva, 5, unused, bg, 10, 1, "b.ppm", 0), 0); // n beyond the list: clipped
	Picture b("b.ppm");
	ASSERT_TRUE(b.ok);
	EXPECT_EQ(b.rgb(0, 0), GREEN);
	EXPECT_EQ(b.rgb(10, 20), GREEN);
	EXPECT_EQ(b.rgb(10 - 8, 20), RED);
	EXPECT_EQ(b.rgb(10, 20 + 8), RED);
	EXPECT_EQ(b.rgb(0, 8), RED); // the first circle's outside part on the border
	unsigned char blue[3] = {0, 0, 255};
	EXPECT_EQ(output_transform_bubbles(lva, 2, unused, bg, 10, 1, "c.ppm", blue), 0);
	Picture c("c.ppm");
	EXPECT_EQ(c.rgb(10 - 8, 20), BLUE);
	EXPECT_EQ(c.rgb(10, 20), GREEN);

	// 3-D points: row y, column x, radius z; the old form draws them red.
	LOCATION_VALUE_XYZ pts3[1] = {{2, 1, 5, 0.0f}};
	LOCATION_VALUE_XYZ_ARRAY lva3 = {pts3, 1, {0, 0, 0, 0}};
	EXPECT_EQ(output_transform_bubbles(lva3, 1, unused, bg, 10, 1, "d.ppm", blue), 0);
	Picture d("d.ppm");
	EXPECT_EQ(d.rgb(10, 20), GREEN);
	EXPECT_EQ(d.rgb(10 + 5, 20), BLUE);
	EXPECT_EQ(output_transform_bubbles_old(lva3, 1, unused, bg, 10, 1, "e.ppm"), 0);
	Picture e("e.ppm");
	EXPECT_EQ(e.rgb(10, 20), GREEN);
	EXPECT_EQ(e.rgb(10 - 8, 20), RED);

	// No usable background: nothing is written.
	PpImage empty;
	EXPECT_EQ(output_transform_bubbles(lva, 2, unused, empty, 2, 1, "x.ppm", 0), -1);
	EXPECT_EQ(output_transform_bubbles(lva, 2, unused, bg, 0, 1, "x.ppm", 0), -1);
	EXPECT_FALSE(keytest::fileExists("x.ppm"));
}

TEST(Drawings, TransformLinksAndArrows)
{
	keytest::TempDir dir;
	PpImage bg, tr;
	background(bg);
	// Four records on a 2 x 2 transform image; record 0 links to 1 and 3 and
	// names records that do not exist; record 2 has a position that is not a
	// number; record 3's target lies far outside.
	transformImage(tr, 2, 2,
				   {{{0.2f, 0.2f}, {0.0f, 0.0f}, {1, 3, 99, -1}, -1},
					{{1.0f, 1.0f}, {0.0f, 3.0f}, {}, -1},
					{{0.0f, 0.0f}, {NAN, 1.0f}, {0}, -1},
					{{2.0f, 0.0f}, {1000.0f, -50.0f}, {0, 1}, 77}});
	EXPECT_EQ(output_transform_neighbours(tr, bg, 2, "n.ppm", 0), 0);
	Picture n("n.ppm");
	ASSERT_TRUE(n.ok);
	ASSERT_EQ(n.img.Rows(), 6);
	EXPECT_EQ(n.rgb(0, 0), RED);  // target of record 0
	EXPECT_EQ(n.rgb(0, 6), RED);  // of record 1, at trunc(2 * 3 + 0.5)
	EXPECT_EQ(n.rgb(5, 0), RED);  // record 3's, clamped onto the corner
	EXPECT_EQ(n.rgb(0, 3), GREEN); // the link from record 0 to record 1
	EXPECT_EQ(n.rgb(3, 3), 0);     // black without the background

	EXPECT_EQ(output_transform_arrows(tr, bg, 2, "a.ppm", 1), 0);
	Picture a("a.ppm");
	ASSERT_TRUE(a.ok);
	EXPECT_EQ(a.rgb(2, 2), RED);   // source of record 1 at (2, 2)
	EXPECT_EQ(a.rgb(0, 6), BLUE);  // its target
	EXPECT_EQ(a.rgb(1, 4), GREEN); // on the line between them
	EXPECT_EQ(a.rgb(3, 7), grey3(10 + 20 * 1 + 3)); // background elsewhere

	// A transform image without whole records is refused.
	PpImage flat;
	ASSERT_EQ(flat.Initialize(2, 2, 8, 32), 1);
	EXPECT_EQ(output_transform_arrows(flat, bg, 2, "none.ppm", 1), -1);
	EXPECT_FALSE(keytest::fileExists("none.ppm"));
}

TEST(Drawings, PointLinks)
{
	keytest::TempDir dir;
	PpImage bg, links;
	background(bg);
	LOCATION_VALUE pts[3] = {{0, 0, 0.0f}, {2, 0, 0.0f}, {-5, 100, 0.0f}};
	LOCATION_VALUE_ARRAY lva = {pts, 3, {0, 0, 0}};
	ASSERT_EQ(links.Initialize(3, 3, 3, 8), 1);
	memset(links.ImageRow(0), 0, 9);
	links.ImageRow(0)[1] = 1; // 0 - 1
	EXPECT_EQ(output_transform_neighbours(lva, 3, links, bg, 2, 1, "p.ppm"), 0);
	Picture p("p.ppm");
	ASSERT_TRUE(p.ok);
	EXPECT_EQ(p.rgb(0, 0), RED);
	EXPECT_EQ(p.rgb(4, 0), RED);
	EXPECT_EQ(p.rgb(2, 0), GREEN);
	EXPECT_EQ(p.rgb(0, 7), RED); // outside: on the nearest border pixel
	EXPECT_EQ(p.rgb(2, 4), grey3(10 + 20 + 2));
}

TEST(Drawings, FloatDrawings)
{
	keytest::TempDir dir;
	PpImage size;
	ASSERT_EQ(size.Initialize(3, 4, 4, 8), 1);
	LOCATION_VALUE list[3] = {{1, 2, 8.0f}, {2, 3, 4.0f}, {7, -1, 99.0f}};
	EXPECT_EQ(output_list_float(size, list, 3, "l.pgm"), 1);
	Picture l("l.pgm");
	ASSERT_TRUE(l.ok);
	ASSERT_EQ(l.img.Rows(), 3);
	ASSERT_EQ(l.img.Cols(), 4);
	EXPECT_EQ(l.grey(1, 2), 255);
	EXPECT_EQ(l.grey(2, 3), 127);
	EXPECT_EQ(l.grey(0, 0), 0); // the entry outside is left out

	// The targets of the 3 x 3 records around (0, 0) (those that exist),
	// splatted: records (0, 0), (0, 1), (1, 0), (1, 1).
	PpImage tr;
	std::vector<Record> vec;
	for (int i = 0; i < 9; i++)
		vec.push_back({{0, 0}, {1.0f + (i % 3), 1.5f}, {}, 0});
	transformImage(tr, 3, 3, vec);
	EXPECT_EQ(output_neighbourhood(tr, 0, 0, "h.pgm"), 1);
	Picture h("h.pgm");
	ASSERT_TRUE(h.ok);
	// Targets (1, 1.5) and (2, 1.5), twice each: half of each lands in row 1,
	// the other halves in rows 0 and 2.
	EXPECT_EQ(h.grey(1, 1), 255);
	EXPECT_EQ(h.grey(0, 1), 127);
	EXPECT_EQ(h.grey(2, 1), 127);
	EXPECT_EQ(h.grey(1, 0), 0);
	EXPECT_EQ(output_neighbourhood(size, 1, 1, "none.pgm"), 0);
}

// A volume of X = 12, Y = 10, Z = 8 whose voxel (x, y, z) holds x + y + z.
Volume ramp(int X, int Y, int Z)
{
	Volume v(X, Y, Z);
	for (int z = 0; z < Z; z++)
		for (int y = 0; y < Y; y++)
			for (int x = 0; x < X; x++)
				v.at(x, y, z) = (float)(x + y + z);
	return v;
}

TEST(Drawings, SlicesThroughPoints)
{
	keytest::TempDir dir;
	Volume v = ramp(12, 10, 8);
	LOCATION_VALUE_XYZ pts[3] = {{6, 5, 4, 0.0f}, {0, 0, 0, 0.0f}, {50, -3, 2, 0.0f}};
	LOCATION_VALUE_XYZ_ARRAY lva = {pts, 3, {3, 3, 3, 0.0f}};
	EXPECT_EQ(output_lvarray_slices(v.f, lva, 0, "s", -1), 1);
	struct Slice
	{
		const char *pcName;
		int iRows, iCols, iCircleRow, iCircleCol;
	} slices[] = {{"s_00_xy.pgm", 10, 12, 5, 6}, {"s_00_zx.pgm", 8, 12, 4, 6}, {"s_00_zy.pgm", 8, 10, 4, 5}};
	for (const Slice &s : slices)
	{
		Picture p(s.pcName);
		ASSERT_TRUE(p.ok) << s.pcName;
		EXPECT_EQ(p.img.Rows(), s.iRows) << s.pcName;
		EXPECT_EQ(p.img.Cols(), s.iCols) << s.pcName;
		EXPECT_EQ(p.grey(s.iCircleRow, s.iCircleCol - 5), 255) << s.pcName;
		EXPECT_LT(p.grey(s.iCircleRow, s.iCircleCol), 255) << s.pcName;
	}
	// The point outside shows the border slice; count beyond the list is
	// clipped.
	EXPECT_TRUE(keytest::fileExists("s_02_zy.pgm"));
	EXPECT_EQ(output_lvarray_slices(v.f, lva, 0, "t", 10), 1);
	EXPECT_TRUE(keytest::fileExists("t_02_xy.pgm"));
	EXPECT_FALSE(keytest::fileExists("t_03_xy.pgm"));

	// One slice: the XY picture only.
	Volume flat = ramp(12, 10, 1);
	PpImage f, g;
	output_slices(flat.f, pts[0], 0, f, g, "one");
	EXPECT_TRUE(keytest::fileExists("one_xy.pgm"));
	EXPECT_FALSE(keytest::fileExists("one_zx.pgm"));
	output_slices(flat.f, pts[0], 1, f, g, "feature1"); // no such feature
	EXPECT_FALSE(keytest::fileExists("feature1_xy.pgm"));
}

TEST(Drawings, PointPictures)
{
	keytest::TempDir dir;
	// Fixed planes z = 50, y = 50, x = 60 need 51 slices, 51 rows, 61 columns.
	Volume big = ramp(61, 51, 51);
	LOCATION_VALUE_XYZ pts[2] = {{3, 4, 5, 0.0f}, {70, 4, 5, 0.0f}};
	LOCATION_VALUE_XYZ_ARRAY lva = {pts, 2, {0, 0, 0, 0.0f}};
	EXPECT_EQ(output_lvarray_points(big.f, lva, 0, "big"), 1);
	struct Dot
	{
		const char *pcName;
		int r, c;
	} dots[] = {{"big_xy.pgm", 4, 3}, {"big_zx.pgm", 5, 3}, {"big_zy.pgm", 5, 4}};
	for (const Dot &d : dots)
	{
		Picture p(d.pcName);
		ASSERT_TRUE(p.ok) << d.pcName;
		EXPECT_EQ(p.grey(d.r, d.c), 255) << d.pcName;
	}
	Volume small = ramp(60, 51, 51);
	EXPECT_EQ(output_lvarray_points(small.f, lva, 0, "small"), 0);
	EXPECT_FALSE(keytest::fileExists("small_xy.pgm"));
	Volume one = ramp(12, 10, 1); // one slice: its only plane
	EXPECT_EQ(output_lvarray_points(one.f, lva, 0, "one"), 1);
	EXPECT_TRUE(keytest::fileExists("one_xy.pgm"));
	EXPECT_FALSE(keytest::fileExists("one_zx.pgm"));

	EXPECT_EQ(output_lvarray_points_2d(one.f, lva, 0, "two"), 1);
	EXPECT_TRUE(keytest::fileExists("test_float.pgm"));
	Picture t("test.pgm"), p("two_xy.pgm");
	ASSERT_TRUE(t.ok && p.ok);
	EXPECT_GT(t.grey(4, 3), 0);
	EXPECT_EQ(p.grey(4, 3), 0);
	EXPECT_EQ(p.grey(5, 3), t.grey(5, 3));
	EXPECT_DEATH(output_lvarray_points_2d(big.f, lva, 0, "three"), "fio.z == 1");
}

TEST(Drawings, Collections)
{
	keytest::TempDir dir;
	Volume src = ramp(12, 10, 8), dst = ramp(12, 10, 1);
	LOCATION_VALUE_XYZ_COLLECTION lvc;
	ASSERT_EQ(lvInitializeCollection(lvc, 2, 7), 1);
	for (int i = 0; i < 7; i++)
		lvc.plvza[0].plvz[i] = {i, i, 0, 0.0f};
	lvc.plvza[0].iCount = 7;
	lvc.plvza[0].lvzOrigin = {2, 3, 4, 0.0f};
	lvc.plvza[1].iCount = 2;
	lvc.plvza[1].lvzOrigin = {0, 0, 0, 0.0f};
	lvc.plvza[1].plvz[0] = lvc.plvza[1].plvz[1] = {1, 1, 0, 0.0f};
	output_lvcollection_slices(src.f, dst.f, lvc, "c");
	for (const char *pc : {"c_src_00_xy.pgm", "c_src_00_zy.pgm", "c_dst_00_04_xy.pgm", "c_all_points_00_xy.pgm",
						   "c_src_01_zx.pgm", "c_dst_01_01_xy.pgm", "c_all_points_01_xy.pgm"})
		EXPECT_TRUE(keytest::fileExists(pc)) << pc;
	EXPECT_FALSE(keytest::fileExists("c_dst_00_05_xy.pgm")); // five target points at most
	EXPECT_FALSE(keytest::fileExists("c_dst_01_02_xy.pgm"));
	lvDeleteCollection(lvc);
}

} // namespace
