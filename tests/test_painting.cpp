#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "PpImage.h"
#include "PpImageFloatOutput.h"
#include "TraceCircle.h"
#include "TraceLine.h"
#include "output_functions.h"
#include "test_util.h"
#include "trace_steps.h"

namespace
{

typedef std::vector<std::pair<int, int>> Points;

struct Recorder
{
	Points pts;
	int iStopAfter = -1; // return 0 from this visit on (counted from 1)
};

int record(int r, int c, void *p)
{
	Recorder &rec = *(Recorder *)p;
	rec.pts.push_back({r, c});
	return rec.iStopAfter < 0 || (int)rec.pts.size() < rec.iStopAfter;
}

Points circlePoints(float r, float c, float rad)
{
	Recorder rec;
	tcTraceCircle(r, c, rad, record, &rec);
	return rec.pts;
}

Points linePoints(int r0, int c0, int r1, int c1, int iStopAfter = -1)
{
	Recorder rec;
	rec.iStopAfter = iStopAfter;
	tlTraceLine(r0, c0, r1, c1, record, &rec);
	return rec.pts;
}

void initGrey(PpImage &img, int rows, int cols, unsigned char v)
{
	ASSERT_EQ(img.Initialize(rows, cols, cols, 8), 1);
	for (int r = 0; r < rows; r++)
		memset(img.ImageRow(r), v, cols);
}

void initFloat(PpImage &img, int rows, int cols, const std::vector<float> &v, int channels = 1)
{
	ASSERT_EQ(img.Initialize(rows, cols, cols * 4 * channels, 32 * channels), 1);
	ASSERT_EQ(v.size(), (size_t)rows * cols * channels);
	for (int r = 0; r < rows; r++)
		memcpy(img.ImageRow(r), &v[(size_t)r * cols * channels], 4 * cols * channels);
}

unsigned char px(const PpImage &img, int r, int c) { return img.ImageRow(r)[c]; }

std::vector<unsigned char> bytes(const PpImage &img)
{
	std::vector<unsigned char> v;
	for (int r = 0; r < img.Rows(); r++)
		v.insert(v.end(), img.ImageRow(r), img.ImageRow(r) + img.Cols() * img.BitsPerPixel() / 8);
	return v;
}

std::vector<unsigned char> outputBytes(const PpImage &img, int channel = 0)
{
	PpImage out;
	output_float(img, out, channel);
	EXPECT_EQ(out.BitsPerPixel(), 8);
	return bytes(out);
}

} // namespace

TEST(TraceCircle, VisitOrderAndRepeats)
{
	EXPECT_EQ(circlePoints(5, 5, 0), Points(8, {5, 5}));

	Points p = circlePoints(10, 10, 3);
	ASSERT_GE(p.size(), 8u);
	Points first(p.begin(), p.begin() + 8);
	EXPECT_EQ(first, (Points{{7, 10}, {7, 10}, {10, 7}, {10, 13}, {10, 7}, {10, 13}, {13, 10}, {13, 10}}));
	// Radius 3: x = 0, 1, 2 (y goes 3, 3, 2), eight points each.
	EXPECT_EQ(p.size(), 24u);
	for (auto &q : p)
	{
		const int d2 = (q.first - 10) * (q.first - 10) + (q.second - 10) * (q.second - 10);
		EXPECT_GE(d2, 8);
		EXPECT_LE(d2, 10);
	}
	// Fractional centres truncate each coordinate after the float sum.
	EXPECT_EQ(circlePoints(2.7f, -0.5f, 0), Points(8, {2, 0}));
}

TEST(TraceCircle, HostileArgumentsVisitNothing)
{
	EXPECT_TRUE(circlePoints(5, 5, NAN).empty());
	EXPECT_TRUE(circlePoints(NAN, 5, 3).empty());
	EXPECT_TRUE(circlePoints(5, INFINITY, 3).empty());
	EXPECT_TRUE(circlePoints(5, 5, 1e30f).empty());
	EXPECT_TRUE(circlePoints(5, 5, -2).empty());
	EXPECT_TRUE(circlePoints(3e9f, 5, 3).empty());
}

