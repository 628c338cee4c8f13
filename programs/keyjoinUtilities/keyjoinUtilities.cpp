#include "keyjoinUtilities.h"

#include <assert.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>

#include "FeatureIO.h"
#include "FeatureIOnifti.h"
#include "FeatureCompatibility.h"
#include "FeatureImages.h"
#include "MemoryGuard.h"
#include "NearestNeighbor.h"
#include "SimilarityTransform.h"
#include "keyjoinCandidates.h"
#include "platform/Platform.h"

// Tolerances of the compatible-rival rule of the ratio search.
static const float RIVAL_TOL_LOGSCALE = 0.4054651f;
static const float RIVAL_TOL_DIST = 0.5f;
static const float RIVAL_TOL_ORI = -1.0f;

// --- Nearest-neighbour searches -------------------------------------------------

// Best and second-best of one query over its row of distances to every searched
// feature. The first two are taken without a compatibility test; a later
// feature that is compatible with the current best never takes second place.
static void ratioScanRow(const float *pDist, const std::vector<Feature3DInfo> &vecSearched, int &iBestOut,
						 float &fScoreOut)
{
	int n = (int)vecSearched.size();
	float best = pDist[0];
	float second = pDist[1];
	int iBest = 0;
	if (best > second)
	{
		std::swap(best, second);
		iBest = 1;
	}
	for (int j = 2; j < n; j++)
	{
		float d = pDist[j];
		if (!(d < second))
			continue;
		bool bCompatible = compatible_features(vecSearched[j], vecSearched[iBest], RIVAL_TOL_LOGSCALE,
											   RIVAL_TOL_DIST, RIVAL_TOL_ORI) != 0;
		if (d < best)
		{
			if (!bCompatible)
				second = best;
			best = d;
			iBest = j;
		}
		else if (!bCompatible)
			second = d;
	}
	iBestOut = iBest;
	fScoreOut = best / second;
}

int msComputeNearestNeighborDistanceRatioInfo(const std::vector<Feature3DInfo> &vecQueries,
											  const std::vector<Feature3DInfo> &vecSearched, std::vector<int> &vecIndex,
											  std::vector<float> &vecScore, keyjoin::DistancePath ePath)
{
	int nSearched = (int)vecSearched.size();
	if (nSearched < 2)
	{
		// No second neighbour, no ratio.
		for (size_t q = 0; q < vecQueries.size(); q++)
		{
			vecIndex.push_back(-1);
			vecScore.push_back(KEYJOIN_NO_CANDIDATE_SCORE);
		}
		return 0;
	}
	vecIndex.reserve(vecIndex.size() + vecQueries.size());
	vecScore.reserve(vecScore.size() + vecQueries.size());

	// Exact integer distances where the descriptors are bytes, else the
	// float sum: the same values either way.
	msdesc::DistanceRows rows(vecQueries, vecSearched, ePath);
	for (size_t q = 0; q < vecQueries.size(); q++)
	{
		int iBest;
		float fScore;
		ratioScanRow(rows.row((int)q), vecSearched, iBest, fScore);
		vecIndex.push_back(iBest);
		vecScore.push_back(fScore);
	}
	return 0;
}

// Nearest compatible feature of one query; -1 when there is none.
static int nearestCompatible(const Feature3DInfo &query, const std::vector<Feature3DInfo> &vecSearched,
							 float fTolLogScale, float fTolDist, float fTolOri, float &fBest)
{
	int iBest = -1;
	for (size_t j = 0; j < vecSearched.size(); j++)
	{
		if (!compatible_features(query, vecSearched[j], fTolLogScale, fTolDist, fTolOri))
			continue;
		float d = query.DistSqrPCs(vecSearched[j], 64);
		if (iBest < 0 || d < fBest)
		{
			fBest = d;
			iBest = (int)j;
		}
	}
	return iBest;
}

int msComputeNearestNeighborDistanceRatioInfoGeometryConstrained(const std::vector<Feature3DInfo> &vecQueries,
																 const std::vector<Feature3DInfo> &vecSearched,
																 std::vector<int> &vecIndex,
																 std::vector<float> &vecScore, float fTolLogScale,
																 float fTolDist, float fTolOri)
{
	long long n = (long long)vecSearched.size();
	for (const Feature3DInfo &query : vecQueries)
	{
		float fBest = 0;
		int iBest = nearestCompatible(query, vecSearched, fTolLogScale, fTolDist, fTolOri, fBest);
		// Distinctiveness: a random feature closer than the best rejects it.
		// Fewer than 30 searched features give no draw (so a single feature,
		// which every draw would equal, cannot loop).
		for (long long c = 0; iBest >= 0 && c < n / 30; c++)
		{
			long long r;
			do
				r = ((long long)rand() * n) / 2147483647LL;
			while (r == iBest || r >= n);
			if (query.DistSqrPCs(vecSearched[(size_t)r], 64) < fBest)
				iBest = -1;
		}
		vecIndex.push_back(iBest);
		vecScore.push_back(iBest >= 0 ? fBest : KEYJOIN_NO_CANDIDATE_SCORE);
	}
	return 0;
}

