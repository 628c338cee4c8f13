#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "FeatureImages.h"
#include "FeatureIO.h"
#include "MultiScale.h"
#include "PpImage.h"
#include "PpImageFloatOutput.h"
#include "output_functions.h"
#include "test_util.h"

namespace
{

using keytest::featureAt;
using keytest::Volume;

// Sets every voxel of a single-feature volume from its position.
template <class Fn> void fillWith(Volume &v, Fn fn)
{
	for (int z = 0; z < v.f.z; z++)
		for (int y = 0; y < v.f.y; y++)
			for (int x = 0; x < v.f.x; x++)
				v.at(x, y, z) = fn(x, y, z);
}

// A written 8-bit picture, read back.
struct Pgm
{
	PpImage img;
	bool ok;
	explicit Pgm(const std::string &path) { ok = img.InitFromStream(path.c_str()) == 1 && img.BitsPerPixel() == 8; }
	int at(int r, int c) const { return img.ImageRow(r)[c]; }
	int rows() const { return img.Rows(); }
	int cols() const { return img.Cols(); }
	bool zeroIn(int r0, int r1, int c0, int c1) const
	{
		for (int r = r0; r < r1; r++)
			for (int c = c0; c < c1; c++)
				if (at(r, c))
					return false;
		return true;
	}
};

// The byte a panel value gets: rescaled into 0..255 as a float, then
// truncated when the composite is written.
int panelByte(double v, double lo, double hi) { return (int)(float)((double)(float)(v - lo) * 255.0 / (double)(float)(hi - lo)); }

} // namespace

TEST(FeatureImages, CompositeGeometryAndPanels)
{
	keytest::TempDir dir;
	const int X = 64, Y = 48, Z = 32;
	Volume v(X, Y, Z);
	fillWith(v, [](int x, int y, int z) { return (float)(x + 2 * y + 1000 * z); });
	Feature3DInfo f = featureAt(10.7f, 20.2f, 5.9f, 2.0f);
	EXPECT_EQ(f.OutputVisualFeatureInVolume(v.f, "a", 0, 1), 1);
	Pgm p("a_x010_y020_z005.pgm");
	ASSERT_TRUE(p.ok);
	ASSERT_EQ(p.rows(), Z + X); // 96
	ASSERT_EQ(p.cols(), Y + X); // 112
	EXPECT_TRUE(p.zeroIn(Z, Z + X, Y, Y + X));

	// Top left: ZY slice at x = 10, rows z, columns y.
	const double zyLo = 10, zyHi = 10 + 2 * 47 + 1000 * 31;
	for (int z : {0, 7, 31})
		for (int y : {0, 13, 47})
			EXPECT_EQ(p.at(z, y), panelByte(10 + 2 * y + 1000 * z, zyLo, zyHi)) << z << "," << y;
	// Bottom left: the XY slice at z = 5 turned, largest x in the top row.
	const double xyLo = 5000, xyHi = 5000 + 63 + 94;
	for (int n : {0, 20, 63})
		for (int k : {0, 30, 47})
			EXPECT_EQ(p.at(Z + n, k), panelByte(5000 + (X - 1 - n) + 2 * k, xyLo, xyHi)) << n << "," << k;
	EXPECT_EQ(p.at(Z, Y - 1), 255);
	EXPECT_EQ(p.at(Z + X - 1, 0), 0);
	// Top right: ZX slice at y = 20.
	const double zxLo = 40, zxHi = 40 + 63 + 31000;
	for (int z : {0, 31})
		for (int x : {0, 33, 63})
			EXPECT_EQ(p.at(z, Y + x), panelByte(x + 40 + 1000 * z, zxLo, zxHi)) << z << "," << x;
}

