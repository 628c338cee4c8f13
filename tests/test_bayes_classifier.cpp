// The naive Bayes classifier over occurrence rows, learned from a
// hand-built table whose probabilities and biases are worked out below.

#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "BayesClassifier.h"
#include "test_util.h"

using namespace keytest;

namespace
{

// Rows of 0/1 values as libsvm nodes numbered 0, 1, 2, ... with their
// labels (+1.0 for label 1, -1.0 for label 0).
class Rows
{
  public:
	Rows(const std::vector<std::pair<int, std::vector<int>>> &rows)
	{
		for (const auto &r : rows)
		{
			m_labels.push_back(r.first == 1 ? 1.0 : -1.0);
			m_nodes.push_back(row(r.second));
		}
		for (std::vector<svm_node> &n : m_nodes)
			m_rows.push_back(n.data());
		m_prob.l = (int)m_rows.size();
		m_prob.y = m_labels.data();
		m_prob.x = m_rows.data();
	}
	static std::vector<svm_node> row(const std::vector<int> &values)
	{
		std::vector<svm_node> n;
		for (size_t j = 0; j < values.size(); j++)
			n.push_back(svm_node{(int)j, (double)values[j]});
		n.push_back(svm_node{-1, -1.0});
		return n;
	}
	svm_problem m_prob;

