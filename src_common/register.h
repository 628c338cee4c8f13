#ifndef REGISTER_H
#define REGISTER_H

// Correspondence sampling: for every reference point of a first image (a
// "variable") one corresponding position in a second image is chosen among
// candidate positions scored by log-likelihoods, while pairwise priors keep
// the squared distances between chosen positions close to those between the
// reference points.
//
// Candidates: a LOCATION_VALUE_XYZ_COLLECTION with one array per variable;
// array i holds variable i's candidates (x, y, z, log-likelihood, larger is
// more likely) and its lvzOrigin is variable i's reference point. The
// fillers below allocate each array's points with array new; the
// collection's owner releases them. -9.99e22 stands for minus infinity.

#include "FeatureIO.h"
#include "LocationValue.h"
#include "PpImage.h"

// The samplers' minus infinity.
#define REG_MINUS_INFINITY -9.99e22f

// The ascent stops after this many moves per variable even if a variable
// could still gain: with links that are not set both ways the gains need
// not settle.
#define REG_ASCENT_SWEEPS_PER_VARIABLE 100

// ---------------------------------------------------------------------------
// Candidates and priors.

// The link from variable v to variable w.
typedef struct _PRIOR_STRUCT
{
	LOCATION_VALUE_XYZ lvzVarr; // v's reference point (value 0)
	int iAuxX;					// -1000, read by no routine
	int iAuxY;
	int iAuxZ;
	int iDist;			 // squared distance between the reference points
	long long iDistQuad; // iDist * iDist, in 64 bits so that it cannot wrap
	float fWeight;		 // 1 / (iDistQuad * 0.5); 0 (no prior) for iDist 0
} PRIOR_STRUCT;

// Squared distance of two positions; the point lists' own (saturating at
// INT_MAX for positions too far apart for an int).
inline int location_xyz_dist_sqr(const LOCATION_VALUE_XYZ &lv1, const LOCATION_VALUE_XYZ &lv2)
{
	return lvDistSqr(lv1, lv2);
}

// Scoring callback of the peak search; accepted and never called.
typedef float REG_PEAK_FUNCTION(LOCATION_VALUE_XYZ &lv, FEATUREIO &fio);

// Strict local maxima (minima) of feature 0 against the 26 neighbours (a
// one-plane volume: plane 0 against its 8 in-plane neighbours), border
// voxels excluded, in scan order (z, then y, then x). iCount counts them
// all; points are written only when plvz is set, and plvz must then have
// room for every one (count first with a null plvz). lvzOrigin is not
// changed. Returns 1.
int regFindFEATUREIOPeaks(LOCATION_VALUE_XYZ_ARRAY &lva, FEATUREIO &fio, REG_PEAK_FUNCTION *pfnScore = 0);
int regFindFEATUREIOValleys(LOCATION_VALUE_XYZ_ARRAY &lva, FEATUREIO &fio);

// Candidates from feature-vector distances, buffer form: pfVectors holds
// lvc.iCount vectors of F floats (F = the volume's iFeaturesPerVector);
// array i receives every voxel whose distance d to vector i (weighted by the
// volume's pfVarrs) is strictly below the distance at every neighbour, as
// (x, y, z, -d), in scan order. The arrays' points must exist with room for
// X * Y * Z / 9 each; candidates past that room are not stored. Returns 1,
// or 0 when some array was full (or the volume lacks data or weights).
int regFindLikelihoodPeaks(float *pfVectors, LOCATION_VALUE_XYZ_COLLECTION &lvc, FEATUREIO &fio);
// Volume form: vector i is fio1's vector at reference point i (which must lie
// inside fio1; the feature counts must agree); array i gets new points (room
// for X * Y * Z / 9 of fio2, or more when more are found), the point as
// lvzOrigin, and its candidates sorted highest first. Returns 1 (0 when fio2
// lacks data or weights).
int regFindLikelihoodPeaks(FEATUREIO &fio1, FEATUREIO &fio2, LOCATION_VALUE_XYZ_ARRAY &lvaPoints,
						   LOCATION_VALUE_XYZ_COLLECTION &lvc);

