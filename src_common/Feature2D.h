#ifndef FEATURE2D_H
#define FEATURE2D_H

// The 2-D feature pipeline: the 2-D feature record and its files, the
// features made at the extrema of one level of a 2-D scale space, and the
// feature strings that chain the extrema of the Gaussian levels across
// scales.
//
// Images are single-plane FEATUREIOs of one value per pixel; x is the
// column and y the row. Positions are pixel-index positions: the parabola
// vertex of an extremum at pixel i lies within half a pixel of i, with no
// half-pixel shift (unlike the 3-D keypoints, whose voxel centres are at
// integer + 0.5).

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <type_traits>
#include <vector>

#include "FeatureIO.h"
#include "LocationValue.h"
#include "MultiScale.h"

// --- 2-D feature record ----------------------------------------------------------

class Feature2D
{
  public:
	// Nothing is set: every field is written before it is read (a value-
	// initialised record, Feature2D{}, is all zeros).
	Feature2D() = default;

	// All 144 data values to 0. Returns 0.
	int ZeroData();
	// Sum of the data values (in float, row-major order) over 144.
	float MeanData() const;
	// Sum of the squared data differences, in float, row-major order.
	float DistSqr(const Feature2D &o) const;
	void AbsoluteValueData();
	// v := v - fMean (then |v| when bAbsolute) for every value, then the
	// block scaled so that its sum of squares is fTarget. A block whose
	// shifted values are all 0 has no such scale: it is left at 0.
	void NormalizeData(float fMean, float fTarget, int bAbsolute);

	// One 616-byte record of the 2-D feature file (x, y, scale, angle, ori,
	// eigs, data; the flags are not stored). Each returns the number of the
	// seven items written or read whole: 7 for a whole record, 0 at the end
	// of the file.
	int ToFileBin(FILE *outfile) const;
	int FromFileBin(FILE *infile);

	// The data block as a 12 x 12 picture rescaled to 0..255, written to
	// "%s_x%3.3d_y%3.3d.pgm" after the base name (asserted non-null) and the
	// truncated position. Returns 1.
	int OutputVisualFeature(const char *pcFileNameBase) const;
	// Rescales the single-feature image to 0..255 in place, paints the
	// feature's circle and orientation into its first plane and, when a base
	// name is given, writes that plane as above. Returns 1, or 0 (image
	// untouched) for an image without data or of more than one feature.
	int OutputVisualFeatureInImage(FEATUREIO &fio, const char *pcFileNameBase) const;

	uint32_t info;  // INFO_FLAG_MIN0MAX1 set: from a response maximum
	float x;        // column
	float y;        // row
	float scale;    // Gaussian sigma of the level, fitted between levels
	float angle;    // atan2 of the principal eigenvector's row over its column component
	float ori[2][2]; // eigenvectors in the columns, larger first; ori[0][0] then holds the drift angle
	float eigs[2];  // structure-tensor eigenvalues, larger first
	float data[12][12];
};

static_assert(std::is_trivially_copyable<Feature2D>::value, "2-D features are copied by value");
static_assert(offsetof(Feature2D, data) - offsetof(Feature2D, x) == 40, "2-D feature file fields must be packed");

// Writes every feature to a 2-D feature file. Returns the vector size, or
// -1 when the file cannot be created or written whole.
int msFeature2DVectorOutput(const std::vector<Feature2D> &vecFeats, const char *pcFileName);
// Normalises every feature's data (NormalizeData(0, 100000, 1), also when
// bWriteData is 0) and writes the key-list text file: "%d\t128", then per
// feature y, x, scale, -ori[0][0] and, with bWriteData, the first 128 data
// values as bytes. Returns the vector size, or -1 when the file cannot be
// created or written whole.
int msFeature2DVectorOutputKeyListFormat(std::vector<Feature2D> &vecFeats, const char *pcFileName, int bWriteData);
// Appends the records of a 2-D feature file that pass threshold * e1 e2 >
// (e1 + e2)^2 (in float; never for a not-a-number), with their flags 0.
// Returns the vector size, or -1 with the vector as before when the file
// cannot be opened or read, or its size is no whole number of records.
int msFeature2DVectorInput(std::vector<Feature2D> &vecFeats, const char *pcFileName, float fEigThres);

// --- 2-D feature making ------------------------------------------------------------
//
// A, B and C are three response levels of equal size (sigmas s0 < s1 < s2);
// the candidates are strict extrema of B against its 8 neighbours and
// against A and C at the same pixel. gx and gy are the column and row
// derivatives of the image whose structure is described (fioImage gives
// their size). The sample image is a 12 x 12 single-feature volume.

