// Fitting the model to the features of a new image: pairs by the model's
// appearance thresholds, a similarity transform by RANSAC, and the search
// over the 24 axis rotations of the image's patches.

#include <assert.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FeatureIO.h"
#include "ModelFeature3D.h"
#include "ModelFit.h"
#include "ModelSupport.h"
#include "NearestNeighbor.h"
#include "SimilarityTransform.h"

using modelsupport::appendReportLine;
using modelsupport::closeReport;
using modelsupport::openReport;

namespace modelfit
{

// Pairs model features with image features of similar appearance and lets RANSAC find the
// transform and the inliers among them. Pairs holds the parallel arrays RANSAC reads, Transform
// starts as the identity it overwrites, and ModelSpaceVolume resamples the image with the result.
// The rotation searches call FitToImage once per rotation without an image name, which keeps those
// trials free of pictures and matches, then once more with the best rotation and the caller's
// name. Each fit on a usable model also appends a line to result.txt.
bool readImageVolume(FEATUREIO &fio, const char *pcImgName, const char *pcCut)
{
	fioZero(fio);
	// A name without extension is used whole.
	std::string strName = msNNVolumeName(pcImgName);
	if (pcCut)
	{
		const size_t iCut = strName.find(pcCut);
		if (iCut != std::string::npos)
			strName.erase(iCut);
	}
	if (fioRead(fio, strName.c_str()) == 1)
		return true;
	// A failed read may leave part of a volume behind. It is released and the header zeroed,
	// because FitToImage calls fioDelete again whether or not the read succeeded.
	fioDelete(fio);
	fioZero(fio);
	printf("Error: could not read volume: %s\n", strName.c_str());
	return false;
}

// Pair k has its points at 3k and its scales, indices and weight at k. Orientations sit at 9k only
// if every pair was added with bOrientations, so the flag must not vary within one object.
void Pairs::add(const Feature3DInfo &a, const Feature3DInfo &b, int iModel, int iImage, bool bOrientations)
{
	const float pfA[3] = {a.x, a.y, a.z}, pfB[3] = {b.x, b.y, b.z};
	vecPointsA.insert(vecPointsA.end(), pfA, pfA + 3);
	vecPointsB.insert(vecPointsB.end(), pfB, pfB + 3);
	vecScalesA.push_back(a.scale);
	vecScalesB.push_back(b.scale);
	if (bOrientations)
	{
		vecOriA.insert(vecOriA.end(), &a.orientation[0][0], &a.orientation[0][0] + 9);
		vecOriB.insert(vecOriB.end(), &b.orientation[0][0], &b.orientation[0][0] + 9);
	}
	vecModel.push_back(iModel);
	vecImage.push_back(iImage);
	vecWeights.push_back(1.0f);
}

// Copies pair k with its weight but without orientations. o must be another object, since a vector
// cannot insert a range of itself.
void Pairs::addFrom(const Pairs &o, int k)
{
	vecPointsA.insert(vecPointsA.end(), o.vecPointsA.begin() + 3 * k, o.vecPointsA.begin() + 3 * k + 3);
	vecPointsB.insert(vecPointsB.end(), o.vecPointsB.begin() + 3 * k, o.vecPointsB.begin() + 3 * k + 3);
	vecScalesA.push_back(o.vecScalesA[k]);
	vecScalesB.push_back(o.vecScalesB[k]);
	vecModel.push_back(o.vecModel[k]);
	vecImage.push_back(o.vecImage[k]);
	vecWeights.push_back(o.vecWeights[k]);
}

Transform::Transform(const ModelFeature3D &model) : fScale(1.0f)
{
	pfCentreA[0] = (float)model.iImageSizeX / 2.0f;
	pfCentreA[1] = (float)model.iImageSizeY / 2.0f;
	pfCentreA[2] = (float)model.iImageSizeZ / 2.0f;
	for (int i = 0; i < 3; i++)
		pfCentreB[i] = pfCentreA[i];
	// Indices 0, 4 and 8 are the diagonal of the row of nine, giving the identity matrix.
	for (int i = 0; i < 9; i++)
		pfRot[i] = i % 4 == 0 ? 1.0f : 0.0f;
}

ModelSpaceVolume::ModelSpaceVolume(const ModelFeature3D &model)
{
	FEATUREIO fioShape;
	fioZero(fioShape);
	fioShape.x = model.iImageSizeX;
	fioShape.y = model.iImageSizeY;
	fioShape.z = model.iImageSizeZ;
	fioZero(m_fio);
	// Sizes that are not positive (or too large to index) are refused.
	if (!fioAllocateSingle(m_fio, fioShape))
	{
		fioZero(m_fio);
		printf("Error: no volume of the model's image size %d x %d x %d.\n", model.iImageSizeX, model.iImageSizeY,
		       model.iImageSizeZ);
	}
}

ModelSpaceVolume::~ModelSpaceVolume() { fioDelete(m_fio); }

void ModelSpaceVolume::write(FEATUREIO &fioImage, Transform &t, const char *pcImgName, const char *pcSuffixFormat,
                             int iNumber)
{
	if (!usable())
		return;
	similarity_transform_image(m_fio, fioImage, t.pfCentreA, t.pfCentreB, t.pfRot, t.fScale, 0.0f);
	const std::string strName = numberedName(pcImgName, pcSuffixFormat, iNumber);
	if (!fioWrite(m_fio, strName.c_str()))
		printf("Error: could not write volume: %s\n", strName.c_str());
}

void appendResult(int iPairs, int iResult)
{
	appendReportLine("result.txt", std::to_string(iPairs) + "\t" + std::to_string(iResult) + "\n");
}

// The format must take exactly one int, and the suffix is cut at 95 characters. "img" with
// ".talairach_inliers%3.3d" and 12 gives "img.talairach_inliers012".
std::string numberedName(const char *pcName, const char *pcSuffixFormat, int iNumber)
{
	char pcSuffix[96];
	snprintf(pcSuffix, sizeof(pcSuffix), pcSuffixFormat, iNumber);
	return std::string(pcName) + pcSuffix;
}

} // namespace modelfit

