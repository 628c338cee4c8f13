// How the model features relate to one another: overlap (their candidate
// lists share training features within the thresholds), containment (one is
// a candidate of the other within threshold) and geometric consistency, with
// passes that report or remove related features.

#include <stdio.h>

#include <vector>

#include "ModelFeature3D.h"
#include "ModelSupport.h"

using modelsupport::closeReport;
using modelsupport::openReport;

namespace
{

// The number of entries of a feature's list within its threshold: the
// entries are sorted, so those form the start of the list.
inline int withinCount(const ModelFeature3D &m, int iFeat)
{
	const IndexInfo *pList = m.vecIndexInfo.data() + m.vecFeatInfoStart[iFeat];
	const float fThreshold = m.vecFeatAppearanceThresholds[iFeat];
	int j = 0;
	while (j < m.vecFeatInfoCount[iFeat] && pList[j].DistSqr() <= fThreshold)
		j++;
	return j;
}

// Writes one line per position: its related features, in the "contains_.txt"
// form (flag, count, numbers) or the "overlapping_features.txt" form.
bool writeRelations(const char *pcName, const std::vector<int> &vecOrderToFeat,
                    const std::vector<std::vector<int>> &vecLists, bool bContainsForm)
{
	filestreams::OutputFile report;
	if (!openReport(report, pcName))
		return false;
	FILE *fp = report.get();
	for (size_t p = 0; p < vecLists.size(); p++)
	{
		if (bContainsForm)
			fprintf(fp, "%d\t%d\t", vecLists[p].empty() ? 0 : 1, (int)vecLists[p].size());
		else
			fprintf(fp, "%d:\t", vecOrderToFeat[p]);
		for (int f : vecLists[p])
			fprintf(fp, "%d\t", f);
		fprintf(fp, "\n");
	}
	return closeReport(report, pcName);
}

} // namespace

// Pairs (entry of f1, entry of f2) within the thresholds naming the same
// feature, counted with multiplicity; -1 for a feature number without a
// list.
int ModelFeature3D::IdentifyOverlappingFeatures(int iFeat1, int iFeat2, std::vector<int> *pvecShared)
{
	if (!FeatureListed(iFeat1) || !FeatureListed(iFeat2))
		return -1;
	const IndexInfo *pList1 = vecIndexInfo.data() + vecFeatInfoStart[iFeat1];
	const IndexInfo *pList2 = vecIndexInfo.data() + vecFeatInfoStart[iFeat2];
	const int n1 = withinCount(*this, iFeat1), n2 = withinCount(*this, iFeat2);
	int iShared = 0;
	for (int a = 0; a < n1; a++)
		for (int b = 0; b < n2; b++)
			if (pList1[a].Index() == pList2[b].Index())
			{
				iShared++;
				if (pvecShared)
					pvecShared->push_back((int)pList1[a].Index());
			}
	return iShared;
}

int ModelFeature3D::CommonFeatureSample(int iFeat1, int iFeat2) { return IdentifyOverlappingFeatures(iFeat1, iFeat2, 0); }

// 1 when f2 is among f1's entries within threshold (f1's own entry
// included); -1 for a feature number without a list.
int ModelFeature3D::IdentifyFeature1ContainsFeature2(int iFeat1, int iFeat2)
{
	if (!FeatureListed(iFeat1) || !FeatureListed(iFeat2))
		return -1;
	const IndexInfo *pList = vecIndexInfo.data() + vecFeatInfoStart[iFeat1];
	const int n = withinCount(*this, iFeat1);
	for (int j = 0; j < n; j++)
		if ((int)pList[j].Index() == iFeat2)
			return 1;
	return 0;
}

// The number of overlapping position pairs; -1 for a model without lists or
// when "overlapping_features.txt" cannot be written.
int ModelFeature3D::IdentifyOverlappingFeatures()
{
	if (!ModelUsable())
		return -1;
	const int M = (int)vecOrderToFeat.size();
	std::vector<std::vector<int>> vecLists((size_t)M);
	int iTotal = 0;
	for (int p = 0; p < M; p++)
		for (int q = p + 1; q < M; q++)
			if (CommonFeatureSample(vecOrderToFeat[p], vecOrderToFeat[q]) > 0)
			{
				iTotal++;
				vecLists[p].push_back(vecOrderToFeat[q]);
				vecLists[q].push_back(vecOrderToFeat[p]);
			}
	return writeRelations("overlapping_features.txt", vecOrderToFeat, vecLists, false) ? iTotal : -1;
}

int ModelFeature3D::IdentifyGeometricallyConsistentFeatures() { return RemoveRelatedFeatures(false); }

int ModelFeature3D::IdentifyFeature1ContainsFeature2() { return RemoveRelatedFeatures(true); }

// Every position q related to another position p (p's feature contains q's,
// or is compatible with it) loses its feature; a relation that holds both
// ways removes both features. The report "contains_.txt" is written before
// the model changes: -1 (nothing removed) when it cannot be, or for a model
// without lists or validity flags.
int ModelFeature3D::RemoveRelatedFeatures(bool bContainment)
{
	if (!ModelValidityUsable())
		return -1;
	const int M = (int)vecOrderToFeat.size();
	std::vector<std::vector<int>> vecLists((size_t)M);
	int iCount = 0;
	for (int p = 0; p < M; p++)
	{
		const int i = vecOrderToFeat[p];
		for (int q = 0; q < M; q++)
		{
			if (q == p)
				continue;
			const int k = vecOrderToFeat[q];
			bool bRelated = bContainment ? IdentifyFeature1ContainsFeature2(i, k) == 1
			                             : modelFeaturesCompatible(vecFeats[i], vecFeats[k]);
			if (!bRelated)
				continue;
			if (vecLists[q].empty())
				iCount++;
			vecLists[q].push_back(i);
		}
	}
	if (!writeRelations("contains_.txt", vecOrderToFeat, vecLists, true))
		return -1;
	for (int q = M - 1; q >= 0; q--)
		if (!vecLists[q].empty())
		{
			vecFeatValid[vecOrderToFeat[q]] = 0;
			vecOrderToFeat.erase(vecOrderToFeat.begin() + q);
		}
	return iCount;
}

// The per-image scratch of the counts has one slot per image of the model.
// 1, or -1 for a model without lists or when "feat_overlap.txt" cannot be
// written.
int ModelFeature3D::InspectModelFeatureOverlap()
{
	if (!ModelUsable())
		return -1;
	const int M = (int)vecOrderToFeat.size();
	std::vector<int> vecScratch(vecImgName.size() + 1, 0);
	std::vector<int> vecShared((size_t)M, 0);
	for (int p = 0; p < M; p++)
		for (int q = p + 1; q < M; q++)
		{
			const int i = vecOrderToFeat[p], k = vecOrderToFeat[q];
			const int c = CommonFeatureSample(i, k);
			if (c <= 0)
				continue;
			vecShared[p] += c;
			vecShared[q] += c;
			int iImages1 = FeaturesWithinThreshold(i, vecScratch.data());
			int iImages2 = FeaturesWithinThreshold(k, vecScratch.data());
			printf("F1: %d, F2: %d, Shared: %d\n", iImages1, iImages2, c);
		}
	const char *pcName = "feat_overlap.txt";
	filestreams::OutputFile report;
	if (!openReport(report, pcName))
		return -1;
	FILE *fp = report.get();
	for (int p = 0; p < M; p++)
		fprintf(fp, "%d\t%d\n", p, vecShared[p]);
	return closeReport(report, pcName) ? 1 : -1;
}
