// Fitting a model to an image, end to end: a model that modelsmith builds
// from keydrill features of three moved copies of a real scan, fitted to the
// features of a fourth copy moved by a known similarity transform, and its
// features drawn to an atlas; the rotation search on a crop of the scan
// turned by 90 degrees.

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

#include "FeatureIOnifti.h"
#include "ModelFeature3D.h"
#include "PyramidDOG3D.h"
#include "SimilarityTransform.h"
#include "model_fit_util.h"
#include "model_fixture.h"
#include "test_util.h"

using namespace keytest;
using namespace modelfittest;
using namespace modeltest;

namespace
{

// A NIfTI volume as the info-plus-raw-data file pair that the fits read.
void toVolumeFiles(const std::string &nifti, const std::string &name)
{
	FEATUREIO fio;
	fioZero(fio);
	ASSERT_EQ(fioReadNifti(fio, nifti.c_str(), 0, 0, (nifti_image *)nullptr), 1);
	ASSERT_EQ(fioWrite(fio, name.c_str()), 1);
	fioDelete(fio);
}

// --- the model of moved scan copies ------------------------------------------------

// The training copies: crops of the scan moved by whole voxels (all with
// the blobs of group 0).
const Copy TRAIN[] = {{0, 1, 0, 0}, {1, 0, 1, 0}, {0, 0, 1, 0}};
const int TRAIN_COUNT = 3;
// The atlas: a crop moved the other way.
const Copy ATLAS = {-2, 2, -1, 0};

// The crop's point p is the scan's point p + CROP_ORIGIN (voxel centres at
// i + 0.5 in both), as writeCopy cuts it.
const float CROP_ORIGIN[3] = {50, 55, 45};

// The fourth copy: an unmoved crop seen through p -> C + s R (p - C) + t,
// R a turn of 10 degrees about z, s = 1.1.
struct Truth
{
	float pfCentre[3] = {CROP_X / 2.0f, CROP_Y / 2.0f, CROP_Z / 2.0f};
	float pfCentreB[3] = {CROP_X / 2.0f + 2.0f, CROP_Y / 2.0f - 3.0f, CROP_Z / 2.0f + 1.5f};
	float pfRot[9];
	float fScale = 1.1f;
	Truth()
	{
		const float a = 10.0f * 3.14159265f / 180.0f;
		const float r[9] = {cosf(a), -sinf(a), 0, sinf(a), cosf(a), 0, 0, 0, 1};
		std::copy(r, r + 9, pfRot);
	}
	// Where a point of a training copy lies in the fourth copy.
	void map(const Feature3DInfo &f, const Copy &c, float *q)
	{
		float p[3] = {f.x + c.ox, f.y + c.oy, f.z + c.oz};
		similarity_transform_3point(p, q, pfCentre, pfCentreB, pfRot, fScale);
	}
};

float groupBlobs(float sx, float sy, float sz)
{
	float f = 0;
	for (const float *b : BLOBS[0])
	{
		float d2 = (sx - b[0]) * (sx - b[0]) + (sy - b[1]) * (sy - b[1]) + (sz - b[2]) * (sz - b[2]);
		f += 200.0f * expf(-d2 / (2 * 2.5f * 2.5f));
	}
	return f;
}

// Voxel q of the fourth copy shows the crop at the inverse image of q's
// centre, sampled trilinearly, with its own noise.
void writeMovedCopy(Volume &scan, Truth t, const std::string &name)
{
	similarity_transform_invert(t.pfCentre, t.pfCentreB, t.pfRot, t.fScale);
	std::vector<float> v((size_t)CROP_X * CROP_Y * CROP_Z);
	std::mt19937 rng(99);
	std::normal_distribution<float> noise(0.0f, 2.0f);
	for (int z = 0; z < CROP_Z; z++)
		for (int y = 0; y < CROP_Y; y++)
			for (int x = 0; x < CROP_X; x++)
			{
				float q[3] = {x + 0.5f, y + 0.5f, z + 0.5f}, p[3];
				similarity_transform_3point(q, p, t.pfCentre, t.pfCentreB, t.pfRot, t.fScale);
				const float s[3] = {p[0] + CROP_ORIGIN[0], p[1] + CROP_ORIGIN[1], p[2] + CROP_ORIGIN[2]};
				const float f = fioGetPixelTrilinearInterp(scan.f, s[0], s[1], s[2]) +
				                groupBlobs(s[0] - 0.5f, s[1] - 0.5f, s[2] - 0.5f);
				v[x + (size_t)CROP_X * (y + (size_t)CROP_Y * z)] = f + noise(rng);
			}
	writeNifti<float>(name, DT_FLOAT32, CROP_X, CROP_Y, CROP_Z, v.data());
}

struct Fixture
{
	std::string dir;
	Truth truth;
	std::vector<Feature3D> image; // the fourth copy's re-oriented features
};

// In the current folder: the training volumes "t0".."t2" and their features,
// modelsmith's model "fit" of the re-oriented features, the fourth copy
// "moved" with its features "moved.key", the unmoved crop "ref" and the
// atlas "atlas" (volume file pairs).
void buildFixture(Fixture &fx)
{
	Volume scan = readScan();
	std::vector<std::string> args = {"-t", "-r", "-m", "fit"};
	for (int c = 0; c < TRAIN_COUNT; c++)
	{
		std::string name = "t" + std::to_string(c);
		writeCopy(scan, TRAIN[c], name + ".nii");
		ASSERT_EQ(runProgram("keydrill", {name + ".nii", name + ".key"}).status, 0) << name;
		toVolumeFiles(name + ".nii", name);
		args.push_back(name + ".key");
	}
	ASSERT_EQ(runProgram("modelsmith", args).status, 1);
	writeMovedCopy(scan, fx.truth, "moved.nii");
	ASSERT_EQ(runProgram("keydrill", {"moved.nii", "moved.key"}).status, 0);
	toVolumeFiles("moved.nii", "moved");
	writeCopy(scan, {0, 0, 0, 0}, "ref.nii");
	toVolumeFiles("ref.nii", "ref");
	writeCopy(scan, ATLAS, "atlas.nii");
	toVolumeFiles("atlas.nii", "atlas");
	std::vector<Feature3D> all;
	ASSERT_EQ(msFeature3DVectorInputText(all, "moved.key", 140.0f), 0);
	for (Feature3D &f : all)
	{
		f.NormalizeDataRankedPCs();
		if (f.info & INFO_FLAG_REORIENT)
			fx.image.push_back(f);
	}
}

// The model read back, its images named after the training volumes and its
// space the crop's.
struct LoadedModel
{
	ModelFeature3D m;
	std::vector<std::string> names;
	explicit LoadedModel(const Fixture &fx)
	{
		EXPECT_EQ(m.Read((fx.dir + "/fit").c_str()), 0);
		for (size_t i = 0; i < m.vecImgName.size(); i++)
			names.push_back(fx.dir + "/t" + std::to_string(i));
		for (size_t i = 0; i < names.size(); i++)
			m.vecImgName[i] = &names[i][0];
		m.iImageSizeX = CROP_X;
		m.iImageSizeY = CROP_Y;
		m.iImageSizeZ = CROP_Z;
	}
};

// Share of the matched image features that lie where the truth puts their
// model feature; the number matched into iMatched.
double shareNearTruth(Fixture &fx, ModelFeature3D &m, const std::vector<int> &match, bool bPositions,
                      int &iMatched)
{
	int iNear = 0;
	iMatched = 0;
	for (size_t f = 0; f < match.size(); f++)
	{
		if (match[f] < 0)
			continue;
		const int iFeat = bPositions ? m.vecOrderToFeat[match[f]] : match[f];
		float q[3];
		fx.truth.map(m.vecFeats[iFeat], TRAIN[m.vecFeatImg[iFeat]], q);
		iMatched++;
		if (distance(q, fx.image[f]) < 2.5f)
			iNear++;
	}
	return iMatched ? (double)iNear / iMatched : 0;
}

std::string resampledName(int iResult, const char *pcSuffix = ".talairach_inliers")
{
	char pc[32];
	snprintf(pc, sizeof(pc), "%3.3d", iResult);
	return std::string("moved.key") + pcSuffix + pc;
}

void fitToImage(Fixture &fx)
{
	LoadedModel lm(fx);
	linkVolume(fx.dir, "moved");
	std::vector<Feature3D> img = fx.image;
	std::vector<int> match;
	int r;
	{
		QuietStdout q;
		r = lm.m.FitToImage(img, match, -1, "moved.key", 64);
	}
	ASSERT_GE(r, 10);
	ASSERT_EQ(match.size(), img.size());
	int iMatched;
	EXPECT_GE(shareNearTruth(fx, lm.m, match, false, iMatched), 0.9);
	EXPECT_GE(iMatched, 10);
	// One results line; every inlier's two pictures.
	std::vector<std::string> results = lines(readFile("result.txt"));
	ASSERT_EQ(results.size(), 1u);
	int iPairs, iResult;
	ASSERT_EQ(sscanf(results[0].c_str(), "%d\t%d", &iPairs, &iResult), 2);
	EXPECT_EQ(iResult, r);
	EXPECT_GE(iPairs, r);
	int iPictures[2] = {0, 0};
	for (const std::string &n : filesStartingWith("feat_"))
	{
		int k, mf, f;
		char c;
		ASSERT_EQ(sscanf(n.c_str(), "feat_%d_mod%d_img%d_%c", &k, &mf, &f, &c), 4) << n;
		EXPECT_GE(match[f], 0) << n;
		iPictures[c == '1' ? 0 : 1]++;
	}
	EXPECT_EQ(iPictures[0], r);
	EXPECT_EQ(iPictures[1], r);
	// The image resampled into model space lies on the unmoved crop, which
	// the image itself does not.
	VolumeFile ref(fx.dir + "/ref"), moved("moved"), out(resampledName(r));
	EXPECT_GT(resampledCorrelation(out, ref), 0.9);
	EXPECT_LT(resampledCorrelation(moved, ref), 0.6);
}

void fitToImageNN(Fixture &fx)
{
	LoadedModel lm(fx);
	linkVolume(fx.dir, "moved");
	std::vector<Feature3D> img = fx.image;
	std::vector<int> match;
	srand(7);
	int r;
	{
		QuietStdout q;
		r = lm.m.FitToImageNN(img, match, -1, "moved.key", 0);
	}
	ASSERT_GE(r, 10);
	// Hough voting takes in pairs up to twice a feature's scale off: most
	// inliers, not all, are where the truth puts them.
	int iMatched;
	EXPECT_GE(shareNearTruth(fx, lm.m, match, true, iMatched), 0.6);
	EXPECT_GE(iMatched, 10);
	// The Hough estimate of one pair is rough; the re-estimates from all
	// inliers and from those of the best training image are close.
	VolumeFile ref(fx.dir + "/ref");
	std::set<std::string> volumes = filesStartingWith("moved.key.talairach");
	EXPECT_EQ(volumes.size(), 6u);
	EXPECT_TRUE(volumes.count(resampledName(r) + ".txt"));
	int iRefined = 0;
	for (const std::string &n : volumes)
	{
		if (n.find("_ref") == std::string::npos || n.substr(n.size() - 4) != ".txt")
			continue;
		iRefined++;
		VolumeFile v(n.substr(0, n.size() - 4));
		EXPECT_GT(resampledCorrelation(v, ref), 0.9) << n;
	}
	EXPECT_EQ(iRefined, 2);
	EXPECT_EQ(filesStartingWith("feat").size(), 0u);

	// The refinement against an atlas reaches no output; the rotation
	// invariant member runs the same fit.
	const std::set<std::string> outputs = filesHere();
	const std::string first = std::filesystem::current_path().string();
	struct Run
	{
		const char *name;
		const char *atlas;
		bool bInvariant;
	} runs[] = {{"with an atlas", "ref", false}, {"rotation invariant", nullptr, true}};
	for (const Run &run : runs)
	{
		SCOPED_TRACE(run.name);
		TempDir again;
		linkVolume(fx.dir, "moved");
		linkVolume(fx.dir, "ref");
		std::vector<Feature3D> img2 = fx.image;
		std::vector<int> match2;
		srand(7);
		testing::internal::CaptureStdout();
		const int r2 = run.bInvariant ? lm.m.FitToImageRotationInvariant(img2, match2, -1, "moved.key")
		                              : lm.m.FitToImageNN(img2, match2, -1, "moved.key", 0, run.atlas);
		const std::string out = testing::internal::GetCapturedStdout();
		EXPECT_EQ(r2, r);
		EXPECT_EQ(match2, match);
		EXPECT_EQ(out.find("refine_feature_matches() has be rewritten") != std::string::npos, run.atlas != nullptr);
		std::set<std::string> here = filesHere();
		here.erase("ref.txt");
		here.erase("ref.img");
		EXPECT_EQ(here, outputs);
		for (const std::string &n : here)
			EXPECT_EQ(readFile(n), readFile(first + "/" + n)) << n;
	}
}

} // namespace

