// Greedy choice of a few model features that together separate the two
// image classes (boosting over the positions of vecOrderToFeat), and the
// region-of-interest cut of the order list.

#include <assert.h>
#include <math.h>
#include <stdio.h>

#include <utility>
#include <vector>

#include "ClassificationEvaluation.h"
#include "ModelFeature3D.h"
#include "ModelSupport.h"

using modelsupport::appendReportLine;
using modelsupport::closeReport;
using modelsupport::labelOf;
using modelsupport::openReport;

namespace
{

const char *WEIGHTS_FILE = "weights.txt";
const char *CHOSEN_FILE = "positive_boost_features.txt";

// The chosen features become the model: the order list and the only valid
// features.
void keepChosen(const std::vector<int> &vecChosen, std::vector<int> &vecFeatValid, std::vector<int> &vecOrderToFeat)
{
	for (int &v : vecFeatValid)
		v = 0;
	vecOrderToFeat = vecChosen;
	for (int f : vecChosen)
		vecFeatValid[f] = 1;
}

// A negative count is refused (false, with a message); a count of M model
// features or more is asserted against: K must stay below M.
bool boostCountUsable(int K, size_t M)
{
	if (K < 0)
	{
		printf("Error: the number of features to choose must be 0 or more: %d\n", K);
		return false;
	}
	assert(M > (size_t)K);
	return true;
}

// Creates a file empty; false (with a message) when it cannot be.
bool createEmpty(const char *pcName)
{
	filestreams::OutputFile report;
	return openReport(report, pcName) && closeReport(report, pcName);
}

} // namespace

int ModelFeature3D::BoostFeatures(int iBoostedFeatureCount, std::vector<int> *pvecExcluded)
{
	return BoostRun(iBoostedFeatureCount, pvecExcluded, false);
}

int ModelFeature3D::BoostFeaturesRegistration(int iBoostedFeatureCount, std::vector<int> *pvecExcluded)
{
	return BoostRun(iBoostedFeatureCount, pvecExcluded, true);
}

