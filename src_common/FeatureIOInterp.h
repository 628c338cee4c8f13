#ifndef FEATUREIOINTERP_H
#define FEATUREIOINTERP_H

// The interpolation weights and the trilinear read of FeatureIO.cpp in
// inline form, shared by it and by the detector's inner loops (patch
// sampling, descriptor splatting), which call them for every sample: the
// same arithmetic in the same order, without a call per sample.

#include <math.h>

// Voxel i and its weight w on an axis [lo, hi) for position c (the pair is
// i with w and i + 1 with 1 - w); an axis of one voxel gives voxel lo alone.
inline void fioAxisWeight(float c, float lo, float hi, int &i, float &w)
{
	if (hi - lo < 2.0f)
	{
		// An axis of one voxel has no pair to interpolate between: voxel lo
		// takes the whole weight, and nothing before it is ever touched.
		i = (int)lo;
		w = 1.0f;
	}
	else if (c < lo + 0.5f)
	{
		i = (int)lo;
		w = 1.0f;
	}
	else if (c >= hi - 0.5f)
	{
		i = (int)(hi - 2.0f);
		w = 0.0f;
	}
	else
	{
		float s = c - 0.5f;
		// Truncation is the floor for s >= 0, the only case with lo = 0.
		i = s >= 0.0f ? (int)s : (int)floor((double)s);
		w = 1.0f - (s - (float)i);
	}
}

// One axis of an interpolation over [0, n): the first voxel, its weight, and
// the step to the second voxel (0 on an axis of one voxel, which must not be
// left).
struct FioInterpAxis
{
	int i;
	float w;
	int iStep;
};

inline FioInterpAxis fioInterpAxis(float c, int n)
{
	FioInterpAxis a;
	fioAxisWeight(c, 0.0f, (float)n, a.i, a.w);
	a.iStep = n > 1 ? 1 : 0;
	return a;
}

// The trilinear value of feature 0 of the voxels at pf (F floats per voxel,
// X voxels per row, X * Y per plane) for the three axes: along x first for
// the four (y, z) pairs, then along y, then along z.
inline float fioTrilinearAt(const float *pf, int F, int X, int Y, const FioInterpAxis &ax, const FioInterpAxis &ay,
							const FioInterpAxis &az)
{
	const int sx = ax.iStep * F;
	const int sy = ay.iStep * X * F;
	const int sz = az.iStep * X * Y * F;
	const float *p = pf + (ax.i + X * (ay.i + Y * az.i)) * F;
	float a00 = (1.0f - ax.w) * p[sx] + ax.w * p[0];
	float a10 = (1.0f - ax.w) * p[sy + sx] + ax.w * p[sy];
	float a01 = (1.0f - ax.w) * p[sz + sx] + ax.w * p[sz];
	float a11 = (1.0f - ax.w) * p[sz + sy + sx] + ax.w * p[sz + sy];
	float b0 = (1.0f - ay.w) * a10 + ay.w * a00;
	float b1 = (1.0f - ay.w) * a11 + ay.w * a01;
	return (1.0f - az.w) * b1 + az.w * b0;
}

// Adds (bAdd) or stores value * ux * uy * uz into feature 0 of the eight
// voxels (fewer on axes of one voxel) about the axes' position, ux the
// first voxel's weight w and the second's 1 - w (likewise uy, uz).
template <bool bAdd>
inline void fioSplatAt(float *pf, int F, int X, int Y, const FioInterpAxis &ax, const FioInterpAxis &ay,
					   const FioInterpAxis &az, float fValue)
{
	for (int dz = 0; dz <= az.iStep; dz++)
	{
		const float uz = dz == 0 ? az.w : 1.0f - az.w;
		for (int dy = 0; dy <= ay.iStep; dy++)
		{
			const float uy = dy == 0 ? ay.w : 1.0f - ay.w;
			for (int dx = 0; dx <= ax.iStep; dx++)
			{
				const float ux = dx == 0 ? ax.w : 1.0f - ax.w;
				const int iIndex = (ax.i + dx) + X * ((ay.i + dy) + Y * (az.i + dz));
				float *p = pf + iIndex * F;
				const float fInc = fValue * ux * uy * uz;
				if (bAdd)
					*p += fInc;
				else
					*p = fInc;
			}
		}
	}
}

#endif
