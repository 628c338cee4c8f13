// The model's image classifiers, trained on a model that modelsmith builds
// from keydrill features of moved copies of a real scan (model_fixture.h).

#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ModelFeature3D.h"
#include "MultiScale.h"
#include "model_fixture.h"
#include "test_util.h"

using namespace keytest;
using namespace modeltest;

namespace
{

// What the checks of the model share: its name and the features of the
// held-out copies of group 0 and group 1.
struct Fixture
{
	std::string model;
	std::vector<Feature3DInfo> feats[2];
};

// One classification with its printed output.
struct Result
{
	int cls = -1;
	float score = NAN;
	int found = -1, samples = -1;
	std::vector<int> matches;
	std::string out;
};

Result classify(ModelFeature3D &m, int type, std::vector<Feature3DInfo> &feats, int reverse = 0)
{
	Result r;
	testing::internal::CaptureStdout();
	r.cls = m.Classify(type, feats, r.matches, r.score, r.found, r.samples, reverse);
	r.out = testing::internal::GetCapturedStdout();
	return r;
}

int build(ModelFeature3D &m, int type, float a, float b, std::string *pOut = nullptr)
{
	testing::internal::CaptureStdout();
	int iResult = m.BuildClassifier(type, a, b);
	std::string out = testing::internal::GetCapturedStdout();
	if (pOut)
		*pOut = out;
	return iResult;
}

int lines(const std::string &s) { return (int)std::count(s.begin(), s.end(), '\n'); }

// Labels 1 - group turn the classes around; the first training row is then
// a label-0 row, whose side libsvm's decision value favours.
void typesOneToThreeAndSeven(Fixture &fx)
{
	std::vector<Feature3DInfo> *feats = fx.feats;
	for (int bSwapped = 0; bSwapped < 2; bSwapped++)
	{
		ModelFeature3D m;
		ASSERT_EQ(m.Read(fx.model.c_str()), 0);
		ASSERT_EQ(m.vecImgLabels.size(), (size_t)TRAINING);
		ASSERT_GT(m.vecOrderToFeat.size(), 20u);
		if (bSwapped)
			for (int &l : m.vecImgLabels)
				l = 1 - l;
		struct Case
		{
			int type;
			float a, b;
		} cases[] = {{1, 1, 0}, {2, 1, 0}, {3, 1, 0.01f}};
		for (const Case &c : cases)
		{
			ASSERT_EQ(build(m, c.type, c.a, c.b), 0) << c.type;
			for (int g = 0; g < 2; g++)
			{
				int want = bSwapped ? 1 - g : g;
				Result r = classify(m, c.type, feats[g]);
				EXPECT_EQ(r.cls, want) << c.type << " " << g << " " << bSwapped;
				EXPECT_EQ(r.score > 0, want == 1) << c.type << " " << r.score;
				EXPECT_GT(r.found, 10);
				if (c.type == 1)
				{
					// Type 7 is the same Bayes classifier.
					Result r7 = classify(m, 7, feats[g]);
					EXPECT_EQ(r7.cls, r.cls);
					EXPECT_EQ(r7.score, r.score);
				}
			}
		}
	}
	// The Bayes build wrote its evidence per training row.
	EXPECT_EQ(lines(readFile("bias_test.txt")), TRAINING);
}

void typesFourToSix(Fixture &fx)
{
	ModelFeature3D m;
	ASSERT_EQ(m.Read(fx.model.c_str()), 0);
	std::vector<Feature3DInfo> *feats = fx.feats;

	ASSERT_EQ(m.ClassifierDistBuild(1), 0);
	ASSERT_EQ(m.vecFeatDistProfile.size(), m.vecOrderToFeat.size());
	Result r0 = classify(m, 4, feats[0]), r1 = classify(m, 4, feats[1]);
	EXPECT_GT(r1.score, r0.score);
	EXPECT_EQ(r1.cls, 1);

	int iIteration = g_iIteration;
	ASSERT_EQ(build(m, 5, 0, 0), 0);
	EXPECT_EQ(g_iIteration, iIteration + 1);
	char name[64];
	snprintf(name, sizeof(name), "iter%3.3d_model_features_per_image.txt", g_iIteration);
	std::string want;
	for (int i = 0; i < TRAINING; i++)
	{
		EXPECT_GT(m.vecImgModelFeatureCounts[i], 0);
		want += std::to_string(i) + "\t" + std::to_string(m.vecImgModelFeatureCounts[i]) + "\n";
	}
	EXPECT_EQ(readFile(name), want);

	ASSERT_EQ(build(m, 6, 1, 0), 0);
	EXPECT_EQ(g_iIteration, iIteration + 3); // the overlap build builds type 1 as well
	const float *pfVolume = m.fioOverlapLabel1.pfVectors;
	for (int type : {5, 6})
		for (int g = 0; g < 2; g++)
		{
			Result r = classify(m, type, feats[g]);
			EXPECT_EQ(r.cls, 0) << type; // the decision is the sign of the score
			EXPECT_EQ(r.score > 0, g == 1) << type << " " << r.score;
		}
	// The overlap volumes are made once.
	ASSERT_EQ(build(m, 6, 1, 0), 0);
	EXPECT_EQ(m.fioOverlapLabel1.pfVectors, pfVolume);
}

// Training rows, test rows and the report files of a classification.
void trainingRowsTestRowsAndReports(Fixture &fx)
{
	ModelFeature3D m;
	ASSERT_EQ(m.Read(fx.model.c_str()), 0);
	const int M = (int)m.vecOrderToFeat.size();

	// Images labelled -1 or 2 get no row; rows keep image order.
	m.vecImgLabels = {1, -1, 1, 2, 0, 0};
	ASSERT_EQ(m.ClassifyGenerateTrainingData(), 0);
	ASSERT_EQ(m.m_prob.l, 4);
	const int rowImage[4] = {0, 2, 4, 5};
	const double rowLabel[4] = {1.0, 1.0, -1.0, -1.0};
	std::vector<int> map(m.vecImgName.size());
	for (int r = 0; r < 4; r++)
	{
		EXPECT_EQ(m.m_prob.y[r], rowLabel[r]);
		const svm_node *row = m.m_prob.x[r];
		for (int p = 0; p < M; p++)
		{
			EXPECT_EQ(row[p].index, p);
			m.FeaturesWithinThreshold(m.vecOrderToFeat[p], map.data());
			EXPECT_EQ(row[p].value, map[rowImage[r]] != -1 ? 1.0 : 0.0);
			if (m.vecFeatImg[m.vecOrderToFeat[p]] == rowImage[r])
			{
				EXPECT_EQ(row[p].value, 1.0); // its own image holds it
			}
		}
		EXPECT_EQ(row[M].index, -1);
	}
	// Rebuilding the rows drops an SVM model that points into them.
	ASSERT_EQ(build(m, 2, 1, 0), 0);
	ASSERT_NE(m.m_model, nullptr);
	ASSERT_EQ(m.ClassifyGenerateTrainingData(), 0);
	EXPECT_EQ(m.m_model, nullptr);

	std::vector<Feature3DInfo> &feats = fx.feats[1];
	for (int reverse = 0; reverse < 2; reverse++)
	{
		Result r;
		testing::internal::CaptureStdout();
		float unused = 0;
		ASSERT_EQ(m.ClassifyGenerateTestingData(feats, r.matches, unused, r.found, r.samples, reverse), 0);
		r.out = testing::internal::GetCapturedStdout();

		// Every qualifying pair is listed; a feature takes the first
		// position in visiting order.
		std::vector<std::vector<int>> positions(feats.size());
		std::vector<int> counts(M, 0);
		std::istringstream fwd(readFile("multiple_matches_fwd.txt"));
		int k, p, f;
		while (fwd >> k >> p >> f)
		{
			ASSERT_LT(k, (int)feats.size());
			EXPECT_EQ(f, m.vecOrderToFeat[p]);
			positions[k].push_back(p);
			counts[p]++;
		}
		int found = 0, samples = 0;
		std::vector<double> values(M, 0.0);
		for (size_t i = 0; i < feats.size(); i++)
		{
			if (positions[i].empty())
			{
				EXPECT_EQ(r.matches[i], -1);
				continue;
			}
			int first = reverse ? *std::max_element(positions[i].begin(), positions[i].end())
			                    : *std::min_element(positions[i].begin(), positions[i].end());
			EXPECT_EQ(r.matches[i], first);
			EXPECT_EQ(positions[i].front(), first);
			values[first] = 1.0;
			found++;
			samples += m.FeaturesWithinThreshold(m.vecOrderToFeat[first], nullptr);
			char line[128];
			snprintf(line, sizeof(line), "Same image feature, multiple model features, Img: %d\t, Matches: %d\n",
			         (int)i, (int)positions[i].size());
			EXPECT_EQ(r.out.find(line) != std::string::npos, positions[i].size() > 1);
		}
		EXPECT_EQ(r.found, found);
		EXPECT_EQ(r.samples, samples);
		EXPECT_NE(r.out.find("Feats found: " + std::to_string(found) + ", Samples: " + std::to_string(samples) + "\n"),
		          std::string::npos);
		std::string want;
		for (int q = 0; q < M; q++)
		{
			EXPECT_EQ(m.m_prob_test[q].index, q);
			EXPECT_EQ(m.m_prob_test[q].value, values[q]);
			EXPECT_EQ(m.m_prob_test_ones[q].index, 1);
			EXPECT_EQ(m.m_prob_test_ones[q].value, 1.0);
			char line[64];
			snprintf(line, sizeof(line), "%d\t%f\n", counts[q], values[q]);
			want += line;
		}
		EXPECT_EQ(m.m_prob_test[M].index, -1);
		EXPECT_EQ(m.m_prob_test_ones[M].index, -1);
		EXPECT_EQ(readFile("modelfeaturematches.txt"), want);
		EXPECT_TRUE(fileExists("multiple_matches_bwd.txt"));
		EXPECT_EQ(readFile("multiple_matches_bwd.txt"), "");
	}
}

void refusedAndMissingClassifiers(Fixture &fx)
{
	std::vector<Feature3DInfo> &feats = fx.feats[1];
	const std::string notBuilt = "has not been built";

	// Nothing built yet: class 0, score 0, and a message.
	{
		ModelFeature3D m;
		ASSERT_EQ(m.Read(fx.model.c_str()), 0);
		for (int type = 1; type <= 7; type++)
		{
			Result r = classify(m, type, feats);
			EXPECT_EQ(r.cls, 0) << type;
			EXPECT_EQ(r.score, 0.0f) << type;
			EXPECT_NE(r.out.find(notBuilt), std::string::npos) << type;
		}
	}

	// Training rows that do not hold both labels, bad parameters: no
	// classifier is left, and the types classify as not built.
	struct Case
	{
		std::vector<int> labels;
		int type;
		float a, b;
		const char *message;
	} cases[] = {
		{{1, 1, 1, 1, 1, 1}, 1, 1, 0, "need both labels"},
		{{1, 1, 1, 1, 1, 1}, 2, 1, 0, "need both labels"},
		{{0, -1, -1, -1, -1, -1}, 3, 1, 0.1f, "need both labels"},
		{{}, 1, 1, 0, "need both labels"},
		{{1, 0, 1, 0, 1, 0}, 2, 0, 0, "C <= 0"},
		{{1, 0, 1, 0, 1, 0}, 3, 1, -1, "gamma < 0"},
		{{1, 0, 1, 0, 1, 0}, 2, NAN, 0, "must be numbers"},
		{{1, 0, 1, 0, 1, 0}, 1, -1, 0, "prior"},
		{{1, 0, 1, 0, 1, 0}, 6, NAN, 0, "prior"},
	};
	for (const Case &c : cases)
	{
		ModelFeature3D m;
		ASSERT_EQ(m.Read(fx.model.c_str()), 0);
		// An earlier classifier of the type goes too.
		m.vecImgLabels = {1, 0, 1, 0, 1, 0};
		ASSERT_EQ(build(m, c.type == 6 ? 1 : c.type, 1, 0.1f), 0);
		m.vecImgLabels = c.labels;
		std::string out;
		EXPECT_EQ(build(m, c.type, c.a, c.b, &out), -1) << c.type << " " << c.message;
		EXPECT_NE(out.find(c.message), std::string::npos) << out;
		EXPECT_EQ(m.m_model, nullptr);
		Result r = classify(m, c.type, feats);
		EXPECT_EQ(r.cls, 0);
		EXPECT_EQ(r.score, 0.0f);
		EXPECT_NE(r.out.find(notBuilt), std::string::npos) << c.type << " " << c.message;
	}

	// Labels for the first images only (a short side file): the others are
	// unlabelled, and two rows of both labels train.
	{
		ModelFeature3D m;
		ASSERT_EQ(m.Read(fx.model.c_str()), 0);
		m.vecImgLabels = {1, 0};
		for (int type : {1, 2, 5})
			EXPECT_EQ(build(m, type, 1, 0), 0) << type;
		EXPECT_EQ(m.m_prob.l, 2);
		EXPECT_EQ(m.vecImgModelFeatureCounts[5], 0);
	}

	// A model without candidate lists and thresholds cannot be used.
	{
		ModelFeature3D m;
		ASSERT_EQ(m.Read(fx.model.c_str()), 0);
		m.vecFeatAppearanceThresholds.clear();
		std::string out;
		EXPECT_EQ(build(m, 1, 1, 0, &out), -1);
		EXPECT_NE(out.find("lacks the candidate lists"), std::string::npos);
		testing::internal::CaptureStdout();
		EXPECT_EQ(m.ClassifierDistBuild(1), -1);
		testing::internal::GetCapturedStdout();
		Result r = classify(m, 4, feats);
		EXPECT_EQ(r.cls, 0);
		EXPECT_EQ(r.found, 0);
	}

	// Report files that cannot be created are skipped with a message.
	{
		TempDir sub;
		ModelFeature3D m;
		ASSERT_EQ(m.Read(fx.model.c_str()), 0);
		ASSERT_EQ(mkdir("multiple_matches_fwd.txt", 0755), 0);
		ASSERT_EQ(mkdir("bias_test.txt", 0755), 0);
		std::string out;
		ASSERT_EQ(build(m, 1, 1, 0, &out), 0);
		EXPECT_NE(out.find("could not create file: bias_test.txt"), std::string::npos);
		Result r = classify(m, 1, feats);
		EXPECT_EQ(r.cls, 1);
		EXPECT_NE(r.out.find("could not create file: multiple_matches_fwd.txt"), std::string::npos);
		EXPECT_TRUE(fileExists("modelfeaturematches.txt"));
	}
}

// One model serves every check (it takes the longest to make); each check
// runs in its own folder.
TEST(ModelClassify, ClassifiersOfAModelOfMovedScanCopies)
{
	TempDir dir;
	buildModel();
	if (HasFatalFailure())
		return;
	Fixture fx;
	fx.model = dir.file("brain");
	fx.feats[0] = copyFeatures(dir.path(), 7);
	fx.feats[1] = copyFeatures(dir.path(), 6);
	struct Check
	{
		const char *name;
		void (*run)(Fixture &);
	} checks[] = {
		{"types 1 to 3 and 7", typesOneToThreeAndSeven},
		{"types 4 to 6", typesFourToSix},
		{"training rows, test rows and reports", trainingRowsTestRowsAndReports},
		{"refused and missing classifiers", refusedAndMissingClassifiers},
	};
	for (const Check &c : checks)
	{
		SCOPED_TRACE(c.name);
		TempDir own;
		c.run(fx);
	}
}

// Ten images with one feature each, all at one place. Feature j's
// descriptor starts with j, so descriptor distances are squared differences
// of image numbers. Feature 0 is the only model feature; its list holds all
// ten features, every one within its threshold 100.
struct TinyModel : HandModel
{
	TinyModel(const std::vector<int> &labels, float x, float y, float z, float scale)
		: HandModel(10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9})
	{
		std::vector<Entry> entries;
		for (int j = 0; j < 10; j++)
		{
			m.vecFeats[j] = feature(x, y, z, scale, (float)j);
			if (j > 0)
				entries.push_back({j, (float)(j * j), 0});
		}
		List(0, entries, 100.0f);
		m.vecOrderToFeat = {0};
		m.vecImgLabels = labels;
	}

