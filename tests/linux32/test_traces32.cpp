// Circles and lines traced with this build's emulated 128-bit integer: the
// clamped tracers land on the cells the plain midpoint and Bresenham steps
// land on, as often, for radii beyond those traced step by step and for
// long lines.

#include <gtest/gtest.h>

#include <limits.h>

#include <map>
#include <utility>

#include "TraceCircle.h"
#include "TraceLine.h"
#include "trace_steps.h"

namespace
{

typedef std::map<std::pair<int, int>, unsigned long long> Cells;

int clampTo(long long v, int n) { return v < 0 ? 0 : (v >= n ? n - 1 : (int)v); }

void collect(int r, int c, unsigned long long n, void *p) { (*(Cells *)p)[{r, c}] += n; }

const int R = 40, C = 56;

// The plain traces, each point clamped onto the grid.
Cells steppedCircle(float fRow, float fCol, float fRadius)
{
	Cells cells;
	keytest::stepCircle(fRow, fCol, fRadius, [&](long long r, long long c) { cells[{clampTo(r, R), clampTo(c, C)}]++; });
	return cells;
}

Cells steppedLine(int r0, int c0, int r1, int c1)
{
	Cells cells;
	keytest::stepLine(r0, c0, r1, c1, [&](long long r, long long c) { cells[{clampTo(r, R), clampTo(c, C)}]++; });
	return cells;
}

} // namespace

TEST(Linux32Traces, ClampedCirclesAsStepped)
{
	struct Case
	{
		float r, c, rad;
	};
	const Case cases[] = {{20, 28, 70000},      {-69990, 28, 70000},    {-50000, -50000, 70720},
						  {20, -250000, 250030}, {300000, 400000, 500010}, {-123456, 98765, 158000.5f}};
	for (const Case &k : cases)
	{
		Cells cells;
		tcTraceCircleClamped(k.r, k.c, k.rad, R, C, collect, &cells);
		EXPECT_TRUE(cells == steppedCircle(k.r, k.c, k.rad)) << k.r << "," << k.c << " radius " << k.rad;
	}
}

TEST(Linux32Traces, ClampedLinesAsStepped)
{
	struct Case
	{
		int r0, c0, r1, c1;
	};
	const Case cases[] = {{-3000000, 7, 4000000, 30}, {17, -5000000, 18, 6000000}, {-2000000, -2000000, 2000000, 2000000},
						  {INT_MAX - 10, 5, INT_MAX, 3000000}, {5, 5, 33, 50}};
	for (const Case &k : cases)
	{
		Cells cells;
		tlTraceLineClamped(k.r0, k.c0, k.r1, k.c1, R, C, collect, &cells);
		EXPECT_TRUE(cells == steppedLine(k.r0, k.c0, k.r1, k.c1)) << k.r0 << "," << k.c0 << " -> " << k.r1 << ","
																  << k.c1;
	}
}
