// The 2-D pyramids: the difference-of-Gaussian, entropy and mutual-information
// members on a real slice (and its exact quarter turn), their octaves and
// pictures, and the feature-string detector on a synthetic scale space.

#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "Feature2D.h"
#include "FeatureIO.h"
#include "FeatureIOnifti.h"
#include "GaussBlur3D.h"
#include "MultiScaleExtrema.h"
#include "PyramidDOG3D.h"
#include "test_util.h"

namespace
{

using keytest::filesHere;
using keytest::numbered;
using keytest::unite;
using keytest::Volume;

const double PI = 3.14159265358979;

typedef int PyramidFunction(FEATUREIO &, std::vector<Feature2D> &, float, int, int);

struct Member
{
	const char *pcName;
	PyramidFunction *run;
	int iMinSize;     // smallest octave it works on
	bool bMaximaOnly; // makes records of maxima only
	bool bAppends;    // makes records at all
};

const Member MEMBERS[] = {
	{"DOG2D", msGeneratePyramidDOG2D, 2, false, true},
	{"Entropy2D", msGeneratePyramidEntropy2D, 3, false, true},
	{"MutualInfo2D", msGeneratePyramidMutualInfo2D, 3, true, true},
	{"SpatialClasses2D", msGeneratePyramidMutualInfoSpatialClasses2D, 3, true, true},
	{"Gauss2DTriangle", msGeneratePyramidGauss2DTriangle, 5, false, false},
};

int runQuiet(const Member &m, Volume &v, std::vector<Feature2D> &feats, std::string &out, int bDebug = 0,
			 float fInitialBlurScale = 1.0f)
{
	testing::internal::CaptureStdout();
	const int r = m.run(v.f, feats, fInitialBlurScale, 0, bDebug);
	out = testing::internal::GetCapturedStdout();
	return r;
}

// Removes what the last run wrote (one temporary folder serves a test).
void clearHere()
{
	for (const std::string &s : filesHere())
		remove(s.c_str());
}

// The level pictures of the string detector for octaves 0..iLast.
std::set<std::string> levelPictures(int iLast)
{
	std::set<std::string> names;
	for (int o = 0; o <= iLast; o++)
		for (int p = 0; p < 3; p++)
			for (const char *pc : {"max", "min"})
			{
				char name[64];
				snprintf(name, sizeof(name), "level_%2.2d_%s_%2.2d.pgm", o, pc, p);
				names.insert(name);
			}
	return names;
}

// The names that are no "count%3.3d.pgm" picture.
std::set<std::string> withoutCounts(const std::set<std::string> &names)
{
	std::set<std::string> kept;
	for (const std::string &s : names)
		if (s.compare(0, 5, "count") != 0)
			kept.insert(s);
	return kept;
}

// The middle axial slice of ch2, read once.
const Volume &ch2Slice()
{
	static Volume *pSlice = 0;
	if (!pSlice)
	{
		FEATUREIO vol;
		fioZero(vol);
		if (fioReadNifti(vol, keytest::ch2Path(), 0, 0, (nifti_image *)0) != 1)
		{
			pSlice = new Volume(0, 0, 0);
			return *pSlice;
		}
		pSlice = new Volume(vol.x, vol.y, 1);
		fioFeatureSliceXY(vol, vol.z / 2, 0, pSlice->f.pfVectors);
		fioDelete(vol);
	}
	return *pSlice;
}

// A square of the slice about its centre, scaled by 1 / fDivide.
Volume ch2Square(int n, float fDivide)
{
	const Volume &s = ch2Slice();
	Volume v(n, n, 1);
	if (!s.f.pfVectors)
		return v;
	const int x0 = (s.f.x - n) / 2, y0 = (s.f.y - n) / 2;
	for (int y = 0; y < n; y++)
		for (int x = 0; x < n; x++)
			v.at(x, y, 0) = s.f.pfVectors[(x0 + x) + (size_t)s.f.x * (y0 + y)] / fDivide;
	return v;
}

// Values scaled into [0, 1].
Volume ch2Probabilities(int n)
{
	Volume v = ch2Square(n, 1.0f);
	fioNormalize(v.f, 1.0f);
	return v;
}

// The feature count printed for each octave.
std::vector<int> octaveCounts(const std::string &out)
{
	std::vector<int> counts;
	size_t iPos = 0;
	while ((iPos = out.find("peaks...", iPos)) != std::string::npos)
	{
		iPos += 8;
		counts.push_back(atoi(out.c_str() + iPos));
	}
	return counts;
}

} // namespace

