#ifndef KEYWEAVE_FEATURES_H
#define KEYWEAVE_FEATURES_H

// Synthetic features for the matching tests: re-oriented maxima with the
// identity orientation, eigenvalues that pass the reader's threshold, and a
// descriptor that is a seeded permutation of the ranks 0..63.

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