	static Feature3DInfo feature(float x, float y, float z, float scale, float d0)
	{
		Feature3DInfo f = featureAt(x, y, z, scale);
		for (int r = 0; r < 3; r++)
			f.orientation[r][r] = 1;
		f.descriptor[0] = d0;
		return f;
	}
};

const std::vector<int> TINY_LABELS = {1, 1, 1, 0, 1, 0, 1, 0, 0, -1};

TEST(TinyModel, ProfileClassifier)
{
	TempDir dir;
	TinyModel t(TINY_LABELS, 10, 10, 10, 2);
	ASSERT_EQ(t.m.ClassifierDistBuild(1), 0);
	// ln((N1 + 1) / (N0 + 1)) after each entry; the unlabelled image adds
	// nothing.
	const float ratios[10] = {2.f / 1, 3.f / 1, 4.f / 1, 4.f / 2, 5.f / 2, 5.f / 3, 6.f / 3, 6.f / 4, 6.f / 5, 6.f / 5};
	ASSERT_EQ(t.m.vecFeatDistProfile.size(), 1u);
	ASSERT_EQ(t.m.vecFeatDistProfile[0].size(), 10u);
	for (int j = 0; j < 10; j++)
		EXPECT_FLOAT_EQ(t.m.vecFeatDistProfile[0][j], logf(ratios[j])) << j;

	// A test feature at distance d takes the value of the last entry closer
	// than d; one beyond the threshold is not matched.
	struct Case
	{
		float d0;
		float score;
	} cases[] = {{0, 0}, {2, logf(3)}, {2.5f, logf(4)}, {10, logf(1.2f)}, {11, 0}};
	for (const Case &c : cases)
	{
		std::vector<Feature3DInfo> feats = {TinyModel::feature(10, 10, 10, 2, c.d0)};
		Result r = classify(t.m, 4, feats);
		EXPECT_FLOAT_EQ(r.score, c.score) << c.d0;
		EXPECT_EQ(r.cls, c.score > 0 ? 1 : 0) << c.d0;
	}

	// Prior 0: only label-1 matches give +infinity, none 0/0.
	TinyModel u({-1, 1, 0, 0, 0, 0, 0, 0, 0, 0}, 10, 10, 10, 2);
	ASSERT_EQ(u.m.ClassifierDistBuild(0), 0);
	EXPECT_TRUE(isnan(u.m.vecFeatDistProfile[0][0]));
	EXPECT_TRUE(isinf(u.m.vecFeatDistProfile[0][1]) && u.m.vecFeatDistProfile[0][1] > 0);
	EXPECT_FLOAT_EQ(u.m.vecFeatDistProfile[0][2], 0.0f);
}