// A run is refused (-1, nothing changed) for a negative count (the count
// must also stay below the number of model features: asserted), a model
// without lists,
// thresholds or validity flags, an excluded vector without one entry per
// position, labels other than -1, 0 and 1 (labels below 0 mark unlabelled
// images), "weights.txt" that cannot be created, and for BoostFeatures a
// Bayes classifier not learned on the current order list and labels.
// A candidate of an image with a negative label is reported ("Invalid
// Label!"), waits for one character of standard input and is scored all
// the same. BoostFeatures stops after choosing a feature of error 0: its
// weight (alpha) is +infinity and every image weight would become 0. It
// also stops when fewer than three labelled images leave no equal-error
// threshold to place. -1 as well when
// "positive_boost_features.txt" cannot be written; the model is boosted then
// all the same.
int ModelFeature3D::BoostRun(int K, std::vector<int> *pvecExcluded, bool bRegistration)
{
	const int M = (int)vecOrderToFeat.size();
	if (!boostCountUsable(K, vecOrderToFeat.size()))
		return -1;
	if (!ModelValidityUsable() || (!bRegistration && !BayesMatchesOrder()))
		return -1;
	if (pvecExcluded && (int)pvecExcluded->size() != M)
	{
		printf("Error: the excluded positions need one entry per model feature.\n");
		return -1;
	}
	const int n = (int)vecImgName.size();
	for (int i = 0; i < n; i++)
		if (ImageLabel(i) > 1)
		{
			printf("Error: boosting needs image labels 0 and 1 (image %d has label %d).\n", i, ImageLabel(i));
			return -1;
		}
	if (!createEmpty(WEIGHTS_FILE))
		return -1;

	std::vector<float> vecW((size_t)n, n > 0 ? 1.0f / (float)n : 0.0f), vecS((size_t)n, 0.0f);
	std::vector<float> vecC((size_t)n, 0.0f), vecBestC((size_t)n, 0.0f);
	std::vector<char> vecPresent((size_t)n, 0), vecBestPresent((size_t)n, 0);
	std::vector<std::pair<int, float>> vecCandidates((size_t)M);
	for (int p = 0; p < M; p++)
		vecCandidates[p] = std::make_pair(pvecExcluded && (*pvecExcluded)[p] ? -1 : vecOrderToFeat[p], 0.0f);
	std::vector<std::pair<int, float>> vecChosenRecords;
	int iPrevFeat = -1000;
	float fPrevError = -1000.0f;
	vecBoostAlpha.clear();
	ClassificationEvaluation ce;

	for (int k = 0; k < K; k++)
	{
		float fSum = 0;
		for (int i = 0; i < n; i++)
			if (ImageLabel(i) >= 0)
				fSum += vecW[i];
		if (fSum > 0)
			for (int i = 0; i < n; i++)
				if (ImageLabel(i) >= 0)
					vecW[i] /= fSum;
		char pcValue[64];
		snprintf(pcValue, sizeof(pcValue), "%d\t%f\t", iPrevFeat, fPrevError);
		std::string strLine = pcValue;
		for (int i = 0; i < n; i++)
			if (ImageLabel(i) >= 0)
			{
				snprintf(pcValue, sizeof(pcValue), "%f\t", vecW[i]);
				strLine += pcValue;
			}
		appendReportLine(WEIGHTS_FILE, strLine + "\n");

		int iBest = -1;
		float fBestError = 100000.0f, fBestThreshold = 100000.0f;
		for (std::pair<int, float> &c : vecCandidates)
			c.second = 0.0f;
		for (int p = 0; p < M; p++)
		{
			const int f = vecCandidates[p].first;
			if (f < 0)
				continue;
			const int iOwnImage = vecFeatImg[f];
			if (ImageLabel(iOwnImage) < 0)
			{
				// Pause for one key; the prompt must be out before the wait.
				// At the end of the input the run goes straight on.
				printf("Invalid Label!\n");
				fflush(stdout);
				getchar();
			}

			// Images holding a match of f within its threshold.
			std::fill(vecPresent.begin(), vecPresent.end(), 0);
			const IndexInfo *pList = vecIndexInfo.data() + vecFeatInfoStart[f];
			for (int j = 0; j < vecFeatInfoCount[f]; j++)
			{
				const int iImage = vecFeatImg[pList[j].Index()];
				if (pList[j].DistSqr() <= vecFeatAppearanceThresholds[f] && ImageLabel(iImage) >= 0 &&
				    (bRegistration || iImage != iOwnImage))
					vecPresent[iImage] = 1;
			}

			float fError = 0.0f, fThreshold = 0.0f;
			if (bRegistration)
			{
				// The weight not covered: every image without the feature,
				// unlabelled ones with their first weight.
				for (int i = 0; i < n; i++)
					if (!vecPresent[i])
						fError += vecW[i];
			}
			else
			{
				const float *pfCells = m_bayesClassifier.m_pbfdDistributions[p].pfProb;
				const float L0 = (float)log((double)(pfCells[1] / pfCells[0]));
				const float L1 = (float)log((double)(pfCells[3] / pfCells[2]));
				ce.Clear();
				for (int i = 0; i < n; i++)
					if (ImageLabel(i) >= 0)
					{
						vecC[i] = vecS[i] + (vecPresent[i] ? L1 : L0);
						ce.AddLabelScore(ImageLabel(i), vecC[i], i);
					}
				if (ce.CalculateEER(0, &fThreshold, 0, 0) < 0.0f)
					continue; // too few labelled images to place a threshold
				for (int i = 0; i < n; i++)
				{
					const int iLabel = ImageLabel(i);
					if ((iLabel == 0 && vecC[i] > fThreshold) || (iLabel == 1 && vecC[i] <= fThreshold))
						fError += vecW[i];
				}
			}
			vecCandidates[p].second = fError;
			if (iBest < 0 || fBestError > fError)
			{
				iBest = p;
				fBestError = fError;
				fBestThreshold = fThreshold;
				vecBestC = vecC;
				vecBestPresent = vecPresent;
			}
		}

		if (iBest < 0 || fBestError == fPrevError || (!bRegistration && fBestError >= 0.5f))
			break;

		iPrevFeat = vecCandidates[iBest].first;
		fPrevError = fBestError;
		if (pvecExcluded)
			(*pvecExcluded)[iBest] = 1;
		vecChosenRecords.push_back(vecCandidates[iBest]);
		vecCandidates[iBest].first = -1;
		if (bRegistration && fBestError >= 1.0f)
			printf("Error: best valid error greater than zero!\n");
		const float fBeta = fBestError / (1.0f - fBestError);
		vecBoostAlpha.push_back((float)log(1.0 / (double)fBeta));
		for (int i = 0; i < n; i++)
		{
			const int iLabel = ImageLabel(i);
			if (iLabel < 0)
				continue;
			if (bRegistration)
			{
				if (vecBestPresent[i])
					vecW[i] *= 0.5f;
				continue;
			}
			vecS[i] = vecBestC[i];
			if ((iLabel == 0 && vecS[i] <= fBestThreshold) || (iLabel == 1 && vecS[i] > fBestThreshold))
				vecW[i] *= fBeta;
		}
		if (!bRegistration && fBestError == 0.0f)
			break;
	}

	std::vector<int> vecChosen;
	for (const std::pair<int, float> &c : vecChosenRecords)
		vecChosen.push_back(c.first);
	keepChosen(vecChosen, vecFeatValid, vecOrderToFeat);

	filestreams::OutputFile report;
	if (!openReport(report, CHOSEN_FILE))
		return -1;
	FILE *fp = report.get();
	for (const std::pair<int, float> &c : vecChosenRecords)
		fprintf(fp, "%d\t%d\t%d\n", c.first, (int)c.second, (int)c.second);
	return closeReport(report, CHOSEN_FILE) ? 0 : -1;
}

