// Sub-voxel positions of extrema near a given location: the best voxel of a
// 5-voxel window, checked to be a strict extremum along every axis, then
// one parabola per axis.

#include <math.h>

#include "MultiScaleExtrema.h"
#include "output_functions.h"

namespace
{

const int WINDOW_HALF = 2;

// Per axis: centre index, extent and index stride of the volume.
struct Axis
{
	int c;
	int n;
	long long stride;
};

// The window about the location and each neighbour of its best voxel must
// lie inside, so that nothing outside the volume is read: the window needs
// c - 2 .. c + 2 here, the neighbour test is checked at the best voxel.
inline bool windowInside(const Axis &a) { return a.c >= WINDOW_HALF && a.c < a.n - WINDOW_HALF; }

// The best voxel of the window and the parabola fits through it over the
// first iAxes axes (x, y, z order; the window spans only those).
int refine(const FEATUREIO &fio, const Axis *pAxes, int iAxes, float *pfOut, int bMax)
{
	if (!fio.pfVectors)
		return 0;
	for (int a = 0; a < iAxes; a++)
		if (!windowInside(pAxes[a]))
			return 0;
	const float *pf = fio.pfVectors;
	long long iCentre = 0;
	for (int a = 0; a < iAxes; a++)
		iCentre += pAxes[a].c * pAxes[a].stride;

	// The window is scanned z outermost, x innermost; an axis the form does
	// not span has a single step.
	int lo[3], hi[3];
	for (int a = 0; a < 3; a++)
	{
		lo[a] = a < iAxes ? -WINDOW_HALF : 0;
		hi[a] = a < iAxes ? WINDOW_HALF : 0;
	}
	const long long sx = pAxes[0].stride, sy = pAxes[1].stride, sz = iAxes > 2 ? pAxes[2].stride : 0;
	float fBest = pf[iCentre];
	int pBest[3] = {0, 0, 0};
	for (int k = lo[2]; k <= hi[2]; k++)
		for (int j = lo[1]; j <= hi[1]; j++)
			for (int i = lo[0]; i <= hi[0]; i++)
			{
				const float v = pf[iCentre + i * sx + j * sy + k * sz];
				if (bMax ? v > fBest : v < fBest)
				{
					fBest = v;
					pBest[0] = i;
					pBest[1] = j;
					pBest[2] = k;
				}
			}

	long long iBest = iCentre;
	for (int a = 0; a < iAxes; a++)
		iBest += pBest[a] * pAxes[a].stride;
	float pfAbove[3], pfBelow[3];
	for (int a = 0; a < iAxes; a++)
	{
		const int b = pAxes[a].c + pBest[a];
		if (b < 1 || b > pAxes[a].n - 2)
			return 0;
		pfBelow[a] = pf[iBest - pAxes[a].stride];
		pfAbove[a] = pf[iBest + pAxes[a].stride];
		if (number_in_between(pfBelow[a], fBest, pfAbove[a]))
			return 0;
	}

	float pfFit[3];
	for (int a = 0; a < iAxes; a++)
	{
		const double b = pAxes[a].c + pBest[a];
		pfFit[a] = (float)interpolate_extremum_quadratic(b - 1, b, b + 1, pfBelow[a], fBest, pfAbove[a]);
		if (!isfinite(pfFit[a]))
			return 0;
	}
	for (int a = 0; a < iAxes; a++)
		pfOut[a] = pfFit[a];
	return 1;
}

} // namespace

int number_in_between(float a, float b, float c)
{
	// Written as "not beyond" so that a not-a-number value, which has no
	// parabola, never counts as an extremum.
	return (b - a) * (b - c) > 0 ? 0 : 1;
}

int get_max_2D(LOCATION_VALUE_XYZ &lv, FEATUREIO &fio, float &fOutX, float &fOutY, int bMax)
{
	const Axis pAxes[2] = {{lv.x, fio.x, 1}, {lv.y, fio.y, (long long)fio.x}};
	float pfOut[2];
	if (!refine(fio, pAxes, 2, pfOut, bMax))
		return 0;
	fOutX = pfOut[0];
	fOutY = pfOut[1];
	return 1;
}

int get_max_3D(LOCATION_VALUE_XYZ &lv, FEATUREIO &fio, float &fOutX, float &fOutY, float &fOutZ, int bMax)
{
	const Axis pAxes[3] = {{lv.x, fio.x, 1}, {lv.y, fio.y, (long long)fio.x}, {lv.z, fio.z, (long long)fio.x * fio.y}};
	float pfOut[3];
	if (!refine(fio, pAxes, 3, pfOut, bMax))
		return 0;
	fOutX = pfOut[0];
	fOutY = pfOut[1];
	fOutZ = pfOut[2];
	return 1;
}

int get_max_3D(float fx, float fy, float fz, FEATUREIO &fio, float &fOutX, float &fOutY, float &fOutZ, int bMax)
{
	// Truncation toward zero; coordinates far outside any volume are
	// limited (they fail the window test all the same).
	LOCATION_VALUE_XYZ lv;
	lv.fValue = 0;
	if (!of_trunc_to_int(fx, lv.x) || !of_trunc_to_int(fy, lv.y) || !of_trunc_to_int(fz, lv.z))
		return 0;
	return get_max_3D(lv, fio, fOutX, fOutY, fOutZ, bMax);
}
