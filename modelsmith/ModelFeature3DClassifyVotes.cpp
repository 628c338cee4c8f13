// The model's profile (type 4), nearness (type 5) and overlap (type 6)
// image classifiers. Each scores a new image from the model features its
// features are matched to (the match vector of ClassifyGenerateTestingData).

#include <math.h>
#include <stdio.h>

#include <algorithm>

#include "ModelFeature3D.h"

namespace
{

// Turns matched features into evidence for image label 1 against label 0, a positive score
// favouring label 1. The builds of types 4 and 5 walk each model feature's candidate list and stop
// at the first entry beyond its appearance threshold, which relies on lists running from near to
// far. A match value is a position in vecOrderToFeat, negative for unmatched. Classifying needs
// the build of the same type first; otherwise the score stays 0.
const int NEAREST_VOTES = 7;

// The first voxel index of a ball's side along one axis: the integer part
// of the lowest coordinate, 0 below the volume, the size above it (no
// voxel), so no position outside the volume becomes an index.
inline int firstVoxel(float fLow, int iSize)
{
	if (!(fLow >= 0.0f))
		return 0;
	// Tested before the cast, because converting a float too large for int is undefined. With size
	// 10, 3.7 gives 3 and 12.5 gives 10.
	if (fLow >= (float)iSize)
		return iSize;
	return (int)fLow;
}

} // namespace

// Stores, per position in the model order, the running log ratio of label 1 to label 0 as the list
// is walked outward. iPrior has to be positive, or an unseen label would mean dividing by zero or
// the log of 0.
int ModelFeature3D::ClassifierDistBuild(int iPrior)
{
	if (!ModelUsable())
		return -1;
	const int M = (int)vecOrderToFeat.size();
	vecFeatDistProfile.assign((size_t)M, std::vector<float>());
	for (int p = 0; p < M; p++)
	{
		const int f = vecOrderToFeat[p];
		const IndexInfo *pList = vecIndexInfo.data() + vecFeatInfoStart[f];
		const float fThreshold = vecFeatAppearanceThresholds[f];
		int N0 = 0, N1 = 0;
		for (int j = 0; j < vecFeatInfoCount[f] && pList[j].DistSqr() <= fThreshold; j++)
		{
			int iLabel = ImageLabel(vecFeatImg[pList[j].Index()]);
			if (iLabel == 0)
				N0++;
			else if (iLabel == 1)
				N1++;
			// An entry with another label still pushes a value, which keeps profile index j equal
			// to list index j. With iPrior 1 and labels 1, 1, 0 the ratios are 2, 3 and 1.5,
			// stored as about 0.69, 1.10 and 0.41.
			float fRatio = (float)(N1 + iPrior) / (float)(N0 + iPrior);
			vecFeatDistProfile[p].push_back((float)log((double)fRatio));
		}
	}
	return 0;
}

int ModelFeature3D::ClassifierDistClassify(std::vector<Feature3DInfo> &vecImgFeats, std::vector<int> &vecMatches,
                                           double &dScore)
{
	dScore = 0;
	if (!ClassifierBuilt(4))
		return -1;
	const int M = (int)vecOrderToFeat.size();
	const size_t n = std::min(vecImgFeats.size(), vecMatches.size());
	float fSum = 0;
	for (size_t i = 0; i < n; i++)
	{
		const int p = vecMatches[i];
		if (p < 0 || p >= M)
			continue;
		const int f = vecOrderToFeat[p];
		const float d = vecFeats[f].DistSqrPCs(vecImgFeats[i], 64);
		const std::vector<float> &vecProfile = vecFeatDistProfile[p];
		const IndexInfo *pList = vecIndexInfo.data() + vecFeatInfoStart[f];
		const size_t uEntries = std::min(vecProfile.size(), (size_t)vecFeatInfoCount[f]);
		float fValue = 0;
		// Takes the value of the farthest entry strictly nearer than d: with entries at 0, 10 and
		// 20, d = 15 reads vecProfile[1]. No nearer entry gives 0; a d beyond the profile keeps
		// its last value.
		for (size_t j = 0; j < uEntries && d > pList[j].DistSqr(); j++)
			fValue = vecProfile[j];
		fSum += fValue;
	}
	dScore = fSum;
	return fSum > 0 ? 1 : -1;
}