namespace
{

// Each feature moves to its structure in the atlas: by its copy's offset
// less the atlas's, from its voxel (the position as the peak search gives
// it, without the half voxel of the keypoints' convention).
void cinchUpFeaturesToAtlas(Fixture &fx)
{
	LoadedModel lm(fx);
	ModelFeature3D &m = lm.m;
	m.vecOrderToFeat.resize(std::min<size_t>(m.vecOrderToFeat.size(), 30));
	const std::vector<Feature3DInfo> before = m.vecFeats;
	VolumeFile atlas(fx.dir + "/atlas");
	ASSERT_TRUE(atlas.size());
	EXPECT_EQ(m.CinchUpFeaturesToAtlas(atlas.f, 11), 1);
	int iNear = 0;
	const int N = (int)m.vecOrderToFeat.size();
	for (int i = 0; i < N; i++)
	{
		const int f = m.vecOrderToFeat[i];
		const Copy &c = TRAIN[m.vecFeatImg[f]];
		const float q[3] = {floorf(before[f].x) + c.ox - ATLAS.ox, floorf(before[f].y) + c.oy - ATLAS.oy,
		                    floorf(before[f].z) + c.oz - ATLAS.oz};
		if (distance(q, m.vecFeats[f]) < 1.0f)
			iNear++;
		EXPECT_EQ(m.vecFeats[f].scale, before[f].scale);
		for (const char *pc : {"_img_", "_atlas_x", "_atlas_reg_", "_atlas_likelihood_"})
		{
			char pcPrefix[32];
			snprintf(pcPrefix, sizeof(pcPrefix), "feat%3.3d%s", i, pc);
			EXPECT_EQ(filesStartingWith(pcPrefix).size(), 1u) << pcPrefix;
		}
	}
	EXPECT_GE(iNear, N * 8 / 10);
	// Features not in the order list stay where they were.
	for (size_t f = 0; f < before.size(); f++)
	{
		if (std::find(m.vecOrderToFeat.begin(), m.vecOrderToFeat.end(), (int)f) == m.vecOrderToFeat.end())
		{
			EXPECT_EQ(m.vecFeats[f].x, before[f].x);
		}
	}
}

} // namespace