TEST(FeatureImages, NamesFromTruncatedCoordinates)
{
	keytest::TempDir dir;
	Volume v(12, 10, 8, 1, 1, 1.0f);
	struct Case
	{
		float x, y, z;
		const char *name;
	};
	const Case cases[] = {
		{10.7f, 20.2f, 5.9f, "n_x010_y020_z005.pgm"},
		{-1.5f, 1000.2f, 7.0f, "n_x-001_y1000_z007.pgm"},
		{-0.5f, 12345.0f, 0.0f, "n_x000_y12345_z000.pgm"},
	};
	for (const Case &c : cases)
	{
		EXPECT_EQ(featureAt(c.x, c.y, c.z, 1.0f).OutputVisualFeatureInVolume(v.f, "n", 1, 1), 1);
		EXPECT_TRUE(keytest::fileExists(c.name)) << c.name;
	}

	// A caller's name of any length (past any fixed buffer).
	std::string strDir;
	for (int i = 0; i < 5; i++)
	{
		strDir += (i ? "/" : "") + std::string(100, (char)('a' + i));
		ASSERT_EQ(mkdir(strDir.c_str(), 0755), 0);
	}
	const std::string strPrefix = strDir + "/feature";
	ASSERT_GT(strPrefix.size(), 400u);
	EXPECT_EQ(featureAt(1, 2, 3, 1).OutputVisualFeatureInVolume(v.f, strPrefix.c_str(), 0, 1), 1);
	EXPECT_TRUE(keytest::fileExists(strPrefix + "_x001_y002_z003.pgm"));
	EXPECT_EQ(featureAt(1, 2, 3, 1).OutputVisualFeatureInVolume(v.f, strPrefix.c_str(), 0, 0), 1);
	EXPECT_TRUE(keytest::fileExists(strPrefix + "_x001_y002_z003_zx.pgm"));
}

TEST(FeatureImages, CirclesOnConstantSlices)
{
	keytest::TempDir dir;
	const int X = 40, Y = 30, Z = 20;
	Volume v(X, Y, Z, 1, 1, 7.0f);
	featureAt(20.5f, 15.5f, 10.5f, 3.4f).OutputVisualFeatureInVolume(v.f, "c", 1, 1);
	Pgm p("c_x020_y015_z010.pgm");
	ASSERT_TRUE(p.ok);
	// Radius (int)(2 * 3.4) = 6 about (z, y) = (10, 15) in the ZY panel.
	EXPECT_EQ(p.at(10 - 6, 15), 255);
	EXPECT_EQ(p.at(10 + 6, 15), 255);
	EXPECT_EQ(p.at(10, 15 - 6), 255);
	EXPECT_EQ(p.at(10, 15), 0);
	EXPECT_EQ(p.at(10 - 5, 15), 0);
	// The turned XY panel: (y, x) = (15, 20) lands at row Z + X-1-20, column 15.
	EXPECT_EQ(p.at(Z + (X - 1 - 20), 15 + 6), 255);
	EXPECT_EQ(p.at(Z + (X - 1 - 20) - 6, 15), 255);
	EXPECT_EQ(p.at(Z + (X - 1 - 20), 15), 0);
	// The ZX panel: (z, x) = (10, 20).
	EXPECT_EQ(p.at(10, Y + 20 + 6), 255);
	EXPECT_EQ(p.at(10, Y + 20), 0);
	int iBright = 0;
	for (int r = 0; r < p.rows(); r++)
		for (int c = 0; c < p.cols(); c++)
		{
			const int b = p.at(r, c);
			EXPECT_TRUE(b == 0 || b == 255) << r << "," << c;
			iBright += b == 255;
		}
	EXPECT_GT(iBright, 3 * 24);

	// A feature outside the volume shows the border slice; its circle is
	// clipped onto the panel's border.
	Volume w(100, 30, 20);
	fillWith(w, [](int x, int y, int z) { return (float)(x * y + z); });
	featureAt(200.0f, 5.0f, 5.0f, 1.0f).OutputVisualFeatureInVolume(w.f, "far", 0, 1);
	featureAt(99.0f, 5.0f, 5.0f, 1.0f).OutputVisualFeatureInVolume(w.f, "edge", 0, 1);
	Pgm far("far_x200_y005_z005.pgm"), edge("edge_x099_y005_z005.pgm");
	ASSERT_TRUE(far.ok && edge.ok);
	for (int z = 0; z < 20; z++)
		for (int y = 0; y < 30; y++)
			ASSERT_EQ(far.at(z, y), edge.at(z, y));
}