// Minima, then maxima, each in list order: sub-pixel position and scale by
// parabola fits, orientation and descriptor (generateFeature2D), bit 0x10
// for maxima (every other flag 0), the drift angle in ori[0][0]; each made
// record is appended. Candidates that cannot be fitted (off the interior of
// B, not strict extrema, not-a-number values) are dropped like those too
// close to the border. fFactor is not used: the caller scales the new
// records. Returns 0.
int generateFeatures2D(LOCATION_VALUE_XYZ_ARRAY &lvaMinima, LOCATION_VALUE_XYZ_ARRAY &lvaMaxima, FEATUREIO &fioA,
					   FEATUREIO &fioB, FEATUREIO &fioC, float fScaleA, float fScaleB, float fScaleC,
					   FEATUREIO &fioImage, FEATUREIO &fioGx, FEATUREIO &fioGy, float fFactor,
					   std::vector<Feature2D> &vecFeats);
// Orientation, eigenvalues and the 144 data values of feat (x, y and scale
// set): values 0..63 the radial bins, 64..127 the tangential bins, 128..143
// zero. Returns 0, or -1 when either step fails.
int generateFeature2D(Feature2D &feat, FEATUREIO &fioSample, FEATUREIO &fioImage, FEATUREIO &fioGx, FEATUREIO &fioGy);
// Structure tensor of the gradients on the disc of radius (int)(scale +
// 0.5): eigs, ori (eigenvectors in the columns, larger first) and angle.
// Returns 0, or -1 (feat unchanged) when the disc leaves gx or gy or the
// position or scale is not finite.
int determineOrientation2D(Feature2D &feat, FEATUREIO &fioGx, FEATUREIO &fioGy);
// The two 64-bin angular histograms of the radial and tangential gradient
// components on a 25 x 25 grid within radius 3 * scale, into the first 128
// values of the sample image (the rest 0). Returns 0, or -1 (sample image
// untouched) when the window of half-width (int)(2 + 3 * scale) leaves the
// image, the images differ in size or the sample image is not 12 x 12.
int sampleImage2DRotationInvariant(Feature2D &feat, FEATUREIO &fioSample, FEATUREIO &fioImage, FEATUREIO &fioGx,
								   FEATUREIO &fioGy);
// The image resampled about the feature into the sample image (step 2 *
// scale / 6, turned by the feature's angle so that its principal direction
// runs along the columns, centre at (6, 6)) and written to "feat.pgm".
// Returns 0, or -1 when the window of half-width (int)(2 + 2 * scale)
// leaves the image. gx and gy are not read.
int sampleImage2D(Feature2D &feat, FEATUREIO &fioSample, FEATUREIO &fioImage, FEATUREIO &fioGx, FEATUREIO &fioGy);

// --- feature strings -------------------------------------------------------------
//
// A string follows one extremum up the Gaussian levels. Strings are kept in
// a vector (a string's index is its position) and two label volumes, of
// minima and of maxima, of the input image's size, hold at the voxel where
// each string started its index as a float, -1 elsewhere (set by the caller
// before the first level).

class Feature3DStringInfo : public Feature3DInfo
{
  public:
	// x, y: the last position joined; z and scale: those of the first;
	// orientation[0][0]: the angle of the last step (0 until it grows).
	float fStartScale = 0;
	float fLastScale = 0;
	int iCount = 0; // levels joined
};

// The string whose last position lies within half its last scale of f,
// searched in the label volume's box of f's scale about f (the last such
// voxel in z, y, x order). When f's scale is larger than the string's last
// scale the string grows to f; else "Already updated!" is printed. Returns
// the string's index, or -1 when there is none (or f's position or scale is
// not finite). Labels that name no string of the vector are passed over.
int fsFindNeighbor(Feature3DInfo &f, FEATUREIO &fioLabels, std::vector<Feature3DStringInfo> &vecStrings);
// Sets to -1 every label of a string whose last scale is below fScale.
// Returns 0.
int fsCleanUp(FEATUREIO &fioLabels, std::vector<Feature3DStringInfo> &vecStrings, float fScale);
// The extrema of one level (strict extrema of A, at sigma fSigma) extend
// the strings of their kind or start new ones, at the fitted position times
// fFactor; then the labels of strings that did not reach this level are
// cleared. Extrema that cannot be fitted on A, and new strings whose label
// voxel lies outside the label volume, are skipped. B, C and D are not
// read. Returns 0.
int fsAccumulateFeatureStrings(LOCATION_VALUE_XYZ_ARRAY &lvaMinima, LOCATION_VALUE_XYZ_ARRAY &lvaMaxima,
							   FEATUREIO &fioA, FEATUREIO &fioB, FEATUREIO &fioC, FEATUREIO &fioD, float fSigma,
							   float fFactor, FEATUREIO &fioLabelsMin, FEATUREIO &fioLabelsMax,
							   std::vector<Feature3DStringInfo> &vecStrings);