// --- octaves and input checks ------------------------------------------------------

// Where each member stops: a 4 x 4 image runs the difference-of-Gaussian
// member through octaves 0 and 1, the entropy members through octave 0, and
// the string detector not at all (no level picture, no count picture); a
// 2 x 2 image leaves the first member one octave and the others none.
TEST(Pyramid2D, OctavesOfSmallImages)
{
	const std::string done = "diff...peaks...0...subsample...done.\n";
	struct Row
	{
		int n;
		int iOctaves[5]; // per member, in MEMBERS order
	};
	const Row rows[] = {{4, {2, 1, 1, 1, 0}}, {2, {1, 0, 0, 0, 0}}, {5, {2, 1, 1, 1, 1}}};
	keytest::TempDir dir;
	for (const Row &row : rows)
		for (int k = 0; k < 5; k++)
		{
			clearHere();
			Volume v(row.n, row.n, 1);
			for (size_t i = 0; i < v.size(); i++)
				v.data()[i] = 0.1f + 0.05f * (float)(i % 3);
			std::vector<Feature2D> feats;
			std::string out;
			ASSERT_EQ(runQuiet(MEMBERS[k], v, feats, out), 1);
			std::string expected;
			for (int o = 0; o < row.iOctaves[k]; o++)
				expected += "Scale " + std::to_string(o) + ": blur..." + done;
			expected += "Scale " + std::to_string(row.iOctaves[k]) + ": blur...";
			EXPECT_EQ(out, expected) << MEMBERS[k].pcName << " " << row.n;
			EXPECT_TRUE(feats.empty());
			// Only the string detector writes without the debug flag: its
			// level pictures and, once a string has started, count pictures.
			const std::set<std::string> files = withoutCounts(filesHere());
			if (k < 4 || row.iOctaves[k] == 0)
			{
				EXPECT_TRUE(filesHere().empty()) << MEMBERS[k].pcName << " " << row.n;
			}
			else
			{
				EXPECT_EQ(files, levelPictures(row.iOctaves[k] - 1)) << row.n;
			}
		}
}

// A volume of several slices, or one without data, is refused before
// anything runs; the caller's list is left alone.
TEST(Pyramid2D, RefusesVolumesThatAreNoSlice)
{
	keytest::TempDir dir;
	for (const Member &m : MEMBERS)
	{
		Volume thick(16, 16, 2, 1, 1, 0.5f), empty(0, 0, 0);
		for (Volume *pv : {&thick, &empty})
		{
			std::vector<Feature2D> feats(1, Feature2D{});
			std::string out;
			EXPECT_EQ(runQuiet(m, *pv, feats, out), 0) << m.pcName;
			EXPECT_EQ(out, "") << m.pcName;
			EXPECT_EQ(feats.size(), 1u);
		}
	}
	EXPECT_TRUE(filesHere().empty());
}

// --- records on a real slice --------------------------------------------------------

