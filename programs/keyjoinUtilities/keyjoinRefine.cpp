#include "keyjoinRefine.h"

#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <string>

#include "keyjoinCandidates.h"

using keyjoin::Similarity;
using keyjoin::VoteArrays;

namespace
{

// Most ranked candidates that RefineMatchKeys examines (skipped ones count).
const int REFINE_EXAMINED = 300;
// Most ranked candidates that the deformation checks.
const int DEFORM_EXAMINED = 100000;
// Distance within which the deformation confirms a candidate.
const float DEFORM_TOLERANCE = 10.0f;

// Two raw volumes, released with the object.
struct RawVolumes
{
	FEATUREIO fio1, fio2;
	RawVolumes()
	{
		fioZero(fio1);
		fioZero(fio2);
	}
	~RawVolumes()
	{
		fioDelete(fio1);
		fioDelete(fio2);
	}
	RawVolumes(const RawVolumes &) = delete;
	RawVolumes &operator=(const RawVolumes &) = delete;

	// False (reported) when either cannot be read.
	bool read(const char *pcName1, const char *pcName2) { return readOne(fio1, pcName1) && readOne(fio2, pcName2); }

	// Both read, each on its own: one that cannot be read is reported and
	// left empty. True when both hold data.
	bool readEach(const char *pcName1, const char *pcName2)
	{
		bool bRead1 = readOne(fio1, pcName1);
		bool bRead2 = readOne(fio2, pcName2);
		return bRead1 && bRead2;
	}

  private:
	static bool readOne(FEATUREIO &fio, const char *pcName)
	{
		fioZero(fio);
		if (fioReadRaw(fio, pcName) >= 1)
			return true;
		fioDelete(fio);
		fioZero(fio);
		printf("Error: could not read volume: %s\n", pcName);
		return false;
	}
};

// Hough voting over the pairs and the voted transform given out. Returns the
// number of pairs when there are 3 or fewer, -1 when no hypothesis scored
// (outputs untouched: there is no transform to give out or apply), else the
// voting result.
int voteAndGiveOut(VoteArrays &votes, const std::vector<Feature3DInfo> &vecFeats2, Similarity &sim,
				   std::vector<int> &vecInliers, float *pfScale, float *pfRot, float *pfTrans)
{
	if (votes.size() <= 3)
		return votes.size();
	int iResult = keyjoin::voteHough(votes, vecFeats2, sim, vecInliers);
	if (iResult >= 0)
		keyjoin::writeTransform(sim, pfScale, pfRot, pfTrans);
	return iResult;
}

} // namespace

int RefineMatchKeys(const std::vector<Feature3DInfo> &vecFeats1, const std::vector<Feature3DInfo> &vecFeats2,
					std::vector<int> &vecMatch, const char *pcRawVolume1, const char *pcRawVolume2,
					std::vector<Feature3DInfo> *pvecTransformed, int bGeometry, float *pfScale, float *pfRot,
					float *pfTrans)
{
	vecMatch.assign(vecFeats1.size(), -1);
	bool bVolumes = pcRawVolume1 && pcRawVolume2;
	// The volumes serve only the pictures and the resampled copies: the match
	// and the transform come from the feature lists whether they read or not.
	RawVolumes volumes;
	bool bResample = bVolumes && volumes.readEach(pcRawVolume1, pcRawVolume2);

	std::vector<int> vecNearest;
	std::vector<MatchCandidate> vecCandidates;
	keyjoin::rankedCandidates(vecFeats1, vecFeats2, bGeometry, vecNearest, vecCandidates);

	VoteArrays votes;
	keyjoin::DuplicateFilter filter;
	int nExamined = std::min<int>((int)vecCandidates.size(), REFINE_EXAMINED);
	for (int m = 0; m < nExamined; m++)
	{
		int k = vecCandidates[m].first;
		int j = vecNearest[k];
		if (filter.take(vecFeats1, j, vecFeats2, k))
			votes.add(vecFeats2[k], k, vecFeats1[j], j);
	}
	Similarity sim;
	std::vector<int> vecInliers;
	int iResult = voteAndGiveOut(votes, vecFeats2, sim, vecInliers, pfScale, pfRot, pfTrans);
	if (votes.size() <= 3 || iResult < 0)
		return iResult;
	for (int m = 0; m < votes.size(); m++)
		if (vecInliers[m])
			vecMatch[votes.vecIndex1[m]] = votes.vecIndex2[m];
	// A volume that could not be read is empty and gets no pictures.
	if (bVolumes)
		keyjoin::paintPairs(vecFeats1, vecFeats2, votes, vecInliers, volumes.fio1, volumes.fio2);

	if (pvecTransformed)
	{
		*pvecTransformed = vecFeats2;
		for (Feature3DInfo &f : *pvecTransformed)
			f.SimilarityTransform(sim.pfCentre, sim.pfCentreMapped, sim.pfRot, sim.fScale);
		if (msFeature3DVectorOutputText(*pvecTransformed, "transformed.key", -1, 0, 0) < 0)
			printf("Error: could not write file: %s\n", "transformed.key");
	}

	std::string sVolume2 = pcRawVolume2 ? pcRawVolume2 : "";
	if (bResample)
		keyjoin::writeResampled(volumes.fio1, volumes.fio2, sim, sVolume2 + ".hough");

	if (iResult > 2)
	{
		Similarity refined;
		if (keyjoin::refineInliers(votes, vecInliers, sim, refined) >= 0 && bResample)
			keyjoin::writeResampled(volumes.fio1, volumes.fio2, refined, sVolume2 + ".ransac");
	}
	return iResult;
}

