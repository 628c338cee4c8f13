#include "TraceCircle.h"

#include <math.h>

#include <vector>

#include "Int128.h"
#include "TraceRuns.h"

namespace
{
// The state of the midpoint trace between two steps.
struct MidpointState
{
	long long x, y, d, dA, dB;

	// The start values exactly as the tracer forms them.
	explicit MidpointState(float fRadius)
		: x(0), y((long long)fRadius), d((long long)(3.0f - 2.0f * fRadius)),
		  dA((long long)(10.0f - 4.0f * fRadius)), dB(6)
	{
	}
	MidpointState(long long x0, long long y0, long long d0, long long dA0, long long dB0)
		: x(x0), y(y0), d(d0), dA(dA0), dB(dB0)
	{
	}
	void step()
	{
		if (d >= 0)
		{
			d += dA;
			dA += 8;
			y -= 1;
		}
		else
		{
			d += dB;
			dA += 4;
		}
		dB += 4;
		x += 1;
	}
};
} // namespace

void tcTraceCircle(float fRow, float fCol, float fRadius, TRACE_CALLBACK *pCallback, void *pArg)
{
	if (!pCallback || !isfinite(fRow) || !isfinite(fCol) || !isfinite(fRadius))
		return;
	// Beyond this the truncations below would leave the int range, and the
	// trace would take longer than any picture is worth.
	if (fabsf(fRow) > TC_MAX_TRACE_EXTENT || fabsf(fCol) > TC_MAX_TRACE_EXTENT || fabsf(fRadius) > TC_MAX_TRACE_EXTENT)
		return;

	for (MidpointState m(fRadius); m.x <= m.y; m.step())
	{
		const float fx = (float)m.x;
		const float fy = (float)m.y;
		pCallback((int)(fRow - fy), (int)(fCol - fx), pArg);
		pCallback((int)(fRow - fy), (int)(fCol + fx), pArg);
		pCallback((int)(fRow - fx), (int)(fCol - fy), pArg);
		pCallback((int)(fRow - fx), (int)(fCol + fy), pArg);
		pCallback((int)(fRow + fx), (int)(fCol - fy), pArg);
		pCallback((int)(fRow + fx), (int)(fCol + fy), pArg);
		pCallback((int)(fRow + fy), (int)(fCol - fx), pArg);
		pCallback((int)(fRow + fy), (int)(fCol + fx), pArg);
	}
}

namespace
{


// The midpoint trace of one radius, steps k = 0 .. K - 1 with x = k. Before
// step k, after m decrements of y, the decision value is
//   D(k, m) = d0 + 2k^2 + 4k + 2m^2 + (dA0 - 8) m
// (the sums of the increments), and y decrements at step k when D >= 0.
// While the curve D = 0 rises by less than one decrement per step, which the
// first octant does until about x = rho / sqrt(2), y follows it exactly: the
// number of decrements before step k is m*(k - 1), the least m >= 0 with
// D(k - 1, m) < 0. So y is known at any step without tracing up to it; the
// few steps past that bound are traced one by one.
struct CircleSteps
{
	long long y0, d0, dA0;
	Int128 rho16;           // 16 rho^2 = (dA0 - 8)^2 + 16 - 8 d0, rho the curve's radius in m
	long long iSteps;       // K
	long long iTail;        // first step whose y is in vecTail
	std::vector<long long> vecTail;

	Int128 decision(long long k, long long m) const
	{
		return (Int128)d0 + 2 * (Int128)k * k + 4 * (Int128)k + 2 * (Int128)m * m + (Int128)m * (dA0 - 8);
	}

	// m*(i): D is convex in m and, this far from its vertex, falling, so the
	// estimate from the root is corrected exactly in a step or two.
	long long leastNegative(long long i) const
	{
		if (decision(i, 0) < 0)
			return 0;
		const long double fDisc = (long double)rho16 / 16.0L - (long double)(i + 1) * (long double)(i + 1);
		const long double fRoot = -(long double)(dA0 - 8) / 4.0L - sqrtl(fDisc > 0 ? fDisc : 0);
		long long m = (long long)floorl(fRoot) + 1;
		if (m < 0)
			m = 0;
		while (m > 0 && decision(i, m - 1) < 0)
			m--;
		while (decision(i, m) >= 0)
			m++;
		return m;
	}

