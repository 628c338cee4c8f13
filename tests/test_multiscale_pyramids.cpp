// The octave skeleton of the experimental pyramids, shown on all five 3-D
// members, and the Harris pyramid.

#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "FeatureIO.h"
#include "GaussBlur3D.h"
#include "MultiScale.h"
#include "PyramidDOG3D.h"
#include "test_util.h"

namespace
{

using keytest::Volume;
using keytest::filesHere;
using keytest::numbered;
using keytest::unite;

// Uniform noise in [0, fAmplitude) from a fixed seed.
Volume noiseVolume(int x, int y, int z, float fAmplitude, unsigned iSeed)
{
	Volume v(x, y, z);
	srand(iSeed);
	for (size_t i = 0; i < v.size(); i++)
		v.data()[i] = fAmplitude * (float)(rand() % 10000) / 10000.0f;
	return v;
}

// Noise in [0, 1) with flat cubes of 6 voxels (value 0.5) repeating every 12
// voxels: regions of little and of much gradient energy, where the Harris
// response finds maxima.
Volume flatCubesInNoise(int n)
{
	Volume v = noiseVolume(n, n, n, 1.0f, 21);
	for (int z = 0; z < n; z++)
		for (int y = 0; y < n; y++)
			for (int x = 0; x < n; x++)
				if (x % 12 >= 3 && x % 12 <= 8 && y % 12 >= 3 && y % 12 <= 8 && z % 12 >= 3 && z % 12 <= 8)
					v.at(x, y, z) = 0.5f;
	return v;
}

// Two-feature probability volume (p, 1 - p) of a volume of values in [0, 1],
// optionally read shifted by iShift voxels along x (clamped at the end).
Volume classPair(Volume &p, int iShift)
{
	Volume v(p.f.x, p.f.y, p.f.z, 2);
	for (int z = 0; z < p.f.z; z++)
		for (int y = 0; y < p.f.y; y++)
			for (int x = 0; x < p.f.x; x++)
			{
				const float f = p.at(std::min(x + iShift, p.f.x - 1), y, z);
				v.at(x, y, z, 0) = f;
				v.at(x, y, z, 1) = 1.0f - f;
			}
	return v;
}

// A member of the pyramid family run on a volume of values in [0, 1]; the
// two-volume members get it and a shifted copy, each as two classes.
struct Member
{
	const char *pcName;
	int (*run)(Volume &v, std::vector<Feature3D> &feats, float fInitialBlurScale, int bDebug);
};

const Member MEMBERS[] = {
	{"Harris",
	 [](Volume &v, std::vector<Feature3D> &f, float s, int d) { return msGeneratePyramidHarris3D(v.f, f, s, 0, d); }},
	{"Entropy",
	 [](Volume &v, std::vector<Feature3D> &f, float s, int d) { return msGeneratePyramidEntropy3D(v.f, f, s, 0, d); }},
	{"MutualInfo",
	 [](Volume &v, std::vector<Feature3D> &f, float s, int d) {
		 return msGeneratePyramidMutualInfo3D(v.f, f, s, 0, d);
	 }},
	{"CondIndepIJ",
	 [](Volume &v, std::vector<Feature3D> &f, float s, int d) {
		 Volume a = classPair(v, 0), b = classPair(v, 2);
		 return msGeneratePyramidTwoImgMutualInfo3DCondIndepIJ(a.f, b.f, f, s, 0, d);
	 }},
	{"IndepIJ",
	 [](Volume &v, std::vector<Feature3D> &f, float s, int d) {
		 Volume a = classPair(v, 0), b = classPair(v, 2);
		 return msGeneratePyramidTwoImgMutualInfo3DIndepIJ(a.f, b.f, f, 0, s, d);
	 }},
};

// Runs a member with its progress text captured.
int runQuiet(const Member &m, Volume &v, std::vector<Feature3D> &feats, float fScale, int bDebug, std::string &out)
{
	testing::internal::CaptureStdout();
	const int r = m.run(v, feats, fScale, bDebug);
	out = testing::internal::GetCapturedStdout();
	return r;
}

// "cols rows" of a binary PGM file's header.
std::string pgmSize(const std::string &name)
{
	const std::string s = keytest::readFile(name);
	int c = 0, r = 0;
	if (sscanf(s.c_str(), "P5 %d %d", &c, &r) != 2)
		return "";
	return std::to_string(c) + " " + std::to_string(r);
}

} // namespace

