/*
 * Checks in process, with no files or child programs, the packed match entry, the model record
 * with its libsvm classifier, and the one-sided Fisher test. Each test builds its own objects, so
 * the tests can run in any order. The training test fills a record the way its owner would and
 * then simply leaves scope, so the record's cleanup is exercised without an explicit call. The
 * only state that outlives a test is libsvm's print function, which is process-wide.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <vector>

#include "BayesClassifier.h"
#include "FishersExactTest.h"
#include "LibsvmCalls.h"
#include "ModelFeature3D.h"

namespace
{

TEST(IndexInfo, LayoutAndBitFields)
{
	// Three 4-byte words with no padding; the byte offsets 0, 4 and 8 read further down depend on
	// it.
	EXPECT_EQ(sizeof(IndexInfo), 12u);

	IndexInfo e0;
	EXPECT_EQ(e0.Index(), 0u);
	EXPECT_EQ(e0.Info(), 0u);
	EXPECT_EQ(e0.DistSqr(), 0.0f);
	EXPECT_EQ(e0.DistSqrLessThanNeg(), 0);

	IndexInfo e(0x7FFFFFFFu, 1, 12.5f);
	EXPECT_EQ(e.Index(), 0x7FFFFFFFu);
	EXPECT_EQ(e.Info(), 1u);
	EXPECT_EQ(e.DistSqr(), 12.5f);
	EXPECT_EQ(e.DistSqrLessThanNeg(), 0);

	// Setting one field keeps the other; only the low bits are taken.
	e.SetIndex(0xFFFFFFFFu - 0x7FFFFFFEu); // bit 31 set and value 1
	// The argument works out to 0x80000001. Its top bit is dropped, so the index is 1, and the tag
	// stays at the 1 given to the constructor.
	EXPECT_EQ(e.Index(), 1u);
	EXPECT_EQ(e.Info(), 1u);
	e.SetInfo(2); // low bit 0
	EXPECT_EQ(e.Info(), 0u);
	EXPECT_EQ(e.Index(), 1u);
	e.SetInfo(3);
	e.SetDistSqrLessThanNeg(-7);
	EXPECT_EQ(e.DistSqrLessThanNeg(), -7);

	// Stored layout: the index/tag word, the distance, the count.
	unsigned char buf[12];
	memcpy(buf, &e, 12);
	uint32_t w;
	float f;
	int32_t n;
	memcpy(&w, buf, 4);
	memcpy(&f, buf + 4, 4);
	memcpy(&n, buf + 8, 4);
	// Index 1 fills the low 31 bits, and the tag, 3 cut to its low bit, sits in bit 31: 0x80000000
	// + 1.
	EXPECT_EQ(w, 0x80000001u);
	EXPECT_EQ(f, 12.5f);
	EXPECT_EQ(n, -7);
}

TEST(ModelRecord, ConstructorDefaults)
{
	ModelFeature3D m;
	EXPECT_TRUE(m.vecImgName.empty());
	EXPECT_TRUE(m.vecFeats.empty());
	EXPECT_TRUE(m.vecIndexInfo.empty());
	EXPECT_EQ(m.tfImgNames.Lines(), 0);
	EXPECT_EQ(m.m_prob.y, nullptr);
	EXPECT_EQ(m.m_prob.x, nullptr);
	EXPECT_EQ(m.m_prob_test, nullptr);
	EXPECT_EQ(m.m_prob_test_ones, nullptr);
	EXPECT_EQ(m.m_model, nullptr);
	EXPECT_EQ(m.m_bayesClassifier.m_pbfdDistributions, nullptr);
	EXPECT_EQ(m.m_bayesClassifier.m_piCounts[0], nullptr);
	EXPECT_EQ(m.m_bayesClassifier.m_piCounts[1], nullptr);
	EXPECT_EQ(m.fioOverlapLabel0.pfVectors, nullptr);
	EXPECT_EQ(m.fioOverlapLabel1.x, 0);
	EXPECT_EQ(m.m_param.svm_type, C_SVC);
	EXPECT_EQ(m.m_param.kernel_type, RBF);
	EXPECT_EQ(m.m_param.degree, 3);
	EXPECT_EQ(m.m_param.gamma, 0.0);
	EXPECT_EQ(m.m_param.coef0, 0.0);
	EXPECT_EQ(m.m_param.cache_size, 40.0);
	EXPECT_EQ(m.m_param.eps, 0.001);
	EXPECT_EQ(m.m_param.C, 1.0);
	// A count of zero goes with the two null weight arrays below.
	EXPECT_EQ(m.m_param.nr_weight, 0);
	EXPECT_EQ(m.m_param.weight_label, nullptr);
	EXPECT_EQ(m.m_param.weight, nullptr);
	EXPECT_EQ(m.m_param.nu, 0.5);
	EXPECT_EQ(m.m_param.p, 0.1);
	EXPECT_EQ(m.m_param.shrinking, 1);
	EXPECT_EQ(m.m_param.probability, 0);
}

void quietPrint(const char *) {}

// A record that owns a trained model, its rows, test rows, Bayes tables and
// volumes releases all of them (the sanitizer build checks the order: the
// model goes before the rows it points into).
TEST(ModelRecord, TrainsAndReleasesEverything)
{
	svm_set_print_string_function(quietPrint);
	ModelFeature3D m;
	// Two classes on one axis: +1 around x = 1, -1 around x = -1.
	const int L = 6;
	const double px[L] = {0.8, 1.0, 1.2, -0.8, -1.0, -1.2};
	m.m_prob.l = L;
	m.m_prob.y = new double[L];
	m.m_prob.x = new svm_node *[L];
	// One block holds all the rows: row i starts at node 2 * i, with one value node followed by
	// the index -1 node that ends a libsvm row.
	svm_node *pNodes = new svm_node[2 * L];
	for (int i = 0; i < L; i++)
	{
		m.m_prob.y[i] = i < 3 ? 1.0 : -1.0;
		pNodes[2 * i].index = 1;
		pNodes[2 * i].value = px[i];
		pNodes[2 * i + 1].index = -1;
		m.m_prob.x[i] = pNodes + 2 * i;
	}
	m.m_param.kernel_type = LINEAR;
	// libsvm returns null when the parameters are acceptable, and an error text otherwise.
	ASSERT_EQ(svm_check_parameter(&m.m_prob, &m.m_param), nullptr);
	m.m_model = svm_train(&m.m_prob, &m.m_param);
	ASSERT_NE(m.m_model, nullptr);

	m.m_prob_test = new svm_node[2];
	m.m_prob_test[1].index = -1;
	m.m_prob_test[0].index = 1;
	double dPos = 0, dNeg = 0;
	m.m_prob_test[0].value = 2.0;
	EXPECT_EQ(svm_predict(m.m_model, m.m_prob_test, &dPos), 1.0);
	m.m_prob_test[0].value = -2.0;
	EXPECT_EQ(svm_predict(m.m_model, m.m_prob_test, &dNeg), -1.0);
	// The first training label is +1, so its side has positive values.
	EXPECT_GT(dPos, 0.0);
	EXPECT_LT(dNeg, 0.0);
	// The training points mirror each other about 0, so the boundary lies at 0 and the inputs 2
	// and -2 score equally far from it.
	EXPECT_NEAR(dPos, -dNeg, 1e-6);

	m.m_prob_test_ones = new svm_node[2];
	m.m_bayesClassifier.m_iFeatures = 3;
	m.m_bayesClassifier.m_pbfdDistributions = new BayesFeatureDistribution[3];
	m.m_bayesClassifier.m_piCounts[0] = new int[3];
	m.m_bayesClassifier.m_piCounts[1] = new int[3];
	// A 2 x 2 x 2 volume with one time step and one value per voxel, so 8 values.
	m.fioOverlapLabel1.x = m.fioOverlapLabel1.y = m.fioOverlapLabel1.z = 2;
	m.fioOverlapLabel1.t = m.fioOverlapLabel1.iFeaturesPerVector = 1;
	ASSERT_EQ(fioAllocate(m.fioOverlapLabel1), 1);
}

TEST(ModelRecord, SingleClassModelHasZeroDecision)
{
	svm_set_print_string_function(quietPrint);
	svm_problem prob;
	double y[2] = {1.0, 1.0};
	svm_node nodes[4] = {{1, 0.5}, {-1, 0}, {1, 0.7}, {-1, 0}};
	svm_node *rows[2] = {nodes, nodes + 2};
	prob.l = 2;
	prob.y = y;
	prob.x = rows;
	ModelFeature3D m;
	// The model is kept out of m, which only lends its default parameters, so the test must
	// destroy it itself. It does so while the rows on the stack still exist.
	svm_model *pModel = svm_train(&prob, &m.m_param);
	ASSERT_NE(pModel, nullptr);
	// Starts nonzero so that the 0 expected below proves the call wrote it.
	double d = 5.0;
	EXPECT_EQ(svm_predict(pModel, nodes, &d), 1.0);
	EXPECT_EQ(d, 0.0);
	svm_destroy_model(pModel);
	svm_destroy_model(nullptr);
}

TEST(FishersExactTest, OneSidedPValues)
{
	FishersExactTest fet;
	EXPECT_TRUE(fet.m_vecLogFactorial.empty());
	EXPECT_EQ(fet.Init(20), 1);
	// Entries for 0! up to 20!, hence one more than the size asked for.
	ASSERT_EQ(fet.m_vecLogFactorial.size(), 21u);
	EXPECT_EQ(fet.m_vecLogFactorial[0], 0.0f);
	EXPECT_NEAR(fet.m_vecLogFactorial[5], logf(120.0f), 1e-5);
	EXPECT_NEAR(fet.OneSidedPValue(1, 0, 0, 1), 0.5f, 1e-6);
	// With all margins 4 there are C(8,4) = 70 arrangements. The table itself accounts for 4 * 4 =
	// 16 and the more extreme (4, 0, 0, 4) for 1, giving 17/70.
	EXPECT_NEAR(fet.OneSidedPValue(3, 1, 1, 3), 17.0f / 70.0f, 1e-5);
	EXPECT_NEAR(fet.OneSidedPValue(0, 0, 0, 0), 1.0f, 1e-6);
	// An empty row leaves only one possible table, so its probability is 1.
	EXPECT_NEAR(fet.OneSidedPValue(2, 0, 0, 0), 1.0f, 1e-6);
	// A table larger than the one prepared grows it instead of reading past it.
	EXPECT_NEAR(fet.OneSidedPValue(10, 10, 10, 10), fet.OneSidedPValue(10, 10, 10, 10), 0.0f);
	// The four cells sum to 40, which needs the entries 0! to 40!.
	EXPECT_GE(fet.m_vecLogFactorial.size(), 41u);
	// No table is more extreme, so the value is the single term 30! * 30! / 60!, written with
	// lgamma(n + 1) = ln n!.
	EXPECT_NEAR(fet.OneSidedPValue(30, 0, 0, 30), expf(2 * lgammaf(31) - lgammaf(61)), 1e-12);
}

} // namespace