TEST(TraceLine, VisitLists)
{
	struct Case
	{
		int r0, c0, r1, c1;
		Points expected;
	};
	const Case cases[] = {
		{0, 0, 3, 1, {{0, 0}, {1, 1}, {2, 1}, {3, 1}}},
		{0, 0, 4, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}}},
		{0, 0, 2, 2, {{0, 0}, {1, 1}, {2, 2}}},
		{5, 5, 5, 5, {{5, 5}}},
		{0, 0, 0, -3, {{0, 0}, {0, -1}, {0, -2}, {0, -3}}},
		{3, 1, 0, 0, {{3, 1}, {2, 0}, {1, 0}, {0, 0}}}, // not the reverse of (0, 0) -> (3, 1)
	};
	for (const Case &c : cases)
		EXPECT_EQ(linePoints(c.r0, c.c0, c.r1, c.c1), c.expected) << c.r0 << "," << c.c0 << " -> " << c.r1 << "," << c.c1;
}

TEST(TraceLine, StopsAfterTheRefusingCallAndSurvivesExtremeEnds)
{
	EXPECT_EQ(linePoints(0, 0, 10, 0, 2), (Points{{0, 0}, {1, 0}}));
	// A span of 2^32 - 1 does not overflow the stepping.
	EXPECT_EQ(linePoints(INT_MIN, 0, INT_MAX, 0, 3), (Points{{INT_MIN, 0}, {INT_MIN + 1, 0}, {INT_MIN + 2, 0}}));
	EXPECT_EQ(linePoints(INT_MAX, INT_MAX, INT_MIN, INT_MIN, 2), (Points{{INT_MAX, INT_MAX}, {INT_MAX - 1, INT_MAX - 1}}));

	// The ray stops at its point limit and at the int range. (With a row
	// step of 4 its halved starting error is -1, so it never steps sideways.)
	Recorder rec;
	tlTraceLineSlope(0, 0, 4, 0, record, &rec);
	EXPECT_EQ(rec.pts.size(), 100000u);
	EXPECT_EQ(rec.pts.back(), std::make_pair(99999, 0));
	rec.pts.clear();
	tlTraceLineSlope(INT_MAX - 1, 0, 4, 0, record, &rec);
	EXPECT_EQ(rec.pts, (Points{{INT_MAX - 1, 0}, {INT_MAX, 0}}));
}

TEST(Painting, BlendingByDepth)
{
	PpImage grey;
	initGrey(grey, 4, 4, 100);
	unsigned char white[3] = {255, 255, 255};
	of_paint_circle(1, 1, 0, grey, white, 0.5f, 0);
	// Visited eight times, each blend reading the already painted pixel.
	unsigned char v = 100;
	for (int i = 0; i < 8; i++)
		v = (unsigned char)(v * 0.5f + 0.5f * 255);
	EXPECT_EQ(px(grey, 1, 1), v);

	// One visit from a separate background: trunc(100 * 0.5 + 0.5 * 255).
	PpImage bg, target;
	initGrey(bg, 4, 4, 100);
	initGrey(target, 4, 4, 0);
	of_paint_line(2, 2, 2, 2, target, white, 0.5f, &bg);
	EXPECT_EQ(px(target, 2, 2), 177);
	EXPECT_EQ(px(target, 1, 1), 0);

	// A blend weight outside 0..1 stays within the byte range.
	of_paint_line(0, 0, 0, 0, target, white, 3.0f, &bg);
	EXPECT_EQ(px(target, 0, 0), 255);
	of_paint_line(0, 1, 0, 1, target, white, -3.0f, &bg);
	EXPECT_EQ(px(target, 0, 1), 0);

	PpImage fl;
	initFloat(fl, 3, 3, std::vector<float>(9, 7.0f));
	unsigned char colour[3] = {42, 1, 2};
	of_paint_circle(1, 1, 0, fl, colour, 0.25f, 0);
	float f;
	memcpy(&f, fl.ImageRow(1) + 4, 4);
	EXPECT_EQ(f, 42.0f);

	PpImage rgb;
	ASSERT_EQ(rgb.Initialize(2, 2, 6, 24), 1);
	memset(rgb.ImageRow(0), 10, 12);
	PaintContext pc;
	pc.pImage = &rgb;
	pc.rgb[0] = 200;
	pc.rgb[1] = 100;
	pc.rgb[2] = 0;
	pc.fAlpha = 0.5f;
	pc.pBackground = &rgb;
	EXPECT_EQ(drawLineCallback(7, -3, &pc), 1); // clamped onto (1, 0)
	const unsigned char *p = rgb.ImageRow(1);
	EXPECT_EQ(p[0], 105);
	EXPECT_EQ(p[1], 55);
	EXPECT_EQ(p[2], 5);
	EXPECT_EQ(p[3], 10);

	// Painting an empty image does nothing.
	PpImage empty;
	EXPECT_EQ(of_paint_white_circle(0, 0, 5, empty), 1);
	EXPECT_EQ(of_paint_line(0, 0, 5, 5, empty), 1);
}