using modelfit::Pairs;
using modelfit::Transform;

namespace
{

// Every caller's feature with its patch rotated (nearest voxel) and, with
// components, its descriptor the projection of the rotated patch.
void rotatedCopies(const std::vector<Feature3D> &vecFeats, std::vector<Feature3D> &vecWork, float *pfRot, int iPCs,
                   std::vector<Feature3D> *pvecPCs)
{
	for (size_t i = 0; i < vecFeats.size(); i++)
	{
		// Starts from the caller's feature each time, so rotations do not accumulate over trials.
		// vecWork must already be as long as vecFeats.
		vecWork[i] = vecFeats[i];
		vecWork[i].RotateData(pfRot);
		if (iPCs > 0)
			vecWork[i].ProjectToPCs(*pvecPCs, 64);
	}
}

} // namespace

// Returns RANSAC's result, or -1 for an unusable model or fewer than three pairs. vecModelMatches
// gets one entry per image feature, filled only when pcImgName is given and otherwise left at -1.
// Its values index vecFeats directly; they are not positions in vecOrderToFeat.
int ModelFeature3D::FitToImage(std::vector<Feature3D> &vecImgFeats, std::vector<int> &vecModelMatches,
                               int iModelFeaturesToUse, const char *pcImgName, int iPCs)
{
	if (!ModelUsable())
		return -1;
	vecModelMatches.assign(vecImgFeats.size(), -1);
	FEATUREIO fioImage;
	fioZero(fioImage);
	const bool bImage = pcImgName && modelfit::readImageVolume(fioImage, pcImgName);

	const int L = modelfit::positionsTakingPart(*this, iModelFeaturesToUse);
	// An iPCs below 1 compares all 64 components.
	const int n = iPCs < 1 ? 64 : iPCs;
	Pairs pairs;
	for (int f = 0; f < (int)vecImgFeats.size(); f++)
		for (int l = 0; l < L; l++)
		{
			const int m = vecOrderToFeat[l];
			const float d = vecFeats[m].DistSqrPCs(vecImgFeats[f], n);
			if (vecFeatAppearanceThresholds[m] >= d)
				pairs.add(vecFeats[m], vecImgFeats[f], m, f, false);
		}

	int iResult = -1;
	Transform t(*this);
	// Three point pairs not on one line are the least that fix a similarity transform in space.
	if (pairs.size() > 2)
	{
		std::vector<int> vecInliers((size_t)pairs.size(), 0);
		iResult = determine_similarity_transform_ransac(
			pairs.vecPointsA.data(), pairs.vecPointsB.data(), pairs.vecScalesA.data(), pairs.vecScalesB.data(),
			pairs.vecWeights.data(), pairs.size(), 0.4054651f, 0.5f, -1.0f, 100, t.pfCentreA, t.pfCentreB, t.pfRot,
			t.fScale, vecInliers.data());
		if (pcImgName)
		{
			for (int k = 0; k < pairs.size(); k++)
			{
				if (!vecInliers[k])
					continue;
				const int m = pairs.vecModel[k], f = pairs.vecImage[k];
				if (bImage)
				{
					char pcName[64];
					snprintf(pcName, sizeof(pcName), "feat_%3.3d_mod%4.4d_img%4.4d_1", k, m, f);
					OutputFeatureInVolume(m, pcName);
					snprintf(pcName, sizeof(pcName), "feat_%3.3d_mod%4.4d_img%4.4d_2", k, m, f);
					vecImgFeats[f].Feature3DInfo::OutputVisualFeatureInVolume(fioImage, pcName, 1, 1);
				}
				// Pairs were added by image feature and then by model position, so when a feature
				// has several inlier pairs, the one latest in the model order stays.
				vecModelMatches[f] = m;
			}
			if (bImage)
			{
				modelfit::ModelSpaceVolume out(*this);
				out.write(fioImage, t, pcImgName, ".talairach_inliers%3.3d", iResult);
			}
		}
	}
	modelfit::appendResult(pairs.size(), iResult);
	fioDelete(fioImage);
	return iResult;
}