// The first octave of each feature-making member computed here from its
// building blocks (Gaussian levels, per-pixel entropies, responses, extrema
// of the response triples, gradients of the middle level): the pyramid's
// first records are exactly these, and its first octave counts them.
TEST(Pyramid2D, FirstOctaveIsTheMembersResponseExtrema)
{
	keytest::TempDir dir;
	const int n = 96;
	Volume img = ch2Probabilities(n);
	ASSERT_NE(img.data(), nullptr);
	float S[6];
	msPyramidLevelSigmas(S);
	Volume temp(n, n, 1);
	std::vector<Volume> B, H, C, Ha, Hb, R;
	for (int j = 0; j < 6; j++)
	{
		B.emplace_back(n, n, 1);
		H.emplace_back(n, n, 1);
		C.emplace_back(n, n, 1);
		Ha.emplace_back(n, n, 1);
		Hb.emplace_back(n, n, 1);
	}
	for (int j = 0; j < 5; j++)
		R.emplace_back(n, n, 1);
	Volume narrow(n, n, 1), ring(n, n, 1), gx(n, n, 1), gy(n, n, 1);
	gb3d_blur3d(img.f, temp.f, B[0].f, msPyramidInitialBlur(1.0f), 0.01f);
	__computePixelEntropyBinary(B[0].f, H[0].f);
	for (int j = 1; j < 6; j++)
	{
		const float inc = msPyramidIncrementalBlur(S[j - 1]);
		gb3d_blur3d(B[j - 1].f, temp.f, B[j].f, inc, 0.01f);
		__computePixelEntropyBinary(B[j].f, H[j].f);
		gb3d_blur3d(H[j - 1].f, temp.f, C[j].f, inc, 0.01f);
		gb3d_separable_2_blur3d_interleave(B[j - 1].f, temp.f, narrow.f, ring.f, 0, inc, 0.01f);
		__computePixelEntropyBinary(narrow.f, Ha[j].f);
		__computePixelEntropyBinary(ring.f, Hb[j].f);
	}

	for (int k = 0; k < 4; k++)
	{
		const Member &m = MEMBERS[k];
		for (int j = 1; j < 6; j++)
			for (int i = 0; i < n * n; i++)
			{
				float &r = R[j - 1].data()[i];
				const float h = H[j].data()[i];
				switch (k)
				{
				case 0:
					r = B[j - 1].data()[i] - B[j].data()[i];
					break;
				case 1:
					r = (h - H[j - 1].data()[i]) * S[j];
					break;
				case 2:
					r = (h - C[j].data()[i]) * S[j];
					break;
				case 3:
					r = (h - 0.5f * Ha[j].data()[i] - 0.5f * Hb[j].data()[i]) * S[j];
					break;
				}
			}
		std::vector<Feature2D> expected;
		int iMinima = 0;
		for (int p = 0; p < 3; p++)
		{
			std::vector<LOCATION_VALUE_XYZ> vecMin, vecMax;
			detectExtrema3D(R[p].f, R[p + 1].f, R[p + 2].f, vecMin, vecMax, 0);
			if (m.bMaximaOnly)
				vecMin.clear();
			iMinima += (int)vecMin.size();
			fioGenerateEdgeImages2D(B[p + 1].f, gx.f, gy.f);
			LOCATION_VALUE_XYZ_ARRAY lvaMin = lvArrayView(vecMin), lvaMax = lvArrayView(vecMax);
			generateFeatures2D(lvaMin, lvaMax, R[p].f, R[p + 1].f, R[p + 2].f, S[p], S[p + 1], S[p + 2], B[p].f, gx.f,
							   gy.f, S[p + 1], expected);
		}
		ASSERT_GT(expected.size(), 3u) << m.pcName;

		std::vector<Feature2D> feats;
		std::string out;
		ASSERT_EQ(runQuiet(m, img, feats, out), 1);
		const std::vector<int> counts = octaveCounts(out);
		ASSERT_GE(counts.size(), 1u) << out;
		EXPECT_EQ(counts[0], (int)expected.size()) << m.pcName;
		ASSERT_GE(feats.size(), expected.size()) << m.pcName;
		for (size_t i = 0; i < expected.size(); i++)
			EXPECT_EQ(memcmp(&feats[i], &expected[i], sizeof(Feature2D)), 0) << m.pcName << " " << i;
		int iMaxima = 0;
		for (const Feature2D &f : feats)
			iMaxima += (f.info & INFO_FLAG_MIN0MAX1) != 0;
		if (m.bMaximaOnly)
		{
			EXPECT_EQ(iMaxima, (int)feats.size()) << m.pcName;
		}
		else
		{
			EXPECT_GT(iMinima, 0) << m.pcName;
			EXPECT_LT(iMaxima, (int)feats.size()) << m.pcName;
		}
	}
}