// A test feature within the thresholds of two model features: both pairs
// are listed, the feature takes the first position in visiting order, and
// a second test feature at the same position counts twice.
TEST(TinyModel, FeatureOfTwoPositions)
{
	TempDir dir;
	TinyModel t(TINY_LABELS, 10, 10, 10, 2);
	t.m.vecOrderToFeat = {0, 1}; // feature 1 takes only distance 0
	std::vector<Feature3DInfo> feats = {TinyModel::feature(10, 10, 10, 2, 1), TinyModel::feature(10, 10, 10, 2, 1),
	                                    TinyModel::feature(10, 10, 10, 2, 20)};
	for (int reverse = 0; reverse < 2; reverse++)
	{
		Result r = classify(t.m, 1, feats, reverse); // not built: the test rows are made all the same
		int first = reverse ? 1 : 0;
		EXPECT_EQ(r.matches, (std::vector<int>{first, first, -1}));
		EXPECT_EQ(readFile("multiple_matches_fwd.txt"),
		          reverse ? "0\t1\t1\n0\t0\t0\n1\t1\t1\n1\t0\t0\n" : "0\t0\t0\n0\t1\t1\n1\t0\t0\n1\t1\t1\n");
		EXPECT_NE(r.out.find("Same image feature, multiple model features, Img: 1\t, Matches: 2\n"), std::string::npos);
		EXPECT_EQ(r.found, 2);
		EXPECT_EQ(r.samples, reverse ? 0 : 2 * 9); // the within-threshold entries of the matched feature
		EXPECT_EQ(readFile("modelfeaturematches.txt"),
		          reverse ? "2\t0.000000\n2\t1.000000\n" : "2\t1.000000\n2\t0.000000\n");
	}
}