TEST(FeatureImages, SeparateImages)
{
	keytest::TempDir dir;
	Volume v(16, 12, 8);
	fillWith(v, [](int x, int y, int z) { return (float)(x + 20 * y + 400 * z); });
	EXPECT_EQ(featureAt(3, 4, 5, 1).OutputVisualFeatureInVolume(v.f, "s", 0, 0), 1);
	Pgm zy("s_x003_y004_z005_zy.pgm"), xy("s_x003_y004_z005_xy.pgm"), zx("s_x003_y004_z005_zx.pgm");
	ASSERT_TRUE(zy.ok && xy.ok && zx.ok);
	EXPECT_EQ(zy.rows(), 8);
	EXPECT_EQ(zy.cols(), 12);
	EXPECT_EQ(xy.rows(), 12);
	EXPECT_EQ(xy.cols(), 16);
	EXPECT_EQ(zx.rows(), 8);
	EXPECT_EQ(zx.cols(), 16);
	// The XY slice unturned: x to the right, y down.
	EXPECT_EQ(xy.at(0, 0), 0);
	EXPECT_EQ(xy.at(11, 15), 255);
	EXPECT_LT(xy.at(0, 15), xy.at(1, 0));
	EXPECT_FALSE(keytest::fileExists("s_x003_y004_z005.pgm"));

	// The voxel form: no rescaling before writing, circles of radius 2 s
	// (painted as 255, above these slices' values, so they are the maximum).
	Volume w(16, 12, 8);
	fillWith(w, [](int x, int y, int z) { return (float)(x + y + z) / 100.0f; });
	output_feature_in_volume(w.f, 2, 3, 4, 5, "v", 1);
	Pgm vzy("v_x003_y004_z005_zy.pgm");
	ASSERT_TRUE(vzy.ok);
	EXPECT_EQ(vzy.cols(), 12);
	EXPECT_EQ(vzy.at(5 - 4, 4), 255);
	EXPECT_EQ(vzy.at(5, 4 + 4), 255);
	EXPECT_EQ(vzy.at(5, 4), 0); // 0.12 of 255
	EXPECT_TRUE(keytest::fileExists("v_x003_y004_z005_xy.pgm"));
	EXPECT_TRUE(keytest::fileExists("v_x003_y004_z005_zx.pgm"));
}

TEST(FeatureImages, TwoPointFeaturesGetLines)
{
	keytest::TempDir dir;
	Volume v(30, 30, 30, 1, 1, 1.0f);
	Feature3D f;
	f.ZeroData();
	f.x = 10;
	f.y = 10;
	f.z = 10;
	f.scale = 1.0f;
	f.info = INFO_FLAG_LINE;
	f.orientation[0][0] = 20; // other end (x, y, z)
	f.orientation[0][1] = 15;
	f.orientation[0][2] = 12;
	EXPECT_EQ(f.OutputVisualFeatureInVolume(v.f, "l", 1, 1), 1);
	Pgm p("l_x010_y010_z010.pgm");
	ASSERT_TRUE(p.ok);
	// ZY panel: from (10, 10) to (12, 15); no circle of radius 2.
	EXPECT_EQ(p.at(10, 10), 255);
	EXPECT_EQ(p.at(12, 15), 255);
	EXPECT_EQ(p.at(8, 10), 0);
	// ZX panel: (10, 10) to (12, 20).
	EXPECT_EQ(p.at(12, 30 + 20), 255);
	// Separate images keep circles.
	f.OutputVisualFeatureInVolume(v.f, "l", 1, 0);
	Pgm zy("l_x010_y010_z010_zy.pgm");
	ASSERT_TRUE(zy.ok);
	EXPECT_EQ(zy.at(8, 10), 255);
	EXPECT_EQ(zy.at(10, 10), 0);

	// The info form and the compact records draw circles.
	Feature3DInfo info = f;
	info.OutputVisualFeatureInVolume(v.f, "i", 1, 1);
	Feature3DShort s;
	memcpy((Feature3DInfo *)&s, &info, sizeof(Feature3DInfo));
	s.OutputVisualFeatureInVolume(v.f, "s", 1, 1);
	Feature3DChar c;
	memcpy((Feature3DInfo *)&c, &info, sizeof(Feature3DInfo));
	c.OutputVisualFeatureInVolume(v.f, "c", 1, 1);
	const std::string strInfo = keytest::readFile("i_x010_y010_z010.pgm");
	EXPECT_EQ(Pgm("i_x010_y010_z010.pgm").at(8, 10), 255);
	EXPECT_EQ(keytest::readFile("s_x010_y010_z010.pgm"), strInfo);
	EXPECT_EQ(keytest::readFile("c_x010_y010_z010.pgm"), strInfo);
}

