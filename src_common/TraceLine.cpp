#include "TraceLine.h"

#include <limits.h>

#include "Int128.h"
#include "TraceRuns.h"

namespace
{
inline long long absll(long long v) { return v < 0 ? -v : v; }

inline bool inIntRange(long long v) { return v >= INT_MIN && v <= INT_MAX; }

// Shared stepping of both tracers. Differences and errors are 64-bit so that
// lines between any two int points step exactly.
void traceSteps(long long iRow, long long iCol, long long dA, long long dB, long long sA, long long sB,
				long long errA, long long errB, long long n, TRACE_CALLBACK *pCallback, void *pArg)
{
	if (dA > dB)
	{
		long long err = errA;
		for (long long k = 0; k < n; k++)
		{
			if (!inIntRange(iRow) || !inIntRange(iCol))
				return;
			if (!pCallback((int)iRow, (int)iCol, pArg))
				return;
			if (err >= 0)
			{
				iCol += sB;
				err -= dA;
			}
			iRow += sA;
			err += dB;
		}
	}
	else
	{
		long long err = errB;
		for (long long k = 0; k < n; k++)
		{
			if (!inIntRange(iRow) || !inIntRange(iCol))
				return;
			if (!pCallback((int)iRow, (int)iCol, pArg))
				return;
			if (err >= 0)
			{
				iRow += sA;
				err -= dB;
			}
			iCol += sB;
			err += dA;
		}
	}
}
} // namespace

namespace
{
// The spans and directions of the line between two points, and its number
// of points.
struct LineSpan
{
	long long dA, dB, sA, sB, n;
	LineSpan(int iRow0, int iCol0, int iRow1, int iCol1)
		: dA(absll((long long)iRow1 - iRow0)), dB(absll((long long)iCol1 - iCol0)), sA(iRow1 < iRow0 ? -1 : 1),
		  sB(iCol1 < iCol0 ? -1 : 1), n((dA > dB ? dA : dB) + 1)
	{
	}
};
} // namespace

void tlTraceLine(int iRow0, int iCol0, int iRow1, int iCol1, TRACE_CALLBACK *pCallback, void *pArg)
{
	if (!pCallback)
		return;
	const LineSpan l(iRow0, iCol0, iRow1, iCol1);
	traceSteps(iRow0, iCol0, l.dA, l.dB, l.sA, l.sB, l.dB - l.dA / 2, l.dA - l.dB / 2, l.n, pCallback, pArg);
}

void tlTraceLineSlope(int iRow0, int iCol0, int iRowStep, int iColStep, TRACE_CALLBACK *pCallback, void *pArg)
{
	if (!pCallback)
		return;
	const long long dA = absll(iRowStep);
	const long long dB = absll(iColStep);
	const long long sA = iRowStep < 0 ? -1 : 1;
	const long long sB = iColStep < 0 ? -1 : 1;
	traceSteps(iRow0, iCol0, dA, dB, sA, sB, (dB - dA / 2) / 2, (dA - dB / 2) / 2, 100000, pCallback, pArg);
}

namespace
{

// Floor of a / b for b > 0.
inline long long floorDivide(Int128 a, long long b)
{
	Int128 q = a / b;
	if (a % b != 0 && a < 0)
		q -= 1;
	return (long long)q;
}
} // namespace

void tlTraceLineClamped(int iRow0, int iCol0, int iRow1, int iCol1, int iRows, int iCols,
						TRACE_RUN_CALLBACK *pCallback, void *pArg)
{
	if (!pCallback || iRows < 1 || iCols < 1)
		return;
	const LineSpan l(iRow0, iCol0, iRow1, iCol1);
	const long long dA = l.dA, dB = l.dB, sA = l.sA, sB = l.sB, n = l.n;
	const bool bRowMajor = dA > dB;
	const long long dMajor = bRowMajor ? dA : dB, dMinor = bRowMajor ? dB : dA;
	// The error starts at dMinor - dMajor / 2 and stays in [-dMajor, dMinor)
	// once dMajor >= 2, so the minor coordinate has moved
	// floor((err0 + (k - 1) dMinor) / dMajor) + 1 times before point k.
	// Shorter lines (two points at most) are stepped.
	const long long err0 = dMinor - dMajor / 2;
	auto minorSteps = [&](long long k) {
		if (dMajor >= 2)
			return floorDivide((Int128)err0 + (Int128)(k - 1) * dMinor, dMajor) + 1;
		return k > 0 && err0 >= 0 ? 1LL : 0LL;
	};
	auto cell = [&](long long k, int &r, int &c) {
		const long long iMinor = minorSteps(k);
		const long long iRow = iRow0 + sA * (bRowMajor ? k : iMinor);
		const long long iCol = iCol0 + sB * (bRowMajor ? iMinor : k);
		r = tracerun::clampCoordinate(iRow, iRows);
		c = tracerun::clampCoordinate(iCol, iCols);
	};
	tracerun::emitRuns(n, cell, pCallback, pArg);
}