// Longer strings first.
bool sortFeatStringLargeToSmall(const Feature3DStringInfo &a, const Feature3DStringInfo &b);
// Sorts the strings by count and writes one "count%3.3d.pgm" per distinct
// count, largest first: the image's middle plane with the strings of that
// count painted (white for minima, black for maxima). Nothing for an empty
// list or an image without data.
void output_features_count(FEATUREIO &fio, std::vector<Feature3DStringInfo> &vecStrings);
// A copy of the image whose first value at each point (points outside are
// skipped) is set to iValue, its first plane written to the file.
void output_points(FEATUREIO &fio, LOCATION_VALUE_XYZ_ARRAY &lva, int iValue, const char *pcFileName);

// --- 2-D pyramids ----------------------------------------------------------------
//
// The octave scheme of the experimental pyramids (MultiScale.h) on a single
// image slice: x and y are halved, z stays 1. Only the first time point of
// the image is read, and it is never written. Each returns 1, or 0 with a
// message for an image without data or of more than one slice; the int is
// not read. Features are appended with x, y and scale in the caller's
// pixels: an octave's pixel-index positions times fInitialBlurScale *
// 2^octave (2^octave when fInitialBlurScale <= 0), so octave pixel i lands
// on caller pixel i * 2^octave, not on the centre of the block it averages.
// Progress texts as the 3-D members; debug pictures (bDebugImages nonzero)
// under fixed names in the current directory, each octave overwriting the
// last: "image.pgm", "blur%2.2d.pgm", "edge%2.2d.pgm" and the responses.

// Response r(j-1) = B(j-1) - Bj ("dog%2.2d.pgm"); minima and maxima of the
// triples become records (generateFeatures2D). Octaves down to 2 pixels.
int msGeneratePyramidDOG2D(FEATUREIO &fioIn, std::vector<Feature2D> &vecFeats, float fInitialBlurScale, int,
						   int bDebugImages);
// Feature strings of the strict extrema of blur levels 0..2 of every octave
// down to 5 pixels; appends nothing. Writes, whatever bDebugImages says,
// "level_%2.2d_max_%2.2d.pgm" and "level_%2.2d_min_%2.2d.pgm" (octave,
// level) per level: the difference image of the level with its maxima set
// to its minimum and its minima to its maximum (truncated), and at the end
// one "count%3.3d.pgm" per string length over the input image.
int msGeneratePyramidGauss2DTriangle(FEATUREIO &fioIn, std::vector<Feature2D> &vecFeats, float fInitialBlurScale,
									 int, int bDebugImages);
// Images of probabilities (values 0..1), H the per-pixel entropy of a blur
// level: r(j-1) = (Hj - H(j-1)) s[j], minima and maxima
// (msGeneratePyramidEntropy2D); r(j-1) = (Hj - Cj) s[j] with Cj the entropy
// of the level below blurred by the level's increment, maxima only
// (msGeneratePyramidMutualInfo2D); r(j-1) = (Hj - Haj / 2 - Hbj / 2) s[j]
// with Ha and Hb the entropies of the narrow and the ring class image of the
// level below (gb3d_separable_2_blur3d_interleave), maxima only
// (msGeneratePyramidMutualInfoSpatialClasses2D). Octaves down to 3 pixels.
// Pictures "info%2.2d.pgm", "conditional_info%2.2d.pgm" (the second) and
// "mutual_info%2.2d.pgm" (the responses).
int msGeneratePyramidEntropy2D(FEATUREIO &fioIn, std::vector<Feature2D> &vecFeats, float fInitialBlurScale, int,
							   int bDebugImages);
int msGeneratePyramidMutualInfo2D(FEATUREIO &fioIn, std::vector<Feature2D> &vecFeats, float fInitialBlurScale, int,
								  int bDebugImages);
int msGeneratePyramidMutualInfoSpatialClasses2D(FEATUREIO &fioIn, std::vector<Feature2D> &vecFeats,
												float fInitialBlurScale, int, int bDebugImages);

#endif