// One fixture serves every check (it takes the longest to make); each check
// runs in its own folder.
TEST(ModelFit, FitsOfAModelOfMovedScanCopies)
{
	TempDir dir;
	Fixture fx;
	fx.dir = dir.path();
	buildFixture(fx);
	if (HasFatalFailure())
		return;
	ASSERT_GT(fx.image.size(), 50u);
	struct Check
	{
		const char *name;
		void (*run)(Fixture &);
	} checks[] = {
		{"FitToImage", fitToImage},
		{"FitToImageNN", fitToImageNN},
		{"CinchUpFeaturesToAtlas", cinchUpFeaturesToAtlas},
	};
	for (const Check &c : checks)
	{
		SCOPED_TRACE(c.name);
		TempDir own;
		c.run(fx);
	}
}

// --- the rotation search --------------------------------------------------------

namespace
{

// The detector's features of a volume without the copies re-oriented to
// canonical frames: their patches keep the volume's axes.
std::vector<Feature3D> detect(Volume &v)
{
	std::vector<float> keep(v.data(), v.data() + v.size());
	std::vector<Feature3D> all, kept;
	{
		QuietStdout q;
		msGeneratePyramidDOG3D_efficient(v.f, all, 1.0f, 0, 0, 140.0f);
	}
	std::copy(keep.begin(), keep.end(), v.data());
	for (Feature3D &f : all)
		if (!(f.info & INFO_FLAG_REORIENT))
			kept.push_back(f);
	return kept;
}

// A model of one image's features, described by their projections onto the
// components; each feature its own list, all within one threshold.
struct PatchModel
{
	ModelFeature3D m;
	std::string name;
	PatchModel(const std::string &strImage, std::vector<Feature3D> feats, std::vector<Feature3D> &pcs,
	           const Volume &v, float fThreshold)
		: name(strImage)
	{
		m.vecImgName.push_back(&name[0]);
		for (size_t i = 0; i < feats.size(); i++)
		{
			feats[i].ProjectToPCs(pcs, 64);
			Feature3DInfo info;
			info.InitFromFeature3D(feats[i]);
			m.vecFeats.push_back(info);
			m.vecFeatImg.push_back(0);
			m.vecFeatInfoStart.push_back((int)i);
			m.vecFeatInfoCount.push_back(1);
			m.vecIndexInfo.push_back(IndexInfo((unsigned)i, 0, 0.0f));
			m.vecFeatAppearanceThresholds.push_back(fThreshold);
			m.vecFeatValid.push_back(1);
			m.vecOrderToFeat.push_back((int)i);
		}
		m.iImageSizeX = v.f.x;
		m.iImageSizeY = v.f.y;
		m.iImageSizeZ = v.f.z;
	}
};

typedef int (ModelFeature3D::*RotationSearch)(std::vector<Feature3D> &, std::vector<int> &, int, const char *, int,
                                              std::vector<Feature3D> *);

} // namespace