// The per-image counts are written to "iter%3.3d_model_features_per_image.txt"
// (the build's iteration number) in the current directory. The result is
// -1 as for every build of this classifier; BuildClassifier reports the
// build itself.
int ModelFeature3D::BayesianNearnessBuild()
{
	if (!ModelUsable())
		return -1;
	vecImgModelFeatureCounts.assign(vecImgName.size(), 0);
	for (int f : vecOrderToFeat)
	{
		const IndexInfo *pList = vecIndexInfo.data() + vecFeatInfoStart[f];
		const float fThreshold = vecFeatAppearanceThresholds[f];
		for (int j = 0; j < vecFeatInfoCount[f] && pList[j].DistSqr() <= fThreshold; j++)
		{
			int iImg = vecFeatImg[pList[j].Index()];
			if (ImageLabel(iImg) != -1)
				vecImgModelFeatureCounts[iImg]++;
		}
	}
	char pcName[64];
	snprintf(pcName, sizeof(pcName), "iter%3.3d_model_features_per_image.txt", g_iIteration);
	if (outputIntVector(vecImgModelFeatureCounts, pcName) != 1)
		printf("Error: could not write file: %s\n", pcName);
	return -1;
}

// The match only decides whether a feature votes; its candidates come from all compatible model
// features. The answer is in dScore, as the return value is 0 either way.
int ModelFeature3D::BayesianNearnessClassify(std::vector<Feature3DInfo> &vecImgFeats, std::vector<int> &vecMatches,
                                             double &dScore)
{
	dScore = 0;
	if (!ClassifierBuilt(5))
		return 0;
	const size_t n = std::min(vecImgFeats.size(), vecMatches.size());
	float fVotes0 = 0, fVotes1 = 0;
	std::vector<IndexInfo> vecCandidates;
	for (size_t i = 0; i < n; i++)
	{
		if (vecMatches[i] < 0)
			continue;
		const Feature3DInfo &feat = vecImgFeats[i];
		vecCandidates.clear();
		for (int f : vecOrderToFeat)
		{
			if (!modelFeaturesCompatible(vecFeats[f], feat))
				continue;
			const IndexInfo *pList = vecIndexInfo.data() + vecFeatInfoStart[f];
			const float fThreshold = vecFeatAppearanceThresholds[f];
			for (int j = 0; j < vecFeatInfoCount[f] && pList[j].DistSqr() <= fThreshold; j++)
			{
				const unsigned int g = pList[j].Index();
				int iLabel = ImageLabel(vecFeatImg[g]);
				// The distance is measured anew between training feature g and the image feature.
				// A g listed under several model features enters once for each.
				if (iLabel == 0 || iLabel == 1)
					vecCandidates.push_back(IndexInfo(g, 0, vecFeats[g].DistSqrPCs(feat, 64)));
			}
		}
		// Only the nearest ones vote: they are all that is ordered.
		const size_t uVoters = std::min(vecCandidates.size(), (size_t)NEAREST_VOTES);
		std::partial_sort(vecCandidates.begin(), vecCandidates.begin() + uVoters, vecCandidates.end(),
		                  indexInfoDistSqrTotalOrder);
		// Only labels 0 and 1 were admitted, so the other branch means 0. Five of seven voters
		// with label 1 move the score by 5 - 2 = 3.
		for (size_t k = 0; k < uVoters; k++)
			(ImageLabel(vecFeatImg[vecCandidates[k].Index()]) == 1 ? fVotes1 : fVotes0) += 1.0f;
	}
	dScore = fVotes1 - fVotes0;
	return 0;
}

