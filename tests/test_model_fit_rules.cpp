// The rules of the model fits on small models filled by hand, where every
// pair and count can be worked out: pairs by thresholds and their outputs,
// the nearest-neighbour walk and the support of the training images, the
// windows of the atlas correlation; then the axis rotations and the tables
// of rotated component coefficients.

#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ModelFeature3D.h"
#include "SimilarityTransform.h"
#include "model_fit_util.h"
#include "model_fixture.h"
#include "test_util.h"

using namespace keytest;
using namespace modelfittest;
using namespace modeltest;

namespace
{

// An image feature with a zero patch and identity axes.
Feature3D imageFeature(float x, float y, float z, float scale)
{
	Feature3D f;
	f.InitFromFeature3DInfo(featureAt(x, y, z, scale));
	for (int r = 0; r < 3; r++)
		f.orientation[r][r] = 1;
	return f;
}

// A volume of the given size whose value is linear in the position.
void writeRamp(const std::string &name, int n)
{
	Volume v(n, n, n);
	for (int z = 0; z < n; z++)
		for (int y = 0; y < n; y++)
			for (int x = 0; x < n; x++)
				v.at(x, y, z) = 1.0f + x + 2.0f * y + 3.0f * z;
	ASSERT_EQ(fioWrite(v.f, name.c_str()), 1);
}

// Three model features of image 0 and their images under p -> B + 2 R (p - A)
// (A the model's centre, R a quarter turn about z), scales doubled. Feature
// k's descriptor holds 10 at k, the image feature's likewise; thresholds 0.
struct ExactPairs
{
	HandModel h;
	std::vector<Feature3D> img;
	float pfA[3] = {10, 10, 10}, pfB[3] = {21, 19, 20}, pfRot[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
	ExactPairs() : h(1, {0, 0, 0})
	{
		ModelFeature3D &m = h.m;
		const float P[3][3] = {{8, 9, 10}, {13, 10, 7}, {9, 14, 12}};
		for (int k = 0; k < 3; k++)
		{
			Feature3DInfo &f = m.vecFeats[k];
			f.x = P[k][0];
			f.y = P[k][1];
			f.z = P[k][2];
			f.scale = 2;
			f.descriptor[k] = 10;
			float q[3];
			similarity_transform_3point(const_cast<float *>(P[k]), q, pfA, pfB, pfRot, 2.0f);
			img.push_back(imageFeature(q[0], q[1], q[2], 4));
			img.back().descriptor[k] = 10;
		}
		m.vecOrderToFeat = {0, 1, 2};
		m.iImageSizeX = m.iImageSizeY = m.iImageSizeZ = 20;
	}
};

} // namespace

TEST(ModelFitHand, FitToImageOnExactPairs)
{
	TempDir dir;
	ExactPairs e;
	ModelFeature3D &m = e.h.m;
	writeRamp("image0", 20);
	writeRamp("img", 40);

	// Each pair an inlier, with its match entry, its two pictures and the
	// image resampled through the transform.
	std::vector<Feature3D> img = e.img;
	std::vector<int> match;
	EXPECT_EQ(m.FitToImage(img, match, -1, "img.key", 64), 3);
	EXPECT_EQ(match, (std::vector<int>{0, 1, 2}));
	EXPECT_EQ(readFile("result.txt"), "3\t3\n");
	for (int k = 0; k < 3; k++)
		for (int iSide = 1; iSide <= 2; iSide++)
		{
			char pc[64];
			snprintf(pc, sizeof(pc), "feat_%3.3d_mod%4.4d_img%4.4d_%d_x", k, k, k, iSide);
			EXPECT_EQ(filesStartingWith(pc).size(), 1u) << pc;
		}
	{
		VolumeFile out("img.key.talairach_inliers003"), source("img");
		ASSERT_EQ(out.size(), 8000u);
		Volume expected(20, 20, 20);
		similarity_transform_image(expected.f, source.f, e.pfA, e.pfB, e.pfRot, 2.0f, 0.0f);
		for (size_t i = 0; i < out.size(); i++)
			ASSERT_NEAR(out.f.pfVectors[i], expected.data()[i], 0.01f) << i;
	}

	struct Case
	{
		const char *name;
		const char *image; // image name
		int iFeatures;     // model features taking part
		int iPCs;
		int iResult;
		bool bMatches;
		std::vector<std::string> files; // besides "result.txt" and the pictures
	} cases[] = {
		// Only the results line without a name.
		{"no image name", nullptr, -1, 64, 3, false, {}},
		// A name without extension is used whole.
		{"name without extension", "img", -1, 64, 3, true, {"img.talairach_inliers003.img", "img.talairach_inliers003.txt"}},
		{"no model features", "img", 0, 64, -1, false, {}},
		// A volume that cannot be read: matches, but no pictures or volume.
		{"unreadable volume", "none.key", -1, 64, 3, true, {}},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.name);
		TempDir own;
		linkVolume(dir.path(), "image0");
		linkVolume(dir.path(), "img");
		std::vector<Feature3D> img2 = e.img;
		std::vector<int> match2;
		int r;
		{
			QuietStdout q;
			r = m.FitToImage(img2, match2, c.iFeatures, c.image, c.iPCs);
		}
		EXPECT_EQ(r, c.iResult);
		const std::vector<int> vecExpected = c.bMatches ? std::vector<int>{0, 1, 2} : std::vector<int>(3, -1);
		EXPECT_EQ(match2, vecExpected);
		char pcLine[32];
		snprintf(pcLine, sizeof(pcLine), "%d\t%d\n", c.iResult < 0 ? 0 : 3, c.iResult);
		EXPECT_EQ(readFile("result.txt"), pcLine);
		std::set<std::string> expected = {"result.txt", "image0.txt", "image0.img", "img.txt", "img.img"};
		expected.insert(c.files.begin(), c.files.end());
		std::set<std::string> here;
		for (const std::string &n : filesHere())
			if (n.compare(0, 5, "feat_") != 0)
				here.insert(n);
		EXPECT_EQ(here, expected);
		const bool bPictures = c.image && c.iResult > 0 && std::string(c.image) != "none.key";
		EXPECT_EQ(filesStartingWith("feat_").size(), bPictures ? 6u : 0u);
	}

