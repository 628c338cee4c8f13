#ifndef NEARESTNEIGHBOR_H
#define NEARESTNEIGHBOR_H

// Nearest-neighbour matching of Feature3D lists by appearance, and two tools
// built on it that estimate the similarity transform between two feature
// sets and write what they found.
//
// The list functions append one entry per feature of the first list, in its
// order, to an index list (position of the nearest feature in the second
// list) and a score list (its squared distance, or the ratio best /
// second-best); they never clear either list. Distances are the descriptor
// distance of Feature3DInfo::DistSqrPCs or the patch distance of
// Feature3D::DistSqr, single-precision sums in index order; a tie keeps the
// earlier position. When the second list is too short to give a result (no
// feature for a nearest neighbour, fewer than two for a ratio) every feature
// gets index -1 and score MS_NN_NO_NEIGHBOUR.

#include <string>
#include <utility>
#include <vector>

#include "FeatureIO.h"
#include "MultiScale.h"

// Score of a feature that has no neighbour to be rated against.
#define MS_NN_NO_NEIGHBOUR 9e30f

// Nearest neighbour and its squared distance: iCount <= 0 selects the patch
// distance (1331 values), a positive count the descriptor distance over its
// first min(iCount, 64) values. Returns 0.
int msComputeNearestNeighbors(const std::vector<Feature3D> &vecFeats1, const std::vector<Feature3D> &vecFeats2,
							  std::vector<int> &vecIndex, std::vector<float> &vecScore, int iCount);

// Nearest neighbour and the ratio best / second-best of squared descriptor
// distances over all 64 values, whatever the positive count (the pair with
// the smaller distance seeds best; a later feature displaces only by being
// strictly closer). iCount <= 0 behaves exactly as msComputeNearestNeighbors
// with the patch distance. Returns 0.
int msComputeNearestNeighborDistanceRatio(const std::vector<Feature3D> &vecFeats1,
										  const std::vector<Feature3D> &vecFeats2, std::vector<int> &vecIndex,
										  std::vector<float> &vecScore, int iCount);

// Experimental: the ratio by the first 32 descriptor values, multiplied by
// 1000 for every feature whose nearest neighbour by the first 64 patch values
// is another one. The count is not used. Returns 0.
int msComputeNearestNeighborDistanceRatioTest(const std::vector<Feature3D> &vecFeats1,
											  const std::vector<Feature3D> &vecFeats2, std::vector<int> &vecIndex,
											  std::vector<float> &vecScore, int iCount);

// Mean location of the list: 0, or -1 with all three set to 0 when the list
// is empty.
int determineMeanLocation(const std::vector<Feature3D> &vecFeats, float &fx, float &fy, float &fz);

// What the tools' estimation found: the accepted pairs (one per second-list
// feature location, taken in ascending ratio order) in the arrays handed to
// the Hough voting, and its result. The transform maps first-list points to
// second-list points: p -> pfCentreB + fScale * pfRot * (p - pfCentreA).
struct NNTransformEstimate
{
	std::vector<int> vecIndex1, vecIndex2; // positions of each accepted pair in both lists
	std::vector<float> vecPoints1, vecPoints2, vecScales1, vecScales2, vecOri1, vecOri2, vecWeights;
	std::vector<int> vecInliers;           // per accepted pair, set by the voting
	float pfCentreA[3] = {0, 0, 0};        // mean location of the first list
	float pfCentreB[3] = {0, 0, 0};
	float pfRot[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
	float fScale = 1.0f;
	int iInliers = -1;                     // the voting's result; -1 with two accepted pairs or fewer
};

// Both tools' matching and estimation: ratio matching with count 64, pairs
// sorted ascending by ratio (ratios that are not numbers last, ties by
// position), at most iMaxExamined of them walked, a pair skipped when its
// second-list feature has the location of one already taken, and with more
// than two accepted pairs the Hough voting about the first list's mean
// location. With both volumes given, each examined pair l (first-list i,
// second-list j) gets the feature images "feat_%3.3d_mod%4.4d_img%4.4d_1"
// and "..._2" of (l, i, j). Returns est.iInliers.
int msEstimateNNTransform(const std::vector<Feature3D> &vecFeats1, const std::vector<Feature3D> &vecFeats2,
						  int iMaxExamined, FEATUREIO *pfioImages1, FEATUREIO *pfioImages2, NNTransformEstimate &est);

// File-level tool: reads the library feature files pcFile1 and pcFile2
// (eigenvalue threshold 500) and, when given, pcFile3 (not used further);
// reads the volumes named after the first two with their extension removed
// (fioRead); matches and estimates as above over at most 300 pairs with
// feature images; then, with more than two accepted pairs, writes the zero
// volume "_transformed", the images of every inlier, "index_error.txt" (per
// descriptor value 0..63 of the first feature, the summed truncated
// descriptor differences of the inliers) and, with more than two inliers,
// refines the transform by RANSAC, writes the second volume resampled into
// the first one's grid as "%s.reg" and the second file's features mapped
// into the first one's space as the library feature file "%s.reg.k3d"
// (%s = pcFile2). Prints "Inliers: %d". Returns 0, or -1 (reported) when a
// feature file or volume cannot be read.
int msComputeNearestNeighbors(const char *pcFile1, const char *pcFile2, const char *pcFile3);

// In-memory tool: the estimation over at most 1000 pairs without images
// during the walk, then the feature images of every inlier pair m named
// with (m, i, j), from the volumes named after pcFile1 and pcFile2 as above.
// Without the two names no volume is read and nothing is painted. Prints
// "Inliers: %d". Returns 0, or -1 (reported) when a volume cannot be read.
int msComputeNNTransform(const std::vector<Feature3D> &vecFeats1, const std::vector<Feature3D> &vecFeats2,
						 const char *pcFile1, const char *pcFile2);

// The volume name of a feature file: its name without the file name's own
// extension (from the last '.' after the last '/' on); a name without one is
// used whole.
std::string msNNVolumeName(const char *pcFeatureFile);

#endif