int msComputeNearestNeighborDistanceRatioInfoGeometryConstrainedOriginal(const std::vector<Feature3DInfo> &vecQueries,
																		 const std::vector<Feature3DInfo> &vecSearched,
																		 std::vector<int> &vecIndex,
																		 std::vector<float> &vecScore,
																		 float fTolLogScale, float fTolDist,
																		 float fTolOri)
{
	for (const Feature3DInfo &query : vecQueries)
	{
		float fBest = 0;
		int iBest = nearestCompatible(query, vecSearched, fTolLogScale, fTolDist, fTolOri, fBest);
		vecIndex.push_back(iBest);
		vecScore.push_back(iBest >= 0 ? fBest : KEYJOIN_NO_CANDIDATE_SCORE);
	}
	return 0;
}

void getMinMaxDim(const std::vector<Feature3DInfo> &vecFeats, float *pfMin, float *pfMax)
{
	assert(!vecFeats.empty());
	pfMin[0] = pfMax[0] = vecFeats[0].x;
	pfMin[1] = pfMax[1] = vecFeats[0].y;
	pfMin[2] = pfMax[2] = vecFeats[0].z;
	for (const Feature3DInfo &f : vecFeats)
	{
		const float pf[3] = {f.x, f.y, f.z};
		for (int a = 0; a < 3; a++)
		{
			if (pf[a] < pfMin[a])
				pfMin[a] = pf[a];
			if (pf[a] > pfMax[a])
				pfMax[a] = pf[a];
		}
	}
}

// --- File names -------------------------------------------------------------------

// The '.' that starts the file name's own extension, or npos.
static size_t extensionDot(const std::string &sName)
{
	size_t iSep = sName.find_last_of(filestreams::folderSeparators());
	size_t iStart = iSep == std::string::npos ? 0 : iSep + 1;
	size_t iDot = sName.rfind('.');
	if (iDot == std::string::npos || iDot < iStart)
		return std::string::npos;
	return iDot;
}

std::string keyjoinImageName(const char *pcFeatureFile)
{
	std::string sName(pcFeatureFile);
	size_t iDot = extensionDot(sName);
	if (iDot == std::string::npos)
		return sName;
	size_t iLen = std::min<size_t>(3, sName.size() - iDot - 1);
	return sName.replace(iDot + 1, iLen, "img");
}

std::string keyjoinVolumeName(const std::string &sName, const char *pcExtension)
{
	size_t iDot = extensionDot(sName);
	return (iDot == std::string::npos ? sName : sName.substr(0, iDot)) + pcExtension;
}

// --- Matching ---------------------------------------------------------------------

// Reads the volume named after pcName with isotropic resampling; one that
// cannot be read or held is reported and left empty, and the match goes on
// without it. One memory could not hold is noted in status, and so is one
// found at a name tried and refused (the reason says which file): a volume
// that lies beside its feature file and gives no pictures fails the run,
// while none found there asks for none.
static bool readMatchVolume(FEATUREIO &fio, const char *pcName, MatchKeysStatus &status)
{
	const FioReadTries tries = keyjoin::readVolumeNamedAfter(fio, pcName, 1, true);
	if (tries.result() >= 0)
		return true;
	if (tries.result() == FIO_NIFTI_ALLOCATION)
	{
		printf("Could not hold a volume for %s in memory: no feature images from it.\n", pcName);
		status.bImagesLeftOut = 1;
		return false;
	}
	// The reason is empty where nothing was found under the names tried.
	const std::string strReason = tries.reason(pcName);
	printf("Could not read a volume for %s (%s): no feature images from it.%s\n", pcName,
		   keyjoin::volumeNamesTried(pcName, true).c_str(), strReason.c_str());
	if (!strReason.empty())
		status.bVolumeRefused = 1;
	return false;
}

