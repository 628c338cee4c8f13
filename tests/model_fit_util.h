#ifndef KEY_MODEL_FIT_UTIL_H
#define KEY_MODEL_FIT_UTIL_H

// Helpers of the model-fitting tests: files of the current folder, volume
// file pairs read back and compared, the results lines of the fits and a
// set of 64 patch components that the axis rotations keep.

#include <math.h>
#include <stdio.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "FeatureIO.h"
#include "MultiScale.h"
#include "test_util.h"

namespace modelfittest
{

using namespace keytest;

// The names of the files here that begin with the prefix.
inline std::set<std::string> filesStartingWith(const std::string &prefix)
{
	std::set<std::string> names;
	for (const std::string &n : filesHere())
		if (n.compare(0, prefix.size(), prefix) == 0)
			names.insert(n);
	return names;
}

// The lines of a text, without their newlines.
inline std::vector<std::string> lines(const std::string &text)
{
	std::vector<std::string> v;
	size_t p = 0;
	while (p < text.size())
	{
		size_t e = text.find('\n', p);
		v.push_back(text.substr(p, e - p));
		p = e == std::string::npos ? text.size() : e + 1;
	}
	return v;
}

// Distance of a point from a feature's location.
inline float distance(const float *a, const Feature3DInfo &f)
{
	return sqrtf((a[0] - f.x) * (a[0] - f.x) + (a[1] - f.y) * (a[1] - f.y) + (a[2] - f.z) * (a[2] - f.z));
}

// A volume file pair read back (empty when it cannot be read).
struct VolumeFile
{
	FEATUREIO f;
	explicit VolumeFile(const std::string &name)
	{
		fioZero(f);
		if (!fioRead(f, name.c_str()))
		{
			fioDelete(f);
			fioZero(f);
		}
	}
	~VolumeFile() { fioDelete(f); }
	size_t size() const { return f.pfVectors ? (size_t)f.x * f.y * f.z : 0; }
};

// Correlation of a resampled volume with a reference of its size over the
// voxels the resampling reached (not 0).
inline double resampledCorrelation(const VolumeFile &v, const VolumeFile &ref)
{
	EXPECT_EQ(v.size(), ref.size());
	if (v.size() != ref.size() || !v.size())
		return 0;
	const float *pf = v.f.pfVectors;
	return correlation(pf, ref.f.pfVectors, v.size(), [pf](size_t i) { return pf[i] != 0.0f; });
}

// Links the volume file pair of a name in another folder into this one.
inline void linkVolume(const std::string &dir, const std::string &name)
{
	for (const char *ext : {".txt", ".img"})
		std::filesystem::create_symlink(dir + "/" + name + ext, name + ext);
}

// The results of "result.txt".
inline std::vector<std::pair<int, int>> results()
{
	std::vector<std::pair<int, int>> v;
	for (const std::string &l : lines(readFile("result.txt")))
	{
		std::pair<int, int> p(0, 0);
		EXPECT_EQ(sscanf(l.c_str(), "%d\t%d", &p.first, &p.second), 2) << l;
		v.push_back(p);
	}
	return v;
}

// 64 orthonormal components whose span every axis rotation keeps: products
// g_a(x) g_b(y) g_c(z) of the discrete orthogonal polynomials of degree 0..3
// on the 11 samples of an axis (each even or odd about the centre).
inline std::vector<Feature3D> polynomialComponents()
{
	double g[4][11];
	for (int i = 0; i < 11; i++)
	{
		const double t = i - 5;
		g[0][i] = 1;
		g[1][i] = t;
		g[2][i] = t * t - 10;
		g[3][i] = t * t * t - 17.8 * t;
	}
	for (int k = 0; k < 4; k++)
	{
		double s = 0;
		for (int i = 0; i < 11; i++)
			s += g[k][i] * g[k][i];
		for (int i = 0; i < 11; i++)
			g[k][i] /= sqrt(s);
	}
	std::vector<Feature3D> pcs(64);
	for (int c = 0; c < 4; c++)
		for (int b = 0; b < 4; b++)
			for (int a = 0; a < 4; a++)
			{
				Feature3D &f = pcs[a + 4 * b + 16 * c];
				f.ZeroData();
				fillPatch(f, [&](int x, int y, int z) { return (float)(g[a][x] * g[b][y] * g[c][z]); });
			}
	return pcs;
}

// The detector's features of a volume without the copies re-oriented to

} // namespace modelfittest

#endif