// A volume too small in one dimension stops every member at octave 0, after
// the first blur, and leaves the caller's earlier features alone. A volume
// without data is refused.
TEST(PyramidSkeleton, TooSmallVolumeStopsAtOnce)
{
	keytest::TempDir dir;
	for (const Member &m : MEMBERS)
	{
		Volume v(100, 100, 2, 1, 1, 0.5f);
		Feature3D sentinel;
		sentinel.ZeroData();
		sentinel.x = 7;
		std::vector<Feature3D> feats(1, sentinel);
		std::string out;
		EXPECT_EQ(runQuiet(m, v, feats, 1.0f, 0, out), 1) << m.pcName;
		EXPECT_EQ(out, "Scale 0: blur...") << m.pcName;
		ASSERT_EQ(feats.size(), 1u) << m.pcName;
		EXPECT_EQ(feats[0].x, 7) << m.pcName;
	}
	Volume empty(0, 0, 0);
	std::vector<Feature3D> feats;
	EXPECT_EQ(msGeneratePyramidHarris3D(empty.f, feats, 1.0f, 0, 0), 0);
	EXPECT_EQ(msGeneratePyramidEntropy3D(empty.f, feats, 1.0f, 0, 0), 0);
	EXPECT_TRUE(feats.empty());
}

// 64 voxels a side run octaves 0..4 (64, 32, 16, 8, 4) and stop at 2; every
// octave's line counts only its own features, and the input is not written.
TEST(PyramidSkeleton, OctaveLinesAndCounts)
{
	keytest::TempDir dir;
	Volume v = noiseVolume(64, 64, 64, 1.0f, 5);
	const std::vector<float> original(v.data(), v.data() + v.size());
	std::vector<Feature3D> feats(3);
	for (Feature3D &f : feats)
		f.ZeroData();
	std::string out;
	ASSERT_EQ(runQuiet(MEMBERS[0], v, feats, 1.0f, 0, out), 1);
	EXPECT_TRUE(std::equal(original.begin(), original.end(), v.data()));

	size_t iCounted = 0;
	size_t iPos = 0;
	for (int o = 0; o < 5; o++)
	{
		const std::string head = "Scale " + std::to_string(o) + ": blur...diff...peaks...";
		ASSERT_EQ(out.compare(iPos, head.size(), head), 0) << out;
		iPos += head.size();
		int n = -1, iUsed = 0;
		ASSERT_EQ(sscanf(out.c_str() + iPos, "%d...subsample...done.\n%n", &n, &iUsed), 1) << out;
		ASSERT_GT(iUsed, 0) << out;
		iCounted += n;
		iPos += iUsed;
	}
	EXPECT_EQ(out.substr(iPos), "Scale 5: blur...");
	EXPECT_EQ(iCounted, feats.size() - 3);
	EXPECT_GT(iCounted, 0u);
	for (size_t i = 3; i < feats.size(); i++)
	{
		EXPECT_TRUE(feats[i].info & INFO_FLAG_MIN0MAX1);
		EXPECT_TRUE(feats[i].x >= 0 && feats[i].x < 64 && feats[i].y >= 0 && feats[i].y < 64 && feats[i].z >= 0 &&
					feats[i].z < 64);
	}
}

// The initial-blur scale: 0 and negative values behave as 1; 0.5 (a doubled
// volume) and 0.25 (below the scale at which no initial blur can reach level
// 0's sigma, so none is applied) bring every feature into a volume that
// many times smaller.
TEST(PyramidSkeleton, InitialBlurScale)
{
	keytest::TempDir dir;
	Volume v = flatCubesInNoise(48);
	std::string out;
	std::vector<Feature3D> one;
	runQuiet(MEMBERS[0], v, one, 1.0f, 0, out);
	ASSERT_FALSE(one.empty());
	for (float fScale : {0.0f, -2.0f})
	{
		std::vector<Feature3D> f;
		runQuiet(MEMBERS[0], v, f, fScale, 0, out);
		ASSERT_EQ(f.size(), one.size()) << fScale;
		for (size_t i = 0; i < f.size(); i++)
			EXPECT_EQ(memcmp(&f[i], &one[i], sizeof(Feature3D)), 0) << fScale << " " << i;
	}
	// 0.25 needs a larger volume to find anything.
	Volume large = flatCubesInNoise(64);
	for (float fScale : {0.5f, 0.25f})
	{
		Volume &w = fScale == 0.5f ? v : large;
		const int n = w.f.x;
		std::vector<Feature3D> f;
		EXPECT_EQ(runQuiet(MEMBERS[0], w, f, fScale, 0, out), 1);
		EXPECT_NE(out.find("done.\nScale 1: blur..."), std::string::npos) << fScale;
		ASSERT_FALSE(f.empty()) << fScale;
		for (const Feature3D &g : f)
		{
			EXPECT_TRUE(g.x >= 0 && g.x <= n * fScale && g.y >= 0 && g.y <= n * fScale && g.z >= 0 &&
						g.z <= n * fScale)
				<< fScale << ": " << g.x << " " << g.y << " " << g.z;
			EXPECT_TRUE(isfinite(g.scale) && g.scale > 0 && g.scale < 2 * 5.08f * 8 * fScale) << g.scale;
		}
	}
}

