#ifndef KEYJOINREFINE_H
#define KEYJOINREFINE_H

// Variants of keyweave's matching: with duplicate removal and a RANSAC
// refinement, from a given match vector, and confirmed by a deformation
// volume. List 1 is the reference; transforms map list-2 coordinates to
// list-1 coordinates, and the output buffers (scale, 9 rotation values
// row-major, translation; each may be null) receive p -> s * R * p + T.

#include <vector>

#include "FeatureIO.h"
#include "MultiScale.h"

// Matches list 2 against list 1 as MatchKeys does, but examines only the
// first 300 ranked candidates and skips one whose two locations repeat those
// of a candidate taken under the same list-1 x. With more than three pairs
// the Hough voting fills vecMatch and the outputs as in MatchKeys. When
// pvecTransformed is given it becomes list 2 mapped into list 1's space and
// is written as "transformed.key". When both raw volumes are given (read with
// fioReadRaw from the names unchanged) the inliers' feature images are
// painted and volume 2 is written resampled into volume 1's grid as
// "%s.hough" and, after a RANSAC refinement over the inliers, as "%s.ransac"
// (%s = pcRawVolume2). A volume that cannot be read is reported and gets no
// images, and then neither copy is written; the match, the transform and
// "transformed.key" are computed all the same. Returns the voting result, the
// number of pairs when there are 3 or fewer, or -1 when no hypothesis scored
// (nothing written).
int RefineMatchKeys(const std::vector<Feature3DInfo> &vecFeats1, const std::vector<Feature3DInfo> &vecFeats2,
					std::vector<int> &vecMatch, const char *pcRawVolume1, const char *pcRawVolume2,
					std::vector<Feature3DInfo> *pvecTransformed, int bGeometry, float *pfScale, float *pfRot,
					float *pfTrans);

// The estimation of RefineMatchKeys from the pairs of a given match vector
// (entry j >= 0 pairs list-2 feature vecMatch[j] with list-1 feature j; an
// entry past list 2 is skipped), with the same duplicate skipping and no
// limit. The voting's transform goes to the outputs; with more than two
// inliers the RANSAC refinement replaces it, and with both raw volume names
// volume 2 is written resampled through it as "%s.ransac" (a volume that
// cannot be read is reported and skipped). vecMatch is not changed. Returns
// the voting result, the number of pairs when there are 3 or fewer, or -1
// when no hypothesis scored (outputs untouched).
int DetermineTransform(const std::vector<Feature3DInfo> &vecFeats1, const std::vector<Feature3DInfo> &vecFeats2,
					   const std::vector<int> &vecMatch, float *pfScale, float *pfRot, float *pfTrans,
					   const char *pcRawVolume1, const char *pcRawVolume2);

// Paints the ranked candidates (at most 100000) that a deformation volume
// confirms: fioDeform's three time points hold, per list-1 voxel, the x, y
// and z of the corresponding list-2 location; a candidate whose list-2
// feature lies within 10 of the location predicted at its list-1 feature's
// voxel gets the images "feat_%3.3d_mod%4.4d_img%4.4d_3" (list-2 feature in
// volume 2) and "..._2" (list-1 feature in volume 1) of (m, 0, 0). Volumes
// are named after pcVolume1 and pcVolume2 (".hdr", then ".nii", no
// resampling); one that cannot be read is reported and gets no images. A
// list-1 feature outside the deformation volume is skipped. vecMatch gets the
// length of list 1, every entry -1. Returns 1, or -1 (reported) when the
// deformation volume does not hold three time points of one value.
int MatchKeysDeformationConstrained(const std::vector<Feature3DInfo> &vecFeats1,
									const std::vector<Feature3DInfo> &vecFeats2, std::vector<int> &vecMatch,
									const char *pcVolume1, const char *pcVolume2, FEATUREIO &fioDeform);

#endif
