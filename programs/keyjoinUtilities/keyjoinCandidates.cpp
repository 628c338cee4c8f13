/*
 * Turns two feature lists into matched pairs, estimates the similarity that carries list 2 onto
 * list 1, and uses it for feature images and resampled volumes. Ranked candidates pass through the
 * duplicate filter into the vote arrays; the Hough vote yields a transform and one inlier flag per
 * pair, and the refinement reruns on the flagged pairs alone. Flags and vote arrays share the
 * index m, so pairs must not be added or reordered between the vote and the last use of its flags.
 * The volume readers at the end work independently of the matching.
 */
#include "keyjoinCandidates.h"

#include <math.h>
#include <stdio.h>

#include <algorithm>

#include "FeatureIOnifti.h"
#include "FeatureImages.h"
#include "SimilarityTransform.h"
#include "TransformSimilarity.h"

namespace keyjoin
{

void rankedCandidates(const std::vector<Feature3DInfo> &vecFeats1, const std::vector<Feature3DInfo> &vecFeats2,
					  int bGeometry, std::vector<int> &vecNearest, std::vector<MatchCandidate> &vecCandidates)
{
	std::vector<float> vecScore;
	vecNearest.clear();
	vecCandidates.clear();
	if (bGeometry)
		msComputeNearestNeighborDistanceRatioInfoGeometryConstrained(vecFeats2, vecFeats1, vecNearest, vecScore, 1.0f,
																	 2.0f, 0.7f);
	else
		msComputeNearestNeighborDistanceRatioInfo(vecFeats2, vecFeats1, vecNearest, vecScore);
	// Both result arrays are read at every list-2 index, so the search has to leave one entry per
	// list-2 feature, negative where there is no neighbour. The index k travels inside the
	// candidate because the sort below destroys the position.
	for (size_t k = 0; k < vecFeats2.size(); k++)
		if (vecNearest[k] >= 0)
			vecCandidates.push_back(MatchCandidate((int)k, vecScore[k]));
	std::sort(vecCandidates.begin(), vecCandidates.end(), pairIntFloatLeastToGreatest);
}

static void appendFeature(std::vector<float> &vecPts, std::vector<float> &vecScales, std::vector<float> &vecOri,
						  const Feature3DInfo &f)
{
	vecPts.push_back(f.x);
	vecPts.push_back(f.y);
	vecPts.push_back(f.z);
	vecScales.push_back(f.scale);
	for (int r = 0; r < 3; r++)
		for (int c = 0; c < 3; c++)
			vecOri.push_back(f.orientation[r][c]);
}

// Every array grows in the same call, which keeps them parallel: pair 2 has its points at 6 to 8,
// its orientation at 18 to 26 and everything else at 2. size() counts vecIndex2 only, so an array
// filled elsewhere would go out of step unnoticed.
void VoteArrays::add(const Feature3DInfo &f2, int k, const Feature3DInfo &f1, int j)
{
	appendFeature(vecPts2, vecScales2, vecOri2, f2);
	appendFeature(vecPts1, vecScales1, vecOri1, f1);
	vecWeights.push_back(1.0f);
	vecIndex2.push_back(k);
	vecIndex1.push_back(j);
}

// Exact comparison without tolerance; scale and orientation do not count, so two features at one
// point with different orientations are the same location.
static bool sameLocation(const Feature3DInfo &a, const Feature3DInfo &b)
{
	return a.x == b.x && a.y == b.y && a.z == b.z;
}

// The map holds indices, not coordinates, so one filter must be given the same two lists,
// unchanged, on each call. If x = 12.5 holds the pair (3, 7), then (4, 9) is refused only when
// features 3 and 4 of list 1 coincide and features 7 and 9 of list 2 do too.
bool DuplicateFilter::take(const std::vector<Feature3DInfo> &vecFeats1, int j,
						   const std::vector<Feature3DInfo> &vecFeats2, int k)
{
	float fKey = vecFeats1[j].x;
	// A location that is not a number cannot key the map (and equals none).
	if (fKey != fKey)
		return true;
	std::map<float, std::pair<int, int>>::const_iterator it = m_mapTaken.find(fKey);
	if (it == m_mapTaken.end())
	{
		m_mapTaken[fKey] = std::pair<int, int>(j, k);
		return true;
	}
	return !(sameLocation(vecFeats1[it->second.first], vecFeats1[j]) &&
			 sameLocation(vecFeats2[it->second.second], vecFeats2[k]));
}

// pfCentreIn must not point into this object: the defaults are assigned first and would zero the
// centre before it is copied.
void Similarity::reset(const float *pfCentreIn)
{
	*this = Similarity();
	for (int a = 0; a < 3; a++)
		pfCentre[a] = pfCentreMapped[a] = pfCentreIn[a];
}

int voteHough(VoteArrays &votes, const std::vector<Feature3DInfo> &vecFeats2, Similarity &sim,
			  std::vector<int> &vecInliers)
{
	float pfMin[3], pfMax[3], pfCentre[3];
	getMinMaxDim(vecFeats2, pfMin, pfMax);
	for (int a = 0; a < 3; a++)
		pfCentre[a] = (pfMin[a] + pfMax[a]) / 2;
	sim.reset(pfCentre);
	int n = votes.size();
	// Sized before its data pointer is handed over, since the voting writes flag m for pair m
	// through it.
	vecInliers.assign(n, 0);
	return determine_similarity_transform_hough(votes.vecPts2.data(), votes.vecPts1.data(), votes.vecScales2.data(),
												votes.vecScales1.data(), votes.vecOri2.data(), votes.vecOri1.data(),
												votes.vecWeights.data(), n, 500, sim.pfCentre, sim.pfCentreMapped,
												sim.pfRot, sim.fScale, vecInliers.data());
}

int refineInliers(const VoteArrays &votes, const std::vector<int> &vecInliers, const Similarity &sim,
				  Similarity &refined)
{
	std::vector<float> vecPts2, vecPts1, vecScales2, vecScales1, vecWeights;
	std::vector<int> vecFlags;
	for (int m = 0; m < votes.size(); m++)
	{
		if (!vecInliers[m])
			continue;
		for (int a = 0; a < 3; a++)
		{
			vecPts2.push_back(votes.vecPts2[3 * m + a]);
			vecPts1.push_back(votes.vecPts1[3 * m + a]);
		}
		vecScales2.push_back(votes.vecScales2[m]);
		vecScales1.push_back(votes.vecScales1[m]);
		vecWeights.push_back(votes.vecWeights[m]);
		vecFlags.push_back(1);
	}
	// Only the centre is taken from sim; rotation and scale start again from the identity. The
	// flags in vecFlags belong to the packed pairs and are dropped, so the caller's inliers stay
	// those of the vote.
	Similarity result;
	result.reset(sim.pfCentre);
	int iResult = refine_similarity_transform_ransac(
		vecPts2.data(), vecPts1.data(), vecScales2.data(), vecScales1.data(), vecWeights.data(), (int)vecFlags.size(),
		0.4054651f, 0.5f, -1.0f, 1000, result.pfCentre, result.pfCentreMapped, result.pfRot, result.fScale,
		vecFlags.data());
	if (iResult >= 0)
		refined = result;
	return iResult;
}

void writeTransform(const Similarity &sim, float *pfScale, float *pfRot, float *pfTrans)
{
	if (pfScale)
		*pfScale = sim.fScale;
	if (pfRot)
		for (int i = 0; i < 9; i++)
			pfRot[i] = sim.pfRot[i];
	// The origin's image is the T of p -> s * R * p + T. With scale 2, no rotation, centre x 10
	// and mapped centre x 5, T is 5 + 2 * (0 - 10) = -15, and x = 10 again gives 20 - 15 = 5.
	if (pfTrans)
	{
		Similarity s = sim;
		float pfOrigin[3] = {0, 0, 0};
		similarity_transform_3point(pfOrigin, pfTrans, s.pfCentre, s.pfCentreMapped, s.pfRot, s.fScale);
	}
}

static bool finiteTransform(const TransformSimilarity &ts)
{
	bool bFinite = isfinite(ts.m_fScale);
	for (float f : ts.m_pfRot)
		bFinite = bFinite && isfinite(f);
	for (float f : ts.m_pfTrans)
		bFinite = bFinite && isfinite(f);
	return bFinite;
}

// The inverse needs its own check: a scale of 1e-39 is finite, but 1 / s is 1e39, past the largest
// float.
bool finiteBothWays(const Similarity &sim)
{
	TransformSimilarity ts;
	writeTransform(sim, &ts.m_fScale, ts.m_pfRot, ts.m_pfTrans);
	TransformSimilarity tsInverse = ts;
	tsInverse.Invert();
	return finiteTransform(ts) && finiteTransform(tsInverse);
}

bool paintFeature(const Feature3DInfo &feat, FEATUREIO &fio, const char *pcFormat, int a, int b, int c)
{
	char pcName[80];
	// pcFormat may consume at most three values, all int; a name longer than 79 characters is cut.
	snprintf(pcName, sizeof(pcName), pcFormat, a, b, c);
	if (feat.OutputVisualFeatureInVolume(fio, pcName, 1, 1))
		return true;
	printf("Error: could not write feature image: %s\n", compositePictureName(feat, pcName).c_str());
	return false;
}

int paintPairs(const std::vector<Feature3DInfo> &vecFeats1, const std::vector<Feature3DInfo> &vecFeats2,
			   const VoteArrays &votes, const std::vector<int> &vecInliers, FEATUREIO &fio1, FEATUREIO &fio2)
{
	int iFailed = 0;
	for (int m = 0; m < votes.size(); m++)
	{
		if (!vecInliers[m])
			continue;
		// The m in the picture names is the pair's index among the votes, so numbers skip where a
		// pair is no inlier: flags 1, 0, 1 give feat_000 and feat_002.
		int k = votes.vecIndex2[m], j = votes.vecIndex1[m];
		if (fio2.pfVectors)
			iFailed += !paintFeature(vecFeats2[k], fio2, "feat_%3.3d_mod%4.4d_img%4.4d_3", m, k, j);
		if (fio1.pfVectors)
			iFailed += !paintFeature(vecFeats1[j], fio1, "feat_%3.3d_mod%4.4d_img%4.4d_2", m, k, j);
	}
	return iFailed;
}

bool writeResampled(FEATUREIO &fio1, FEATUREIO &fio2, const Similarity &sim, const std::string &sName)
{
	FEATUREIO fioOut;
	fioZero(fioOut);
	if (!fioAllocateSingle(fioOut, fio1))
	{
		printf("Error: could not allocate volume: %s\n", sName.c_str());
		return false;
	}
	// The inverse of a copy: the caller's transform stays as it was.
	Similarity inv = sim;
	// The output has volume 1's grid but volume 2's contents, so its positions must be carried
	// from list 1 to list 2, against the direction of sim.
	similarity_transform_invert(inv.pfCentre, inv.pfCentreMapped, inv.pfRot, inv.fScale);
	similarity_transform_image(fioOut, fio2, inv.pfCentre, inv.pfCentreMapped, inv.pfRot, inv.fScale, 0);
	bool bWritten = fioWrite(fioOut, sName.c_str()) == 1;
	if (!bWritten)
		printf("Error: could not write volume: %s\n", sName.c_str());
	fioDelete(fioOut);
	return bWritten;
}

// The extensions a volume named after a file is looked for under, in turn;
// the last only where compressed files are tried.
static const char *const g_ppcVolumeExtensions[] = {".hdr", ".nii", ".nii.gz"};

static int volumeExtensions(bool bTryGz) { return bTryGz ? 3 : 2; }

std::string volumeNamesTried(const char *pcName, bool bTryGz)
{
	std::string s;
	for (int e = 0; e < volumeExtensions(bTryGz); e++)
		s += (e ? ", " : "") + keyjoinVolumeName(pcName, g_ppcVolumeExtensions[e]);
	return s;
}

// fio must own no data on entry, because it is zeroed without being released.
FioReadTries readVolumeNamedAfter(FEATUREIO &fio, const char *pcName, int bIsotropic, bool bTryGz)
{
	FioReadTries tries;
	for (int e = 0; e < volumeExtensions(bTryGz); e++)
	{
		std::string sVolume = keyjoinVolumeName(pcName, g_ppcVolumeExtensions[e]);
		fioZero(fio);
		FioReadEnd read;
		const int iRead = fioReadNifti(fio, sVolume.c_str(), bIsotropic, 0, (nifti_image *)0, &read);
		// Noted before the success return, so that the tries handed back include the read that
		// succeeded.
		const bool bGoOn = tries.note(read);
		if (iRead >= 0)
			return tries;
		// Releases whatever the failed read left, before the next round's fioZero would lose the
		// pointers.
		fioDelete(fio);
		if (!bGoOn)
			break;
	}
	fioZero(fio);
	return tries;
}

bool readNamedVolume(FEATUREIO &fio, const char *pcName, int bIsotropic, bool bTryGz)
{
	const FioReadTries tries = readVolumeNamedAfter(fio, pcName, bIsotropic, bTryGz);
	if (tries.result() >= 0)
		return true;
	printf("Error: could not read a volume for %s (%s).%s\n", pcName, bTryGz ? ".hdr, .nii, .nii.gz" : ".hdr, .nii",
		   tries.reason(pcName).c_str());
	return false;
}

} // namespace keyjoin
