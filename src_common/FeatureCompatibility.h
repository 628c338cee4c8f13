#ifndef FEATURECOMPATIBILITY_H
#define FEATURECOMPATIBILITY_H

// Geometric compatibility of two features: could they be the same structure
// at the same place, scale and orientation?

#include <vector>

#include "MultiScale.h"

// 1 when b is compatible with a, 0 otherwise. Not symmetric: the distance is
// judged against the scale of a. Two-point features (INFO_FLAG_LINE) are only
// compared with two-point features, by their summed end-point distances
// relative to their summed lengths (tolDist alone). Other features need
// |ln(sa / sb)| < tolLogScale, |pa - pb| < sa * tolDist and every dot product
// of corresponding orientation rows above tolOri; all tests are strict.
int compatible_features(const Feature3DInfo &a, const Feature3DInfo &b, float tolLogScale, float tolDist,
						float tolOri);

// Thins the first list to the features whose count of compatible neighbours
// (tolerances ln 1.5, 0.5, 0.9; position j of the second list is a neighbour
// of position i of the first when j != i) is a local maximum; among equal
// counts the first position wins, and a feature without neighbours stays.
// Survivors keep their order. Meant for one list passed twice. Returns the
// number of ordered compatible pairs, or -1 (nothing changed) when the second
// list is longer than the first: its positions index the first list's
// neighbour counts.
int msCompatibleFeatures(std::vector<Feature3D> &vecFeats1, std::vector<Feature3D> &vecFeats2);

#endif