TEST(Painting, PointsOutsidePaintTheNearestBorderPixel)
{
	PpImage img;
	initGrey(img, 20, 20, 0);
	of_paint_white_circle(0, 10, 3, img);
	for (int c = 7; c <= 13; c++)
		EXPECT_EQ(px(img, 0, c), 255) << c;
	EXPECT_EQ(px(img, 0, 6), 0);
	EXPECT_EQ(px(img, 0, 14), 0);
	EXPECT_EQ(px(img, 3, 10), 255);
	EXPECT_EQ(px(img, 1, 10), 0);

	PpImage line;
	initGrey(line, 5, 5, 0);
	of_paint_line(-3, 2, 7, 2, line);
	for (int r = 0; r < 5; r++)
		EXPECT_EQ(px(line, r, 2), 255);
	EXPECT_EQ(px(line, 2, 1), 0);
}

TEST(Painting, KeypointIsCircleAndRadius)
{
	PpImage a, b;
	initGrey(a, 30, 40, 0);
	initGrey(b, 30, 40, 0);
	of_paint_keypoint(10.4f, 20.6f, 3.5f, 0.0f, a);
	of_paint_circle(10, 21, 4, b);
	of_paint_line(10, 21, 10, 24, b);
	EXPECT_EQ(bytes(a), bytes(b));

	// At 90 degrees the radius points down the rows.
	PpImage c;
	initGrey(c, 30, 40, 0);
	of_paint_line_length_orientation(5.0f, 5.0f, 4.0f, (float)M_PI / 2, c);
	for (int r = 5; r <= 9; r++)
		EXPECT_EQ(px(c, r, 5), 255) << r;

	// Values that are not numbers paint nothing; huge ones finish.
	PpImage d;
	initGrey(d, 30, 40, 0);
	of_paint_keypoint(NAN, 3, 2, 0, d);
	of_paint_keypoint(3, 3, NAN, 0, d);
	EXPECT_EQ(bytes(d), std::vector<unsigned char>(30 * 40, 0));
	keytest::expectEnds(60, [&] { of_paint_keypoint(1e30f, -1e30f, 3e38f, 0.3f, d); });
}

// The reference painters: the plain traces without any limit, every point
// clamped onto the image and painted as it comes, with 64-bit coordinates.
struct ReferencePainter
{
	PpImage &img;
	PaintContext pc;