// Projects the caller's features in place when iPCs is positive, which requires pvecPCs. The
// return value is 1 whatever the fits found; the outcome is in vecModelMatches.
int ModelFeature3D::FitToImageSearchRotations(std::vector<Feature3D> &vecImgFeats, std::vector<int> &vecModelMatches,
                                              int iModelFeaturesToUse, const char *pcImgName, int iPCs,
                                              std::vector<Feature3D> *pvecPCs)
{
	if (!ModelUsable())
		return -1;
	int piTriples[24 * 3], iRotations;
	axis3D_generate_axis_rotations(piTriples, iRotations);
	// Rotation 0, the identity, stands when no trial finds a transform.
	int iBest = -1;
	float pfBestRot[9];
	axis3D_triple_to_matrix(piTriples, pfBestRot);

	for (Feature3D &f : vecImgFeats)
		if (iPCs > 0)
		{
			assert(pvecPCs);
			f.ProjectToPCs(*pvecPCs, 64);
		}
	std::vector<Feature3D> vecWork(vecImgFeats);

	for (int r = 0; r < iRotations; r++)
	{
		float pfRot[9];
		axis3D_triple_to_matrix(piTriples + 3 * r, pfRot);
		rotatedCopies(vecImgFeats, vecWork, pfRot, iPCs, pvecPCs);
		const int iResult = FitToImage(vecWork, vecModelMatches, iModelFeaturesToUse, 0, iPCs);
		// Strictly greater, so the earliest rotation wins a tie: results -1, 5, 8, 8 keep rotation
		// 2.
		if (iResult > iBest)
		{
			iBest = iResult;
			memcpy(pfBestRot, pfRot, sizeof(pfRot));
		}
	}
	// vecWork still holds the last trial's rotation, so the best one has to be rebuilt before the
	// final fit.
	rotatedCopies(vecImgFeats, vecWork, pfBestRot, iPCs, pvecPCs);
	FitToImage(vecWork, vecModelMatches, iModelFeaturesToUse, pcImgName, iPCs);
	return 1;
}

