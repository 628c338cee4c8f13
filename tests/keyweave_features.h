#ifndef KEYWEAVE_FEATURES_H
#define KEYWEAVE_FEATURES_H

// Synthetic features for the matching tests: re-oriented maxima with the
// identity orientation (or, from turned(), each its own), eigenvalues that pass the reader's threshold, and a
// descriptor that is a seeded permutation of the ranks 0..63.

#include <math.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include "MultiScale.h"

namespace kwtest
{

inline Feature3DInfo feature(float x, float y, float z, float scale, unsigned seed)
{
	Feature3DInfo f;
	f.ZeroData();
	f.info = INFO_FLAG_MIN0MAX1 | INFO_FLAG_REORIENT;
	f.x = x;
	f.y = y;
	f.z = z;
	f.scale = scale;
	for (int r = 0; r < 3; r++)
		f.orientation[r][r] = 1.0f;
	f.eigenvalues[0] = f.eigenvalues[1] = f.eigenvalues[2] = 1.0f;
	int pi[64];
	for (int i = 0; i < 64; i++)
		pi[i] = i;
	std::mt19937 gen(seed);
	std::shuffle(pi, pi + 64, gen);
	for (int i = 0; i < 64; i++)
		f.descriptor[i] = (float)pi[i];
	return f;
}

// n features on a grid of spacing 20 (far apart for scale 2), each with its
// own descriptor.
inline std::vector<Feature3DInfo> grid(int n, unsigned seed = 1)
{
	std::vector<Feature3DInfo> v;
	for (int i = 0; i < n; i++)
		v.push_back(feature(10.5f + 20 * (i % 10), 10.5f + 20 * ((i / 10) % 10), 10.5f + 20 * (i / 100), 2.0f,
							seed * 100003u + (unsigned)i));
	return v;
}

// Twelve features spread over a box, each turned its own way (rotations about
// z, y and x), so that single matches fit hypotheses in any direction.
inline std::vector<Feature3DInfo> turned()
{
	std::vector<Feature3DInfo> v;
	for (int i = 0; i < 12; i++)
	{
		Feature3DInfo f = feature(10.0f + 7.3f * i, 90.0f - 6.1f * i, 15.0f + (float)((i * 37) % 70), 3, 500 + i);
		const float a = 0.7f * i + 0.3f, b = 0.45f * i - 1.1f, c = 1.3f * i + 0.2f;
		const float ca = cosf(a), sa = sinf(a), cb = cosf(b), sb = sinf(b), cc = cosf(c), sc = sinf(c);
		const float R[3][3] = {{ca * cb, ca * sb * sc - sa * cc, ca * sb * cc + sa * sc},
							   {sa * cb, sa * sb * sc + ca * cc, sa * sb * cc - ca * sc},
							   {-sb, cb * sc, cb * cc}};
		memcpy(f.orientation, R, sizeof(R));
		v.push_back(f);
	}
	return v;
}

inline std::vector<Feature3DInfo> shifted(std::vector<Feature3DInfo> v, float dx, float dy, float dz)
{
	for (Feature3DInfo &f : v)
	{
		f.x += dx;
		f.y += dy;
		f.z += dz;
	}
	return v;
}

} // namespace kwtest

#endif