// The difference-of-Gaussian member on a 128 x 128 square of the slice:
// records inside the image with orientations in range, over several
// octaves; and the square turned by exactly 90 degrees gives the turned
// records. Positions are octave pixel indices times 2^o, so a turn that
// takes column c to Y - 1 - c in the input takes it to Y_o - 1 - c_o in
// octave o, which is Y - 2^o - c in the input's pixels. (128 halves evenly
// down to the last octave, so both images average the same 2 x 2 blocks.)
TEST(Pyramid2D, DogRecordsOnASliceAndItsQuarterTurn)
{
	keytest::TempDir dir;
	const int N = 128;
	Volume img = ch2Square(N, 100.0f);
	ASSERT_NE(img.data(), nullptr);
	Volume turned(N, N, 1);
	for (int y = 0; y < N; y++)
		for (int x = 0; x < N; x++)
			turned.at(N - 1 - y, x, 0) = img.at(x, y, 0);

	std::vector<Feature2D> a, b;
	std::string outA, outB;
	ASSERT_EQ(runQuiet(MEMBERS[0], img, a, outA), 1);
	ASSERT_EQ(runQuiet(MEMBERS[0], turned, b, outB), 1);
	const std::vector<int> counts = octaveCounts(outA);
	ASSERT_EQ(counts.size(), 7u) << outA; // 128, 64, ..., 2
	EXPECT_GT(counts[0], 20);
	EXPECT_GT(counts[1], 5);
	ASSERT_GT(a.size(), 40u);

	int iMax = 0;
	for (const Feature2D &f : a)
	{
		EXPECT_TRUE(f.x >= 0 && f.x < N && f.y >= 0 && f.y < N) << f.x << " " << f.y;
		EXPECT_TRUE(f.scale > 1.6f && f.scale < 4.04f * 64) << f.scale;
		EXPECT_TRUE(f.angle >= -PI && f.angle <= PI) << f.angle;
		EXPECT_TRUE(f.ori[0][0] >= -PI && f.ori[0][0] <= PI) << f.ori[0][0];
		EXPECT_EQ(f.info & ~(uint32_t)INFO_FLAG_MIN0MAX1, 0u);
		iMax += (f.info & INFO_FLAG_MIN0MAX1) != 0;
	}
	EXPECT_GT(iMax, 0);
	EXPECT_LT(iMax, (int)a.size());

	int iMatched = 0;
	for (const Feature2D &f : a)
	{
		bool bFound = false;
		// The octave is not stored: try each whose scale range holds f's.
		for (float F = 1; F <= 64 && !bFound; F *= 2)
		{
			if (f.scale < 1.6f * F * 0.999f || f.scale > 4.04f * F)
				continue;
			const float tx = N - F - f.y, ty = f.x;
			for (const Feature2D &g : b)
				if (fabsf(g.x - tx) < 1e-3f * F && fabsf(g.y - ty) < 1e-3f * F &&
					fabsf(g.scale - f.scale) < 1e-4f * f.scale && g.info == f.info)
				{
					bFound = true;
					break;
				}
		}
		iMatched += bFound;
	}
	EXPECT_GE(iMatched, (int)(0.95 * a.size()));
	EXPECT_NEAR((double)b.size(), (double)a.size(), 0.05 * a.size());
}

