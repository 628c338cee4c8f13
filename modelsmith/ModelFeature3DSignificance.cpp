// Per-feature judgement of a model: a one-sided Fisher exact test per model
// feature on how often it occurs in label-0 and label-1 training images (the
// counts the Bayes classifier learned), the feature table with its two
// position lists, a feature's candidate list against the image labels, and
// the mean and variance records.

#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "FeatureIO.h"
#include "FishersExactTest.h"
#include "ModelFeature3D.h"
#include "ModelSupport.h"

using modelsupport::closeReport;
using modelsupport::openReport;

namespace
{

// The p-value of every position, from the counts of the classifier, with
// N0 and N1 the label-0 and label-1 images (which BayesMatchesOrder has found
// equal to the classifier's training rows, so no count exceeds them).
std::vector<float> positionPValues(const ModelFeature3D &m)
{
	const int M = (int)m.vecOrderToFeat.size();
	const int N0 = m.m_bayesClassifier.m_iLabel0Rows, N1 = m.m_bayesClassifier.m_iLabel1Rows;
	FishersExactTest fet;
	fet.Init((int)m.vecImgLabels.size());
	std::vector<float> vecP((size_t)M);
	for (int p = 0; p < M; p++)
	{
		int C0 = m.m_bayesClassifier.m_piCounts[0][p], C1 = m.m_bayesClassifier.m_piCounts[1][p];
		vecP[p] = fet.OneSidedPValue(C0, C1, N0 - C0, N1 - C1);
	}
	return vecP;
}

} // namespace

// Refused (-1, nothing changed) before the classifier is learned on the
// current order list and labels, and when "__sig.txt" cannot be created.
// Equal p-values are ordered by feature number.
int ModelFeature3D::SortOrderSignificance()
{
	if (!ModelUsable() || !BayesMatchesOrder())
		return -1;
	const char *pcName = "__sig.txt";
	filestreams::OutputFile report;
	if (!openReport(report, pcName))
		return -1;
	FILE *fp = report.get();
	std::vector<float> vecP = positionPValues(*this);
	std::vector<std::pair<int, float>> vecPairs;
	for (size_t p = 0; p < vecP.size(); p++)
	{
		fprintf(fp, "%d\t%f\n", vecOrderToFeat[p], vecP[p]);
		vecPairs.push_back(std::make_pair(vecOrderToFeat[p], vecP[p]));
	}
	bool bWritten = closeReport(report, pcName);
	std::sort(vecPairs.begin(), vecPairs.end(), pairIntFloatLeastToGreatest);
	for (size_t p = 0; p < vecPairs.size(); p++)
		vecOrderToFeat[p] = vecPairs[p].first;
	return bWritten ? 0 : -1;
}

int outputDPFeatures(const char *pcFileName, ModelFeature3D &model, DATA_PAIR *pdp, int iCount)
{
	filestreams::OutputFile report;
	if (!openReport(report, pcFileName))
		return -1;
	FILE *fp = report.get();
	for (int i = 0; i < iCount; i++)
	{
		const Feature3DInfo &f = model.vecFeats[pdp[i].iIndex];
		fprintf(fp, "%f\t%f\t%f\t%f\n", f.x, f.y, f.z, f.scale);
	}
	return closeReport(report, pcFileName) ? 0 : -1;
}

