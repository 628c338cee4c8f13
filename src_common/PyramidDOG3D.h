#ifndef PYRAMIDDOG3D_H
#define PYRAMIDDOG3D_H

// The difference-of-Gaussian detector: a Gaussian scale space built octave by
// octave, strict extrema of the DoG levels against their neighbours in space
// and scale, and feature generation at each extremum.
//
// Features are appended to the caller's list, never cleared; those found in
// octave o have x, y, z and scale multiplied by 2^o, so they refer to the
// grid of the volume handed in (voxel centres at integer + 0.5).

#include <vector>

#include "FeatureIO.h"
#include "MultiScale.h"

// Scale-space constants.
#define MS_BASE_SIGMA 1.6f              // blur of level 0 of every octave
#define MS_LEVEL_FACTOR 1.2599211f      // 2^(1/3): sigma of level i is 1.6 k^i
#define MS_INPUT_BLUR 0.5f              // blur assumed in the input, over the initial-blur scale
#define MS_BLUR_TOLERANCE 0.01f         // kernel cut-off of every blur
#define MS_DOG_FACTOR -1.0f             // D_i = B_i + (-1) B_(i+1)
#define MS_BLUR_LEVELS 6                // B_0 .. B_5 per octave
#define MS_DOG_LEVELS 5                 // D_0 .. D_4 per octave
#define MS_MIN_OCTAVE_SIZE 3            // an octave needs x, y and z of at least 3

// Level sigmas S[0..5] of an octave: S[0] = 1.6, S[i] = S[i-1] * k in float.
void msPyramidLevelSigmas(float *pfSigmas);
// Blur taking level i-1 of sigma fSigma to level i: sqrt(k k - 1) * fSigma.
float msPyramidIncrementalBlur(float fSigma);
// Blur taking the input to B_0 of octave 0 for an initial-blur scale (how
// much the volume was enlarged: 1 as read, 0.5 doubled; 0 or less means an
// assumed input blur of 0.5).
float msPyramidInitialBlur(float fInitialBlurScale);

// Lean detector: four working volumes of the input's size and one of half
// size; the caller's volume serves as blur scratch, so its values are
// undefined on return (its sizes and buffer are unchanged). The fourth
// argument is not used. Prints "Scale %d: blur..." and "done." per octave.
// Only the first time point is read. Returns 1 (also when a blur fails:
// the features found so far stay), or 0 for a volume without voxels.
int msGeneratePyramidDOG3D_efficient(FEATUREIO &fioIn, std::vector<Feature3D> &vecFeats, float fInitialBlurScale,
									 int bDense, int bOutput, float fEigThres);

// Full-stack detector: all six blurred and five DoG levels of an octave kept;
// the caller's volume is only read. Writes the slice "blur_first222.pgm" at
// every octave and, with bOutput, debug slices of every level. Returns 1, or
// 0 when its working volumes cannot be allocated or the volume has no voxels.
int msGeneratePyramidDOG3D(FEATUREIO &fioIn, std::vector<Feature3D> &vecFeats, float fInitialBlurScale,
						   int bCentreOnly, int bOutput, float fEigThres);

// A block of N volumes shaped like the template (t = N) and N volume headers
// over consecutive slices of it; the entries are released only through the
// block. Returns 0, or -1 when the block cannot be allocated.
int initFIOStack(FEATUREIO &fioTemplate, FEATUREIO &fioBlock, FEATUREIO *pfioArray, int iCount);

// Debug writer: for every z the values at (x-1, y, z), (x, y, z), (x+1, y, z)
// as a line "%f\t%f\t%f\n". Returns the result of closing the file, or EOF
// (nothing written) when it cannot be opened or (x, y) has no such
// neighbours in the volume.
int output_z(FEATUREIO &fio, int x, int y, char *pcFileName);

// The middle plane (z / 2) of feature 0 as an 8-bit PGM file rescaled by
// output_float; nothing is written for a plane too large for an image.
void writeMiddlePlane(FEATUREIO &fio, const char *pcName);

#endif