	ReferencePainter(PpImage &image, const unsigned char *rgb, float fAlpha) : img(image)
	{
		pc.pImage = &img;
		memcpy(pc.rgb, rgb, 3);
		pc.fAlpha = fAlpha;
		pc.pBackground = &img;
	}
	void paint(long long r, long long c)
	{
		r = r < 0 ? 0 : (r >= img.Rows() ? img.Rows() - 1 : r);
		c = c < 0 ? 0 : (c >= img.Cols() ? img.Cols() - 1 : c);
		drawCircleCallback((int)r, (int)c, &pc);
	}
	void circle(int iRow, int iCol, int iRadius)
	{
		keytest::stepCircle((float)iRow, (float)iCol, (float)iRadius, [&](long long r, long long c) { paint(r, c); });
	}
	void line(int iRow0, int iCol0, int iRow1, int iCol1)
	{
		keytest::stepLine(iRow0, iCol0, iRow1, iCol1, [&](long long r, long long c) { paint(r, c); });
	}
};

// A grey pattern, so that every pixel's own history shows.
void initPattern(PpImage &img, int rows, int cols)
{
	ASSERT_EQ(img.Initialize(rows, cols, cols, 8), 1);
	for (int r = 0; r < rows; r++)
		for (int c = 0; c < cols; c++)
			img.ImageRow(r)[c] = (unsigned char)(37 * r + 11 * c);
}

struct Paint
{
	unsigned char grey;
	float alpha;
};
// Full paint, a blend that converges over repeated visits, and one that
// swings (alpha > 1), where the parity of the visits shows.
const Paint kPaints[] = {{255, 1.0f}, {200, 0.5f}, {90, 1.5f}};

// A painted picture equals the whole trace clamped onto the image, for every
// centre and radius: far centres whose arc still reaches in, huge radii,
// radii where float no longer holds the tracer's start values exactly, and
// centres beyond the tracer's own extent.
TEST(Painting, CirclesPaintTheirWholeClampedTrace)
{
	struct Case
	{
		int r, c, rad;
	};
	const Case cases[] = {
		{10, 20, 6},              // inside
		{16, 24, 40},             // partly inside
		{0, 47, 9},               // centre on a corner
		{16, -3000, 3010},        // far centre, arc reaching in
		{-3000, 20, 3010},        //
		{16, -3000, 2990},        // far centre, arc short of the image
		{3000, 3000, 4214},       // far on the diagonal
		{16, 24, 100000},         // huge about a centre inside
		{-70000, 24, 70010},      // far and huge, near the top of the arc
		{-49500, -49500, 70032},  // far and huge, near the diagonal of the arc
		{-600000, -700000, 921983},
		{-700000, 800000, 1063007},
		{-4499990, 24, 4500000},  // start values rounded in float
		{-20000000, 5, 100},      // centre beyond the tracer's extent
		{16, 24, 0},
		{16, 24, -5},
	};
	for (const Case &k : cases)
		for (const Paint &p : kPaints)
		{
			if (k.rad > 200000 && p.alpha != 0.5f)
				continue; // one paint is enough for the slow references
			PpImage ref, img;
			initPattern(ref, 32, 48);
			initPattern(img, 32, 48);
			const unsigned char rgb[3] = {p.grey, p.grey, p.grey};
			ReferencePainter(ref, rgb, p.alpha).circle(k.r, k.c, k.rad);
			of_paint_circle(k.r, k.c, k.rad, img, const_cast<unsigned char *>(rgb), p.alpha, 0);
			EXPECT_EQ(bytes(img), bytes(ref)) << k.r << "," << k.c << " radius " << k.rad << " alpha " << p.alpha;
		}
}