TEST(FeatureImages, HostileValues)
{
	keytest::TempDir dir;
	Volume v(20, 16, 12);
	fillWith(v, [](int x, int y, int z) { return (float)(x + y + z); });

	// Not a number: nothing to place, nothing written.
	EXPECT_EQ(featureAt(NAN, 3, 3, 1).OutputVisualFeatureInVolume(v.f, "nan", 1, 1), 0);
	EXPECT_EQ(featureAt(3, 3, NAN, 1).OutputVisualFeatureInVolume(v.f, "nan", 1, 0), 0);
	// A scale that is not a number: the slices without a circle.
	EXPECT_EQ(featureAt(3, 3, 3, NAN).OutputVisualFeatureInVolume(v.f, "ns", 1, 1), 1);
	EXPECT_EQ(keytest::readFile("ns_x003_y003_z003.pgm"),
			  (featureAt(3, 3, 3, 1).OutputVisualFeatureInVolume(v.f, "nc", 0, 1),
			   keytest::readFile("nc_x003_y003_z003.pgm")));

	// Huge scale and far positions: finished, border slices.
	keytest::expectEnds(60, [&] {
		EXPECT_EQ(featureAt(5, 5, 5, 3e38f).OutputVisualFeatureInVolume(v.f, "big", 1, 1), 1);
		EXPECT_EQ(featureAt(1e20f, -1e20f, -5, 1e9f).OutputVisualFeatureInVolume(v.f, "far", 1, 1), 1);
		EXPECT_EQ(featureAt(1e20f, -1e20f, -5, -1e9f).OutputVisualFeatureInVolume(v.f, "neg", 1, 0), 1);
	});
	EXPECT_TRUE(keytest::fileExists("big_x005_y005_z005.pgm"));
	EXPECT_TRUE(keytest::fileExists("far_x1073741824_y-1073741824_z-005.pgm"));
	EXPECT_TRUE(keytest::fileExists("neg_x1073741824_y-1073741824_z-005_xy.pgm"));

	// A composite too large for an image is refused.
	Volume wide(30000, 1, 1, 1, 1, 1.0f);
	EXPECT_EQ(featureAt(1, 0, 0, 1).OutputVisualFeatureInVolume(wide.f, "wide", 0, 1), 0);
	EXPECT_FALSE(keytest::fileExists("wide_x001_y000_z000.pgm"));

	// A file that cannot be created is reported, not taken for success.
	EXPECT_EQ(featureAt(1, 1, 1, 1).OutputVisualFeatureInVolume(v.f, "nodir/x", 1, 1), 0);
	EXPECT_EQ(featureAt(1, 1, 1, 1).OutputVisualFeatureInVolume(v.f, "nodir/x", 1, 0), 0);

	// No volume data.
	FEATUREIO none;
	fioZero(none);
	EXPECT_EQ(featureAt(1, 1, 1, 1).OutputVisualFeatureInVolume(none, "none", 1, 1), 0);

	// One slice: the ZY and ZX panels are defined, zero.
	Volume flat(8, 6, 1);
	fillWith(flat, [](int x, int y, int) { return (float)(x * 10 + y); });
	EXPECT_EQ(featureAt(3, 2, 0, 1).OutputVisualFeatureInVolume(flat.f, "flat", 0, 1), 1);
	Pgm p("flat_x003_y002_z000.pgm");
	ASSERT_TRUE(p.ok);
	ASSERT_EQ(p.rows(), 1 + 8);
	ASSERT_EQ(p.cols(), 6 + 8);
	EXPECT_TRUE(p.zeroIn(0, 1, 0, 14));
	EXPECT_EQ(p.at(1, 5), 255); // turned XY: x = 7, y = 5
	EXPECT_EQ(p.at(8, 0), 0);
	EXPECT_EQ(featureAt(3, 2, 0, 1).OutputVisualFeatureInVolume(flat.f, "flat", 1, 0), 1);
	EXPECT_TRUE(keytest::fileExists("flat_x003_y002_z000_zx.pgm"));
}