// The composite feature image of one inlier feature in its volume, circle on,
// under the given prefix; false (reported) when it could not be written.
static bool paintInlierImage(const Feature3DInfo &feat, FeatureImageVolume &vol, const char *pcPrefix)
{
	if (vol.OutputComposite(feat, pcPrefix))
		return true;
	printf("Error: could not write feature image: %s\n", compositePictureName(feat, pcPrefix).c_str());
	return false;
}

// The feature images of every inlier pair, both volumes read only now: they
// serve the images alone, so a match without inliers reads none. Memory
// that runs short here costs pictures only, never the match: each picture
// left out is named. Both are noted in status: the images that could not
// be written, and whether any was left out.
static void paintInliers(const std::vector<Feature3DInfo> &vecFeats1, const std::vector<Feature3DInfo> &vecFeats2,
						 const std::vector<int> &vecIndex1, const std::vector<int> &vecIndex2,
						 const std::vector<int> &vecInliers, const char *pcVolume1, const char *pcVolume2,
						 MatchKeysStatus &status)
{
	status.iImagesFailed = 0;
	status.bImagesLeftOut = 0;
	FEATUREIO fio1, fio2;
	fioZero(fio1);
	fioZero(fio2);
	auto paint = [&](const Feature3DInfo &feat, FeatureImageVolume &vol, const char *pcName) {
		if (!memguard::attempt([&] { status.iImagesFailed += !paintInlierImage(feat, vol, pcName); }))
		{
			printf("Could not hold feature image %s in memory: left out.\n", pcName);
			status.bImagesLeftOut = 1;
		}
	};
	const bool bHeld = memguard::attempt([&] {
		bool bRead1 = readMatchVolume(fio1, pcVolume1, status);
		bool bRead2 = readMatchVolume(fio2, pcVolume2, status);
		// Pictures of one volume share the panels of the slices they show.
		FeatureImageVolume vol1(fio1), vol2(fio2);
		char pcName[64];
		for (size_t m = 0; m < vecInliers.size(); m++)
		{
			if (!vecInliers[m])
				continue;
			if (bRead2)
			{
				snprintf(pcName, sizeof(pcName), "feat_%3.3d_mod%4.4d_img%4.4d_3", (int)m, vecIndex2[m],
						 vecIndex1[m]);
				paint(vecFeats2[vecIndex2[m]], vol2, pcName);
			}
			if (bRead1)
			{
				snprintf(pcName, sizeof(pcName), "feat_%3.3d_mod%4.4d_img%4.4d_2", (int)m, vecIndex2[m],
						 vecIndex1[m]);
				paint(vecFeats1[vecIndex1[m]], vol1, pcName);
			}
		}
	});
	if (!bHeld)
	{
		printf("Could not hold the feature images of %s and %s in memory: the rest are left out.\n", pcVolume1,
			   pcVolume2);
		status.bImagesLeftOut = 1;
	}
	fioDelete(fio1);
	fioDelete(fio2);
}

