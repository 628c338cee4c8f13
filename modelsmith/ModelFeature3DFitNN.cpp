// Fitting the model to the features of a new image by nearest-neighbour
// distance ratios: the transform by Hough voting over single pairs, then
// re-estimated by RANSAC from all inliers and from those of the training
// image that supports them most.

#include <stdio.h>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "FeatureIO.h"
#include "LocationValue.h"
#include "ModelFeature3D.h"
#include "ModelFit.h"
#include "MultiScale.h"
#include "NearestNeighbor.h"
#include "SimilarityTransform.h"

using modelfit::Pairs;
using modelfit::Transform;

namespace
{

// Pairs examined, smallest ratios first.
const int MAX_PAIRS = 300;

bool sameLocation(const Feature3DInfo &a, const Feature3DInfo &b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// The transform re-estimated by RANSAC from the first n pairs (scale
// restarted at 1), the image resampled through it and written with the
// estimate's result.
void writeReestimate(Pairs &p, int n, Transform t, FEATUREIO &fioImage, modelfit::ModelSpaceVolume &out,
                     const char *pcImgName, const char *pcSuffixFormat)
{
	t.fScale = 1.0f;
	const int iSum = refine_similarity_transform_ransac(
		p.vecPointsA.data(), p.vecPointsB.data(), p.vecScalesA.data(), p.vecScalesB.data(), p.vecWeights.data(),
		std::min(n, p.size()), 0.4054651f, 0.5f, -1.0f, 1000, t.pfCentreA, t.pfCentreB, t.pfRot, t.fScale, 0);
	out.write(fioImage, t, pcImgName, pcSuffixFormat, iSum);
}

// The inliers refined against the atlas: their image locations mapped into
// model space and moved to where the resampled image correlates best with
// the atlas about the model locations. Nothing uses the refined locations.
void refineAgainstAtlas(const Pairs &inliers, Transform &t, FEATUREIO &fioResampled, const char *pcAtlasName)
{
	const int n = inliers.size();
	std::vector<float> vecPointsA(inliers.vecPointsA), vecPointsIn(inliers.vecPointsB), vecScalesIn(inliers.vecScalesB);
	std::vector<float> vecPoints((size_t)3 * n), vecScales((size_t)n);
	if (n > 0)
		similarity_transform_feature_list(t.pfCentreA, t.pfCentreB, t.pfRot, t.fScale, vecPoints.data(),
		                                  vecPointsIn.data(), vecScales.data(), vecScalesIn.data(), n);
	printf("Warning ... refine_feature_matches() has be rewritten, test this code!!\n");
	FEATUREIO fioAtlas;
	fioZero(fioAtlas);
	if (fioRead(fioAtlas, pcAtlasName) != 1)
	{
		printf("Error: could not read volume: %s\n", pcAtlasName);
		fioDelete(fioAtlas);
		return;
	}
	refine_feature_matches(fioAtlas, fioResampled, vecPointsA.data(), vecPoints.data(), 0, vecScales.data(), n, 11, 0);
	fioDelete(fioAtlas);
}

} // namespace

int ModelFeature3D::FitToImageNN(std::vector<Feature3D> &vecImgFeats, std::vector<int> &vecModelMatches,
                                 int iModelFeaturesToUse, const char *pcImgName, int, const char *pcAtlasName)
{
	if (!ModelUsable())
		return -1;
	vecModelMatches.assign(vecImgFeats.size(), -1);
	// A ratio needs two image features.
	if (vecImgFeats.size() < 2)
	{
		modelfit::appendResult(0, -1);
		return -1;
	}
	FEATUREIO fioImage;
	fioZero(fioImage);
	const bool bImage = pcImgName && modelfit::readImageVolume(fioImage, pcImgName, ".txt.trunc");

	const int L = modelfit::positionsTakingPart(*this, iModelFeaturesToUse);
	std::vector<Feature3D> vecModel((size_t)L);
	for (int l = 0; l < L; l++)
		vecModel[l].InitFromFeature3DInfo(vecFeats[vecOrderToFeat[l]]);
	std::vector<int> vecNearest;
	std::vector<float> vecRatio;
	msComputeNearestNeighborDistanceRatio(vecModel, vecImgFeats, vecNearest, vecRatio, 64);

	std::vector<std::pair<int, float>> vecCandidates((size_t)L);
	for (int l = 0; l < L; l++)
		vecCandidates[l] = std::pair<int, float>(l, vecRatio[l]);
	// Ratios that are not numbers (0 / 0) last, ties by position.
	std::sort(vecCandidates.begin(), vecCandidates.end(), pairIntFloatLeastToGreatest);

	// The image x of each taken pair -> its image feature and its model
	// position; the first pair taken under an x keeps the entry. A location
	// that is not a number keys nothing (and matches no other).
	std::map<float, int> mapImage, mapModel;
	Pairs pairs;
	for (int c = 0; c < (int)vecCandidates.size() && c < MAX_PAIRS; c++)
	{
		const int mp = vecCandidates[c].first;
		const int f = vecNearest[mp];
		if (f < 0)
			continue;
		const Feature3D &fi = vecImgFeats[f];
		if (fi.x == fi.x)
		{
			std::map<float, int>::const_iterator it = mapImage.find(fi.x);
			if (it != mapImage.end() && sameLocation(vecImgFeats[it->second], fi))
			{
				std::map<float, int>::const_iterator itModel = mapModel.find(fi.x);
				if (itModel != mapModel.end() && sameLocation(vecModel[itModel->second], vecModel[mp]))
					continue;
			}
			mapImage.insert(std::make_pair(fi.x, f));
			mapModel.insert(std::make_pair(fi.x, mp));
		}
		pairs.add(vecModel[mp], fi, mp, f, true);
	}

	int iResult = -1;
	Transform t(*this);
	if (pairs.size() > 2)
	{
		std::vector<int> vecInliers((size_t)pairs.size(), 0);
		iResult = determine_similarity_transform_hough(
			pairs.vecPointsA.data(), pairs.vecPointsB.data(), pairs.vecScalesA.data(), pairs.vecScalesB.data(),
			pairs.vecOriA.data(), pairs.vecOriB.data(), pairs.vecWeights.data(), pairs.size(), 0, t.pfCentreA,
			t.pfCentreB, t.pfRot, t.fScale, vecInliers.data());
		if (pcImgName)
		{
			// Support of each training image: the entries of the inliers'
			// candidate lists within their thresholds.
			std::vector<int> vecSupport(vecImgName.size(), 0);
			int iBestImage = 0, iBestCount = 0;
			Pairs inliers, bestImage;
			for (int pass = 0; pass < 2; pass++)
				for (int k = 0; k < pairs.size(); k++)
				{
					if (!vecInliers[k])
						continue;
					const int mp = pairs.vecModel[k];
					if (pass == 0)
					{
						vecModelMatches[pairs.vecImage[k]] = mp;
						inliers.addFrom(pairs, k);
					}
					const int m = vecOrderToFeat[mp];
					const IndexInfo *pList = vecIndexInfo.data() + vecFeatInfoStart[m];
					for (int j = 0; j < vecFeatInfoCount[m]; j++)
					{
						if (!(pList[j].DistSqr() <= vecFeatAppearanceThresholds[m]))
							continue;
						const int iImage = vecFeatImg[pList[j].Index()];
						if (iImage < 0 || iImage >= (int)vecSupport.size())
							continue;
						if (pass == 1)
						{
							if (iImage == iBestImage)
								bestImage.addFrom(pairs, k);
						}
						else if (++vecSupport[iImage] > iBestCount)
						{
							iBestCount = vecSupport[iImage];
							iBestImage = iImage;
						}
					}
				}

			if (bImage)
			{
				modelfit::ModelSpaceVolume out(*this);
				out.write(fioImage, t, pcImgName, ".talairach_inliers%3.3d", iResult);
				if (pcAtlasName && out.usable())
					refineAgainstAtlas(inliers, t, out.volume(), pcAtlasName);
				// The re-estimates start from the unrefined image locations.
				if (iResult > 2)
					writeReestimate(inliers, iResult, t, fioImage, out, pcImgName, ".talairach_inliers_ref%3.3d");
				if (iBestCount > 2)
					writeReestimate(bestImage, iBestCount, t, fioImage, out, pcImgName,
					                ".talairach_inliers_ref_oneimage%3.3d");
			}
		}
	}
	modelfit::appendResult(pairs.size(), iResult);
	fioDelete(fioImage);
	return iResult;
}

int ModelFeature3D::FitToImageRotationInvariant(std::vector<Feature3D> &vecImgFeats, std::vector<int> &vecModelMatches,
                                                int iModelFeaturesToUse, const char *pcImgName)
{
	return FitToImageNN(vecImgFeats, vecModelMatches, iModelFeaturesToUse, pcImgName, 64);
}