	// Thresholds 0 pair only equal leading descriptor values.
	{
		TempDir own;
		std::vector<Feature3D> img2 = e.img;
		for (Feature3D &f : img2)
			f.descriptor[20] = 1;
		std::vector<int> match2;
		EXPECT_EQ(m.FitToImage(img2, match2, -1, nullptr, 64), -1);
		EXPECT_EQ(m.FitToImage(img2, match2, -1, nullptr, 3), 3);
		EXPECT_EQ(readFile("result.txt"), "0\t-1\n3\t3\n");
	}
	// Output names of any length.
	{
		TempDir own;
		const std::string longDir(200, 'd');
		ASSERT_EQ(mkdir(longDir.c_str(), 0755), 0);
		linkVolume(dir.path(), "image0");
		std::filesystem::copy_file(dir.file("img.txt"), longDir + "/img.txt");
		std::filesystem::copy_file(dir.file("img.img"), longDir + "/img.img");
		std::vector<Feature3D> img2 = e.img;
		std::vector<int> match2;
		EXPECT_EQ(m.FitToImage(img2, match2, -1, (longDir + "/img.key").c_str(), 64), 3);
		EXPECT_TRUE(fileExists(longDir + "/img.key.talairach_inliers003.img"));
	}
	// A model without image size: no resampled volume, the rest as ever.
	{
		TempDir own;
		linkVolume(dir.path(), "img");
		ExactPairs flat;
		flat.h.m.iImageSizeZ = 0;
		std::vector<Feature3D> img2 = e.img;
		std::vector<int> match2;
		testing::internal::CaptureStdout();
		EXPECT_EQ(flat.h.m.FitToImage(img2, match2, -1, "img.key", 64), 3);
		EXPECT_NE(testing::internal::GetCapturedStdout().find("no volume of the model's image size"),
		          std::string::npos);
		EXPECT_EQ(match2, (std::vector<int>{0, 1, 2}));
		EXPECT_TRUE(filesStartingWith("img.key").empty());
	}
	// A model without thresholds is refused.
	{
		TempDir own;
		ExactPairs bare;
		bare.h.m.vecFeatAppearanceThresholds.clear();
		std::vector<Feature3D> img2 = e.img;
		std::vector<int> match2;
		testing::internal::CaptureStdout();
		EXPECT_EQ(bare.h.m.FitToImage(img2, match2, -1, nullptr, 64), -1);
		EXPECT_NE(testing::internal::GetCapturedStdout(), "");
		EXPECT_FALSE(fileExists("result.txt"));
	}
}