// Refused like SortOrderSignificance; -1 when one of its three files cannot
// be written (the others are written all the same).
int ModelFeature3D::OutputClassifierInfo(const char *pcFileName)
{
	if (!ModelUsable() || !BayesMatchesOrder())
		return -1;
	filestreams::OutputFile report;
	if (!openReport(report, pcFileName))
		return -1;
	FILE *fp = report.get();
	std::vector<float> vecP = positionPValues(*this);
	const int M = (int)vecOrderToFeat.size();
	fprintf(fp, "index\tzeros\tones\tx\ty\tz\tscale\tp-value\n");
	// Features leaning to label 0 (or to neither) and to label 1, each with
	// its p-value in units of 1/10000.
	std::vector<DATA_PAIR> vecNC, vecAD;
	for (int p = 0; p < M; p++)
	{
		const int f = vecOrderToFeat[p];
		const Feature3DInfo &feat = vecFeats[f];
		const int C0 = m_bayesClassifier.m_piCounts[0][p], C1 = m_bayesClassifier.m_piCounts[1][p];
		fprintf(fp, "%d\t%d\t%d\t%f\t%f\t%f\t%f\t%f\n", f, C0, C1, feat.x, feat.y, feat.z, feat.scale, vecP[p]);
		DATA_PAIR dp;
		dp.iIndex = f;
		dp.iValue = (int)(10000.0f * vecP[p]);
		(C1 - C0 <= 0 ? vecNC : vecAD).push_back(dp);
	}
	bool bOk = closeReport(report, pcFileName);
	dpSortAscending(vecNC.data(), (int)vecNC.size());
	dpSortAscending(vecAD.data(), (int)vecAD.size());
	if (outputDPFeatures("feat_list_NC.txt", *this, vecNC.data(), (int)vecNC.size()) != 0)
		bOk = false;
	if (outputDPFeatures("feat_list_AD.txt", *this, vecAD.data(), (int)vecAD.size()) != 0)
		bOk = false;
	return bOk ? 1 : -1;
}

// Every entry of the feature's list but those set aside as negatives, with
// the label counts up to it. With prior 0 the log ratio is not a number
// before the first labelled entry and infinite while one count is 0.
int ModelFeature3D::OutputFeatureStatsVsDist(int iFeat, const char *pcFileName, int iPrior)
{
	if (!ModelUsable() || !FeatureListed(iFeat))
		return -1;
	filestreams::OutputFile report;
	if (!openReport(report, pcFileName))
		return -1;
	FILE *fp = report.get();
	const IndexInfo *pList = vecIndexInfo.data() + vecFeatInfoStart[iFeat];
	const float fThreshold = vecFeatAppearanceThresholds[iFeat];
	int N0 = 0, N1 = 0;
	for (int j = 0; j < vecFeatInfoCount[iFeat]; j++)
	{
		const IndexInfo &e = pList[j];
		if (modelsupport::setAside(e))
			continue;
		const int iImage = vecFeatImg[e.Index()];
		const int iLabel = ImageLabel(iImage);
		if (iLabel == 0)
			N0++;
		else if (iLabel == 1)
			N1++;
		float fRatio = (float)(N1 + iPrior) / (float)(N0 + iPrior);
		fprintf(fp, "%f\t%d\t%d\t%d\t%f\t%d\t%d\n", e.DistSqr(), e.DistSqrLessThanNeg(), N1, N0,
		        (float)log((double)fRatio), e.DistSqr() <= fThreshold ? 1 : 0, iImage);
	}
	return closeReport(report, pcFileName) ? 0 : -1;
}

int ModelFeature3D::MeanVarrInit()
{
	Feature3D fZero;
	fZero.ZeroData();
	vecFeatMean.assign(vecOrderToFeat.size(), fZero);
	vecFeatVarr.assign(vecOrderToFeat.size(), fZero);
	return 0;
}

int ModelFeature3D::OutputFeatureInVolume(int iFeat, const char *pcName)
{
	if (!pcName || iFeat < 0 || iFeat >= (int)vecFeats.size() || iFeat >= (int)vecFeatImg.size())
		return 0;
	const int iImg = vecFeatImg[iFeat];
	if (iImg < 0 || iImg >= (int)vecImgName.size() || !vecImgName[iImg])
		return 0;
	FEATUREIO fio;
	fioZero(fio);
	if (!fioRead(fio, vecImgName[iImg]))
	{
		fioDelete(fio);
		return 0;
	}
	vecFeats[iFeat].OutputVisualFeatureInVolume(fio, pcName, 1, 1);
	fioDelete(fio);
	return 1;
}
