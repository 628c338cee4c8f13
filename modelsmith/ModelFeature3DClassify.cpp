// The model's image classifiers: training rows, test rows, building and
// dispatch (naive Bayes and SVM here; the profile, nearness and overlap
// classifiers in ModelFeature3DClassifyVotes.cpp).

#include <assert.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "LibsvmCalls.h"
#include "ModelFeature3D.h"
#include "ModelSupport.h"

int g_iIteration = -1;

using modelsupport::closeReport;
using modelsupport::openReport;

namespace
{

// libsvm's progress lines are not this system's output.
void quietSvmPrint(const char *) {}

// A row of M feature nodes, node p with the given index (p itself when
// iIndex < 0) and value, then the terminator.
void fillRow(svm_node *pRow, int M, int iIndex, double dValue)
{
	for (int p = 0; p < M; p++)
	{
		pRow[p].index = iIndex < 0 ? p : iIndex;
		pRow[p].value = dValue;
	}
	pRow[M].index = -1;
	pRow[M].value = -1.0;
}

// The integer part of a float prior; false (with a message) for a value
// that is negative, not a number or beyond the int range.
bool priorOf(float fA, int &iPrior)
{
	if (!(fA >= 0.0f && fA < (float)INT_MAX))
	{
		printf("Error: classifier prior must be 0 or more: %f\n", fA);
		return false;
	}
	iPrior = (int)fA;
	return true;
}

// Types 1 to 3 learn from both labels; false (with a message) otherwise.
bool rowsOfBothLabels(int iType, int iRows0, int iRows1)
{
	if (iRows0 >= 1 && iRows1 >= 1)
		return true;
	printf("Error: classifier type %d not built: the training rows need both labels 0 and 1 "
	       "(label 0: %d, label 1: %d).\n",
	       iType, iRows0, iRows1);
	return false;
}

bool overlapVolumeReady(const FEATUREIO &fio)
{
	return fio.pfVectors && fio.x == MODEL_OVERLAP_X && fio.y == MODEL_OVERLAP_Y && fio.z == MODEL_OVERLAP_Z &&
	       fio.t == 1 && fio.iFeaturesPerVector == 1;
}

} // namespace

int ModelFeature3D::ImageLabel(int iImage) const
{
	return iImage >= 0 && iImage < (int)vecImgLabels.size() ? vecImgLabels[iImage] : -1;
}

// The SVM model points into the training rows (its support vectors are rows
// of m_prob), so it goes first. The row-pointer array always has a first
// slot, holding the node block of all rows (null when there is none).
void ModelFeature3D::ReleaseTrainingRows()
{
	if (m_model)
	{
		svm_destroy_model(m_model);
		m_model = 0;
	}
	delete[] m_prob.y;
	m_prob.y = 0;
	if (m_prob.x)
	{
		delete[] m_prob.x[0];
		delete[] m_prob.x;
		m_prob.x = 0;
	}
	m_prob.l = 0;
}

// A model read from files may lack the candidate lists or thresholds of its
// features (the stages that make them had not run); the classifiers need
// both, and order entries that name features.
bool ModelFeature3D::ModelUsable() const
{
	const size_t N = vecFeats.size();
	bool bOk = vecFeatImg.size() == N && vecFeatInfoStart.size() == N && vecFeatInfoCount.size() == N &&
	           vecFeatAppearanceThresholds.size() == N;
	for (size_t p = 0; bOk && p < vecOrderToFeat.size(); p++)
		bOk = vecOrderToFeat[p] >= 0 && vecOrderToFeat[p] < (int)N;
	if (!bOk)
		printf("Error: the model lacks the candidate lists or thresholds of its features.\n");
	return bOk;
}

bool ModelFeature3D::ModelValidityUsable() const
{
	if (!ModelUsable())
		return false;
	if (vecFeatValid.size() != vecFeats.size())
	{
		printf("Error: the model lacks the validity flags of its features.\n");
		return false;
	}
	return true;
}