TEST(ModelFitHand, BlackAndWhiteAndTheMembersKeptAsStubs)
{
	TempDir dir;
	ExactPairs e;
	ModelFeature3D &m = e.h.m;
	m.vecFeats[1].scale = 3.5f;
	m.vecOrderToFeat = {1, 0};
	std::vector<int> match;
	EXPECT_EQ(m.FitToImageBlackAndWhite(e.img, match, 5, nullptr), 1);
	EXPECT_EQ(readFile("points_image.txt"), "4.000000\n4.000000\n4.000000\n");
	EXPECT_EQ(readFile("points_model.txt"), "3.500000\n2.000000\n");
	EXPECT_EQ(m.FitToImageBlackAndWhite(e.img, match, -1, nullptr), 1);
	EXPECT_EQ(readFile("points_model.txt"), "");
	EXPECT_TRUE(match.empty());
	EXPECT_EQ(m.FitToImageSearchRotationsRotateModel(e.img, match, -1, "img.key", 64), -1);
	EXPECT_EQ(m.DetermineOrientation(), 1);
	EXPECT_EQ(m.LoopThroughFeaturesForFun(), 1);
	EXPECT_EQ(filesHere(), (std::set<std::string>{"points_image.txt", "points_model.txt"}));
}

namespace
{

// Model features at given places (scale 2, identity axes), image 0, with
// descriptor value k set to 10 for feature k (and an extra value to tell
// copies apart); each image feature the model feature's place moved by
// (5, 0, 0), with its descriptor.
struct NNModel
{
	HandModel h;
	std::vector<Feature3D> img;
	NNModel(int iImages, const std::vector<int> &vecFeatImg) : h(iImages, vecFeatImg) {}
	void place(int k, float x, float y, float z, int iValue, float fExtra = 0)
	{
		Feature3DInfo &f = h.m.vecFeats[k];
		f.x = x;
		f.y = y;
		f.z = z;
		f.scale = 2;
		f.descriptor[iValue] = 10;
		f.descriptor[63] = fExtra;
	}
	void image(float x, float y, float z, int iValue)
	{
		img.push_back(imageFeature(x + 5, y, z, 2));
		img.back().descriptor[iValue] = 10;
	}
	int fit(std::vector<int> &match, const char *pcName)
	{
		std::vector<Feature3D> copy = img;
		h.m.iImageSizeX = h.m.iImageSizeY = h.m.iImageSizeZ = 40;
		return h.m.FitToImageNN(copy, match, -1, pcName, 0);
	}
};

} // namespace