  private:
	std::vector<double> m_labels;
	std::vector<std::vector<svm_node>> m_nodes;
	std::vector<svm_node *> m_rows;
};

// Four label-1 rows and two label-0 rows: weights w1 = 6 / 2 / 4 = 0.75 and
// w0 = 6 / 2 / 2 = 1.5. With prior 1 each cell is 1 + count x weight, then
// the four are normalised (their sums are all 10).
const std::vector<std::pair<int, std::vector<int>>> TABLE = {
	{1, {1, 0, 1}}, {1, {1, 1, 0}}, {1, {1, 0, 0}}, {1, {1, 0, 1}}, {0, {0, 1, 1}}, {0, {0, 1, 0}},
};
const float CELLS[3][4] = {{0.4f, 0.1f, 0.1f, 0.4f}, {0.1f, 0.325f, 0.4f, 0.175f}, {0.25f, 0.25f, 0.25f, 0.25f}};

// Learns, returning what was printed.
std::string learn(BayesClassifier &bc, svm_problem &prob, int prior)
{
	testing::internal::CaptureStdout();
	bc.LearnClassifier(prob, prior);
	return testing::internal::GetCapturedStdout();
}

TEST(BayesClassifier, LearnsTheTableItsBiasesAndTheEvidenceFile)
{
	TempDir dir;
	Rows rows(TABLE);
	BayesClassifier bc;
	EXPECT_EQ(learn(bc, rows.m_prob, 1), "");
	ASSERT_TRUE(bc.Learned());
	EXPECT_EQ(bc.m_iFeatures, 3);
	EXPECT_EQ(bc.m_iLabel1Rows, 4);
	EXPECT_EQ(bc.m_iLabel0Rows, 2);
	EXPECT_EQ(bc.m_iDirichletPrior, 1);
	for (int j = 0; j < 3; j++)
		for (int c = 0; c < 4; c++)
			EXPECT_FLOAT_EQ(bc.m_pbfdDistributions[j].pfProb[c], CELLS[j][c]) << j << " " << c;
	const int counts[2][3] = {{0, 2, 1}, {4, 1, 2}};
	for (int l = 0; l < 2; l++)
		for (int j = 0; j < 3; j++)
			EXPECT_EQ(bc.m_piCounts[l][j], counts[l][j]);
	// Means over the 10 present nodes (4, 3, 3 per feature) of ln(cell 3 /
	// cell 2) and over the 8 absent ones (2, 3, 3) of ln(cell 1 / cell 0).
	EXPECT_NEAR(bc.m_fBiasPresent, (4 * log(4.0) + 3 * log(0.175 / 0.4)) / 10, 1e-6);
	EXPECT_NEAR(bc.m_fBiasAbsent, (2 * log(0.25) + 3 * log(3.25)) / 8, 1e-6);

	// Per row: number, label, the present counts times ln(cell 3 / cell 2)
	// of its present features, their number.
	const double evidence[6] = {4 * log(4.0), 4 * log(4.0) + 3 * log(0.4375), 4 * log(4.0), 4 * log(4.0),
	                            3 * log(0.4375), 3 * log(0.4375)};
	const int present[6] = {2, 2, 1, 2, 2, 1};
	std::istringstream in(readFile("bias_test.txt"));
	std::string line;
	int k = 0;
	for (; std::getline(in, line); k++)
	{
		int n, label, p;
		double e;
		ASSERT_EQ(sscanf(line.c_str(), "%d\t%d\t%lf\t%d", &n, &label, &e, &p), 4) << line;
		EXPECT_EQ(n, k);
		EXPECT_EQ(label, TABLE[k].first);
		EXPECT_NEAR(e, evidence[k], 1e-5);
		EXPECT_EQ(p, present[k]);
	}
	EXPECT_EQ(k, 6);

	EXPECT_EQ(bc.OutputCounts("counts.txt"), 0);
	EXPECT_EQ(readFile("counts.txt"), "0\t4\n2\t1\n1\t2\n");
	EXPECT_EQ(bc.OutputCounts("no/such/dir/counts.txt"), -1);

	// Learning again replaces everything: equal class sizes give weight 1,
	// so the cells are (prior + count) / (4 prior + rows).
	Rows two({{1, {1}}, {0, {0}}});
	learn(bc, two.m_prob, 2);
	EXPECT_EQ(bc.m_iFeatures, 1);
	const float equal[4] = {3.f / 10, 2.f / 10, 2.f / 10, 3.f / 10};
	for (int c = 0; c < 4; c++)
		EXPECT_FLOAT_EQ(bc.m_pbfdDistributions[0].pfProb[c], equal[c]);
}

TEST(BayesClassifier, ClassifiesRowsOfEachClass)
{
	TempDir dir;
	Rows rows(TABLE);
	BayesClassifier bc;
	learn(bc, rows.m_prob, 1);
	const double ln4 = log(4.0), ln4375 = log(0.4375);
	const std::vector<double> ones = {1, 1, 1}, heavy = {3, 1, 1};
	struct Case
	{
		std::vector<int> values;
		double bayes;     // Classify: sum over present features of ln(cell 3 / cell 2)
		double weighted;  // ClassifyWeights with feature 0 weighted 0
		double boosting;  // ClassifyBoosting with weights 1, 1, 1
		double heavyBoost; // and with 3, 1, 1
		double raw;       // ClassifyRawSamples
	} cases[] = {
		{{1, 0, 0}, ln4, 0, 3, 5, 16},
		{{0, 1, 0}, ln4375, ln4375, 1, 1, -3},
		{{1, 1, 0}, ln4 + ln4375, ln4375, 2, 4, 13},
		{{1, 1, 1}, ln4 + ln4375, ln4375, 2, 4, 16},
		{{0, 0, 0}, 0, 0, 2, 2, 0}, // no present feature: score 0, label 0, yet boosting's label 1
	};
	for (const Case &c : cases)
	{
		std::vector<svm_node> row = Rows::row(c.values);
		double d = NAN;
		float s0 = NAN, s1 = NAN;
		EXPECT_EQ(bc.Classify(row.data(), d, s0, s1), c.bayes > 0 ? 1.0 : -1.0);
		EXPECT_NEAR(d, c.bayes, 1e-6);
		EXPECT_NEAR(s1 - s0, c.bayes, 1e-6);

		std::vector<svm_node> w = Rows::row({1, 1, 1});
		double dw = NAN;
		EXPECT_EQ(bc.ClassifyWeights(row.data(), w.data(), dw, s0, s1), c.bayes > 0 ? 1.0 : -1.0);
		EXPECT_NEAR(dw, c.bayes, 1e-6); // weight 1: the terms of Classify
		w[0].value = 0;                 // weight 0: the feature is gone
		EXPECT_EQ(bc.ClassifyWeights(row.data(), w.data(), dw, s0, s1), c.weighted > 0 ? 1.0 : -1.0);
		EXPECT_NEAR(dw, c.weighted, 1e-6);

		// Boosting: the weights of the features whose label-1 cell is at
		// least the label-0 cell of their value (feature 0 when present,
		// feature 1 when absent, feature 2 always); label 1 from half the
		// total on.
		std::vector<double> weights = ones;
		EXPECT_EQ(bc.ClassifyBoosting(row.data(), weights.data(), d, s0, s1), c.boosting >= 1.5 ? 1.0 : -1.0);
		EXPECT_EQ(d, c.boosting);
		weights = heavy;
		EXPECT_EQ(bc.ClassifyBoosting(row.data(), weights.data(), d, s0, s1), c.heavyBoost >= 2.5 ? 1.0 : -1.0);
		EXPECT_EQ(d, c.heavyBoost);

		// (C1 - C0) x (C1 + C0) over the present features: 16, -3, 3.
		EXPECT_EQ(bc.ClassifyRawSamples(row.data(), d, s0, s1), c.raw > 0 ? 1.0 : -1.0);
		EXPECT_EQ(d, c.raw);
	}
}

// Prior 0, a feature never present in training, rows of one label, and an
// evidence file that cannot be created.
TEST(BayesClassifier, DegenerateTraining)
{
	TempDir dir;
	BayesClassifier bc;
	Rows rows({{1, {1, 0}}, {1, {1, 0}}, {0, {0, 0}}});
	learn(bc, rows.m_prob, 0);
	std::vector<svm_node> row = Rows::row({0, 1});
	double d = 0;
	float s0, s1;
	EXPECT_EQ(bc.Classify(row.data(), d, s0, s1), -1.0);
	EXPECT_TRUE(isnan(d)); // minus infinity on both sides
	EXPECT_TRUE(isinf(s0) && isinf(s1));

	// One label only: the empty label weighs 1, so its cells hold the prior;
	// the label-1 weight is 2 x 0.5 / 2 = 0.5. Feature 0 has two present
	// label-1 rows, feature 1 one present and one absent.
	Rows single({{1, {1, 0}}, {1, {1, 1}}});
	learn(bc, single.m_prob, 1);
	const float cells[2][4] = {{0.2f, 0.2f, 0.2f, 0.4f}, {0.2f, 0.3f, 0.2f, 0.3f}};
	for (int j = 0; j < 2; j++)
		for (int c = 0; c < 4; c++)
			EXPECT_FLOAT_EQ(bc.m_pbfdDistributions[j].pfProb[c], cells[j][c]) << j << " " << c;

	// No rows: nothing learned.
	svm_problem empty = {0, nullptr, nullptr};
	EXPECT_NE(learn(bc, empty, 1).find("no training rows"), std::string::npos);
	EXPECT_FALSE(bc.Learned());

	// The evidence file is skipped, the classifier learned.
	ASSERT_EQ(unlink("bias_test.txt"), 0);
	ASSERT_EQ(mkdir("bias_test.txt", 0755), 0);
	EXPECT_NE(learn(bc, rows.m_prob, 1).find("could not create file: bias_test.txt"), std::string::npos);
	EXPECT_TRUE(bc.Learned());
}

} // namespace
