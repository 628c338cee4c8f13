#include "TraceCircle.h"

#include <math.h>

void tcTraceCircle(float fRow, float fCol, float fRadius, TRACE_CALLBACK *pCallback, void *pArg)
{
	if (!pCallback || !isfinite(fRow) || !isfinite(fCol) || !isfinite(fRadius))
		return;
	// Beyond this the truncations below would leave the int range, and the
	// trace would take longer than any picture is worth.
	if (fabsf(fRow) > TC_MAX_TRACE_EXTENT || fabsf(fCol) > TC_MAX_TRACE_EXTENT || fabsf(fRadius) > TC_MAX_TRACE_EXTENT)
		return;

	long long x = 0;
	long long y = (long long)fRadius;
	long long d = (long long)(3.0f - 2.0f * fRadius);
	long long dA = (long long)(10.0f - 4.0f * fRadius);
	long long dB = 6;
	while (x <= y)
	{
		const float fx = (float)x;
		const float fy = (float)y;
		pCallback((int)(fRow - fy), (int)(fCol - fx), pArg);
		pCallback((int)(fRow - fy), (int)(fCol + fx), pArg);
		pCallback((int)(fRow - fx), (int)(fCol - fy), pArg);
		pCallback((int)(fRow - fx), (int)(fCol + fy), pArg);
		pCallback((int)(fRow + fx), (int)(fCol - fy), pArg);
		pCallback((int)(fRow + fx), (int)(fCol + fy), pArg);
		pCallback((int)(fRow + fy), (int)(fCol - fx), pArg);
		pCallback((int)(fRow + fy), (int)(fCol + fx), pArg);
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
}