TEST(ModelFitHand, NearestNeighbourWalk)
{
	TempDir dir;
	writeRamp("img", 40);
	writeRamp("image0", 40);
	// Features 0..2 pair with image features 0..2. Feature 3 is a copy of
	// feature 0 in place and (nearly) in appearance, turned: its pair joins
	// the same two places and is skipped. Image feature 3 shares its x with
	// image feature 1: features 4 and 5 (one place) both pair with it, since
	// only the first pair under an x enters the maps.
	NNModel n(1, {0, 0, 0, 0, 0, 0});
	n.place(0, 10, 10, 10, 0);
	n.place(1, 20, 12, 10, 1);
	n.place(2, 14, 20, 16, 2);
	n.place(3, 10, 10, 10, 0, 1);
	std::swap(n.h.m.vecFeats[3].orientation[0][0], n.h.m.vecFeats[3].orientation[0][1]);
	n.place(4, 20, 19, 10, 4);
	n.place(5, 20, 19, 10, 4, 1);
	for (int k : {0, 1, 2})
		n.image(n.h.m.vecFeats[k].x, n.h.m.vecFeats[k].y, n.h.m.vecFeats[k].z, k);
	n.image(20, 19, 10, 4);
	// Positions differ from feature numbers: the match vector holds positions.
	n.h.m.vecOrderToFeat = {2, 0, 1, 3, 4, 5};
	std::vector<int> match;
	EXPECT_EQ(n.fit(match, nullptr), 5);
	EXPECT_EQ(readFile("result.txt"), "5\t5\n");
	EXPECT_EQ(match, std::vector<int>(4, -1));
	{
		TempDir own;
		linkVolume(dir.path(), "img");
		EXPECT_EQ(n.fit(match, "img.key"), 5);
		EXPECT_EQ(match, (std::vector<int>{1, 2, 0, 5}));
		EXPECT_TRUE(fileExists("img.key.talairach_inliers005.txt"));
	}

	// No more than 300 pairs are walked.
	{
		TempDir own;
		std::vector<int> imgs(320, 0);
		NNModel many(1, imgs);
		for (int k = 0; k < 320; k++)
			many.place(k, 5 + k % 20, 5 + k / 20, 10, k % 2);
		many.image(5, 5, 10, 0);
		many.image(6, 5, 10, 1);
		for (int k = 0; k < 320; k++)
			many.h.m.vecOrderToFeat.push_back(k);
		many.fit(match, nullptr);
		int iPairs = 0;
		ASSERT_EQ(sscanf(readFile("result.txt").c_str(), "%d", &iPairs), 1);
		EXPECT_EQ(iPairs, 300);
	}
	// A ratio needs two image features.
	{
		TempDir own;
		NNModel one(1, {0, 0, 0});
		for (int k : {0, 1, 2})
		{
			one.place(k, 10.0f + 3 * k, 10, 10, k);
			one.h.m.vecOrderToFeat.push_back(k);
		}
		one.image(10, 10, 10, 0);
		linkVolume(dir.path(), "img");
		EXPECT_EQ(one.fit(match, "img.key"), -1);
		EXPECT_EQ(match, std::vector<int>(1, -1));
		EXPECT_EQ(filesHere(), (std::set<std::string>{"img.img", "img.txt", "result.txt"}));
		EXPECT_EQ(readFile("result.txt"), "0\t-1\n");
		one.img.clear();
		EXPECT_EQ(one.fit(match, "img.key"), -1);
		EXPECT_TRUE(match.empty());
	}
	// Ratios that are not numbers (0 / 0: two image features alike) are
	// ordered after the others and still walked.
	{
		TempDir own;
		NNModel same(1, {0, 0, 0, 0});
		for (int k : {0, 1, 2, 3})
		{
			same.place(k, 10.0f + 3 * k, 10, 10, 0);
			same.h.m.vecOrderToFeat.push_back(k);
		}
		same.image(10, 10, 10, 0);
		same.image(13, 10, 10, 0);
		same.fit(match, nullptr);
		int iPairs = 0;
		ASSERT_EQ(sscanf(readFile("result.txt").c_str(), "%d", &iPairs), 1);
		EXPECT_EQ(iPairs, 4);
	}
}

