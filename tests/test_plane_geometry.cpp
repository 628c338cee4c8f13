/*
 * Checks plane geometry helpers (quadratic roots, line and circle intercepts, circle overlap area)
 * and 3x3 homographies on homogeneous points, against values worked out by hand. The geometry
 * tests walk tables of cases, comparing a status code and then the outputs. Outputs are preloaded
 * with sentinels such as 99 or 7, which tell a result that was written from one left alone. The
 * homography tests build points with pt, fit a matrix from four pairs, and map points back through
 * it.
 */
#include <gtest/gtest.h>

#include <math.h>

#include "Geometry2d.h"
#include "Homography.h"

namespace
{

TEST(Geometry2d, QuadraticRoots)
{
	struct Case
	{
		float a, b, c;
		int result;
		// r1 takes the plus sign of the square root, so it is not always the larger root: for -1,
		// 0, 4 it is 4 / -2 = -2, and r2 is 2.
		float r1, r2;
	} cases[] = {
		{1, 0, -1, 0, 1, -1},
		{2, -6, 4, 0, 2, 1},
		{-1, 0, 4, 0, -2, 2},
		{1, 2, 1, -1, 0, 0}, // double root
		{1, 0, 1, -1, 0, 0}, // no real root
		{0, 1, 1, -1, 0, 0}, // not quadratic
	};
	for (const Case &c : cases)
	{
		// A call returning -1 must leave both outputs at 99.
		float r1 = 99, r2 = 99;
		EXPECT_EQ(g2dSolveQuad(c.a, c.b, c.c, &r1, &r2), c.result) << c.a << " " << c.b << " " << c.c;
		EXPECT_EQ(r1, c.result == 0 ? c.r1 : 99);
		EXPECT_EQ(r2, c.result == 0 ? c.r2 : 99);
	}
}

TEST(Geometry2d, LineCircleIntercepts)
{
	struct Case
	{
		const char *name;
		float line[2][2];
		float circle[3];
		int result;
		// For the shifted circle the line y = 2 runs 1 above the centre, so half the chord is
		// sqrt(2 * 2 - 1 * 1) = sqrt(3) either side of x = 3.
		float p1[2], p2[2];
	} cases[] = {
		{"flat", {{0, 0}, {1, 0}}, {0, 0, 1}, 0, {1, 0}, {-1, 0}},
		{"steep", {{0, 0}, {0, 1}}, {0, 0, 1}, 0, {0, 1}, {0, -1}},
		{"shifted circle", {{0, 2}, {4, 2}}, {3, 1, 2}, 0, {3 + sqrtf(3.0f), 2}, {3 - sqrtf(3.0f), 2}},
		{"diagonal", {{0, 0}, {1, 1}}, {0, 0, sqrtf(2.0f)}, 0, {1, 1}, {-1, -1}},
		{"steep, through the centre", {{4, 0}, {5, 6}}, {5, 6, 1}, 0, {5 + 1 / sqrtf(37.0f), 6 + 6 / sqrtf(37.0f)},
		 {5 - 1 / sqrtf(37.0f), 6 - 6 / sqrtf(37.0f)}},
		{"miss", {{0, 5}, {1, 5}}, {0, 0, 1}, -1, {0, 0}, {0, 0}},
		{"tangent", {{0, 1}, {1, 1}}, {0, 0, 1}, -1, {0, 0}, {0, 0}},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.name);
		float line[2][2] = {{c.line[0][0], c.line[0][1]}, {c.line[1][0], c.line[1][1]}};
		float circle[3] = {c.circle[0], c.circle[1], c.circle[2]};
		// The miss and tangent rows expect (0, 0), so a failed intercept still has to overwrite
		// these sevens.
		float p1[2] = {7, 7}, p2[2] = {7, 7};
		ASSERT_EQ(g2dInterceptLineCircle(line, circle, p1, p2), c.result);
		EXPECT_NEAR(p1[0], c.p1[0], 1e-5);
		EXPECT_NEAR(p1[1], c.p1[1], 1e-5);
		EXPECT_NEAR(p2[0], c.p2[0], 1e-5);
		EXPECT_NEAR(p2[1], c.p2[1], 1e-5);
	}
	// Two equal points define no line; unlike a miss, this leaves the output untouched.
	float same[2][2] = {{1, 1}, {1, 1}}, circle[3] = {0, 0, 5}, p1[2] = {7, 7}, p2[2] = {7, 7};
	EXPECT_EQ(g2dInterceptLineCircle(same, circle, p1, p2), -1);
	EXPECT_EQ(p1[0], 7);