// Rotates descriptors through a lookup table instead of rotating and projecting every patch in
// each trial. The caller's features are projected in place, and unlike FitToImageSearchRotations
// this returns the final fit's result.
int ModelFeature3D::FitToImageSearchRotationsPCTable(std::vector<Feature3D> &vecImgFeats,
                                                     std::vector<int> &vecModelMatches, int iModelFeaturesToUse,
                                                     const char *pcImgName, int iPCs,
                                                     std::vector<Feature3D> *pvecPCs)
{
	if (!ModelUsable())
		return -1;
	std::vector<std::vector<std::vector<float>>> vecTable(
		24, std::vector<std::vector<float>>(64, std::vector<float>(64, 0.0f)));
	// Without components the table stays zero (and the first feature stops
	// the search below).
	if (pvecPCs)
		pctable_GenerateRotationLookup(*pvecPCs, vecTable, 64);

	std::vector<Feature3D> vecWork(vecImgFeats);
	for (Feature3D &f : vecImgFeats)
	{
		assert(iPCs > 0);
		assert(pvecPCs);
		f.ProjectToPCs(*pvecPCs, 64);
	}

	// Rotation 0, the identity, stands when no trial finds a transform.
	int iBest = -1, iBestRotation = 0;
	for (int r = 0; r < 24; r++)
	{
		// Reads the projected originals, not the previous trial's output, so each lookup is
		// relative to the unrotated image.
		for (size_t i = 0; i < vecImgFeats.size(); i++)
			pctable_LookupPCs(vecImgFeats[i], vecWork[i], vecTable, r);
		const int iResult = FitToImage(vecWork, vecModelMatches, iModelFeaturesToUse, 0, iPCs);
		if (iResult > iBest)
		{
			iBest = iResult;
			iBestRotation = r;
		}
	}
	for (size_t i = 0; i < vecImgFeats.size(); i++)
		pctable_LookupPCs(vecImgFeats[i], vecWork[i], vecTable, iBestRotation);
	return FitToImage(vecWork, vecModelMatches, iModelFeaturesToUse, pcImgName, iPCs);
}

int ModelFeature3D::FitToImageSearchRotationsRotateModel(std::vector<Feature3D> &, std::vector<int> &, int,
                                                         const char *, int)
{
	return -1;
}

// Writes only feature scales, one per line, and fits nothing. A file that cannot be opened is
// passed over, and the result is 1 regardless.
int ModelFeature3D::FitToImageBlackAndWhite(std::vector<Feature3D> &vecImgFeats, std::vector<int> &,
                                            int iModelFeaturesToUse, const char *)
{
	const char *pcImage = "points_image.txt";
	filestreams::OutputFile reportImage;
	if (openReport(reportImage, pcImage))
	{
		FILE *fp = reportImage.get();
		for (const Feature3D &f : vecImgFeats)
			fprintf(fp, "%f\n", f.scale);
		closeReport(reportImage, pcImage);
	}
	const char *pcModel = "points_model.txt";
	filestreams::OutputFile report;
	if (openReport(report, pcModel))
	{
		FILE *fp = report.get();
		const int L = std::min(iModelFeaturesToUse, (int)vecOrderToFeat.size());
		for (int j = 0; j < L; j++)
		{
			const int m = vecOrderToFeat[j];
			// ModelUsable is not asked here, so a position naming no feature is skipped.
			if (m >= 0 && m < (int)vecFeats.size())
				fprintf(fp, "%f\n", vecFeats[m].scale);
		}
		closeReport(report, pcModel);
	}
	return 1;
}

int ModelFeature3D::DetermineOrientation() { return 1; }

int ModelFeature3D::LoopThroughFeaturesForFun() { return 1; }
