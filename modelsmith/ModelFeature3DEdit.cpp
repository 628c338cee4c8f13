// Editing a built model before its classifiers are trained: cleaning and
// enriching the candidate lists, validity per model or per image, random
// test sets, age windows and shuffled labels, and a per-feature count table.

#include <assert.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "FeatureIO.h"
#include "LocationValue.h"
#include "ModelFeature3D.h"
#include "ModelSupport.h"

using modelsupport::closeReport;
using modelsupport::ImageBits;
using modelsupport::openReport;

namespace
{

// A random index below n: the integer part of rand() x n / 2^31, in double.
inline int randomIndex(size_t n) { return (int)((double)rand() * (double)n / 2147483648.0); }

// Negative counts added as a 64-bit sum and kept inside the int range (a
// count read from a file can be anything).
inline int addCounts(int a, int b)
{
	long long ll = (long long)a + b;
	return ll > INT_MAX ? INT_MAX : ll < INT_MIN ? INT_MIN : (int)ll;
}

} // namespace

// A second match from one image becomes one more negative of the next
// farther entry (with its own negatives), and is set aside at the end of the
// list. The resort keeps equal distances in their order, so the owner's own
// entry stays first.
int ModelFeature3D::Remove2ndImageMatches()
{
	if (!ModelUsable())
		return -1;
	ImageBits bits(vecImgName.size());
	for (size_t i = 0; i < vecFeats.size(); i++)
	{
		IndexInfo *pList = vecIndexInfo.data() + vecFeatInfoStart[i];
		const int iCount = vecFeatInfoCount[i];
		int iDuplicates = 0;
		for (int k = 1; k < iCount; k++)
		{
			IndexInfo &e = pList[k];
			if (!bits.Set(vecFeatImg[e.Index()], e.Info()))
			{
				iDuplicates++;
				if (k + 1 < iCount)
					pList[k + 1].SetDistSqrLessThanNeg(
						addCounts(pList[k + 1].DistSqrLessThanNeg(), addCounts(e.DistSqrLessThanNeg(), 1)));
				e.SetDistSqrLessThanNeg(modelsupport::SET_ASIDE_NEGATIVES);
				e.SetDistSqr(modelsupport::SET_ASIDE_DISTSQR);
			}
		}
		bits.Clear();
		if (iDuplicates > 0)
			std::stable_sort(pList, pList + iCount, indexInfoDistSqrTotalOrder);
	}
	return 0;
}

// Random patches make random negatives; their descriptors stay zero (none is
// computed from the patch), so every random negative lies at the squared
// descriptor norm of a feature and all of them count at one entry. The patch
// of each is written to the picture named after "random" (the same file
// every time). -1 for a model without lists or validity flags.
int ModelFeature3D::AddRandomNegatives(int iCount)
{
	if (!ModelValidityUsable())
		return -1;
	std::vector<Feature3DInfo> vecRandom;
	for (int r = 0; r < iCount; r++)
	{
		Feature3D f;
		f.ZeroData();
		f.RandomAppearance();
		f.NormalizeData();
		f.OutputVisualFeature("random", 1);
		Feature3DInfo info;
		info.InitFromFeature3D(f);
		vecRandom.push_back(info);
	}
	for (size_t j = 0; j < vecFeats.size(); j++)
	{
		if (!vecFeatValid[j])
			continue;
		IndexInfo *pList = vecIndexInfo.data() + vecFeatInfoStart[j];
		for (const Feature3DInfo &r : vecRandom)
		{
			const float d = vecFeats[j].DistSqrPCs(r, 64);
			for (int e = 0; e < vecFeatInfoCount[j]; e++)
				if (pList[e].DistSqr() > d)
				{
					pList[e].SetDistSqrLessThanNeg(addCounts(pList[e].DistSqrLessThanNeg(), 1));
					break;
				}
		}
	}
	return 1;
}

int ModelFeature3D::WriteFeatureHistogram(const char *pcFileName)
{
	if (!ModelUsable())
		return -1;
	filestreams::OutputFile report;
	if (!openReport(report, pcFileName))
		return -1;
	FILE *fp = report.get();
	std::vector<int> vecMap(vecImgName.size() + 1, 0);
	for (size_t k = 0; k < vecOrderToFeat.size(); k++)
	{
		const int f = vecOrderToFeat[k];
		fprintf(fp, "%d\t%d\t%d\n", (int)k, f, FeaturesWithinThreshold(f, vecMap.data()));
	}
	return closeReport(report, pcFileName) ? 0 : -1;
}