int MatchKeys(const std::vector<Feature3DInfo> &vecFeats1, const std::vector<Feature3DInfo> &vecFeats2,
			  std::vector<int> &vecMatch, const char *pcVolume1, const char *pcVolume2, int bGeometry, float *pfScale,
			  float *pfRot, float *pfTrans, int bExpanded, MatchKeysStatus *pStatus)
{
	MatchKeysStatus statusUnused;
	MatchKeysStatus &status = pStatus ? *pStatus : statusUnused;
	status = MatchKeysStatus();
	vecMatch.resize(vecFeats1.size());

	std::vector<int> vecNearest;
	std::vector<float> vecScore;
	if (bGeometry)
		msComputeNearestNeighborDistanceRatioInfoGeometryConstrained(vecFeats2, vecFeats1, vecNearest, vecScore, 1.0f,
																	 2.0f, 0.7f);
	else
		msComputeNearestNeighborDistanceRatioInfo(vecFeats2, vecFeats1, vecNearest, vecScore);

	std::vector<MatchCandidate> vecCandidates;
	for (size_t k = 0; k < vecFeats2.size(); k++)
		if (vecNearest[k] >= 0)
			vecCandidates.push_back(MatchCandidate((int)k, vecScore[k]));
	std::sort(vecCandidates.begin(), vecCandidates.end(), pairIntFloatLeastToGreatest);

	std::fill(vecMatch.begin(), vecMatch.end(), -1);

	int n = (int)std::min<size_t>(vecCandidates.size(), KEYJOIN_MAX_CANDIDATES);
	if (n <= 3)
		return n;

	std::vector<float> vecPts2(3 * n), vecPts1(3 * n), vecScales2(n), vecScales1(n), vecOri2(9 * n), vecOri1(9 * n);
	std::vector<float> vecWeights(n, 1.0f);
	std::vector<int> vecIndex2(n), vecIndex1(n);
	for (int m = 0; m < n; m++)
	{
		int k = vecCandidates[m].first;
		int j = vecNearest[k];
		const Feature3DInfo &f2 = vecFeats2[k];
		const Feature3DInfo &f1 = vecFeats1[j];
		vecPts2[3 * m + 0] = f2.x;
		vecPts2[3 * m + 1] = f2.y;
		vecPts2[3 * m + 2] = f2.z;
		vecPts1[3 * m + 0] = f1.x;
		vecPts1[3 * m + 1] = f1.y;
		vecPts1[3 * m + 2] = f1.z;
		vecScales2[m] = f2.scale;
		vecScales1[m] = f1.scale;
		for (int r = 0; r < 3; r++)
			for (int c = 0; c < 3; c++)
			{
				vecOri2[9 * m + 3 * r + c] = f2.orientation[r][c];
				vecOri1[9 * m + 3 * r + c] = f1.orientation[r][c];
			}
		vecIndex2[m] = k;
		vecIndex1[m] = j;
	}

	float pfMin[3], pfMax[3];
	getMinMaxDim(vecFeats2, pfMin, pfMax);
	float pfCentre[3];
	for (int a = 0; a < 3; a++)
		pfCentre[a] = (pfMin[a] + pfMax[a]) / 2;

	std::vector<int> vecInliers(n, 0);
	keyjoin::Similarity sim;
	sim.reset(pfCentre);
	int iResult = determine_similarity_transform_hough(
		vecPts2.data(), vecPts1.data(), vecScales2.data(), vecScales1.data(), vecOri2.data(), vecOri1.data(),
		vecWeights.data(), n, 500, sim.pfCentre, sim.pfCentreMapped, sim.pfRot, sim.fScale, vecInliers.data());
	// No hypothesis scored: the voting set neither rotation nor mapped
	// centre, so there is no transform to give out, and no inlier to grow.
	if (iResult < 0)
		return iResult;
	if (bExpanded)
		iResult = determine_similarity_transform_hough_expanded(
			vecPts2.data(), vecPts1.data(), vecScales2.data(), vecScales1.data(), vecOri2.data(), vecOri1.data(),
			vecWeights.data(), n, 500, sim.pfCentre, sim.pfCentreMapped, sim.pfRot, sim.fScale, vecInliers.data());

	// Features at the float limits can give a transform, or an inverse, that
	// holds NaN or infinity: that aligns nothing, like a voting without a
	// hypothesis.
	if (!keyjoin::finiteBothWays(sim))
		return -1;
	keyjoin::writeTransform(sim, pfScale, pfRot, pfTrans);
	status.bAligned = 1;

	bool bAnyInlier = false;
	for (int m = 0; m < n; m++)
		if (vecInliers[m])
		{
			vecMatch[vecIndex1[m]] = vecIndex2[m];
			bAnyInlier = true;
		}
	if (pcVolume1 && pcVolume2 && bAnyInlier)
		paintInliers(vecFeats1, vecFeats2, vecIndex1, vecIndex2, vecInliers, pcVolume1, pcVolume2, status);
	return iResult;
}

// --- Feature filters -------------------------------------------------------------

template <class PRED> static int eraseIf(std::vector<Feature3DInfo> &vecFeats, PRED pred)
{
	size_t iBefore = vecFeats.size();
	vecFeats.erase(std::remove_if(vecFeats.begin(), vecFeats.end(), pred), vecFeats.end());
	return (int)(iBefore - vecFeats.size());
}

int removeNonReorientedFeatures(std::vector<Feature3DInfo> &vecFeats)
{
	return eraseIf(vecFeats, [](const Feature3DInfo &f) { return !(f.info & INFO_FLAG_REORIENT); });
}

int removeReorientedFeatures(std::vector<Feature3DInfo> &vecFeats)
{
	int iErased = eraseIf(vecFeats, [](const Feature3DInfo &f) { return (f.info & INFO_FLAG_REORIENT) != 0; });
	for (Feature3DInfo &f : vecFeats)
		for (int r = 0; r < 3; r++)
			for (int c = 0; c < 3; c++)
				f.orientation[r][c] = r == c ? 1.0f : 0.0f;
	return iErased;
}

int removeZValue(std::vector<Feature3DInfo> &vecFeats)
{
	return eraseIf(vecFeats, [](const Feature3DInfo &f) { return !(f.z > 400); });
}