bool ModelFeature3D::FeatureListed(int iFeat) const
{
	if (iFeat >= 0 && iFeat < (int)vecFeats.size() && iFeat < (int)vecFeatInfoStart.size() &&
	    iFeat < (int)vecFeatInfoCount.size() && iFeat < (int)vecFeatAppearanceThresholds.size())
		return true;
	printf("Error: no candidate list for feature %d.\n", iFeat);
	return false;
}

// The classifier's counts are attached to positions and to the training
// rows of the labels: per position, the label-0 and label-1 images holding a
// match within the threshold must be those it counted (a reordered or
// relabelled model no longer matches).
bool ModelFeature3D::BayesMatchesOrder() const
{
	const BayesClassifier &bc = m_bayesClassifier;
	const int M = (int)vecOrderToFeat.size();
	const int K = (int)vecImgName.size();
	bool bMatches = bc.Learned() && bc.m_iFeatures == M;
	int piRows[2] = {0, 0};
	for (int i = 0; i < K; i++)
		if (ImageLabel(i) == 0 || ImageLabel(i) == 1)
			piRows[ImageLabel(i)]++;
	bMatches = bMatches && bc.m_iLabel0Rows == piRows[0] && bc.m_iLabel1Rows == piRows[1];
	std::vector<int> vecMap((size_t)K + 1, -1);
	for (int p = 0; bMatches && p < M; p++)
	{
		// The member form is not const; its count pass and map are the free
		// form's without validity.
		::FeaturesWithinThreshold(vecOrderToFeat[p], vecImgName, vecFeatImg, vecFeats, vecIndexInfo,
		                          vecFeatInfoStart, vecFeatInfoCount, vecFeatAppearanceThresholds, vecMap.data());
		int piCounts[2] = {0, 0};
		for (int i = 0; i < K; i++)
			if (vecMap[i] != -1 && (ImageLabel(i) == 0 || ImageLabel(i) == 1))
				piCounts[ImageLabel(i)]++;
		bMatches = piCounts[0] == bc.m_piCounts[0][p] && piCounts[1] == bc.m_piCounts[1][p];
	}
	if (!bMatches)
		printf("Error: the Bayes classifier is not learned on the current model features and labels.\n");
	return bMatches;
}

bool ModelFeature3D::ClassifierBuilt(int iType) const
{
	if (!ModelUsable())
		return false;
	const int M = (int)vecOrderToFeat.size();
	bool bBuilt = false;
	switch (iType)
	{
	case 1:
	case 7:
		bBuilt = m_bayesClassifier.Learned() && m_bayesClassifier.m_iFeatures == M;
		break;
	case 2:
		bBuilt = m_model && m_model->param.kernel_type == LINEAR;
		break;
	case 3:
		bBuilt = m_model && m_model->param.kernel_type == RBF;
		break;
	case 4:
		bBuilt = (int)vecFeatDistProfile.size() == M;
		break;
	case 5:
		bBuilt = !vecImgName.empty() && vecImgModelFeatureCounts.size() == vecImgName.size();
		break;
	case 6:
		bBuilt = overlapVolumeReady(fioOverlapLabel1) && overlapVolumeReady(fioOverlapLabel0) &&
		         m_bayesClassifier.Learned() && m_bayesClassifier.m_iFeatures == M;
		break;
	}
	if (!bBuilt)
		printf("Error: classifier type %d has not been built for this model.\n", iType);
	return bBuilt;
}