// A model without validity flags gets one per feature.
int ModelFeature3D::SetValidFlag(int iFlag)
{
	assert(iFlag == 0 || iFlag == 1);
	vecFeatValid.assign(vecFeats.size(), iFlag);
	return (int)vecFeats.size();
}

// The number of features of the image whose flag was not already iFlag.
// A model without validity flags gets them, 1 for every feature before the
// image's are set (so those count as changed only when set to 0).
int ModelFeature3D::SetValidFlagImage(int iImage, int iFlag)
{
	assert(iFlag == 0 || iFlag == 1);
	if (vecFeatValid.size() != vecFeats.size())
		vecFeatValid.assign(vecFeats.size(), 1);
	int iChanged = 0;
	for (size_t i = 0; i < vecFeats.size() && i < vecFeatImg.size(); i++)
		if (vecFeatImg[i] == iImage && vecFeatValid[i] != iFlag)
		{
			vecFeatValid[i] = iFlag;
			iChanged++;
		}
	return iChanged;
}

int ModelFeature3D::GetFeatsImage(int iImage, std::vector<Feature3DInfo> &vecImgFeats)
{
	vecImgFeats.clear();
	for (size_t i = 0; i < vecFeats.size() && i < vecFeatImg.size(); i++)
		if (vecFeatImg[i] == iImage)
			vecImgFeats.push_back(vecFeats[i]);
	return (int)vecImgFeats.size();
}

// Gathers the features of every ordered pair of images and aligns nothing.
int ModelFeature3D::AlignImages(int iPasses)
{
	std::vector<Feature3DInfo> vecFeats1, vecFeats2;
	const int n = (int)vecImgName.size();
	for (int iPass = 0; iPass < iPasses; iPass++)
		for (int k = 0; k < n; k++)
			for (int l = 0; l < n; l++)
				if (k != l)
				{
					GetFeatsImage(k, vecFeats1);
					GetFeatsImage(l, vecFeats2);
				}
	return -1;
}

// Fewer than two labels have no second position to swap with: the copy is
// returned unchanged.
int ModelFeature3D::ScrambledLabels(std::vector<int> &vecImgLabelsScrambled)
{
	vecImgLabelsScrambled = vecImgLabels;
	const size_t n = vecImgLabelsScrambled.size();
	if (n < 2)
		return 0;
	for (int iPass = 0; iPass < 10; iPass++)
		for (size_t j = 0; j < n; j++)
		{
			int iI2;
			do
				iI2 = randomIndex(n);
			while (iI2 == (int)j);
			assert(iI2 < (int)vecImgLabelsScrambled.size());
			std::swap(vecImgLabelsScrambled[j], vecImgLabelsScrambled[(size_t)iI2]);
		}
	return 0;
}

int ModelFeature3D::InvalidateRandomImageTestSet(int *piCounts, int iLabelCount, int *piFilter)
{
	if (iLabelCount > 0 && !piCounts)
		return -1;
	for (int iLabel = 0; iLabel < iLabelCount; iLabel++)
	{
		std::vector<int> vecSingleLabelImages;
		for (size_t i = 0; i < vecImgLabels.size(); i++)
			if (vecImgLabels[i] == iLabel && (!piFilter || piFilter[i] == iLabel))
				vecSingleLabelImages.push_back((int)i);
		if (vecSingleLabelImages.empty())
			return -1;
		for (int c = 0; c < piCounts[iLabel] && !vecSingleLabelImages.empty(); c++)
		{
			int iRandImgIndex = randomIndex(vecSingleLabelImages.size());
			assert(iRandImgIndex >= 0);
			assert(iRandImgIndex < (int)vecSingleLabelImages.size());
			vecImgLabels[(size_t)vecSingleLabelImages[(size_t)iRandImgIndex]] = -1;
			vecSingleLabelImages.erase(vecSingleLabelImages.begin() + iRandImgIndex);
		}
	}
	return 0;
}

