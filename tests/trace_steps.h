#ifndef KEY_TRACE_STEPS_H
#define KEY_TRACE_STEPS_H

// The plain traces the tests hold the tracers to: point by point, without
// any limit, every point handed to at(row, column) in 64-bit coordinates.

#include <stdlib.h>

namespace keytest
{

// The midpoint circle as the tracer forms it: start values and the eight
// points of each step formed in float and truncated toward zero.
template <class AT> void stepCircle(float fRow, float fCol, float fRadius, AT at)
{
	long long x = 0, y = (long long)fRadius;
	long long d = (long long)(3.0f - 2.0f * fRadius), dA = (long long)(10.0f - 4.0f * fRadius), dB = 6;
	auto point = [&](float fr, float fc) { at((long long)fr, (long long)fc); };
	for (; x <= y; x++)
	{
		const float fx = (float)x, fy = (float)y;
		point(fRow - fy, fCol - fx);
		point(fRow - fy, fCol + fx);
		point(fRow - fx, fCol - fy);
		point(fRow - fx, fCol + fy);
		point(fRow + fx, fCol - fy);
		point(fRow + fx, fCol + fy);
		point(fRow + fy, fCol - fx);
		point(fRow + fy, fCol + fx);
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
	}
}

// Bresenham's line from (row0, col0) to (row1, col1), both ends included.
template <class AT> void stepLine(int iRow0, int iCol0, int iRow1, int iCol1, AT at)
{
	const long long dA = llabs((long long)iRow1 - iRow0), dB = llabs((long long)iCol1 - iCol0);
	const long long sA = iRow1 < iRow0 ? -1 : 1, sB = iCol1 < iCol0 ? -1 : 1;
	const long long n = (dA > dB ? dA : dB) + 1;
	long long r = iRow0, c = iCol0;
	long long err = dA > dB ? dB - dA / 2 : dA - dB / 2;
	for (long long k = 0; k < n; k++)
	{
		at(r, c);
		if (dA > dB)
		{
			if (err >= 0)
			{
				c += sB;
				err -= dA;
			}
			r += sA;
			err += dB;
		}
		else
		{
			if (err >= 0)
			{
				r += sA;
				err -= dB;
			}
			c += sB;
			err += dA;
		}
	}
}

} // namespace keytest

#endif