// The volumes are allocated on the first build and reused afterwards.
int ModelFeature3D::BayesianOverlapBuild(int iPrior)
{
	for (FEATUREIO *pfio : {&fioOverlapLabel1, &fioOverlapLabel0})
	{
		if (pfio->pfVectors)
			continue;
		pfio->x = MODEL_OVERLAP_X;
		pfio->y = MODEL_OVERLAP_Y;
		pfio->z = MODEL_OVERLAP_Z;
		pfio->t = 1;
		pfio->iFeaturesPerVector = 1;
		if (fioAllocate(*pfio) != 1)
		{
			fioZero(*pfio);
			printf("Error: could not allocate the overlap volumes.\n");
			return -1;
		}
	}
	return BuildClassifier(1, (float)iPrior, 1.0f);
}

int ModelFeature3D::BayesianOverlapClassify(std::vector<Feature3DInfo> &vecImgFeats, std::vector<int> &vecMatches,
                                            double &dScore)
{
	dScore = 0;
	if (!ClassifierBuilt(6))
		return 0;
	FEATUREIO &fio1 = fioOverlapLabel1, &fio0 = fioOverlapLabel0;
	// The volumes persist between calls and the loop below only raises voxels, so the previous
	// image's values must go first.
	fioSet(fio1, 0.0f);
	fioSet(fio0, 0.0f);
	const int X = fio1.x, Y = fio1.y, Z = fio1.z;
	const int M = (int)vecOrderToFeat.size();
	const size_t n = std::min(vecImgFeats.size(), vecMatches.size());
	for (size_t i = 0; i < n; i++)
	{
		const int p = vecMatches[i];
		if (p < 0 || p >= M)
			continue;
		const Feature3DInfo &m = vecFeats[vecOrderToFeat[p]];
		// The added 3 keeps the log above 0 even for a count of 0 (log 3 is about 1.10), so the
		// value beats a cleared voxel.
		float fL1 = (float)log((double)(m_bayesClassifier.m_piCounts[1][p] + 3));
		float fL0 = (float)log((double)(m_bayesClassifier.m_piCounts[0][p] + 3));
		const float r = 2.0f * m.scale;
		// The volume of a ball of radius r. Dividing by it spreads the log over the voxels, so
		// size alone gives a large feature no more weight. Scale 2 gives r = 4 and about 268,
		// hence 0.0041 per voxel for a count of 0.
		const float fVolume = (float)(12.56636 * (double)r * (double)r * (double)r / 3.0);
		fL1 = fL1 / fVolume;
		fL0 = fL0 / fVolume;
		const float fRR = r * r;
		for (int z = firstVoxel(m.z - r, Z); z < Z && (float)z < m.z + r; z++)
			for (int y = firstVoxel(m.y - r, Y); y < Y && (float)y < m.y + r; y++)
				for (int x = firstVoxel(m.x - r, X); x < X && (float)x < m.x + r; x++)
				{
					float dx = (float)x - m.x, dy = (float)y - m.y, dz = (float)z - m.z;
					if (!(fRR >= dx * dx + dy * dy + dz * dz))
						continue;
					size_t uIndex = (size_t)x + (size_t)X * ((size_t)y + (size_t)Y * (size_t)z);
					// Where balls overlap, the voxel keeps the larger value, not the sum.
					if (fL1 > fio1.pfVectors[uIndex])
						fio1.pfVectors[uIndex] = fL1;
					if (fL0 > fio0.pfVectors[uIndex])
						fio0.pfVectors[uIndex] = fL0;
				}
	}
	float fSum1 = 0, fSum0 = 0;
	const size_t uVoxels = (size_t)X * Y * Z;
	for (size_t v = 0; v < uVoxels; v++)
	{
		fSum1 += fio1.pfVectors[v];
		fSum0 += fio0.pfVectors[v];
	}
	dScore = fSum1 - fSum0;
	return 0;
}