// The support of a training image counts list entries: features 0 and 1
// each hold two entries of image 1 within their thresholds, so image 1 (4)
// outweighs image 0 (the three inliers' own entries), and its lists hold
// each of the two pairs twice, from which no triangle can be drawn.
TEST(ModelFitHand, BestTrainingImageCountsListEntries)
{
	TempDir dir;
	writeRamp("img", 40);
	NNModel n(2, {0, 0, 0, 1, 1, 1, 1});
	n.place(0, 10, 10, 10, 0);
	n.place(1, 20, 12, 10, 1);
	n.place(2, 14, 20, 16, 2);
	for (int k : {0, 1, 2})
		n.image(n.h.m.vecFeats[k].x, n.h.m.vecFeats[k].y, n.h.m.vecFeats[k].z, k);
	n.h.List(0, {{3, 1, 0}, {4, 2, 0}}, 5);
	n.h.List(1, {{5, 1, 0}, {6, 2, 0}}, 5);
	n.h.m.vecOrderToFeat = {0, 1, 2};
	std::vector<int> match;
	int r;
	{
		QuietStdout q;
		r = n.fit(match, "img.key");
	}
	EXPECT_EQ(r, 3);
	EXPECT_EQ(filesStartingWith("img.key."),
	          (std::set<std::string>{"img.key.talairach_inliers003.img", "img.key.talairach_inliers003.txt",
	                                 "img.key.talairach_inliers_ref000.img", "img.key.talairach_inliers_ref000.txt",
	                                 "img.key.talairach_inliers_ref_oneimage-001.img",
	                                 "img.key.talairach_inliers_ref_oneimage-001.txt"}));
	// With the second entries beyond the thresholds image 0 (3) wins.
	TempDir own;
	linkVolume(dir.path(), "img");
	n.h.List(0, {{3, 1, 0}, {4, 9, 0}}, 5);
	n.h.List(1, {{5, 1, 0}, {6, 9, 0}}, 5);
	EXPECT_EQ(n.fit(match, "img.key"), 3);
	EXPECT_TRUE(fileExists("img.key.talairach_inliers_ref_oneimage000.txt"));
}

// A window reaching past the training image's faces is cut there: a feature
// by the border still finds its structure in the atlas.
TEST(ModelFitHand, CinchUpFeaturesToAtlasWindows)
{
	TempDir dir;
	const int N = 24;
	Volume train(N, N, N), atlas(N, N, N);
	std::mt19937 rng(3);
	std::uniform_real_distribution<float> u(1.0f, 2.0f);
	for (size_t i = 0; i < train.size(); i++)
		train.data()[i] = u(rng);
	// The atlas shows the training image moved by (2, 1, -1).
	for (int z = 0; z < N; z++)
		for (int y = 0; y < N; y++)
			for (int x = 0; x < N; x++)
			{
				const int sx = x - 2, sy = y - 1, sz = z + 1;
				const bool bIn = sx >= 0 && sy >= 0 && sz < N;
				atlas.at(x, y, z) = bIn ? train.at(sx, sy, sz) : u(rng);
			}
	ASSERT_EQ(fioWrite(train.f, "image0"), 1);
	HandModel h(2, {0, 0, 0, 1, 0, 0});
	ModelFeature3D &m = h.m;
	const float P[6][4] = {{12.3f, 11.7f, 12.5f, 2.3f}, {1.2f, 12.5f, 12.5f, 6}, {NAN, 10, 10, 2},
	                       {12, 12, 12, 2},         {12, 12, 12, NAN},        {12, 12, 12, 1e30f}};
	for (int k = 0; k < 6; k++)
	{
		m.vecFeats[k].x = P[k][0];
		m.vecFeats[k].y = P[k][1];
		m.vecFeats[k].z = P[k][2];
		m.vecFeats[k].scale = P[k][3];
	}
	m.vecOrderToFeat = {0, 1, 2, 3, 4, 5};
	const std::vector<Feature3DInfo> before = m.vecFeats;
	int r;
	{
		QuietStdout q;
		r = m.CinchUpFeaturesToAtlas(atlas.f, 11);
	}
	EXPECT_EQ(r, 1);
	const float pfMoved[2][3] = {{14, 12, 11}, {3, 13, 11}};
	for (int k = 0; k < 2; k++)
		for (int d = 0; d < 3; d++)
			EXPECT_NEAR((&m.vecFeats[k].x)[d], pfMoved[k][d], 0.5f) << k << " " << d;
	// Not a voxel of its image (no peak; its pictures cannot be drawn), and
	// a training image that cannot be read (skipped): both stay.
	EXPECT_TRUE(isnan(m.vecFeats[2].x));
	EXPECT_EQ(m.vecFeats[3].x, before[3].x);
	// A scale that is no window size finds no peak; one beyond the image
	// is cut to it.
	EXPECT_EQ(m.vecFeats[4].x, before[4].x);
	EXPECT_TRUE(isfinite(m.vecFeats[5].x) && isfinite(m.vecFeats[5].y) && isfinite(m.vecFeats[5].z));
	std::set<std::string> pictures;
	for (const std::string &n : filesStartingWith("feat00"))
		if (n[6] < '4')
			pictures.insert(n.substr(0, n.find("_x")));
	EXPECT_EQ(pictures, (std::set<std::string>{"feat000_img", "feat000_atlas", "feat000_atlas_reg",
	                                           "feat000_atlas_likelihood", "feat001_img", "feat001_atlas",
	                                           "feat001_atlas_reg", "feat001_atlas_likelihood"}));

	// The training image as its own atlas: the correlation peaks at the
	// feature's voxel.
	TempDir own;
	linkVolume(dir.path(), "image0");
	m.vecFeats = before;
	m.vecOrderToFeat = {0};
	EXPECT_EQ(m.CinchUpFeaturesToAtlas(train.f, 11), 1);
	for (int d = 0; d < 3; d++)
		EXPECT_NEAR((&m.vecFeats[0].x)[d], floorf((&before[0].x)[d]), 0.5f) << d;
	Volume empty(0, 0, 0);
	testing::internal::CaptureStdout();
	EXPECT_EQ(m.CinchUpFeaturesToAtlas(empty.f, 11), 0);
	EXPECT_NE(testing::internal::GetCapturedStdout(), "");
}