TEST(FeatureImages, PatchPictures)
{
	keytest::TempDir dir;
	Feature3D f;
	f.ZeroData();
	f.x = 4.2f;
	f.y = 5.9f;
	f.z = 6.0f;
	for (int z = 0; z < 11; z++)
		for (int y = 0; y < 11; y++)
			for (int x = 0; x < 11; x++)
				f.patch[z][y][x] = (float)(x + 11 * y + 121 * z);
	EXPECT_EQ(f.OutputVisualFeature("p", 1), 1);
	Pgm p("p_x004_y005_z006.pgm");
	ASSERT_TRUE(p.ok);
	EXPECT_EQ(p.rows(), 22);
	EXPECT_EQ(p.cols(), 22);
	EXPECT_TRUE(p.zeroIn(11, 22, 11, 22));
	EXPECT_EQ(p.at(0, 0), 0);
	EXPECT_EQ(p.at(10, 10), 255);
	EXPECT_EQ(p.at(11, 10), 255); // turned: top row x = 10, last column y = 10

	EXPECT_EQ(f.OutputVisualFeature("p", 0), 1);
	Pgm zy("p_x004_y005_z006_zy.pgm");
	ASSERT_TRUE(zy.ok);
	EXPECT_EQ(zy.rows(), 11);
	EXPECT_EQ(zy.cols(), 11);

	Feature3DData &d = f;
	EXPECT_EQ(d.OutputVisualFeature("stem"), 1);
	EXPECT_TRUE(keytest::fileExists("stem_zy.pgm"));
	EXPECT_TRUE(keytest::fileExists("stem_xy.pgm"));
	EXPECT_TRUE(keytest::fileExists("stem_zx.pgm"));
	EXPECT_EQ(keytest::readFile("stem_zy.pgm"), keytest::readFile("p_x004_y005_z006_zy.pgm"));

	Feature3DInfo info = f;
	EXPECT_EQ(info.OutputVisualFeature("nothing", 0), 1);
	EXPECT_FALSE(keytest::fileExists("nothing_x004_y005_z006.pgm"));
}

TEST(FeatureImages, BallPainting)
{
	Volume v(12, 12, 12);
	EXPECT_EQ(featureAt(5.5f, 5.5f, 5.5f, 1.0f).PaintVisualFeatureInVolume(v.f, 0), 1);
	int n = 0;
	for (int z = 0; z < 12; z++)
		for (int y = 0; y < 12; y++)
			for (int x = 0; x < 12; x++)
			{
				const bool bSet = v.at(x, y, z) == 255.0f;
				n += bSet;
				const bool bBlock = x >= 4 && x <= 6 && y >= 4 && y <= 6 && z >= 4 && z <= 6;
				const int iAtFour = (x == 4) + (y == 4) + (z == 4);
				EXPECT_EQ(bSet, bBlock && iAtFour <= 1) << x << "," << y << "," << z;
			}
	EXPECT_EQ(n, 20);

	// Outside input: a huge ball fills the volume, nothing else is touched
	// or hangs.
	Volume w(10, 9, 8);
	keytest::expectEnds(60, [&] {
		featureAt(3, 3, 3, 1e30f).PaintVisualFeatureInVolume(w.f, 0);
		featureAt(NAN, 3, 3, 5).PaintVisualFeatureInVolume(w.f, 0);
		featureAt(-1e20f, 3, 3, 1e20f).PaintVisualFeatureInVolume(w.f, 0);
		EXPECT_EQ(w.at(9, 8, 7), 255.0f);
	});
	Volume u(10, 9, 8);
	featureAt(-3, 4, 4, 4.0f).PaintVisualFeatureInVolume(u.f, 0); // reaches x = 0 only
	EXPECT_EQ(u.at(0, 4, 4), 255.0f);
	EXPECT_EQ(u.at(1, 4, 4), 0.0f);
}