// Images past the end of vecImgLabels are unlabelled: they get no row.
int ModelFeature3D::ClassifyGenerateTrainingData()
{
	ReleaseTrainingRows();
	if (!ModelUsable())
		return -1;
	const int K = (int)vecImgName.size();
	const int M = (int)vecOrderToFeat.size();
	const size_t uSlots = K > 0 ? (size_t)K : 1;
	m_prob.y = new double[uSlots];
	m_prob.x = new svm_node *[uSlots];
	for (size_t r = 0; r < uSlots; r++)
	{
		m_prob.y[r] = 0;
		m_prob.x[r] = 0;
	}
	svm_node *pNodes = K > 0 ? new svm_node[(size_t)K * (M + 1)] : 0;
	for (int r = 0; r < K; r++)
		fillRow(pNodes + (size_t)r * (M + 1), M, -1, 0.0);
	m_prob.x[0] = pNodes;

	std::vector<int> vecRow((size_t)K, -1);
	for (int i = 0; i < K; i++)
	{
		int iLabel = ImageLabel(i);
		if (iLabel != 0 && iLabel != 1)
			continue;
		m_prob.y[m_prob.l] = iLabel == 1 ? 1.0 : -1.0;
		m_prob.x[m_prob.l] = pNodes + (size_t)m_prob.l * (M + 1);
		vecRow[i] = m_prob.l;
		m_prob.l++;
	}

	std::vector<int> vecMap(uSlots, -1);
	for (int p = 0; p < M; p++)
	{
		FeaturesWithinThreshold(vecOrderToFeat[p], vecMap.data());
		for (int i = 0; i < K; i++)
			if (vecMap[i] != -1 && vecRow[i] >= 0)
				m_prob.x[vecRow[i]][p].value = 1.0;
	}
	return 0;
}

// Types 1 to 3 train only on rows of both labels: otherwise no classifier
// is left (an earlier Bayes classifier is released too) and the result is
// -1. SVM parameters are checked by libsvm before training; its training
// output is not shown.
int ModelFeature3D::BuildClassifier(int iType, float fA, float fB)
{
	g_iIteration++;
	// Rebuilding the rows has released the SVM model first: it pointed into
	// them.
	int iResult = ClassifyGenerateTrainingData();
	int iRows0 = 0, iRows1 = 0;
	for (int r = 0; r < m_prob.l; r++)
		(m_prob.y[r] == 1.0 ? iRows1 : iRows0)++;

	switch (iType)
	{
	case 1:
	{
		int iPrior;
		m_bayesClassifier.ReleaseTables();
		if (iResult != 0 || !priorOf(fA, iPrior) || !rowsOfBothLabels(iType, iRows0, iRows1))
			return -1;
		m_bayesClassifier.LearnClassifier(m_prob, iPrior);
		return 0;
	}
	case 2:
	case 3:
	{
		m_param.kernel_type = iType == 2 ? LINEAR : RBF;
		m_param.C = fA;
		if (iType == 3)
			m_param.gamma = fB;
		if (iResult != 0)
			return -1;
		if (!isfinite(fA) || !isfinite(fB))
		{
			printf("Error: classifier type %d not built: C and gamma must be numbers.\n", iType);
			return -1;
		}
		if (!rowsOfBothLabels(iType, iRows0, iRows1))
			return -1;
		const char *pcError = svm_check_parameter(&m_prob, &m_param);
		if (pcError)
		{
			printf("Error: classifier type %d not built: %s\n", iType, pcError);
			return -1;
		}
		svm_set_print_string_function(quietSvmPrint);
		m_model = svm_train(&m_prob, &m_param);
		return m_model ? 0 : -1;
	}
	case 5:
		if (iResult != 0)
			return -1;
		BayesianNearnessBuild();
		return 0;
	case 6:
	{
		int iPrior;
		if (iResult != 0 || !priorOf(fA, iPrior))
		{
			m_bayesClassifier.ReleaseTables(); // the overlap classifier's counts
			return -1;
		}
		return BayesianOverlapBuild(iPrior);
	}
	default:
		assert(0);
		return -1;
	}
}