	// A line is stored as two points: the given one, then that point plus the direction, (1, 3) +
	// (2, -1) = (3, 2).
	float dir[2] = {2, -1}, at[2] = {1, 3}, made[2][2];
	EXPECT_EQ(g2dMakeLine(dir, at, made), 0);
	EXPECT_EQ(made[0][0], 1);
	EXPECT_EQ(made[1][0], 3);
	EXPECT_EQ(made[1][1], 2);
	float d;
	EXPECT_EQ(g2dDistance(at, made[1], &d), 0);
	EXPECT_EQ(d, sqrtf(5.0f));
	EXPECT_EQ(g2dInterceptLineLine(nullptr, nullptr, nullptr), -1);
}

TEST(Geometry2d, CircleOverlapAreas)
{
	const float fPi = (float)3.1415926536;
	struct Case
	{
		const char *name;
		float x1, y1, r1, x2, y2, r2;
		float area;
	} cases[] = {
		{"same circle", 0, 0, 1, 0, 0, 1, fPi},
		{"apart", 0, 0, 1, 2, 0, 1, 0},
		{"far apart", 0, 0, 1, 10, 10, 2, 0},
		{"small inside large", 1, 0, 1, 0, 0, 3, fPi},
		{"large given second", 0, 0, 3, 0.5f, 0.5f, 1, fPi},
		// Unit circles whose centres are 1 apart: 2 pi / 3 - sqrt(3) / 2.
		{"half overlapping", 0, 0, 1, 1, 0, 1, 1.2283697f},
		{"internally tangent", 0, 0, 2, 1, 0, 1, fPi},
	};
	for (const Case &c : cases)
		EXPECT_NEAR(g2dCircleOverlapArea(c.x1, c.y1, c.r1, c.x2, c.y2, c.r2), c.area, 2e-6) << c.name;
	EXPECT_EQ(g2dCircleOverlapArea(0, 0, 1, 0, 0, 1), 3.1415927f);

	// Just inside external tangency the lens area is small and a number.
	float a = g2dCircleOverlapArea(0, 0, 1, 1.9999999f, 0, 1);
	// The literal rounds to 2 - 2^-23, the largest float below the sum of the radii.
	EXPECT_FALSE(isnan(a));
	EXPECT_GE(a, 0.0f);
	EXPECT_LT(a, 1e-3f);
}

Point pt(double x, double y)
{
	Point p;
	p.x = x;
	p.y = y;
	// A w of 1 makes an ordinary finite point; tests set w to 0 afterwards for a direction or a
	// point at infinity.
	p.w = 1.0;
	return p;
}

