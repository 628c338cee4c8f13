#ifndef KEYJOINCANDIDATES_H
#define KEYJOINCANDIDATES_H

// The pieces of keyweave's matching that its variants share: ranked
// candidates, the arrays handed to the Hough voting, the estimated transform,
// feature images of matched pairs and volumes resampled through a transform.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "FeatureIO.h"
#include "FeatureIOnifti.h"
#include "keyjoinUtilities.h"

namespace keyjoin
{

// Nearest list-1 feature of every list-2 feature (geometry-constrained with
// bGeometry, else by distance ratio) and the candidates (list-2 index, score)
// of those that have one, ascending by score.
void rankedCandidates(const std::vector<Feature3DInfo> &vecFeats1, const std::vector<Feature3DInfo> &vecFeats2,
					  int bGeometry, std::vector<int> &vecNearest, std::vector<MatchCandidate> &vecCandidates);

// Matched pairs in the arrays of the Hough voting, list 2 as the first point
// set: locations (3 per pair), scales, orientations (9, row-major), weights
// (1.0) and both feature indices.
struct VoteArrays
{
	std::vector<float> vecPts2, vecPts1, vecScales2, vecScales1, vecOri2, vecOri1, vecWeights;
	std::vector<int> vecIndex2, vecIndex1;

	int size() const { return (int)vecIndex2.size(); }
	void add(const Feature3DInfo &f2, int k, const Feature3DInfo &f1, int j);
};

// Keeps one pair per location pair: keyed by the x of the list-1 feature, the
// first pair taken under a key stays; a pair is refused when the pair stored
// under its key has exactly its two locations.
class DuplicateFilter
{
  public:
	bool take(const std::vector<Feature3DInfo> &vecFeats1, int j, const std::vector<Feature3DInfo> &vecFeats2, int k);

  private:
	std::map<float, std::pair<int, int>> m_mapTaken; // x -> (list-1, list-2 index)
};

// A similarity transform p -> pfCentreMapped + fScale * pfRot * (p - pfCentre).
struct Similarity
{
	float pfCentre[3] = {0, 0, 0};
	float pfCentreMapped[3] = {0, 0, 0};
	float pfRot[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
	float fScale = 1.0f;

	// The identity about the given centre.
	void reset(const float *pfCentreIn);
};

// Hough voting over the pairs about the centre of list 2's bounding box:
// returns its result with the transform (list 2 -> list 1) and the inlier
// flags; on -1 the transform is the identity about that centre.
int voteHough(VoteArrays &votes, const std::vector<Feature3DInfo> &vecFeats2, Similarity &sim,
			  std::vector<int> &vecInliers);

// RANSAC refinement of the transform over the flagged pairs, 1000 iterations
// about sim's centre; returns its result (-1: refined untouched).
int refineInliers(const VoteArrays &votes, const std::vector<int> &vecInliers, const Similarity &sim,
				  Similarity &refined);

// The transform into the caller's buffers (each may be null): scale, rotation
// and the image of the origin.
void writeTransform(const Similarity &sim, float *pfScale, float *pfRot, float *pfTrans);
// Whether the transform in that form and its inverse (as the matrix files
// hold them) are free of NaN and infinity.
bool finiteBothWays(const Similarity &sim);

// The feature images of every flagged pair m: the list-2 feature in volume 2
// as "feat_%3.3d_mod%4.4d_img%4.4d_3" and the list-1 feature in volume 1 as
// "..._2" of (m, list-2 index, list-1 index); a volume without data gets no
// images. Returns the number of images that could not be written (reported).
int paintPairs(const std::vector<Feature3DInfo> &vecFeats1, const std::vector<Feature3DInfo> &vecFeats2,
			   const VoteArrays &votes, const std::vector<int> &vecInliers, FEATUREIO &fio1, FEATUREIO &fio2);

// One feature image under the name formatted with (a, b, c); false (reported)
// when it could not be written.
bool paintFeature(const Feature3DInfo &feat, FEATUREIO &fio, const char *pcFormat, int a, int b, int c);

// Volume 2 resampled through the inverse of sim (list 1 -> list 2) into a
// volume of volume 1's sizes, written with fioWrite as sName. False
// (reported) when it could not be allocated or written.
bool writeResampled(FEATUREIO &fio1, FEATUREIO &fio2, const Similarity &sim, const std::string &sName);

// Reads the volume named after pcName: everything from the file name's own
// extension is replaced by ".hdr", ".nii" and, with bTryGz, ".nii.gz" until
// one reads, or until one is found that the memory cannot hold. Returns the
// tries, whose result is the read's (FioReadTries); the volume is empty on
// failure.
FioReadTries readVolumeNamedAfter(FEATUREIO &fio, const char *pcName, int bIsotropic, bool bTryGz);
// The names readVolumeNamedAfter tries for pcName, in its order, for a
// message: "s.hdr, s.nii, s.nii.gz".
std::string volumeNamesTried(const char *pcName, bool bTryGz);
// The same, false (reported) when no volume was read.
bool readNamedVolume(FEATUREIO &fio, const char *pcName, int bIsotropic, bool bTryGz);

} // namespace keyjoin

#endif