// Candidates whose error rate cannot be formed below 1 (a feature whose own
// entry lies beyond its negative threshold, every match of the other label)
// are skipped, as are chosen ones; a run that has no candidate left ends
// early. Refused (-1, nothing changed) for lists, thresholds or flags that
// do not cover the features, order entries that name no feature, and
// "weights.txt" that cannot be created; -1 as well when
// "positive_boost_features.txt" cannot be written (the model is boosted all
// the same). Images past the end of the label list count as labelled -1.
int BoostFeaturesOriginal(std::vector<char *> &vecImgName, std::vector<int> &vecFeatImg,
                          std::vector<Feature3DInfo> &vecFeats, std::vector<IndexInfo> &vecIndexInfo,
                          std::vector<int> &vecFeatInfoStart, std::vector<int> &vecFeatInfoCount,
                          std::vector<int> &vecFeatValid, std::vector<float> &vecFeatAppearanceThresholds,
                          std::vector<int> &vecImgLabels, std::vector<int> &vecOrderToFeat, int K)
{
	const int M = (int)vecOrderToFeat.size();
	if (!boostCountUsable(K, vecOrderToFeat.size()))
		return -1;
	const size_t N = vecFeats.size();
	bool bUsable = vecFeatImg.size() == N && vecFeatInfoStart.size() == N && vecFeatInfoCount.size() == N &&
	               vecFeatValid.size() == N && vecFeatAppearanceThresholds.size() == N;
	for (int f : vecOrderToFeat)
		bUsable = bUsable && f >= 0 && f < (int)N;
	if (!bUsable)
	{
		printf("Error: the model lacks the candidate lists, thresholds or validity flags of its features.\n");
		return -1;
	}
	if (!createEmpty(WEIGHTS_FILE))
		return -1;

	const int n = (int)vecImgName.size();
	std::vector<float> vecW((size_t)n, n > 0 ? 1.0f / (float)n : 0.0f);
	std::vector<int> vecFlag((size_t)n, 0);
	std::vector<DATA_PAIR> vecCandidates((size_t)M);
	for (int p = 0; p < M; p++)
	{
		vecCandidates[p].iIndex = vecOrderToFeat[p];
		vecCandidates[p].iValue = 0;
	}
	// Flags of feature f's images within threshold: 1 for an image of f's
	// own label, -1 for another (a later entry of an image overwrites).
	auto flagImages = [&](int f, int iLabel) {
		std::fill(vecFlag.begin(), vecFlag.end(), 0);
		const IndexInfo *pList = vecIndexInfo.data() + vecFeatInfoStart[f];
		for (int j = 0; j < vecFeatInfoCount[f]; j++)
			if (pList[j].DistSqr() <= vecFeatAppearanceThresholds[f])
			{
				const int iImage = vecFeatImg[pList[j].Index()];
				vecFlag[iImage] = labelOf(vecImgLabels, iImage) == iLabel ? 1 : -1;
			}
	};

	std::vector<DATA_PAIR> vecChosen;
	for (int k = 0; k < K; k++)
	{
		for (DATA_PAIR &c : vecCandidates)
		{
			c.iValue = -1; // below every score: chosen and skipped ones are never first
			const int f = c.iIndex;
			if (f < 0)
				continue;
			flagImages(f, labelOf(vecImgLabels, vecFeatImg[f]));
			float A = 0, B = 0;
			for (int i = 0; i < n; i++)
			{
				if (vecFlag[i] != 0)
					A += vecW[i];
				if (vecFlag[i] == -1)
					B += vecW[i];
			}
			const float r = (B + 0.0001f) / (A + 0.0001f);
			if (!(r >= 0.0f && r < 1.0f))
				continue;
			c.iValue = (int)((1.0f - r) * 268435456.0f);
		}
		dpSortDescending(vecCandidates.data(), M);
		if (M == 0 || vecCandidates[0].iIndex < 0 || vecCandidates[0].iValue < 0)
			break;
		DATA_PAIR chosen = vecCandidates[0];
		vecCandidates[0].iIndex = -1;

		// The chosen record counts list entries (not images) within
		// threshold: 1 plus those of the feature's label, and the others.
		const int f = chosen.iIndex;
		const int iLabel = labelOf(vecImgLabels, vecFeatImg[f]);
		flagImages(f, iLabel);
		int iSame = 1, iOther = 0;
		const IndexInfo *pList = vecIndexInfo.data() + vecFeatInfoStart[f];
		for (int j = 0; j < vecFeatInfoCount[f]; j++)
			if (pList[j].DistSqr() <= vecFeatAppearanceThresholds[f])
				(labelOf(vecImgLabels, vecFeatImg[pList[j].Index()]) == iLabel ? iSame : iOther)++;
		chosen.iValue = iSame * 1000 + iOther;
		vecChosen.push_back(chosen);

		for (int i = 0; i < n; i++)
			vecW[i] = (float)((double)vecW[i] * exp(-0.5 * (double)vecFlag[i]));
	}

	std::vector<int> vecChosenFeats;
	for (const DATA_PAIR &c : vecChosen)
		vecChosenFeats.push_back(c.iIndex);
	keepChosen(vecChosenFeats, vecFeatValid, vecOrderToFeat);

	filestreams::OutputFile report;
	if (!openReport(report, CHOSEN_FILE))
		return -1;
	FILE *fp = report.get();
	for (const DATA_PAIR &c : vecChosen)
		fprintf(fp, "%d\t%d\t%d\n", c.iIndex, c.iValue / 1000, c.iValue % 1000);
	return closeReport(report, CHOSEN_FILE) ? 0 : -1;
}

// A feature goes when its position lies beyond a face of the box; one on a
// face stays, and so does a position that is not a number (it compares
// beyond no face).
int EnforceROI(std::vector<Feature3DInfo> &vecFeats, std::vector<int> &vecFeatValid, std::vector<int> &vecOrderToFeat,
               int iXMin, int iXMax, int iYMin, int iYMax, int iZMin, int iZMax)
{
	int iRemoved = 0;
	size_t uKept = 0;
	for (size_t p = 0; p < vecOrderToFeat.size(); p++)
	{
		const int f = vecOrderToFeat[p];
		const Feature3DInfo &feat = vecFeats[f];
		const bool bOutside = feat.x < (float)iXMin || feat.x > (float)iXMax || feat.y < (float)iYMin ||
		                      feat.y > (float)iYMax || feat.z < (float)iZMin || feat.z > (float)iZMax;
		if (!bOutside)
			vecOrderToFeat[uKept++] = f;
		else
		{
			vecFeatValid[f] = 0;
			iRemoved++;
		}
	}
	vecOrderToFeat.resize(uKept);
	return iRemoved;
}