// A constant volume has no strict maximum in any response.
TEST(PyramidSkeleton, ConstantVolumeHasNoFeatures)
{
	keytest::TempDir dir;
	for (const Member &m : MEMBERS)
	{
		Volume v(24, 24, 24, 1, 1, 0.5f);
		std::vector<Feature3D> feats;
		std::string out;
		EXPECT_EQ(runQuiet(m, v, feats, 1.0f, 0, out), 1) << m.pcName;
		EXPECT_TRUE(feats.empty()) << m.pcName << ": " << feats.size();
		EXPECT_NE(out.find("Scale 2: blur...diff"), std::string::npos) << m.pcName;
	}
}

// Debug pictures: each member's fixed names (octave 0 and 1 of a 14 x 12 x 10
// volume), x-y slices except the mutual-information member's input and the
// gradients (z-y); nothing at all without the flag.
TEST(PyramidSkeleton, DebugPictures)
{
	const std::set<std::string> blur = numbered("blur%2.2d.pgm", 0, 5), edge = numbered("edge%2.2d.pgm", 0, 2);
	const std::set<std::string> info = numbered("mutual_info%2.2d.pgm", 0, 4);
	const std::set<std::string> joint = unite({numbered("image_%d.pgm", 0, 1), numbered("image_%d_aft.pgm", 0, 1)});
	const std::set<std::string> expected[] = {
		unite({{"image.pgm", "dxdx.pgm", "dydy.pgm", "dxdy.pgm", "harris.pgm"}, blur, edge,
			   numbered("dog%2.2d.pgm", 0, 4)}),
		unite({{"image.pgm"}, blur, edge, info, numbered("info%2.2d.pgm", 0, 5)}),
		unite({{"image.pgm"}, blur, edge, info, numbered("info%2.2d.pgm", 0, 5),
			   numbered("conditional_info%2.2d.pgm", 1, 5)}),
		// Two-volume members: two classes against two, four joint volumes.
		unite({numbered("image_%d.pgm", 0, 3), numbered("image_%d_aft.pgm", 0, 3), info,
			   numbered("image_i_before_blur%d.pgm", 0, 3), numbered("image_i_before_blur_temp%d.pgm", 0, 3),
			   numbered("image_i_after_blur%d.pgm", 0, 3), numbered("subsamp_blur_before%2.2d.pgm", 0, 3),
			   numbered("subsamp_blur_after%2.2d.pgm", 0, 3), numbered("subsamp_subsamp%2.2d.pgm", 0, 3)}),
		unite({joint, info, numbered("blur%2.2d.pgm", 1, 5)}),
	};
	Volume base = noiseVolume(14, 12, 10, 1.0f, 3);
	for (int k = 0; k < 5; k++)
	{
		const Member &m = MEMBERS[k];
		for (int bDebug = 0; bDebug < 2; bDebug++)
		{
			keytest::TempDir dir;
			std::vector<Feature3D> feats;
			std::string out;
			runQuiet(m, base, feats, 1.0f, bDebug, out);
			EXPECT_NE(out.find("Scale 1: blur...diff"), std::string::npos) << out;
			const std::set<std::string> files = filesHere();
			if (!bDebug)
			{
				EXPECT_TRUE(files.empty()) << m.pcName;
				continue;
			}
			EXPECT_EQ(files, expected[k]) << m.pcName;
			if (k < 3)
			{
				// The input as given (14 x 12 x 10): x-y, or z-y for the
				// mutual-information member; the gradients of octave 1 (7 x 6 x 5)
				// as z-y slices.
				EXPECT_EQ(pgmSize("image.pgm"), k == 2 ? "12 10" : "14 12") << m.pcName;
				EXPECT_EQ(pgmSize("edge01.pgm"), "6 5") << m.pcName;
				EXPECT_EQ(pgmSize("blur03.pgm"), "7 6") << m.pcName;
			}
		}
	}
}

