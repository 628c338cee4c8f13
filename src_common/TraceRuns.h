#ifndef TRACERUNS_H
#define TRACERUNS_H

// Runs of equal cells along a trace clamped onto a grid, shared by the
// circle and line tracers. Each traced coordinate moves one way only, and
// clamping keeps that, so the points that land on one cell follow each other:
// a trace of any length comes apart into at most rows + cols runs, each found
// by galloping and bisection in the log of its length.

// A run of points on one cell: the cell and the number of points.
typedef void TRACE_RUN_CALLBACK(int iRow, int iCol, unsigned long long nPoints, void *pArg);

namespace tracerun
{

inline int clampCoordinate(long long v, int n) { return v < 0 ? 0 : (v >= n ? n - 1 : (int)v); }

// cell(k, row, col) gives the clamped cell of point k of the n points
// 0 .. n - 1; each of its coordinates must be monotone in k.
template <class CELL> void emitRuns(long long n, CELL cell, TRACE_RUN_CALLBACK *pCallback, void *pArg)
{
	long long k = 0;
	while (k < n)
	{
		int r, c;
		cell(k, r, c);
		auto same = [&](long long j) {
			int r2, c2;
			cell(j, r2, c2);
			return r2 == r && c2 == c;
		};
		// good: last point known on the cell; bad: first known off it (or n).
		long long good = k, bad = n, step = 1;
		while (good + step < n)
		{
			if (!same(good + step))
			{
				bad = good + step;
				break;
			}
			good += step;
			step *= 2;
		}
		while (bad - good > 1)
		{
			long long mid = good + (bad - good) / 2;
			if (same(mid))
				good = mid;
			else
				bad = mid;
		}
		pCallback(r, c, (unsigned long long)(bad - k), pArg);
		k = bad;
	}
}

} // namespace tracerun

#endif
