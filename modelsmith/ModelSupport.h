#ifndef MODELSUPPORT_H
#define MODELSUPPORT_H

// Pieces the model's threshold and validity functions share: a per-image
// bit array of (image, Info) pairs and the local-maximum selection of model
// features by support.

#include <assert.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "LocationValue.h"
#include "ModelFeature3D.h"
#include "MultiScale.h"

namespace modelsupport
{

// An entry set aside by Remove2ndImageMatches: this many negatives and this
// distance (beyond any distance of 64 ranks). Walks that skip or stop at
// set-aside entries test for more than SET_ASIDE_NEGATIVES - 1 negatives.
const int SET_ASIDE_NEGATIVES = 99999999;
const float SET_ASIDE_DISTSQR = 35181150863360.0f;
inline bool setAside(const IndexInfo &e) { return e.DistSqrLessThanNeg() > SET_ASIDE_NEGATIVES - 1; }

// Opens a report file ("wt"); false (with a message) when it cannot be
// created; the allocation exception when memory cannot hold the stream.
inline bool openReport(filestreams::OutputFile &out, const char *pcName)
{
	if (out.open(pcName, "wt"))
		return true;
	printf("Error: could not create file: %s\n", pcName);
	return false;
}

// Closes a report; false (with a message) when something did not reach it,
// and then its name is left as it was.
inline bool closeReport(filestreams::OutputFile &out, const char *pcName)
{
	if (!out)
		return false;
	if (out.close())
		return true;
	printf("Error: could not write file: %s\n", pcName);
	return false;
}

// Appends one line to a report that grows a line at a time; false (with a
// message, said once for the run) when it could not be written whole.
inline bool appendReportLine(const char *pcName, const std::string &strLine)
{
	filestreams::LineFile report;
	if (!report.open(pcName, false))
	{
		if (!report.failedEarlier())
			printf("Error: could not create file: %s\n", pcName);
		return false;
	}
	if (report.printLine("%s", strLine.c_str()) && report.close())
		return true;
	printf("Error: could not write file: %s\n", pcName);
	return false;
}

// The label of an image in a label list, -1 (unlabelled) past its end.
inline int labelOf(const std::vector<int> &vecImgLabels, int iImage)
{
	return iImage >= 0 && iImage < (int)vecImgLabels.size() ? vecImgLabels[(size_t)iImage] : -1;
}

// Per-image bits of (image, Info) pairs, reset by undoing only the slots that
// were set, so that a count costs the length of the walk and not the number
// of images.
class ImageBits
{
  public:
	explicit ImageBits(size_t uImages) : m_vecBits(uImages, 0) {}
	// True when the pair was not yet set (and sets it).
	bool Set(int iImage, unsigned int uiInfo)
	{
		unsigned char ucBit = (unsigned char)(1u << (uiInfo & 1u));
		unsigned char &uc = m_vecBits[(size_t)iImage];
		if (uc & ucBit)
			return false;
		if (!uc)
			m_vecTouched.push_back(iImage);
		uc |= ucBit;
		return true;
	}
	void Clear()
	{
		for (int i : m_vecTouched)
			m_vecBits[(size_t)i] = 0;
		m_vecTouched.clear();
	}

  private:
	std::vector<unsigned char> m_vecBits;
	std::vector<int> m_vecTouched;
};

// Validity by local maxima of support: feature i (valid on entry) keeps its
// support support(i) when no feature f within its threshold has more
// (support(f) > m), or as much with a smaller number; features whose support
// reaches iMinMatches are valid and the valid ones with support above 0 are
// listed in vecOrderToFeat, highest support first, equal supports in feature
// order. With bPlusOneAtZero a surviving feature's support is m + 1 when
// iMinMatches is 0. Features 0..N-1 are flagged (vecFeatValid holds at least
// N entries); supports use the flags as they stand on entry.
template <class Support>
void flagBySupport(int N, const std::vector<IndexInfo> &vecIndexInfo, const std::vector<int> &vecFeatInfoStart,
                   const std::vector<int> &vecFeatInfoCount, const std::vector<float> &vecFeatAppearanceThresholds,
                   std::vector<int> &vecFeatValid, std::vector<int> &vecOrderToFeat, int iMinMatches,
                   bool bPlusOneAtZero, Support support)
{
	assert((int)vecFeatValid.size() >= N);
	std::vector<int> vecSupport((size_t)N, 0);
	for (int i = 0; i < N; i++)
	{
		if (!vecFeatValid[i])
			continue;
		int m = support(i);
		const IndexInfo *pList = vecIndexInfo.data() + vecFeatInfoStart[i];
		const float fThreshold = vecFeatAppearanceThresholds[i];
		bool bKept = true;
		for (int j = 1; bKept && j < vecFeatInfoCount[i] && pList[j].DistSqr() <= fThreshold; j++)
		{
			int f = (int)pList[j].Index();
			int mf = support(f);
			if (mf > m || (mf == m && f < i))
				bKept = false;
		}
		if (bKept && m > 0)
			vecSupport[i] = bPlusOneAtZero && iMinMatches == 0 ? m + 1 : m;
	}

	std::vector<DATA_PAIR> vecPairs((size_t)N);
	for (int i = 0; i < N; i++)
	{
		vecPairs[i].iIndex = i;
		vecPairs[i].iValue = vecSupport[i];
		vecFeatValid[i] = vecSupport[i] >= iMinMatches ? 1 : 0;
	}
	// Stable, so that equal supports stay in ascending feature order.
	std::stable_sort(vecPairs.begin(), vecPairs.end(),
	                 [](const DATA_PAIR &a, const DATA_PAIR &b) { return sort_DATA_PAIR(&a, &b) < 0; });

	vecOrderToFeat.clear();
	for (int k = 0; k < N && vecPairs[k].iValue > 0; k++)
		if (vecFeatValid[vecPairs[k].iIndex])
			vecOrderToFeat.push_back(vecPairs[k].iIndex);
}

// The list walk of the appearance threshold functions: for every valid
// feature, the distance where the ratio of support to negatives last (or,
// with bUseBest, first best) reached fMinLikelihoodRatio; the rule of what
// counts as support and as a negative is the variant's (the base rule does
// not read the labels). Sizes the vectors as the functions do; returns the
// number of features given a threshold.
enum ThresholdVariant
{
	THRESHOLD_BASE,
	LABELS,
	LABELS_NEW,
	LABELS_NEW2
};

int thresholdWalk(ThresholdVariant variant, const std::vector<char *> &vecImgName, const std::vector<int> &vecFeatImg,
                  const std::vector<Feature3DInfo> &vecFeats, const std::vector<IndexInfo> &vecIndexInfo,
                  const std::vector<int> &vecFeatInfoStart, const std::vector<int> &vecFeatInfoCount,
                  std::vector<int> &vecFeatValid, const std::vector<int> &vecImgLabels,
                  std::vector<float> &vecFeatAppearanceThresholds, float fMinLikelihoodRatio, int bUseBest);

} // namespace modelsupport

#endif
