#ifndef FEATUREBINARY_H
#define FEATUREBINARY_H

// keydrill's binary feature file: the text lines "# keydrill 1.1" and
// "Features: %d", then one 132-byte record per feature: x, y, z, scale, the
// orientation row by row and the eigenvalues (float32 each), the info flags
// (uint32) and the 64 descriptor bytes. Host byte order, no padding.

#include <vector>

#include "MultiScale.h"

// Writes the features that pass the eigenvalue-ratio test with fEigThres (all
// when it is below 0). Returns 0, or -1 when the file cannot be created or
// written whole. Instantiated for Feature3D and Feature3DInfo.
template <class FEATURE_TYPE>
int msFeature3DVectorOutputBin(const std::vector<FEATURE_TYPE> &vecFeats, const char *pcFileName, float fEigThres);

// Replaces the list by the records of the file that pass the eigenvalue-ratio
// test and returns their number. Accepts the versions "1.1" and "1.7"; a file
// without a version line is handed to the text feature reader, whose result
// is returned. -1 (list unchanged) when the file cannot be opened, has another
// version, lacks its count line, announces no record or holds fewer records
// than it announces; the allocation exception (list unchanged) when memory
// cannot hold it. Instantiated for Feature3D (zero patch) and Feature3DInfo.
template <class FEATURE_TYPE>
int msFeature3DVectorInputBin(std::vector<FEATURE_TYPE> &vecFeats, const char *pcFileName, float fEigThres);

#endif