// The composite as scaled float panels, composed and handed to
// output_float: the definition the byte-built composites must meet exactly.
std::vector<unsigned char> floatPipelineComposite(const Volume &v, int xs, int ys, int zs, int r, int zi, int yi, int xi)
{
	const int X = v.f.x, Y = v.f.y, Z = v.f.z;
	auto value = [&](int x, int y, int z) { return v.f.pfVectors[x + X * (y + Y * z)]; };
	// A panel of rows x cols from get(row, col), scaled, with the circle.
	auto panel = [&](int rows, int cols, std::function<float(int, int)> get, int cr, int cc) {
		std::vector<float> pf((size_t)rows * cols);
		bool bAny = false;
		float lo = 0, hi = 0;
		for (int i = 0; i < rows; i++)
			for (int j = 0; j < cols; j++)
			{
				const float f = pf[(size_t)i * cols + j] = get(i, j);
				if (!isfinite(f))
					continue;
				lo = bAny ? std::min(lo, f) : f;
				hi = bAny ? std::max(hi, f) : f;
				bAny = true;
			}
		const float range = hi - lo;
		PpImage img;
		EXPECT_EQ(img.Initialize(rows, cols, cols * 4, 32), 1);
		for (int i = 0; i < rows; i++)
			for (int j = 0; j < cols; j++)
			{
				const float f = pf[(size_t)i * cols + j];
				float g;
				if (f != f)
					g = 0;
				else if (isinf(f))
					g = f > 0 ? 255.0f : 0.0f;
				else if (!(range > 0))
					g = 0;
				else if (isfinite(range))
					g = (float)((double)(f - lo) * 255.0 / (double)range);
				else
					g = (float)(((double)f - (double)lo) * 255.0 / ((double)hi - (double)lo));
				((float *)img.ImageRow(i))[j] = g;
			}
		of_paint_white_circle(cr, cc, r, img);
		return img.Rows() ? std::vector<float>((float *)img.ImageRow(0), (float *)img.ImageRow(0) + (size_t)rows * cols)
						  : std::vector<float>();
	};
	std::vector<float> zy = panel(Z, Y, [&](int z, int y) { return Z > 1 ? value(xs, y, z) : 0.0f; }, zi, yi);
	std::vector<float> zx = panel(Z, X, [&](int z, int x) { return Z > 1 ? value(x, ys, z) : 0.0f; }, zi, xi);
	std::vector<float> xy = panel(Y, X, [&](int y, int x) { return value(x, y, zs); }, yi, xi);
	PpImage comp;
	EXPECT_EQ(comp.Initialize(Z + X, Y + X, (Y + X) * 4, 32), 1);
	for (int i = 0; i < Z + X; i++)
		for (int j = 0; j < Y + X; j++)
		{
			float f = 0;
			if (i < Z)
				f = j < Y ? zy[(size_t)i * Y + j] : zx[(size_t)i * X + (j - Y)];
			else if (j < Y)
				f = xy[(size_t)j * X + (X - 1 - (i - Z))];
			((float *)comp.ImageRow(i))[j] = f;
		}
	PpImage out;
	output_float(comp, out, 0);
	return std::vector<unsigned char>(out.ImageRow(0), out.ImageRow(0) + (size_t)(Z + X) * (Y + X));
}

std::vector<unsigned char> pictureBytes(const std::string &name, int rows, int cols)
{
	const std::string s = keytest::readFile(name);
	const std::string header = "P5\n" + std::to_string(cols) + " " + std::to_string(rows) + "\n255\n";
	EXPECT_EQ(s.compare(0, header.size(), header), 0) << name;
	EXPECT_EQ(s.size(), header.size() + (size_t)rows * cols) << name;
	return s.size() < header.size() ? std::vector<unsigned char>() : std::vector<unsigned char>(s.begin() + header.size(), s.end());
}