// A crop of the scan and the same crop turned by 90 degrees about z, voxel
// for voxel: the detector finds the same features in both, their patches
// turned. Sizes divisible by 16 keep the pyramid's halving in step.
TEST(ModelFitRotations, SearchRecoversAQuarterTurn)
{
	TempDir dir;
	Volume scan = readScan();
	const int X = 80, Y = 96, Z = 64;
	Volume a(X, Y, Z), b(Y, X, Z);
	for (int z = 0; z < Z; z++)
		for (int y = 0; y < Y; y++)
			for (int x = 0; x < X; x++)
			{
				a.at(x, y, z) = scan.at(x + 50, y + 60, z + 55);
				b.at(Y - 1 - y, x, z) = a.at(x, y, z);
			}
	const std::vector<Feature3D> fa = detect(a), fb = detect(b);
	ASSERT_GT(fa.size(), 30u);
	ASSERT_EQ(fioWrite(a.f, "a"), 1);
	ASSERT_EQ(fioWrite(b.f, "b"), 1);
	std::vector<Feature3D> pcs = polynomialComponents();
	PatchModel pm("a", fa, pcs, a, 0.001f);

	// b's patch at offset p is a's at R^T p, R = (x, y) -> (-y, x): rotating
	// b's patches by M = R^T brings them back.
	const float pfExpected[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
	int piTriples[72], iCount, iExpected = -1;
	axis3D_generate_axis_rotations(piTriples, iCount);
	for (int r = 0; r < iCount; r++)
	{
		float pfRot[9];
		axis3D_triple_to_matrix(piTriples + 3 * r, pfRot);
		if (std::equal(pfRot, pfRot + 9, pfExpected))
			iExpected = r;
	}
	ASSERT_GE(iExpected, 0);

	struct Search
	{
		const char *name;
		RotationSearch fn;
	} searches[] = {{"resampled patches", &ModelFeature3D::FitToImageSearchRotations},
	                {"lookup table", &ModelFeature3D::FitToImageSearchRotationsPCTable}};
	for (const Search &s : searches)
	{
		SCOPED_TRACE(s.name);
		TempDir own;
		linkVolume(dir.path(), "a");
		linkVolume(dir.path(), "b");
		std::vector<Feature3D> img = fb;
		std::vector<int> match;
		int r;
		{
			QuietStdout q;
			r = (pm.m.*s.fn)(img, match, -1, "b.key", 64, &pcs);
		}
		// 24 trial fits and the final one, at the quarter turn.
		std::vector<std::pair<int, int>> res = results();
		ASSERT_EQ(res.size(), 25u);
		const int iFinal = res[24].second;
		EXPECT_GE(iFinal, (int)fa.size() * 9 / 10);
		EXPECT_EQ(res[iExpected], res[24]);
		for (int t = 0; t < 24; t++)
			if (t != iExpected)
			{
				EXPECT_LT(res[t].second, iFinal) << t;
			}
		EXPECT_EQ(r, s.fn == &ModelFeature3D::FitToImageSearchRotations ? 1 : iFinal);
		// Every match is the same structure; the caller's descriptors are
		// now the projections of its patches.
		int iMatched = 0;
		for (size_t f = 0; f < match.size(); f++)
		{
			if (match[f] < 0)
				continue;
			iMatched++;
			const Feature3DInfo &mf = pm.m.vecFeats[match[f]];
			const float q[3] = {Y - mf.y, mf.x, mf.z};
			EXPECT_LT(distance(q, img[f]), 0.01f);
		}
		EXPECT_GE(iMatched, iFinal * 9 / 10);
		Feature3D projected = fb[0];
		projected.ProjectToPCs(pcs, 64);
		EXPECT_EQ(0, memcmp(projected.descriptor, img[0].descriptor, sizeof(projected.descriptor)));
		// Only the final fit wrote pictures and the volume, which lies on a
		// (but for half a voxel: the resampling maps voxel indices, the
		// features' locations are voxel centres).
		EXPECT_EQ(filesStartingWith("feat_").size(), 2u * iFinal);
		char pcName[64];
		snprintf(pcName, sizeof(pcName), "b.key.talairach_inliers%3.3d", iFinal);
		VolumeFile out(pcName), ref("a");
		EXPECT_GT(resampledCorrelation(out, ref), 0.95);
	}

	// No trial finds a transform (two model features give two pairs at
	// most): the final fit takes the identity, rotation 0, under which the
	// unturned crop's features pair with them.
	TempDir own;
	linkVolume(dir.path(), "a");
	linkVolume(dir.path(), "b");
	PatchModel two("a", std::vector<Feature3D>(fa.begin(), fa.begin() + 2), pcs, a, 0.001f);
	std::vector<Feature3D> img = fa;
	std::vector<int> match;
	EXPECT_EQ(two.m.FitToImageSearchRotations(img, match, -1, "a.key", 64, &pcs), 1);
	std::vector<std::pair<int, int>> res = results();
	ASSERT_EQ(res.size(), 25u);
	EXPECT_EQ(res[0], std::make_pair(2, -1));
	EXPECT_EQ(res[24], res[0]);
	EXPECT_EQ(std::count(res.begin(), res.end(), res[0]), 2);
	EXPECT_EQ(match, std::vector<int>(fa.size(), -1));
	EXPECT_TRUE(filesStartingWith("feat_").empty());
	EXPECT_TRUE(filesStartingWith("a.key.").empty());
}