// --- axis rotations and component tables -------------------------------------------

TEST(AxisRotations, TwentyFourProperRotations)
{
	int piTriples[72], iCount = 0;
	axis3D_generate_axis_rotations(piTriples, iCount);
	ASSERT_EQ(iCount, 24);
	std::set<std::vector<int>> distinct;
	for (int r = 0; r < 24; r++)
	{
		distinct.insert(std::vector<int>(piTriples + 3 * r, piTriples + 3 * r + 3));
		float M[9];
		axis3D_triple_to_matrix(piTriples + 3 * r, M);
		const float fDet = M[0] * (M[4] * M[8] - M[5] * M[7]) - M[1] * (M[3] * M[8] - M[5] * M[6]) +
		                   M[2] * (M[3] * M[7] - M[4] * M[6]);
		EXPECT_EQ(fDet, 1.0f) << r;
		for (int k = 0; k < 3; k++)
		{
			int v[3];
			axis3D_code_to_vector(piTriples[3 * r + k], v);
			for (int i = 0; i < 3; i++)
				EXPECT_EQ(M[3 * i + k], (float)v[i]) << r << " " << k;
		}
	}
	EXPECT_EQ(distinct.size(), 24u);
	// The identity first; for +x the second codes +y, +z, -y, -z.
	EXPECT_EQ(std::vector<int>(piTriples, piTriples + 12), (std::vector<int>{0, 1, 2, 0, 2, 4, 0, 4, 5, 0, 5, 1}));

	for (int c = 0; c < 6; c++)
	{
		int v[3], iCode = -7, iAxis, iSign;
		axis3D_code_to_vector(c, v);
		axis3D_vector_to_code(v, iCode);
		EXPECT_EQ(iCode, c);
		axis3D_code_to_axis(c, iAxis, iSign);
		EXPECT_EQ(iAxis, c % 3);
		EXPECT_EQ(iSign, c < 3 ? 1 : -1);
	}
	int piDown[3] = {0, -1, 0}, piNone[3] = {0, 0, 0}, piBad[3] = {0, 2, 0}, iCode = 9;
	axis3D_vector_to_code(piDown, iCode);
	EXPECT_EQ(iCode, 4);
	axis3D_vector_to_code(piNone, iCode);
	EXPECT_EQ(iCode, 4);
	EXPECT_DEATH(axis3D_vector_to_code(piBad, iCode), "0");
}

namespace
{

typedef std::vector<std::vector<std::vector<float>>> Table;

Table table(int iRotations, int n) { return Table(iRotations, std::vector<std::vector<float>>(n, std::vector<float>(n, 0.0f))); }

} // namespace

