#ifndef DESCRIPTORREMAP_H
#define DESCRIPTORREMAP_H

// Rewrites existing features for a mirrored or intensity-inverted volume
// instead of extracting them again. Descriptor index i = 8 * cell + bin with
// cell = 4 cz + 2 cy + cx and bin = 4 [gx < 0] + 2 [gy < 0] + [gz < 0]; each
// remap is a permutation new[i] = old[p(i)] and its own inverse, so ranks
// stay ranks.

#include <vector>

#include "MultiScale.h"

// Descriptor of the patch mirrored along its third axis: p(i) = i XOR 33
// (cells z-swapped, bins z-flipped). Nothing else changes. Returns 1.
int msMirrorYFeaturesGradientOrientationHistogram(Feature3DInfo &f);

// Intensity inversion: orientation rows 0 and 1 negated (a half turn about
// row 2) and p(i) = i XOR 25 (cells x- and y-swapped, bins z-flipped).
// Returns 1.
int msInvertedIntensity(Feature3DInfo &f);

// Appends an intensity-inverted copy of each of the n features present on
// entry, in order, after all of them. Returns 1.
int msExpandMultiModal(std::vector<Feature3DInfo> &vecFeats);

// Azimuth atan2(g1, g0) and elevation atan2(g2, |(g0, g1)|) in radians,
// evaluated in double.
void _convertGradientToAzEl(float *g, float &fAzimuth, float &fElevation);
// The unit vector of an azimuth and elevation, products in double.
void _convertAzElToGradient(float *g, float &fAzimuth, float &fElevation);

#endif