// Debug pictures of a 16 x 16 image (octaves 16 and 8), by member; without
// the flag nothing but the string detector's pictures.
TEST(Pyramid2D, DebugPictures)
{
	const std::set<std::string> common =
		unite({{"image.pgm"}, numbered("blur%2.2d.pgm", 0, 5), numbered("edge%2.2d.pgm", 0, 1)});
	const std::set<std::string> info = unite({numbered("info%2.2d.pgm", 0, 5), numbered("mutual_info%2.2d.pgm", 0, 4)});
	const std::set<std::string> expected[5] = {
		unite({common, numbered("dog%2.2d.pgm", 0, 4)}),
		unite({common, info}),
		unite({common, info, numbered("conditional_info%2.2d.pgm", 1, 5)}),
		unite({common, info}),
		unite({common, numbered("dog%2.2d.pgm", 0, 4), levelPictures(1)}),
	};
	Volume v = ch2Probabilities(16);
	keytest::TempDir dir;
	for (int k = 0; k < 5; k++)
		for (int bDebug = 0; bDebug < 2; bDebug++)
		{
			clearHere();
			std::vector<Feature2D> feats;
			std::string out;
			ASSERT_EQ(runQuiet(MEMBERS[k], v, feats, out, bDebug), 1);
			// The count pictures depend on the strings found (shown below).
			const std::set<std::string> files = withoutCounts(filesHere());
			if (!bDebug)
			{
				if (k < 4)
				{
					EXPECT_TRUE(filesHere().empty()) << MEMBERS[k].pcName;
				}
				else
				{
					EXPECT_EQ(files, levelPictures(1));
				}
				continue;
			}
			EXPECT_EQ(files, expected[k]) << MEMBERS[k].pcName;
		}
}

// --- feature strings -----------------------------------------------------------------

// One Gaussian blob, bright or dark, about pixel (32, 32) of a 64 x 64 image
// of 0 (a centre between pixels would tie four of them at level 0):
// it is the one extremum at every Gaussian level of octaves 0..3 (64 down
// to 8 pixels), so it chains into one string of 12 levels, the only count
// picture. That picture paints the string about its last position (which
// drifts by up to 2^o / 2 pixels an octave, positions being octave pixel
// indices times 2^o): a black ring for a string of maxima, a white one for
// minima. The level pictures cover octaves 0..3, and no record is appended.
TEST(Pyramid2D, StringsChainABlobAcrossTheLevels)
{
	const int n = 64;
	const float c = 32.0f, fSigma = 5.0f;
	keytest::TempDir dir;
	for (float fSign : {1.0f, -1.0f})
	{
		clearHere();
		Volume v(n, n, 1);
		for (int y = 0; y < n; y++)
			for (int x = 0; x < n; x++)
			{
				const float r2 = (x - c) * (x - c) + (y - c) * (y - c);
				v.at(x, y, 0) = fSign * 50.0f * expf(-r2 / (2 * fSigma * fSigma));
			}
		std::vector<Feature2D> feats(2, Feature2D{});
		std::string out;
		ASSERT_EQ(runQuiet(MEMBERS[4], v, feats, out), 1);
		EXPECT_EQ(feats.size(), 2u);
		EXPECT_EQ(octaveCounts(out), std::vector<int>(4, 0)) << out;
		EXPECT_EQ(out.find("Already updated!"), std::string::npos);

		const std::set<std::string> files = filesHere();
		EXPECT_EQ(withoutCounts(files), levelPictures(3));
		EXPECT_EQ(files.size(), levelPictures(3).size() + 1);
		keytest::Picture pic("count012.pgm");
		ASSERT_TRUE(pic.ok) << fSign;
		// Unpainted, the blob's disc of radius 8 holds neither grey: the
		// bright blob is above the background there, and the dark image's
		// background of 0 is rescaled to 41.
		const int iPainted = fSign > 0 ? 0 : 255;
		int iRing = 0, iElsewhere = 0;
		for (int y = 0; y < n; y++)
			for (int x = 0; x < n; x++)
				if (pic.grey(y, x) == iPainted)
					((x - c) * (x - c) + (y - c) * (y - c) < 64 ? iRing : iElsewhere)++;
		EXPECT_GE(iRing, 8) << fSign;
		if (fSign < 0)
		{
			EXPECT_EQ(iElsewhere, 0);
		}
	}
}
