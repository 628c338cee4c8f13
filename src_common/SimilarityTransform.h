#ifndef SIMILARITYTRANSFORM_H
#define SIMILARITYTRANSFORM_H

// Similarity transforms: centre A, centre B, rotation R (3 x 3 row-major) and
// scale s, mapping p to B + s * (R * (p - A)). The inverse swaps the centres
// and takes R^T and 1 / s. Arrays are caller-owned floats: points and
// centres 3, rotations 9; match arrays hold one entry per match (3 floats per
// point, 1 per scale and weight, 9 per orientation, whose rows are the
// feature's axes). Single precision throughout.
//
// The estimators (Hough voting, RANSAC, refinement) write their outputs only
// when some hypothesis is taken; when they return -1 the centre B, rotation,
// scale and flags are exactly as the caller left them. Callers therefore set
// them first (identity rotation, scale 1, centre B = centre A, flags 0) so that
// a failed estimate still leaves defined values: the identity transform and
// no inliers.

#include "FeatureIO.h"

// Frame of the triangle (p1, p2, p3): rows u = unit(p2 - p1),
// w = unit(c x u), c = unit(u x unit(p3 - p1)). Returns 1.
int determine_rotation_3point(float *p1, float *p2, float *p3, float *pfRot);

// Rotation between the frames of triangles A and B by Euler angles
// (vec3D_euler_rotation); pfRot is left untouched when the frames' third
// rows are parallel. Returns 1.
int determine_rotation_3point(float *pA1, float *pA2, float *pA3, float *pB1, float *pB2, float *pB3,
							  float *pfRot);

// The similarity mapping triangle A onto triangle B: s = perimeter B /
// perimeter A, R = FB^T * FA, FB (the frame of B) into pfFrameB. Returns 1,
// or -1 with nothing written when a side has length exactly 0.
int determine_similarity_transform_3point(float *pA1, float *pA2, float *pA3, float *pB1, float *pB2, float *pB3,
										  float *pfRot, float *pfFrameB, float &fScale);

// Replaces the transform by its inverse, in place.
void similarity_transform_invert(float *pfCenterA, float *pfCenterB, float *pfRot, float &fScale);

// pOut = B + s * (R * (pIn - A)); pOut may be pIn. Returns 0.
int similarity_transform_3point(float *pIn, float *pOut, float *pfCenterA, float *pfCenterB, float *pfRot,
								float fScale);

// Maps every point and scale through the inverse of the transform: point i
// to the inverse image of input point i, scale i to scale_in[i] / s.
// Outputs may be the inputs. Returns 1.
int similarity_transform_feature_list(float *pfCenterA, float *pfCenterB, float *pfRot, float fScale,
									  float *pfPointsOut, float *pfPointsIn, float *pfScalesOut, float *pfScalesIn,
									  int iCount);

// Resamples the source into the output's grid: output voxel (x, y, z) of the
// first time point maps to q; when 0 <= q <= source size on every axis
// (not-a-number is outside) its first value is the source's trilinear value
// at q + 0.5, otherwise fFill. Returns 1, or 0 with nothing written when
// either volume has no voxel data.
int similarity_transform_image(FEATUREIO &fioOut, FEATUREIO &fioIn, float *pfCenterA, float *pfCenterB,
							   float *pfRot, float fScale, float fFill);

// The three points p + s * r1, p + s * r2, p + s * r3 of a feature into
// pfPoints (9 floats). Returns 1.
int feature_to_three_points(float *pfLocation, float *pfOrientation, float fScale, float *pfPoints);

// Hough voting: every match proposes the similarity fitted to its two
// features' three points and is scored over all matches by location and
// scale, then orientation (compatible_features with (1, 2, -1) and
// (1, 2, 0.7)); the score is the summed weight of the matches passing both.
// The best strictly positive score wins (earliest on ties): centre B out =
// image of centre A, rotation, scale and (when piInliers is given) the
// inlier flags are written and its inlier count returned. Returns -1 and
// writes nothing when no hypothesis scores above 0. iUnused is not used.
int determine_similarity_transform_hough(float *pfPointsA, float *pfPointsB, float *pfScalesA, float *pfScalesB,
										 float *pfOriA, float *pfOriB, float *pfWeights, int iMatches, int iUnused,
										 float *pfCenterA, float *pfCenterB, float *pfRot, float &fScale,
										 int *piInliers);

// Grows the inlier flags: for each match flagged on entry, its hypothesis
// flags every match that passes both Hough tests. Flags are never cleared and
// the transform is not touched (only the points, scales, orientations,
// iMatches and piInliers are used). Returns the number of positive flags (0
// when piInliers is null).
int determine_similarity_transform_hough_expanded(float *pfPointsA, float *pfPointsB, float *pfScalesA,
												  float *pfScalesB, float *pfOriA, float *pfOriB, float *pfWeights,
												  int iMatches, int iUnused, float *pfCenterA, float *pfCenterB,
												  float *pfRot, float &fScale, int *piInliers);

// RANSAC over triples of distinct matches drawn with rand(): the triple's
// points A fitted onto its points B, scored by compatible_features with the
// given tolerances on location and scale (zero orientations). The best
// strictly positive score wins and is written as in the Hough voting.
// Returns its inlier count, or -1 with nothing written when none scored or
// fewer than 3 matches are given.
int determine_similarity_transform_ransac(float *pfPointsA, float *pfPointsB, float *pfScalesA, float *pfScalesB,
										  float *pfWeights, int iMatches, float fTolLogScale, float fTolDist,
										  float fTolOri, int iIterations, float *pfCenterA, float *pfCenterB,
										  float *pfRot, float &fScale, int *piInliers);

// Draws triples as the RANSAC does and keeps the one with the smallest sum
// over all matches of |B_j - image of A_j| (the first sample is always
// taken; a sum of exactly 0 is never replaced). Returns that sum truncated
// to an int (saturated at INT_MAX when it is not a finite number below it),
// or -1 with nothing written when no sample was taken. Weights, tolerances
// and flags are not used.
int refine_similarity_transform_ransac(float *pfPointsA, float *pfPointsB, float *pfScalesA, float *pfScalesB,
									   float *pfWeights, int iMatches, float fTolLogScale, float fTolDist,
									   float fTolOri, int iIterations, float *pfCenterA, float *pfCenterB,
									   float *pfRot, float &fScale, int *piInliers);

#endif