// Report files that cannot be created are skipped with a message; the test
// rows are made all the same.
int ModelFeature3D::ClassifyGenerateTestingData(std::vector<Feature3DInfo> &vecImgFeats, std::vector<int> &vecMatches,
                                                float &fUnused, int &iFound, int &iSamples, int bReverse)
{
	(void)fUnused;
	delete[] m_prob_test;
	delete[] m_prob_test_ones;
	m_prob_test = m_prob_test_ones = 0;
	vecMatches.assign(vecImgFeats.size(), -1);
	iFound = iSamples = 0;
	if (!ModelUsable())
		return -1;
	const int M = (int)vecOrderToFeat.size();
	m_prob_test = new svm_node[(size_t)M + 1];
	m_prob_test_ones = new svm_node[(size_t)M + 1];
	fillRow(m_prob_test, M, -1, 0.0);
	fillRow(m_prob_test_ones, M, 1, 1.0);
	std::vector<int> vecCount((size_t)M, 0);

	const char *pcFwd = "multiple_matches_fwd.txt", *pcBwd = "multiple_matches_bwd.txt";
	filestreams::OutputFile reportFwd, reportBwd;
	openReport(reportFwd, pcFwd);
	openReport(reportBwd, pcBwd);
	FILE *fpFwd = reportFwd.get();

	int iFound0 = 0, iSamples0 = 0;
	for (size_t k = 0; k < vecImgFeats.size(); k++)
	{
		const Feature3DInfo &feat = vecImgFeats[k];
		int n = 0, iFirst = -1;
		for (int c = 0; c < M; c++)
		{
			int p = bReverse ? M - 1 - c : c;
			int f = vecOrderToFeat[p];
			const Feature3DInfo &model = vecFeats[f];
			if (!modelFeaturesCompatible(model, feat) ||
			    !(vecFeatAppearanceThresholds[f] >= model.DistSqrPCs(feat, 64)))
				continue;
			if (fpFwd)
				fprintf(fpFwd, "%d\t%d\t%d\n", (int)k, p, f);
			n++;
			vecCount[p]++;
			if (iFirst == -1)
				iFirst = p;
		}
		if (iFirst >= 0)
		{
			vecMatches[k] = iFirst;
			assert(m_prob_test[iFirst].index == iFirst);
			m_prob_test[iFirst].value = 1.0;
			iFound0++;
			iSamples0 += FeaturesWithinThreshold(vecOrderToFeat[iFirst], 0);
		}
		if (n > 1)
			printf("Same image feature, multiple model features, Img: %d\t, Matches: %d\n", (int)k, n);
	}
	closeReport(reportFwd, pcFwd);
	closeReport(reportBwd, pcBwd);

	const char *pcMatches = "modelfeaturematches.txt";
	filestreams::OutputFile report;
	if (openReport(report, pcMatches))
	{
		FILE *fp = report.get();
		for (int p = 0; p < M; p++)
			fprintf(fp, "%d\t%f\n", vecCount[p], m_prob_test[p].value);
		closeReport(report, pcMatches);
	}
	printf("Feats found: %d, Samples: %d\n", iFound0, iSamples0);
	iFound = iFound0;
	iSamples = iSamples0;
	return 0;
}

// A type whose classifier was not built (or a model without lists) gives
// class 0 and score 0. The SVM decision value is turned so that it is
// positive for label 1, like every other score.
int ModelFeature3D::Classify(int iType, std::vector<Feature3DInfo> &vecImgFeats, std::vector<int> &vecMatches,
                             float &fScore, int &iFound, int &iSamples, int bReverse)
{
	assert(iType >= 1 && iType <= 7);
	fScore = 0;
	if (ClassifyGenerateTestingData(vecImgFeats, vecMatches, fScore, iFound, iSamples, bReverse) != 0 ||
	    !ClassifierBuilt(iType))
		return 0;
	double r = -1.0, d = 0.0;
	float fSum0, fSum1;
	switch (iType)
	{
	case 1:
	case 7:
		r = m_bayesClassifier.Classify(m_prob_test, d, fSum0, fSum1);
		break;
	case 2:
	case 3:
	{
		// libsvm's decision value favours the label of the first training row.
		r = svm_predict(m_model, m_prob_test, &d);
		if (m_model->label && m_model->label[0] != 1)
			d = -d;
		break;
	}
	case 4:
		r = ClassifierDistClassify(vecImgFeats, vecMatches, d);
		break;
	case 5:
		r = BayesianNearnessClassify(vecImgFeats, vecMatches, d);
		break;
	case 6:
		r = BayesianOverlapClassify(vecImgFeats, vecMatches, d);
		break;
	}
	int iClass = (int)r;
	if (iClass == -1)
		iClass = 0;
	fScore = (float)d;
	return iClass;
}