int DetermineTransform(const std::vector<Feature3DInfo> &vecFeats1, const std::vector<Feature3DInfo> &vecFeats2,
					   const std::vector<int> &vecMatch, float *pfScale, float *pfRot, float *pfTrans,
					   const char *pcRawVolume1, const char *pcRawVolume2)
{
	VoteArrays votes;
	keyjoin::DuplicateFilter filter;
	size_t nPairs = std::min(vecMatch.size(), vecFeats1.size());
	for (size_t j = 0; j < nPairs; j++)
	{
		int k = vecMatch[j];
		if (k < 0 || k >= (int)vecFeats2.size())
			continue;
		if (filter.take(vecFeats1, (int)j, vecFeats2, k))
			votes.add(vecFeats2[k], k, vecFeats1[j], (int)j);
	}
	Similarity sim;
	std::vector<int> vecInliers;
	int iResult = voteAndGiveOut(votes, vecFeats2, sim, vecInliers, pfScale, pfRot, pfTrans);
	if (votes.size() <= 3 || iResult <= 2)
		return iResult;

	Similarity refined;
	if (keyjoin::refineInliers(votes, vecInliers, sim, refined) < 0)
		return iResult;
	keyjoin::writeTransform(refined, pfScale, pfRot, pfTrans);
	if (!pcRawVolume1)
		return iResult;
	if (!pcRawVolume2)
	{
		printf("Error: no second volume to resample.\n");
		return iResult;
	}
	RawVolumes volumes;
	if (volumes.read(pcRawVolume1, pcRawVolume2))
		keyjoin::writeResampled(volumes.fio1, volumes.fio2, refined, std::string(pcRawVolume2) + ".ransac");
	return iResult;
}

// The voxel of the deformation volume that holds a location, or false when the
// location lies outside it (or is not a number).
static bool deformationVoxel(const FEATUREIO &fio, const Feature3DInfo &f, int &x, int &y, int &z)
{
	if (!(f.x >= 0 && f.x < (float)fio.x && f.y >= 0 && f.y < (float)fio.y && f.z >= 0 && f.z < (float)fio.z))
		return false;
	x = std::min((int)f.x, fio.x - 1);
	y = std::min((int)f.y, fio.y - 1);
	z = std::min((int)f.z, fio.z - 1);
	return true;
}

int MatchKeysDeformationConstrained(const std::vector<Feature3DInfo> &vecFeats1,
									const std::vector<Feature3DInfo> &vecFeats2, std::vector<int> &vecMatch,
									const char *pcVolume1, const char *pcVolume2, FEATUREIO &fioDeform)
{
	vecMatch.assign(vecFeats1.size(), -1);
	if (!fioDeform.pfVectors || fioDeform.t < 3 || fioDeform.iFeaturesPerVector != 1)
	{
		printf("Error: the deformation volume must hold three time points (x, y, z) of one value.\n");
		return -1;
	}

	FEATUREIO fio1, fio2;
	fioZero(fio1);
	fioZero(fio2);
	if (pcVolume1)
		keyjoin::readNamedVolume(fio1, pcVolume1, 0, false);
	if (pcVolume2)
		keyjoin::readNamedVolume(fio2, pcVolume2, 0, false);

	std::vector<int> vecNearest;
	std::vector<MatchCandidate> vecCandidates;
	keyjoin::rankedCandidates(vecFeats1, vecFeats2, 0, vecNearest, vecCandidates);

	int nOutside = 0;
	int nExamined = std::min<int>((int)vecCandidates.size(), DEFORM_EXAMINED);
	for (int m = 0; m < nExamined; m++)
	{
		const Feature3DInfo &f2 = vecFeats2[vecCandidates[m].first];
		const Feature3DInfo &f1 = vecFeats1[vecNearest[vecCandidates[m].first]];
		int x, y, z;
		if (!deformationVoxel(fioDeform, f1, x, y, z))
		{
			nOutside++;
			continue;
		}
		float dx = f2.x - fioGetPixel(fioDeform, x, y, z, 0);
		float dy = f2.y - fioGetPixel(fioDeform, x, y, z, 1);
		float dz = f2.z - fioGetPixel(fioDeform, x, y, z, 2);
		if (!(sqrtf(dx * dx + dy * dy + dz * dz) < DEFORM_TOLERANCE))
			continue;
		if (fio2.pfVectors)
			keyjoin::paintFeature(f2, fio2, "feat_%3.3d_mod%4.4d_img%4.4d_3", m, 0, 0);
		if (fio1.pfVectors)
			keyjoin::paintFeature(f1, fio1, "feat_%3.3d_mod%4.4d_img%4.4d_2", m, 0, 0);
	}
	if (nOutside)
		printf("%d candidates lie outside the deformation volume: skipped.\n", nOutside);
	fioDelete(fio1);
	fioDelete(fio2);
	return 1;
}