// Composites are built as bytes; they must equal the float panels composed
// and rescaled by output_float, for any values: fractions, integers (whose
// quotients land on integers), a range too wide for float, values that are
// not numbers, constant volumes. Pictures of one prepared volume, sharing
// panels, are the same files again, and a picture written over a longer
// file leaves nothing of it.
TEST(FeatureImages, CompositesEqualTheFloatPipeline)
{
	keytest::TempDir dir;
	const int X = 23, Y = 19, Z = 17;
	unsigned u = 12345;
	auto rnd = [&]() { return (u = u * 1103515245u + 12345u) >> 8; };
	struct Case
	{
		const char *label;
		std::function<float(int, int, int)> fn;
	};
	const Case cases[] = {
		{"fractions", [&](int, int, int) { return (float)(rnd() % 100000) * 0.0137f - 300.0f; }},
		{"integers to 255", [&](int x, int y, int z) { return (float)((x * 7 + y * 13 + z * 29) % 256); }},
		{"integers to 1000", [&](int, int, int) { return (float)(rnd() % 1001); }},
		{"range beyond float", [&](int x, int, int) { return x % 2 ? 3e38f : -3e38f + (float)x * 1e36f; }},
		{"not numbers", [&](int x, int y, int z) { return (x + y + z) % 11 == 0 ? NAN : (x + y) % 13 == 0 ? INFINITY : (float)(x * y - z); }},
		{"constant", [](int, int, int) { return 42.0f; }},
		{"tiny steps", [&](int x, int y, int z) { return 1.0f + (float)(x + y + z) * 1e-7f; }},
		// Range 0 .. 1000 and quotients a millionth below an integer.
		{"just below integers",
		 [&](int x, int y, int z) {
			 const int k = (x + y + z) % 7;
			 return k == 0 ? 0.0f : k == 1 ? 1000.0f : (float)((x * 3 + y * 5 + z) % 256) / 0.255f * (1.0f - 1e-6f);
		 }},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.label);
		Volume v(X, Y, Z);
		fillWith(v, c.fn);
		FeatureImageVolume prepared(v.f);
		const float pos[][4] = {{3.5f, 4.2f, 5.9f, 1.6f}, {11, 9, 2, 2.5f}, {3.9f, 4.8f, 16.2f, 0.7f}, {40, -3, 8, 4}, {11, 9, 2, 2.5f}};
		for (const auto &q : pos)
		{
			Feature3DInfo f = featureAt(q[0], q[1], q[2], q[3]);
			const int xi = (int)q[0], yi = (int)q[1], zi = (int)q[2], r = (int)(2 * q[3]);
			const int xs = std::min(std::max(xi, 0), X - 1), ys = std::min(std::max(yi, 0), Y - 1),
					  zs = std::min(std::max(zi, 0), Z - 1);
			const std::vector<unsigned char> expected = floatPipelineComposite(v, xs, ys, zs, r, zi, yi, xi);
			ASSERT_EQ(f.OutputVisualFeatureInVolume(v.f, "a", 1, 1), 1);
			ASSERT_EQ(prepared.OutputComposite(f, "b"), 1);
			char pcName[64];
			snprintf(pcName, sizeof(pcName), "_x%3.3d_y%3.3d_z%3.3d.pgm", xi, yi, zi);
			EXPECT_EQ(pictureBytes(std::string("a") + pcName, Z + X, Y + X), expected) << pcName;
			EXPECT_EQ(keytest::readFile(std::string("b") + pcName), keytest::readFile(std::string("a") + pcName));
		}
	}

	// Over a longer file of the same name.
	Volume v(X, Y, Z, 1, 1, 3.0f);
	keytest::writeFile("o_x001_y002_z003.pgm", std::string(100000, 'x'));
	ASSERT_EQ(featureAt(1, 2, 3, 1).OutputVisualFeatureInVolume(v.f, "o", 1, 1), 1);
	ASSERT_EQ(featureAt(1, 2, 3, 1).OutputVisualFeatureInVolume(v.f, "p", 1, 1), 1);
	EXPECT_EQ(keytest::readFile("o_x001_y002_z003.pgm"), keytest::readFile("p_x001_y002_z003.pgm"));
}

#include "FeatureIOnifti.h"

// The composite of a real scan through its centre, as volrecast's picture
// output and keypeek write it.
TEST(FeatureImages, RealScanComposite)
{
	keytest::TempDir dir;
	FEATUREIO fio;
	fioZero(fio);
	ASSERT_GE(fioReadNifti(fio, keytest::ch2Path(), 0, 0, (nifti_image *)0), 0);
	ASSERT_EQ(fio.x, 181);
	Feature3DInfo f = featureAt(90.5f, 108.5f, 90.5f, 5.0f);
	EXPECT_EQ(f.OutputVisualFeatureInVolume(fio, "ch2", 1, 1), 1);
	Pgm p("ch2_x090_y108_z090.pgm");
	ASSERT_TRUE(p.ok);
	EXPECT_EQ(p.rows(), 181 + 181);
	EXPECT_EQ(p.cols(), 217 + 181);
	EXPECT_TRUE(p.zeroIn(181, 362, 217, 398));
	// Brain in every panel, and the circle of radius 10 about the centre.
	EXPECT_GT(p.at(90, 108 + 30), 0);
	EXPECT_EQ(p.at(90 - 10, 108), 255);
	EXPECT_EQ(p.at(90, 217 + 90 + 10), 255);
	EXPECT_EQ(p.at(181 + (180 - 90), 108 - 10), 255);
	fioDelete(fio);
}