TEST(Painting, LinesPaintTheirWholeClampedTrace)
{
	struct Case
	{
		int r0, c0, r1, c1;
	};
	const Case cases[] = {
		{3, 4, 20, 30},               // inside
		{3, 4, -200, 900},            // one end far
		{-5000, -7, 6000, 60},        // both ends far, crossing steeply
		{17, -300000, 18, 400000},    // long and nearly flat
		{-900000, -900000, 900000, 900000}, // the diagonal
		{-10, 5, -10, 900000},        // along a border row, outside
		{40, 60, 900000, 700000},     // far off, never inside
		{INT_MAX, 5, INT_MAX, 9},     // short, at the int limit
	};
	for (const Case &k : cases)
		for (const Paint &p : kPaints)
		{
			PpImage ref, img;
			initPattern(ref, 32, 48);
			initPattern(img, 32, 48);
			const unsigned char rgb[3] = {p.grey, p.grey, p.grey};
			ReferencePainter(ref, rgb, p.alpha).line(k.r0, k.c0, k.r1, k.c1);
			of_paint_line(k.r0, k.c0, k.r1, k.c1, img, const_cast<unsigned char *>(rgb), p.alpha, 0);
			EXPECT_EQ(bytes(img), bytes(ref))
				<< k.r0 << "," << k.c0 << " -> " << k.r1 << "," << k.c1 << " alpha " << p.alpha;
		}

	// With full paint a huge circle about a centre inside is the border frame.
	PpImage img;
	initGrey(img, 30, 40, 0);
	of_paint_white_circle(15, 20, 1000000000, img);
	for (int r = 0; r < 30; r++)
		for (int c = 0; c < 40; c++)
		{
			const bool bBorder = r == 0 || r == 29 || c == 0 || c == 39;
			EXPECT_EQ(px(img, r, c), bBorder ? 255 : 0) << r << "," << c;
		}
}

// keypeek's picture of a feature far outside its volume whose circle still
// reaches in: on a constant volume the panels are black and the circles,
// traced whole and clamped, are all that shows.
TEST(Painting, KeypeekPaintsTheArcOfAFarCircle)
{
	keytest::TempDir dir;
	const int X = 64, Y = 48, Z = 32;
	std::vector<float> v((size_t)X * Y * Z, 7.0f);
	keytest::writeNifti<float>("vol.nii", NIFTI_TYPE_FLOAT32, X, Y, Z, v.data());
	keytest::RunResult r = keytest::runProgram("keypeek", {"vol.nii", "20", "-3000", "16", "1505", "A"});
	ASSERT_EQ(r.status, 0) << r.out;

	const unsigned char white[3] = {255, 255, 255};
	PpImage zy, xy, zx;
	initGrey(zy, Z, Y, 0);
	initGrey(xy, Y, X, 0);
	initGrey(zx, Z, X, 0);
	ReferencePainter(zy, white, 1.0f).circle(16, -3000, 3010);
	ReferencePainter(xy, white, 1.0f).circle(-3000, 20, 3010);
	ReferencePainter(zx, white, 1.0f).circle(16, 20, 3010);
	std::vector<unsigned char> composite((size_t)(Z + X) * (Y + X), 0);
	for (int z = 0; z < Z; z++)
	{
		memcpy(&composite[(size_t)z * (Y + X)], zy.ImageRow(z), Y);
		memcpy(&composite[(size_t)z * (Y + X) + Y], zx.ImageRow(z), X);
	}
	for (int n = 0; n < X; n++)
		for (int k = 0; k < Y; k++)
			composite[(size_t)(Z + n) * (Y + X) + k] = xy.ImageRow(k)[X - 1 - n];
	const std::string pgm = keytest::readFile("A.vol.nii_x020_y-3000_z016.pgm");
	const std::string header = "P5\n112 96\n255\n";
	ASSERT_EQ(pgm.size(), header.size() + composite.size());
	EXPECT_EQ(pgm.substr(0, header.size()), header);
	EXPECT_EQ(std::vector<unsigned char>(pgm.begin() + header.size(), pgm.end()), composite);
	// The arc reaches ten columns into the ZY panel on the feature's row.
	EXPECT_EQ(composite[(size_t)16 * (Y + X) + 10], 255);
}