TEST(Homography, FourPointHomographies)
{
	Point square[4] = {pt(0, 0), pt(10, 0), pt(10, 10), pt(0, 10)};
	Matrix H;
	ASSERT_EQ(ComputeHomography4Points(square, square, H), 1);
	for (int i = 0; i < 3; i++)
		for (int j = 0; j < 3; j++)
			EXPECT_NEAR(H.m[i][j], i == j ? 1.0 : 0.0, 1e-12);

	// The square onto a general quadrilateral: the corners land on its
	// corners and the centre on the crossing of its diagonals.
	Point quad[4] = {pt(2, 1), pt(30, 4), pt(25, 22), pt(1, 15)};
	ASSERT_EQ(ComputeHomography4Points(square, quad, H), 1);
	EXPECT_EQ(H.m[2][2], 1.0);
	for (int k = 0; k < 4; k++)
	{
		double x, y;
		MatrixPoint(H, square[k].x, square[k].y, x, y);
		// Exact equality holds because MatrixPoint rounds to whole numbers and the corners are
		// integers.
		EXPECT_EQ(x, quad[k].x) << k;
		EXPECT_EQ(y, quad[k].y) << k;
	}
	// The centre is projected by hand, since the rounding in MatrixPoint would hide its fractional
	// position.
	double w = H.m[2][0] * 5 + H.m[2][1] * 5 + H.m[2][2];
	double cx = (H.m[0][0] * 5 + H.m[0][1] * 5 + H.m[0][2]) / w, cy = (H.m[1][0] * 5 + H.m[1][1] * 5 + H.m[1][2]) / w;
	// Diagonal 0-2 and diagonal 1-3 of the quadrilateral cross at (cx, cy).
	auto cross = [](double ax, double ay, double bx, double by) { return ax * by - ay * bx; };
	EXPECT_NEAR(cross(25 - 2, 22 - 1, cx - 2, cy - 1), 0.0, 1e-9);
	EXPECT_NEAR(cross(1 - 30, 15 - 4, cx - 30, cy - 4), 0.0, 1e-9);

	// Collinear triples, with or without point 0: the identity and 0.
	Point withFirst[4] = {pt(0, 0), pt(1, 1), pt(2, 2), pt(0, 5)};
	Point withoutFirst[4] = {pt(0, 5), pt(1, 1), pt(2, 2), pt(3, 3)};
	for (Point *bad : {withFirst, withoutFirst})
	{
		// A stale 7 shows that the failing call really resets the matrix.
		H.m[0][1] = 7;
		EXPECT_EQ(ComputeHomography4Points(bad, square, H), 0);
		EXPECT_EQ(H.m[0][1], 0.0);
		EXPECT_EQ(H.m[1][1], 1.0);
		EXPECT_EQ(ComputeHomography4Points(square, bad, H), 0);
	}

	// A homography taking the origin to infinity is kept unscaled.
	Point far[4] = {pt(1, 0), pt(0, 1), pt(1, 1), pt(2, 3)};
	Point src[4] = {pt(1, 0), pt(0, 1), pt(1, 1), pt(0, 0)};
	// The origin now maps to (2, 3, 0), which forces H.m[2][2] to 0, so the usual scaling to 1
	// would divide by zero.
	far[3].w = 0.0;
	ASSERT_EQ(ComputeHomography4Points(src, far, H), 1);
	EXPECT_EQ(H.m[2][2], 0.0);
	double x, y;
	MatrixPoint(H, 1, 1, x, y);
	EXPECT_EQ(x, 1.0);
	EXPECT_EQ(y, 1.0);
}

TEST(Homography, PointsAndProducts)
{
	Matrix I = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
	double x, y;
	MatrixPoint(I, 2.4, 2.6, x, y);
	EXPECT_EQ(x, 2.0);
	EXPECT_EQ(y, 3.0);
	// Halves go up, 0.5 to 1, and 1e12 lies beyond the range of a 32-bit int.
	MatrixPoint(I, 0.5, 1e12, x, y);
	EXPECT_EQ(x, 1.0);
	EXPECT_EQ(y, 1e12);

	Matrix A = {{{1, 2, 3}, {4, 5, 6}, {7, 8, 10}}}, B = {{{0, 1, 0}, {1, 0, 0}, {0, 0, 2}}}, C;
	MatrixMultiply(A, B, C);
	// Row (1, 2, 3) of A times column (0, 1, 0) of B gives 2; the product B * A would give 4 here.
	EXPECT_EQ(C.m[0][0], 2);
	EXPECT_EQ(C.m[0][1], 1);
	EXPECT_EQ(C.m[2][2], 20);

	Point p, a = pt(1, 0), b = pt(0, 1);
	a.w = 0;
	b.w = 0;
	EXPECT_EQ(p.x, 0.0);
	EXPECT_EQ(p.w, 0.0);
	p.CrossProduct(a, b);
	EXPECT_EQ(p.w, 1.0);
	EXPECT_EQ(p.x, 0.0);
	// The source is also the destination, so scaling in place has to work.
	p.ScalarMultiply(p, -2.5);
	EXPECT_EQ(p.w, -2.5);
	// The w components count too: 3 + 8 + 1 = 12.
	EXPECT_EQ(DotProduct(pt(1, 2), pt(3, 4)), 1 * 3 + 2 * 4 + 1.0);
}

} // namespace
