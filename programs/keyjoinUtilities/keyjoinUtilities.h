#ifndef KEYJOINUTILITIES_H
#define KEYJOINUTILITIES_H

// keyweave's matching: pairs the features of a second volume (list 2) with
// their nearest reference features (list 1) by descriptor distance, ranks the
// pairs by distance ratio, estimates the similarity transform from list-2 to
// list-1 coordinates by Hough voting over single matches, and paints feature
// images of the matches that agree with it. Also the feature filters keyweave
// applies after reading.

#include <string>
#include <utility>
#include <vector>

#include "LocationValue.h"
#include "MultiScale.h"
#include "keyjoinDescriptors.h"

// A list-2 feature index and its score (distance ratio or distance), ranked
// with pairIntFloatLeastToGreatest (LocationValue.h).
typedef std::pair<int, float> MatchCandidate;

// Most candidates that enter the Hough voting: bounds its quadratic cost.
#define KEYJOIN_MAX_CANDIDATES 1000

// Score of a query without a candidate in the geometry-constrained searches.
#define KEYJOIN_NO_CANDIDATE_SCORE 9e30f

// What MatchKeys tells its caller besides its result.
struct MatchKeysStatus
{
	int bAligned = 0;       // a transform was estimated and written out
	int iImagesFailed = 0;  // feature images that could not be written
	int bImagesLeftOut = 0; // a picture or a picture volume memory could not hold
	int bVolumeRefused = 0; // a volume found under a name tried that could not be read
};

// Matches list 2 against list 1. vecMatch gets the length of list 1; entry k
// is the list-2 index of the inlier matched to list-1 feature k, or -1.
// pcVolume1 and pcVolume2 name the volumes whose feature images are painted
// when both are given (keyweave gives the feature files' names): everything
// from the file name's last '.' is replaced by ".hdr", ".nii" and then
// ".nii.gz" until one reads (a volume that cannot be read gets no images,
// and one found and refused sets pStatus->bVolumeRefused). bGeometry
// selects the geometry-constrained search instead of the distance ratio.
//
// Returns the inlier count of the voting (of the expanded voting when
// bExpanded is set); the number of candidates when there are 3 or fewer;
// -1 when no hypothesis of the voting scored, or when the transform it gives
// or its inverse holds NaN or infinity. Only when a transform was
// estimated are the non-null outputs written (scale, 9 rotation values
// row-major, translation: list-2 point p maps to s * R * p + T) and
// pStatus->bAligned set; otherwise they keep their values. A feature image
// that cannot be written is reported on standard output and counted in
// pStatus->iImagesFailed; a volume or picture that memory cannot take is
// left out with a message and pStatus->bImagesLeftOut set. Memory that runs
// short for the match itself raises the allocation exception.
int MatchKeys(const std::vector<Feature3DInfo> &vecFeats1, const std::vector<Feature3DInfo> &vecFeats2,
			  std::vector<int> &vecMatch, const char *pcVolume1, const char *pcVolume2, int bGeometry, float *pfScale,
			  float *pfRot, float *pfTrans, int bExpanded, MatchKeysStatus *pStatus = 0);

// For every query, in order, appends the index of its nearest searched feature
// by DistSqrPCs over 64 values and the score best / second-best distance,
// where a rival compatible with the current best (ln 1.5, 0.5, -1) is kept
// out of second place. With fewer than two searched features no ratio can be
// formed: every query gets index -1 and score 9e30. Returns 0.
// ePath only chooses how the distances are computed; every path gives the
// same results bit for bit.
int msComputeNearestNeighborDistanceRatioInfo(const std::vector<Feature3DInfo> &vecQueries,
											  const std::vector<Feature3DInfo> &vecSearched, std::vector<int> &vecIndex,
											  std::vector<float> &vecScore,
											  keyjoin::DistancePath ePath = keyjoin::DISTANCE_AUTO);

// For every query, the nearest searched feature among those compatible with
// it under the given tolerances, scored by its squared distance; index -1 and
// score 9e30 when none is compatible, or when one of |searched| / 30 randomly
// drawn features (rand) is closer than the best. Returns 0.
int msComputeNearestNeighborDistanceRatioInfoGeometryConstrained(const std::vector<Feature3DInfo> &vecQueries,
																 const std::vector<Feature3DInfo> &vecSearched,
																 std::vector<int> &vecIndex,
																 std::vector<float> &vecScore, float fTolLogScale,
																 float fTolDist, float fTolOri);

// The same search without the random distinctiveness check. Returns 0.
int msComputeNearestNeighborDistanceRatioInfoGeometryConstrainedOriginal(const std::vector<Feature3DInfo> &vecQueries,
																		 const std::vector<Feature3DInfo> &vecSearched,
																		 std::vector<int> &vecIndex,
																		 std::vector<float> &vecScore,
																		 float fTolLogScale, float fTolDist,
																		 float fTolOri);

// Bounding box of the feature locations; the list must not be empty.
void getMinMaxDim(const std::vector<Feature3DInfo> &vecFeats, float *pfMin, float *pfMax);

// Feature filters, each in place keeping the order of the rest; each returns
// the number of features erased.
// Erases the features that are not re-oriented copies (flag 0x20 clear).
int removeNonReorientedFeatures(std::vector<Feature3DInfo> &vecFeats);
// Erases the re-oriented copies and gives the rest the identity orientation.
int removeReorientedFeatures(std::vector<Feature3DInfo> &vecFeats);
// Erases every feature whose z is not greater than 400 (NaN included).
int removeZValue(std::vector<Feature3DInfo> &vecFeats);

// File names. Only the file name's own extension is ever changed: the text
// after the last '.' that follows the last directory separator.

// keyweave's image name of a feature file: the three characters after that
// '.' become "img" (any characters after those three stay: a.key gives a.img,
// a.k3d a.img); a shorter extension is replaced whole (a.k gives a.img), and a
// name without extension is returned unchanged.
std::string keyjoinImageName(const char *pcFeatureFile);

// The name with its extension (from that '.' on) replaced by pcExtension, or
// with pcExtension appended when it has none.
std::string keyjoinVolumeName(const std::string &sName, const char *pcExtension);

#endif
