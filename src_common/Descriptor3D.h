#ifndef DESCRIPTOR3D_H
#define DESCRIPTOR3D_H

// Descriptors of a feature's 11 x 11 x 11 patch and the normalisations of
// descriptor values.
//
// Descriptor layout: 2 x 2 x 2 spatial cells of eight direction bins, value
// index (cz * 4 + cy * 2 + cx) * 8 + o. Bin o stands for the direction
// (+-1, +-1, +-1) with o = 4 [gx < 0] + 2 [gy < 0] + [gz < 0].

#include <utility>

#include "MultiScale.h"

// The system's descriptor: a gradient-orientation histogram of the patch,
// added to the values already in f.descriptor and then normalised with
// msNormalizeDataPositive. Returns 0.
int msResampleFeaturesGradientOrientationHistogram(Feature3D &f);

// Variant from signed differences across the body diagonals of 2 x 2 x 2
// voxel blocks, added to the descriptor, then normalised. Returns 0.
int msResampleFeaturesGradientOrientationHistogram2(Feature3D &f);

// Rotation-invariant variant: angle between gradient and radial direction
// against intensity rank. Clears the descriptor first. Returns 0.
int msResampleFeaturesRotationInvariantHistogram(Feature3D &f);

// Shifts n values so that their minimum (taken from a start of 100000) is 0,
// then scales them to unit length.
void msNormalizeDataPositive(float *pfValues, int n);

// Ranking record: a code (index or voxel position) and a value.
struct MV_NATURE
{
	int iCode;
	float fValue;
};

// qsort comparator of the rankings over MV_NATURE records: ascending by value,
// equal values by ascending code; returns -1 or 1, never 0. Not-a-number values
// would make the plain value comparison inconsistent (equal to everything),
// so they are ordered after every number, and among themselves by code: the
// order stays total, and a set of values that are all not-a-number still
// ranks in code order.
int _sortAscendingMVNature(const void *pv1, const void *pv2);

// Record of the rotation-invariant variant: (patch value, (angle, magnitude)).
typedef std::pair<float, std::pair<float, float>> FloatPairRecord;

// std::sort comparator: a's first element below b's; not-a-number values sort
// last so that the order stays strict and weak.
bool _sortFloatPairFirstAscending(const FloatPairRecord &a, const FloatPairRecord &b);

#endif