// Traces of any length come apart into at most rows + cols runs per octant
// (the work of painting them), which still count every point once.
TEST(TraceClamped, ExtremeTracesComeApartIntoFewRuns)
{
	struct Runs
	{
		long long n = 0;
		unsigned long long points = 0;
	};
	auto collect = [](int, int, unsigned long long nPoints, void *p) {
		Runs &runs = *(Runs *)p;
		runs.n++;
		runs.points += nPoints;
	};
	const int R = 32, C = 48;
	struct LineCase
	{
		int r0, c0, r1, c1;
		unsigned long long points;
	};
	const LineCase lines[] = {
		{INT_MIN, INT_MIN, INT_MAX, INT_MAX, 4294967296ULL},
		{INT_MAX, 0, INT_MIN, 7, 4294967296ULL},
		{0, 0, 5, 5, 6},
	};
	for (const LineCase &k : lines)
	{
		Runs runs;
		tlTraceLineClamped(k.r0, k.c0, k.r1, k.c1, R, C, collect, &runs);
		EXPECT_EQ(runs.points, k.points);
		EXPECT_LE(runs.n, R + C);
	}
	struct CircleCase
	{
		float r, c, rad;
	};
	const CircleCase circles[] = {{16, 24, 2147483647.0f}, {-2147483648.0f, 2147483647.0f, 2147483647.0f},
								  {-1e9f, -1e9f, 1414213562.0f}, {3e9f, 3e9f, 4e9f}};
	for (const CircleCase &k : circles)
	{
		Runs runs;
		tcTraceCircleClamped(k.r, k.c, k.rad, R, C, collect, &runs);
		EXPECT_LE(runs.n, 8 * (R + C)) << k.rad;
		// Eight points for each x from 0 to about rad / sqrt(2).
		const double dSteps = (double)runs.points / 8;
		EXPECT_NEAR(dSteps, (double)k.rad / sqrt(2.0), 4.0) << k.rad;
	}
	Runs none;
	tcTraceCircleClamped(16, 24, NAN, R, C, collect, &none);
	tcTraceCircleClamped(16, 24, 1e10f, R, C, collect, &none);
	tcTraceCircleClamped(16, 24, 5, 0, C, collect, &none);
	tlTraceLineClamped(0, 0, 5, 5, R, 0, collect, &none);
	EXPECT_EQ(none.n, 0);
}

TEST(FloatOutput, LinearMapOntoBytes)
{
	struct Case
	{
		std::vector<float> in;
		std::vector<unsigned char> out;
	};
	const Case cases[] = {
		{{1.0f, 3.0f}, {0, 255}},
		{{1.0f, 2.0f, 3.0f}, {0, 127, 255}},
		{{5.0f, 5.0f, 5.0f}, {0, 0, 0}},                        // flat: 0, not 0 / 0
		{{NAN, 1.0f, 3.0f, INFINITY, -INFINITY}, {0, 0, 255, 255, 0}}, // range of the finite values
		{{NAN, NAN}, {0, 0}},
		{{-3e38f, 3e38f, 0.0f}, {0, 255, 127}}, // range beyond float
	};
	for (const Case &k : cases)
	{
		PpImage img;
		initFloat(img, 1, (int)k.in.size(), k.in);
		EXPECT_EQ(outputBytes(img), k.out);
	}

	// Rows and columns, written as a binary P5 file.
	keytest::TempDir dir;
	PpImage img;
	initFloat(img, 2, 3, {0, 1, 2, 3, 4, 5});
	output_float(img, "out.pgm");
	EXPECT_EQ(keytest::readFile("out.pgm"), std::string("P5\n3 2\n255\n") + std::string("\x00\x33\x66\x99\xcc\xff", 6));

	// The channel selects every value, the starting one included.
	PpImage two;
	initFloat(two, 1, 3, {100, 1, -100, 2, 50, 3}, 2);
	EXPECT_EQ(outputBytes(two, 1), (std::vector<unsigned char>{0, 127, 255}));
	MATCH_RESULT mn, mx;
	min_max_float(two, mn, mx, 1);
	EXPECT_EQ(mn.fValue, 1.0f);
	EXPECT_EQ(mn.iCol, 0);
	EXPECT_EQ(mx.fValue, 3.0f);
	EXPECT_EQ(mx.iCol, 2);
	min_max_float(two, mn, mx, 0);
	EXPECT_EQ(mn.fValue, -100.0f);
	EXPECT_EQ(mx.fValue, 100.0f);
	EXPECT_EQ(mx.iCol, 0);

	// The first position of an extreme value wins.
	PpImage ties;
	initFloat(ties, 2, 2, {1, 9, 9, 1});
	min_max_float(ties, mn, mx, 0);
	EXPECT_EQ(mx.iRow, 0);
	EXPECT_EQ(mx.iCol, 1);
	EXPECT_EQ(mn.iRow, 0);
	EXPECT_EQ(mn.iCol, 0);

	// A channel the image does not have gives an all-zero picture.
	EXPECT_EQ(outputBytes(ties, 3), (std::vector<unsigned char>{0, 0, 0, 0}));
}

