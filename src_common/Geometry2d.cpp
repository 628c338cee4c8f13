/*
 * Solves small plane problems on floats: lines, their cuts with circles, distances and the overlap
 * of two disks. Cutting a circle is reduced to a quadratic in one coordinate, and the line
 * equation then supplies the other. Apart from the overlap area, results go out through pointers
 * and the return value is 0 or -1.
 */
#include "Geometry2d.h"

#include <math.h>

namespace
{

// Rounding can carry the cosine of a lens angle just past +-1 near tangent
// configurations; acos would then give no number.
float clampUnit(float f) { return f < -1.0f ? -1.0f : (f > 1.0f ? 1.0f : f); }

} // namespace

int g2dMakeLine(float *pfDirection, float *pfPoint, float (*pfLine)[2])
{
	pfLine[0][0] = pfPoint[0];
	pfLine[0][1] = pfPoint[1];
	pfLine[1][0] = pfPoint[0] + pfDirection[0];
	pfLine[1][1] = pfPoint[1] + pfDirection[1];
	return 0;
}

int g2dSolveQuad(float a, float b, float c, float *pfRoot1, float *pfRoot2)
{
	float D = b * b - 4 * a * c;
	if (D <= 0 || a == 0)
		return -1;
	// For a = 1, b = -3, c = 2 the discriminant is 1 and the roots are 2 and 1; with a positive a
	// the first root is the larger.
	float s = (float)sqrt((double)D);
	*pfRoot1 = (s - b) / (2 * a);
	*pfRoot2 = (-b - s) / (2 * a);
	return 0;
}

int g2dInterceptLineCircle(float (*pfLine)[2], float *pfCircle, float *pfP1, float *pfP2)
{
	const float x0 = pfLine[0][0], y0 = pfLine[0][1];
	const float dx = pfLine[1][0] - x0, dy = pfLine[1][1] - y0;
	const float cx = pfCircle[0], cy = pfCircle[1], r = pfCircle[2];
	if (dx == 0 && dy == 0)
		return -1;
	int iResult;
	// Dividing by the larger difference keeps the slope within -1 to 1 and copes with vertical
	// lines. For x = 3 and a circle of radius 5 at the origin, m = 0 and k = 3, giving (3, 4) and
	// (3, -4).
	if (fabsf(dy) > fabsf(dx))
	{
		// x = m * y + k
		float m = dx / dy, k = x0 - m * y0, e = k - cx;
		iResult = g2dSolveQuad(m * m + 1, 2 * (m * e - cy), e * e + cy * cy - r * r, pfP1 + 1, pfP2 + 1);
		if (iResult == 0)
		{
			pfP1[0] = m * pfP1[1] + k;
			pfP2[0] = m * pfP2[1] + k;
		}
	}
	else
	{
		// y = m * x + k
		float m = dy / dx, k = y0 - m * x0, e = k - cy;
		iResult = g2dSolveQuad(m * m + 1, 2 * (m * e - cx), e * e + cx * cx - r * r, pfP1, pfP2);
		if (iResult == 0)
		{
			pfP1[1] = m * pfP1[0] + k;
			pfP2[1] = m * pfP2[0] + k;
		}
	}
	if (iResult != 0)
		pfP1[0] = pfP1[1] = pfP2[0] = pfP2[1] = 0;
	return iResult;
}

int g2dInterceptLineLine(float (*)[2][2], float (*)[2][2], float (*)[2]) { return -1; }

int g2dDistance(float *pfP, float *pfQ, float *pfOut)
{
	float dy = pfP[1] - pfQ[1], dx = pfP[0] - pfQ[0];
	*pfOut = (float)sqrt((double)(dy * dy + dx * dx));
	return 0;
}

float g2dCircleOverlapArea(float x1, float y1, float r1, float x2, float y2, float r2)
{
	float rmin = r2, rmax = r1;
	if (r2 > r1)
	{
		rmin = r1;
		rmax = r2;
	}
	float d2 = (y1 - y2) * (y1 - y2) + (x1 - x2) * (x1 - x2);
	float d = d2 > 0 ? (float)sqrt((double)d2) : 0.0f;
	if (d >= rmax + rmin)
		return 0.0f;
	// The smaller disk lies wholly inside the larger. Equal centres end here too, so the divisions
	// by d below never meet 0.
	if (rmax >= d + rmin)
		return (float)((double)(rmin * rmin) * 3.1415926536);
	float fCosA = clampUnit((d2 + rmin * rmin - rmax * rmax) / (2 * d * rmin));
	float fCosB = clampUnit((d2 + rmax * rmax - rmin * rmin) / (2 * d * rmax));
	float fProduct = (d + rmin + rmax) * (rmin - d + rmax) * (d - rmin + rmax) * (d + rmin - rmax);
	double a = acos((double)fCosA), b = acos((double)fCosB);
	double k = fProduct > 0 ? sqrt((double)fProduct) : 0.0;
	// Two circular sectors minus the kite between centres and crossing points: unit circles 1
	// apart give 1.0472 + 1.0472 - 0.8660 = 1.2284.
	return (float)(a * (rmin * rmin)) + (float)(b * (rmax * rmax)) - (float)(0.5 * k);
}