// Candidates from one likelihood volume per reference point, its file name
// the pattern formatted with the point's x, y and z. The pattern must hold
// exactly three int conversions (%d or %i with flags, width and precision
// of at most 4096) besides "%%"; any other pattern is refused as a file that
// cannot be read. On a file that cannot be read "Could not read likelihood
// FEATUREIO image: %s\n" is printed and 0 returned at once: earlier arrays
// keep their candidates unsorted, later ones are not touched. Otherwise all
// arrays are sorted highest first and the result is 1.
//
// Peaks: array i gets the strict maxima of the natural logarithm of feature
// 0 of the volume (room for X * Y * Z / 9 points, or more when more are
// found).
int regReadLikelihoodPeaks(const char *pcFileNamePattern, LOCATION_VALUE_XYZ_ARRAY &lvaPoints,
						   LOCATION_VALUE_XYZ_COLLECTION &lvc);
// Regions: each region size is reduced to the size of the volume read on its
// axis, for that volume and every later one; array i gets sx * sy * sz
// entries, entry (m, l, k) at m + sx * (l + sy * k) at position point +
// (m - sx/2, l - sy/2, k - sz/2) with the logarithm of the volume's value
// there, or REG_MINUS_INFINITY for a position outside the volume (a
// single-slice volume gives every z its one slice). More than
// 2000000 entries print "Warning: allocating large likelihood arrays: %d\n".
// Region sizes below 1 are refused (0, nothing touched). The two volumes are
// not used.
int regReadLikelihoodRegions(const char *pcFileNamePattern, LOCATION_VALUE_XYZ_ARRAY &lvaPoints,
							 LOCATION_VALUE_XYZ_COLLECTION &lvc, int iRegionX, int iRegionY, int iRegionZ,
							 FEATUREIO &fioUnused1, FEATUREIO &fioUnused2);

// Row v of the prior table: record w (for every w of the order, a
// permutation of the collection's iCount variables) links v to w.
void calculate_prior_structs(int iVar, int *piOrder, LOCATION_VALUE_XYZ_COLLECTION &lvc, PRIOR_STRUCT *ppsRow);

// The prior of one pair of variables: -(d - d0)^2 * weight, d and d0 the
// squared distances between their chosen positions and between their
// reference points, d - d0 formed as an int and squared in float. The weight
// is 1 / (d0 * d0 * 0.5) from a 64-bit product, and 0 (no prior: the pair is
// left unlinked) for coincident reference points.
float regPriorWeight(int iDist0);
inline float regPriorTerm(int iDist, int iDist0, float fWeight)
{
	const float x = (float)(iDist - iDist0);
	return -(x * x) * fWeight;
}

// Adds the prior -(d - iDist)^2 * fWeight to every candidate, d being its
// squared distance to the other variable's chosen position.
void regEnforceGeometricPrior(LOCATION_VALUE_XYZ_ARRAY &lvaCandidates, LOCATION_VALUE_XYZ &lvChosen, PRIOR_STRUCT &ps);

// ---------------------------------------------------------------------------
// Samplers and scorers.
//
// piOrder: the variable at each position, a permutation of 0 .. n - 1 (n =
// lvcLikes.iCount). piEvidence: per position the candidate index given to
// that variable, or -1 when it is free. ppImgLinks: 8-bit image of at least
// n x n pixels; row v, column u non-zero links variable v to u. The sample
// has room for n points; point v is v's chosen candidate with its running
// total (the log-probability of the assignment up to its position), and its
// iCount becomes n. A call without variables, or with a free variable that
// has no candidate, has no assignment to make: it returns
// REG_MINUS_INFINITY and does not write the sample. The order, the links,
// the evidence indices and the sample are asserted.

// Positions with evidence first, then the free ones, each in given order;
// every free variable takes the first candidate of highest total.
float regGreedySample(int *piOrder, int *piEvidence, LOCATION_VALUE_XYZ_COLLECTION &lvcLikes, PpImage &ppImgLinks,
					  LOCATION_VALUE_XYZ_ARRAY &lvaSample);