TEST(FloatOutput, ClipIntAndText)
{
	keytest::TempDir dir;
	PpImage img;
	initFloat(img, 1, 4, {-5, 20, 5, NAN});
	output_float_clip(img, "clip.pgm", 0, 10, 0);
	PpImage back;
	ASSERT_EQ(back.InitFromStream("clip.pgm"), 1);
	EXPECT_EQ(bytes(back), (std::vector<unsigned char>{0, 255, 127, 0}));
	output_float_clip(img, "flat.pgm", 3, 3, 0);
	ASSERT_EQ(back.InitFromStream("flat.pgm"), 1);
	EXPECT_EQ(bytes(back), (std::vector<unsigned char>{0, 0, 0, 0}));

	auto intImage = [](PpImage &im, const std::vector<int> &v) {
		ASSERT_EQ(im.Initialize(1, (int)v.size(), 4 * (int)v.size(), 32), 1);
		memcpy(im.ImageRow(0), v.data(), 4 * v.size());
	};
	PpImage ints;
	intImage(ints, {7, 7, 7});
	output_int(ints, "int.pgm");
	ASSERT_EQ(back.InitFromStream("int.pgm"), 1);
	EXPECT_EQ(bytes(back), (std::vector<unsigned char>{255, 255, 255}));
	// A range that would overflow 32-bit products.
	intImage(ints, {INT_MIN, INT_MAX, 0, -1});
	output_int(ints, "wide.pgm");
	ASSERT_EQ(back.InitFromStream("wide.pgm"), 1);
	EXPECT_EQ(bytes(back), (std::vector<unsigned char>{0, 255, 127, 127}));

	PpImage t;
	initFloat(t, 2, 2, {1.5f, -2, 0, 4});
	output_float_to_text(t, "t.txt", 0);
	EXPECT_EQ(keytest::readFile("t.txt"), "1.500000\t-2.000000\t\n0.000000\t4.000000\t\n");
}

TEST(FloatOutput, KeypointImageLayout)
{
	unsigned char values[128];
	for (int i = 0; i < 128; i++)
		values[i] = (unsigned char)(i + 1);
	PpImage img;
	EXPECT_EQ(output_keypoint_image(img, values), 0);
	ASSERT_EQ(img.Rows(), 12);
	ASSERT_EQ(img.Cols(), 12);
	ASSERT_EQ(img.BitsPerPixel(), 8);
	// Cell (i, j) holds values[32 i + 8 j ..] around a 0 centre.
	for (int i = 0; i < 4; i++)
		for (int j = 0; j < 4; j++)
		{
			const int b = 32 * i + 8 * j;
			const int expected[3][3] = {{b + 1, b + 2, b + 3}, {b + 4, 0, b + 5}, {b + 6, b + 7, b + 8}};
			for (int dr = 0; dr < 3; dr++)
				for (int dc = 0; dc < 3; dc++)
					EXPECT_EQ(px(img, 3 * i + dr, 3 * j + dc), expected[dr][dc]);
		}
}