// The Harris response det - 0.6 tr^3, voxel by voxel, at worked tensors.
// For every positive semi-definite tensor it is at most 0 (so the pyramid's
// maxima are its flattest voxels). Volumes of other sizes are refused.
TEST(HarrisPyramid, ResponseWorkedValues)
{
	struct Row
	{
		float a, b, c, d, e, f; // xx, yy, zz, xy, xz, yz
		float fExpected;
	};
	const Row rows[] = {
		{0, 0, 0, 0, 0, 0, 0.0f},
		{1, 1, 1, 0, 0, 0, 1.0f - 0.6f * 27.0f},
		{1, 4, 9, 2, 3, 6, -0.6f * 14 * 14 * 14},      // rank one: g g^T, g = (1, 2, 3)
		{2, 3, 4, 0.5f, 0.25f, 1, 21.0625f - 437.4f}, // det 21.0625, tr 9
		{-1, 1, 1, 0, 0, 0, -1.0f - 0.6f},
	};
	const int n = sizeof(rows) / sizeof(rows[0]);
	std::vector<Volume> products;
	for (int k = 0; k < 6; k++)
		products.emplace_back(n, 1, 1);
	for (int i = 0; i < n; i++)
	{
		const float *pf = &rows[i].a;
		for (int k = 0; k < 6; k++)
			products[k].at(i, 0, 0) = pf[k];
	}
	FEATUREIO pfio[6];
	for (int k = 0; k < 6; k++)
		pfio[k] = products[k].f;
	Volume out(n, 1, 1, 1, 1, 99.0f);
	ASSERT_EQ(generateScaleInvariantHarris3D(pfio, out.f), 1);
	for (int i = 0; i < n; i++)
		EXPECT_NEAR(out.at(i, 0, 0), rows[i].fExpected, 1e-4f * (1 + fabsf(rows[i].fExpected))) << i;

	// Random sums of outer products g g^T.
	const int m = 500;
	std::vector<Volume> psd;
	for (int k = 0; k < 6; k++)
		psd.emplace_back(m, 1, 1);
	srand(11);
	for (int i = 0; i < m; i++)
		for (int r = 0; r < 1 + i % 4; r++)
		{
			float g[3];
			for (float &c : g)
				c = (float)(rand() % 2001 - 1000) / 100.0f;
			const float pf[6] = {g[0] * g[0], g[1] * g[1], g[2] * g[2], g[0] * g[1], g[0] * g[2], g[1] * g[2]};
			for (int k = 0; k < 6; k++)
				psd[k].at(i, 0, 0) += pf[k];
		}
	for (int k = 0; k < 6; k++)
		pfio[k] = psd[k].f;
	Volume resp(m, 1, 1);
	ASSERT_EQ(generateScaleInvariantHarris3D(pfio, resp.f), 1);
	for (int i = 0; i < m; i++)
		EXPECT_LE(resp.at(i, 0, 0), 0.0f) << i;

	pfio[4] = out.f; // n voxels, not m
	Volume untouched(m, 1, 1, 1, 1, 5.0f);
	EXPECT_EQ(generateScaleInvariantHarris3D(pfio, untouched.f), 0);
	EXPECT_EQ(untouched.at(0, 0, 0), 5.0f);
}