// Keeps for training the count + 1 images closest in age rank to the given
// one (the window is moved inside the ranks at both ends); every other image
// gets label -1 and loses its features' validity. Refused (-1, nothing
// changed) with fewer ages than images or labels, and for a negative count.
// An image without a label entry keeps having none.
int ModelFeature3D::SelectTrainingSetAgeRange(int iImage, int iCount)
{
	if (vecImgAge.size() < vecImgLabels.size() || vecImgAge.size() < vecImgName.size() || iCount < 0)
		return -1;
	if (iCount > (int)vecImgLabels.size())
		iCount = (int)vecImgLabels.size();
	const int M = (int)vecImgName.size();
	std::vector<std::pair<int, float>> vecAges;
	for (int k = 0; k < M; k++)
		vecAges.push_back(std::make_pair(k, vecImgAge[(size_t)k]));
	std::sort(vecAges.begin(), vecAges.end(), pairIntFloatLeastToGreatest);
	int r = -1;
	for (int k = 0; k < M && r < 0; k++)
		if (vecAges[(size_t)k].first == iImage)
			r = k;

	const int h = iCount / 2;
	int iFirst, iLast;
	if (r - h < 0)
		iFirst = 0, iLast = iCount;
	else if (r + h < M)
		iFirst = r - h, iLast = r - h + iCount;
	else
		iFirst = M - iCount - 1, iLast = M - 1;
	for (int k = 0; k < M; k++)
	{
		if (k >= iFirst && k <= iLast)
			continue;
		const int iOut = vecAges[(size_t)k].first;
		SetValidFlagImage(iOut, 0);
		if (iOut < (int)vecImgLabels.size())
			vecImgLabels[(size_t)iOut] = -1;
	}
	return 1;
}

// The mirror of feature i is entered as -(i + 1), so that the mirror of
// feature 0 cannot pass for feature 0 itself; at 1000000 it sorts after every
// real pair of ranked descriptors. The walk ends at the first mirror pair: a
// mirror names no feature whose volume could show it.
int ModelFeature3D::OutputNearestNeighbors(int iFeat, const char *pcName, int iCount, int bWithMirror)
{
	if (!pcName || iFeat < 0 || iFeat >= (int)vecFeats.size())
		return -1;
	const Feature3DInfo &q = vecFeats[iFeat];
	std::vector<std::pair<int, float>> vecPairs;
	vecPairs.reserve(vecFeats.size() * (bWithMirror ? 2 : 1));
	for (int i = 0; i < (int)vecFeats.size(); i++)
	{
		vecPairs.push_back(std::pair<int, float>(i, q.DistSqrPCs(vecFeats[i], 64)));
		if (bWithMirror)
			vecPairs.push_back(std::pair<int, float>(-(i + 1), 1000000.0f));
	}
	std::sort(vecPairs.begin(), vecPairs.end(), pairIntFloatLeastToGreatest);

	const int n = std::min(iCount, (int)vecPairs.size());
	for (int j = 0; j < n && vecPairs[j].first >= 0; j++)
	{
		const int f = vecPairs[j].first;
		const int bCompatible = modelFeaturesCompatible(q, vecFeats[f]) ? 1 : 0;
		char pcNumbers[128];
		snprintf(pcNumbers, sizeof(pcNumbers), "_feat%5.5d_matchindex%5.5d_match%d_mirror%d_compatible%d.pgm", iFeat, j,
		         iFeat, 0, bCompatible);
		const std::string strPicture = std::string(pcName) + pcNumbers;
		const int iImg = f < (int)vecFeatImg.size() ? vecFeatImg[f] : -1;
		if (iImg >= 0 && iImg < (int)vecImgName.size() && vecImgName[iImg])
		{
			FEATUREIO fio;
			fioZero(fio);
			if (fioRead(fio, vecImgName[iImg]))
				vecFeats[f].OutputVisualFeatureInVolume(fio, strPicture.c_str(), 1, 1);
			fioDelete(fio);
		}
		snprintf(pcNumbers, sizeof(pcNumbers), "_feat%5.5d_matchindex%5.5d_intensities.pgm", iFeat, j);
		Feature3DInfo copy = vecFeats[f];
		copy.OutputVisualFeature((std::string(pcName) + pcNumbers).c_str(), 1);
	}
	return 1;
}