// From the sample (n points, each one of its variable's candidates; evidence
// variables on their evidence), moves one free variable at a time to its
// best candidate under the priors of its links while that gains, at most
// REG_ASCENT_SWEEPS_PER_VARIABLE * n moves, then scores the result as the
// greedy pass does.
float regGreedyAscentSample(int *piOrder, int *piEvidence, LOCATION_VALUE_XYZ_COLLECTION &lvcLikes, PpImage &ppImgLinks,
							LOCATION_VALUE_XYZ_ARRAY &lvaSample);
// Depth-first search over the free positions, cut where the running total
// plus the best likelihoods of the later positions cannot beat the best
// total; the sample gets each better assignment. REG_MINUS_INFINITY when no
// position is free or no total exceeds it (the sample is then not written).
float regFindTransformMinProbCuttoff(int *piOrder, int *piEvidence, LOCATION_VALUE_XYZ_COLLECTION &lvcLikes,
									 PpImage &ppImgLinks, LOCATION_VALUE_XYZ_ARRAY &lvaSample);

// piIndices[i] = index of the first candidate of array i at sample point i's
// position (which must exist); and back (indices asserted in range).
void regSampleToIndices(int *piIndices, LOCATION_VALUE_XYZ_ARRAY &lvaSample,
						LOCATION_VALUE_XYZ_COLLECTION &lvcInstances);
void regIndicesToSample(int *piIndices, LOCATION_VALUE_XYZ_ARRAY &lvaSample,
						LOCATION_VALUE_XYZ_COLLECTION &lvcInstances);

// Log-probability of a sample: the chosen log-likelihoods and, for every
// variable i, the priors of the variables j < i it links to.
float regSampleProbability(LOCATION_VALUE_XYZ_ARRAY &lvaSample, PpImage &ppImgLinks,
						   LOCATION_VALUE_XYZ_COLLECTION &lvcLikes);
// The same with the priors of every other variable i links to (a pair linked
// both ways counts twice); point i of lvaLikes is i's chosen candidate, point
// i of lvaPriors its position with the sum of i's prior terms (both get
// iCount n).
float regSampleProbability(LOCATION_VALUE_XYZ_ARRAY &lvaSample, PpImage &ppImgLinks,
						   LOCATION_VALUE_XYZ_COLLECTION &lvcLikes, LOCATION_VALUE_XYZ_ARRAY &lvaLikes,
						   LOCATION_VALUE_XYZ_ARRAY &lvaPriors);

// Adds to every candidate the priors from the known pairs (the first two
// points of every array of lvcPairs; arrays with fewer are skipped) about
// the array's lvzOrigin, shifted by (50, 60, 50) in mode 1, and returns the
// index of the first candidate of highest value, -1 for none.
int regPosteriorProbability(LOCATION_VALUE_XYZ_ARRAY &lvaCandidates, LOCATION_VALUE_XYZ_COLLECTION &lvcPairs,
							int iMode);

// Likelihood images over plane 0: output pixel (x, y) at y * output x + x
// is exp(-d) (robust: t / (t + d)), d the weighted distance of the pixel's
// vector to the given one (by the image's pfVarrs). The row-and-column forms
// take image 1's vector at that pixel and work on image 2. Return 1, or 0
// with an "Error: ..." line and nothing written when the image lacks data or
// weights, the output is smaller, or (row-and-column forms) the pixel lies
// outside image 1 or the feature counts differ.
int regCalculate_likelihood(float *pfVector, FEATUREIO &fioImg, FEATUREIO &fioOut);
int regCalculate_likelihood(int iRow, int iCol, FEATUREIO &fioImg1, FEATUREIO &fioImg2, FEATUREIO &fioOut);
int regCalculate_likelihood_robust(float *pfVector, FEATUREIO &fioImg, FEATUREIO &fioOut, const float &fT);
int regCalculate_likelihood_robust(int iRow, int iCol, FEATUREIO &fioImg1, FEATUREIO &fioImg2, FEATUREIO &fioOut,
								   const float &fT);

#endif