	long long y(long long k) const
	{
		if (k >= iTail)
			return vecTail[(size_t)(k - iTail)];
		return k == 0 ? y0 : y0 - leastNegative(k - 1);
	}

	// Traces from step k (m decrements done) to the end, keeping each y.
	void traceFrom(long long k, long long m)
	{
		iTail = k;
		MidpointState s(k, y0 - m, (long long)decision(k, m), dA0 + 4 * k + 4 * m, 6 + 4 * k);
		for (; s.x <= s.y; s.step())
			vecTail.push_back(s.y);
		iSteps = s.x;
	}

	explicit CircleSteps(float fRadius)
	{
		const MidpointState start(fRadius);
		y0 = start.y;
		d0 = start.d;
		dA0 = start.dA;
		rho16 = (Int128)(dA0 - 8) * (dA0 - 8) + 16 - 8 * (Int128)d0;
		iSteps = 0;
		iTail = 0;
		if (y0 <= TC_TRACED_RADIUS || decision(0, 0) >= 0)
		{
			traceFrom(0, 0);
			return;
		}
		// The last step k of the exact region: 2 k^2 < rho^2 (the curve's
		// slope stays below 1 up to step k - 1).
		long long kSafe = (long long)sqrtl((long double)rho16 / 32.0L);
		while (kSafe > 0 && 32 * (Int128)kSafe * kSafe >= rho16)
			kSafe--;
		while (32 * (Int128)(kSafe + 1) * (kSafe + 1) < rho16)
			kSafe++;
		iTail = kSafe + 1; // y(k) for k <= kSafe from the curve
		if (kSafe - 1 <= y(kSafe - 1))
			traceFrom(kSafe, leastNegative(kSafe - 1));
		else
		{
			// The trace ends inside the exact region: at the first step
			// past the diagonal (x - y only grows).
			long long lo = 0, hi = kSafe - 1; // lo runs, hi does not
			while (hi - lo > 1)
			{
				long long mid = lo + (hi - lo) / 2;
				if (mid <= y(mid))
					lo = mid;
				else
					hi = mid;
			}
			iSteps = hi;
		}
	}
};

// The eight points of a step, as in the tracer: centre plus or minus x or y.
struct Octant
{
	bool bRowFromY; // row from y (column from x), else the other way
	float fRowSign, fColSign;
};
const Octant g_pOctants[8] = {{true, -1, -1},  {true, -1, 1},  {false, -1, -1}, {false, -1, 1},
							  {false, 1, -1}, {false, 1, 1}, {true, 1, -1},   {true, 1, 1}};

// Centre plus or minus an integer, formed in float and truncated toward zero.
inline long long offsetCoordinate(float fCentre, float fSign, long long v)
{
	const float f = (float)v;
	return (long long)(fSign < 0 ? fCentre - f : fCentre + f);
}

inline bool withinClampedRange(float f) { return isfinite(f) && fabsf(f) <= TC_MAX_CLAMPED_EXTENT; }

} // namespace

void tcTraceCircleClamped(float fRow, float fCol, float fRadius, int iRows, int iCols, TRACE_RUN_CALLBACK *pCallback,
						  void *pArg)
{
	if (!pCallback || iRows < 1 || iCols < 1 || !withinClampedRange(fRow) || !withinClampedRange(fCol) ||
		!withinClampedRange(fRadius))
		return;
	const CircleSteps steps(fRadius);
	for (const Octant &o : g_pOctants)
	{
		auto cell = [&](long long k, int &r, int &c) {
			const long long y = steps.y(k);
			r = tracerun::clampCoordinate(offsetCoordinate(fRow, o.fRowSign, o.bRowFromY ? y : k), iRows);
			c = tracerun::clampCoordinate(offsetCoordinate(fCol, o.fColSign, o.bRowFromY ? k : y), iCols);
		};
		tracerun::emitRuns(steps.iSteps, cell, pCallback, pArg);
	}
}