// With components whose span the rotations keep, looking the coefficients
// up gives exactly the projection of the rotated patch, for any patch.
TEST(ComponentTables, LookupIsTheProjectionOfTheRotatedPatch)
{
	std::vector<Feature3D> pcs = polynomialComponents();
	Table t = table(24, 64);
	ASSERT_EQ(pctable_GenerateRotationLookup(pcs, t, 64), 1);
	for (int i = 0; i < 64; i++)
		for (int j = 0; j < 64; j++)
			ASSERT_NEAR(t[0][i][j], i == j ? 1.0f : 0.0f, 1e-5f) << i << " " << j;

	int piTriples[72], iCount;
	axis3D_generate_axis_rotations(piTriples, iCount);
	std::mt19937 rng(11);
	std::normal_distribution<float> g(0.0f, 1.0f);
	for (int trial = 0; trial < 3; trial++)
	{
		Feature3D f;
		f.ZeroData();
		f.x = 7;
		fillPatch(f, [&](int, int, int) { return g(rng); });
		f.ProjectToPCs(pcs, 64);
		for (int r = 0; r < 24; r++)
		{
			Feature3D rotated = f, out;
			float M[9];
			axis3D_triple_to_matrix(piTriples + 3 * r, M);
			rotated.RotateData(M);
			rotated.ProjectToPCs(pcs, 64);
			ASSERT_EQ(pctable_LookupPCs(f, out, t, r), 1);
			for (int j = 0; j < 64; j++)
				ASSERT_NEAR(out.descriptor[j], rotated.descriptor[j], 1e-4f) << r << " " << j;
			EXPECT_EQ(out.x, 7.0f);
			EXPECT_EQ(0, memcmp(out.patch, f.patch, sizeof(f.patch)));
		}
	}

	// Refused: tables too small, a rotation without table, counts past 64.
	Feature3D f, out;
	f.ZeroData();
	out.ZeroData();
	out.x = 3;
	Table small = table(24, 63);
	testing::internal::CaptureStdout();
	EXPECT_EQ(pctable_GenerateRotationLookup(pcs, small, 64), 0);
	EXPECT_EQ(pctable_GenerateRotationLookup(pcs, t, 65), 0);
	EXPECT_EQ(pctable_LookupPCs(f, out, small, 0), 0);
	EXPECT_EQ(pctable_LookupPCs(f, out, t, 24), 0);
	EXPECT_NE(testing::internal::GetCapturedStdout(), "");
	EXPECT_EQ(small, table(24, 63));
	EXPECT_EQ(out.x, 3.0f);
	// Fewer components than the count: the missing ones have zero rows.
	std::vector<Feature3D> fewer(pcs.begin(), pcs.begin() + 50);
	Table partial = table(24, 64);
	EXPECT_EQ(pctable_GenerateRotationLookup(fewer, partial, 64), 1);
	for (int r : {0, 5, 23})
		for (int i = 0; i < 64; i++)
			for (int j = 0; j < 64; j++)
				ASSERT_EQ(partial[r][i][j], i < 50 && j < 50 ? t[r][i][j] : 0.0f) << r << " " << i << " " << j;
}

TEST(ComponentTables, CentringCoefficientTables)
{
	std::mt19937 rng(5);
	std::uniform_real_distribution<float> u(-1.0f, 1.0f);
	Table tables = table(3, 18);
	for (auto &t : tables)
		for (auto &row : t)
			for (float &v : row)
				v = u(rng);
	const Table before = tables;
	msCalculatePC_SVD_rotation_coeffs(tables, 0);
	for (int i = 0; i < 18; i++)
		for (int j = 0; j < 18; j++)
		{
			double dMean = (before[0][i][j] + (double)before[1][i][j] + before[2][i][j]) / 3.0;
			for (int k = 0; k < 3; k++)
			{
				const float fExpected = i < 16 && j < 16 ? (float)(before[k][i][j] - dMean) : before[k][i][j];
				EXPECT_FLOAT_EQ(tables[k][i][j], fExpected) << k << " " << i << " " << j;
			}
		}
	// A table smaller than 16 x 16 leaves every table as it was.
	tables.push_back(std::vector<std::vector<float>>(16, std::vector<float>(15, 1.0f)));
	const Table refused = tables;
	{
		QuietStdout q;
		msCalculatePC_SVD_rotation_coeffs(tables, 0);
	}
	EXPECT_EQ(tables, refused);
}