// The octave-0 features sit at the strict maxima of the response the
// pyramid defines, r_u = s_u^2 (det - 0.6 tr^3) of the gradient products of
// blur level u smoothed by 0.7 s_u, computed here step by step: each primary
// feature has the position and scale of the parabola fits at such a maximum
// of r_(p+1) (against r_p and r_(p+2), with the sigmas s_p .. s_(p+2)).
TEST(HarrisPyramid, FeaturesAtResponseMaxima)
{
	keytest::TempDir dir;
	const int n = 40;
	Volume v = flatCubesInNoise(n);

	float S[6];
	msPyramidLevelSigmas(S);
	Volume temp(n, n, n);
	std::vector<Volume> B, G, R;
	for (int j = 0; j < 6; j++)
	{
		B.emplace_back(n, n, n);
		G.emplace_back(n, n, n);
	}
	for (int j = 0; j < 5; j++)
		R.emplace_back(n, n, n);
	gb3d_blur3d(v.f, temp.f, B[0].f, 1.5198685f, 0.01f);
	for (int j = 1; j < 6; j++)
		gb3d_blur3d(B[j - 1].f, temp.f, B[j].f, 0.766421f * S[j - 1], 0.01f);
	Volume product(n, n, n);
	for (int u = 0; u < 5; u++)
	{
		Volume dx(n, n, n), dy(n, n, n), dz(n, n, n);
		fioGenerateEdgeImages3D(B[u].f, dx.f, dy.f, dz.f);
		FEATUREIO *pg[3] = {&dx.f, &dy.f, &dz.f};
		const int pairs[6][2] = {{0, 0}, {1, 1}, {2, 2}, {0, 1}, {0, 2}, {1, 2}}; // xx yy zz xy xz yz
		FEATUREIO pfio[6];
		for (int k = 0; k < 6; k++)
		{
			fioMultiply(*pg[pairs[k][0]], *pg[pairs[k][1]], product.f);
			gb3d_blur3d(product.f, temp.f, G[k].f, 0.7f * S[u], 0.01f);
			pfio[k] = G[k].f;
		}
		generateScaleInvariantHarris3D(pfio, R[u].f);
		fioMult(R[u].f, R[u].f, S[u] * S[u]);
	}
	auto isMaximum = [&](int c, int x, int y, int z) {
		const float f = R[c].at(x, y, z);
		for (int l = c - 1; l <= c + 1; l++)
			for (int k = -1; k <= 1; k++)
				for (int j = -1; j <= 1; j++)
					for (int i = -1; i <= 1; i++)
						if ((l != c || i || j || k) && !(f > R[l].at(x + i, y + j, z + k)))
							return false;
		return true;
	};
	// Abscissa of the vertex of the parabola through three points.
	auto vertex = [](double x1, double x2, double x3, double f1, double f2, double f3) {
		const double a = (x2 - x1) * (x2 - x1) * (f2 - f3) - (x2 - x3) * (x2 - x3) * (f2 - f1);
		const double b = (x2 - x1) * (f2 - f3) - (x2 - x3) * (f2 - f1);
		return x2 - 0.5 * a / b;
	};
	// Position (voxel centres at + 0.5) and scale fitted at every maximum.
	struct Fit
	{
		double x, y, z, scale;
	};
	std::vector<Fit> fits;
	for (int p = 0; p < 3; p++)
		for (int z = 1; z < n - 1; z++)
			for (int y = 1; y < n - 1; y++)
				for (int x = 1; x < n - 1; x++)
				{
					if (!isMaximum(p + 1, x, y, z))
						continue;
					Volume &C = R[p + 1];
					const float f = C.at(x, y, z);
					fits.push_back({x + 0.5 + vertex(-1, 0, 1, C.at(x - 1, y, z), f, C.at(x + 1, y, z)),
									y + 0.5 + vertex(-1, 0, 1, C.at(x, y - 1, z), f, C.at(x, y + 1, z)),
									z + 0.5 + vertex(-1, 0, 1, C.at(x, y, z - 1), f, C.at(x, y, z + 1)),
									2 * vertex(S[p], S[p + 1], S[p + 2], R[p].at(x, y, z), f, R[p + 2].at(x, y, z))});
				}

	std::vector<Feature3D> feats;
	std::string out;
	runQuiet(MEMBERS[0], v, feats, 1.0f, 0, out);
	int iOctave0 = -1;
	ASSERT_EQ(sscanf(out.c_str(), "Scale 0: blur...diff...peaks...%d", &iOctave0), 1);
	ASSERT_GT(iOctave0, 0);
	int iPrimaries = 0;
	for (int i = 0; i < iOctave0; i++)
	{
		const Feature3D &f = feats[i];
		EXPECT_TRUE(f.info & INFO_FLAG_MIN0MAX1);
		if (f.info & INFO_FLAG_REORIENT)
			continue;
		iPrimaries++;
		bool bFound = false;
		for (const Fit &q : fits)
			bFound |= fabs(f.x - q.x) < 1e-3 && fabs(f.y - q.y) < 1e-3 && fabs(f.z - q.z) < 1e-3 &&
					  fabs(f.scale - q.scale) < 1e-3 * q.scale;
		EXPECT_TRUE(bFound) << f.x << " " << f.y << " " << f.z << " " << f.scale;
	}
	EXPECT_LE(iPrimaries, (int)fits.size());
	EXPECT_GT(iPrimaries, 0);
}