TEST(TinyModel, NearnessClassifier)
{
	TempDir dir;
	struct Case
	{
		std::vector<int> labels;
		float d0;
		float score;
	} cases[] = {
		{TINY_LABELS, 0, 5 - 2},  // images 0..6 are nearest
		{TINY_LABELS, 9, 3 - 4},  // images 8..2
		{{1, 1, 0, -1, -1, -1, -1, -1, -1, -1}, 0, 2 - 1}, // three candidates: all vote
		{TINY_LABELS, 11, 0},     // not matched
	};
	for (const Case &c : cases)
	{
		TinyModel t(c.labels, 10, 10, 10, 2);
		ASSERT_EQ(build(t.m, 5, 0, 0), 0);
		std::vector<int> counts(10, 0);
		for (int j = 0; j < 10; j++)
			counts[j] = c.labels[j] != -1 ? 1 : 0;
		EXPECT_EQ(t.m.vecImgModelFeatureCounts, counts);
		std::vector<Feature3DInfo> feats = {TinyModel::feature(10, 10, 10, 2, c.d0)};
		Result r = classify(t.m, 5, feats);
		EXPECT_EQ(r.score, c.score) << c.d0;
		EXPECT_EQ(r.cls, 0);
	}
}

TEST(TinyModel, OverlapClassifier)
{
	TempDir dir;
	// Label-1 images 0, 1, 2, 4, 6 and label-0 images 3, 5, 7, 8 all hold
	// the feature: counts 5 and 4.
	struct Case
	{
		float x, y, z, scale;
		int features; // image features matched to the model feature
		int voxels;   // voxels of the ball inside the volume
	} cases[] = {
		{0, 0, 0, 1, 1, 8},           // only the octant inside the volume
		{100, 100, 100, 1, 1, 30},    // a whole ball of radius 2 (first voxels at -2)
		{100, 100, 100, 1, 2, 30},    // painted twice: the larger value, not the sum
		{175, 207, 175, 1, 1, 11},    // cut at the far faces
		{-1e9f, 10, 10, 1, 1, 0},     // outside: nothing painted
		{1e9f, 10, 10, 1, 1, 0},
	};
	TinyModel t(TINY_LABELS, 0, 0, 0, 1);
	ASSERT_EQ(build(t.m, 6, 1, 0), 0);
	EXPECT_EQ(t.m.m_bayesClassifier.m_piCounts[1][0], 5);
	EXPECT_EQ(t.m.m_bayesClassifier.m_piCounts[0][0], 4);
	for (const Case &c : cases)
	{
		// The model feature moves; the classifier stays.
		t.m.vecFeats[0] = TinyModel::feature(c.x, c.y, c.z, c.scale, 0);
		std::vector<Feature3DInfo> feats(c.features, t.m.vecFeats[0]);
		Result r = classify(t.m, 6, feats);
		float r2 = 2 * c.scale;
		float volume = (float)(12.56636 * r2 * r2 * r2 / 3);
		float want = c.voxels * (logf(8) / volume - logf(7) / volume);
		EXPECT_NEAR(r.score, want, 1e-5f * fabsf(want) + 1e-7f) << c.x;
		EXPECT_EQ(r.cls, 0);
	}
}

} // namespace
