#ifndef HISTOGRAMFEATURES_H
#define HISTOGRAMFEATURES_H

// Histograms of image windows and the likelihood images built on them:
// entropies, bins against per-pixel thresholds, window quantisers, local
// mutual information, joint entropy, their EOL images and correlation scores.
//
// Images are 2-D: a single-feature FEATUREIO of which plane 0 is used, pixel
// (r, c) being pfVectors[r * x + c]. Sizes and offsets are (rows, columns).
// A threshold image has its image's x and y and n thresholds per pixel
// (iFeaturesPerVector = n), giving n + 1 bins. Entropies are in nats.
//
// Arguments the caller gets wrong (windows or rectangles outside an image,
// tables or outputs too small) are refused: a driver returns 0, prints an
// "Error: ..." line and writes nothing; a window function leaves its output
// as documented at its declaration. Nothing is read outside an image.

#include "FeatureIO.h"
#include "PpImage.h"

#include <stddef.h>

#include <vector>

// ---------------------------------------------------------------------------
// Histograms and bins.

// Entropy of the histogram normalised to sum 1; 0 for an all-zero histogram
// (or one summing to 0), ln n for a negative sum; non-positive cells add
// nothing.
float computeEntropy(int n, const float *pfHist);

// Bin 0 .. iRanges of a value among ascending thresholds: bin 0 below
// pfRanges[0], bin i for pfRanges[i-1] <= v < pfRanges[i], bin iRanges at or
// above the last. A value that is not a number goes into the top bin iRanges;
// iRanges <= 0 gives 0.
int hfHistogramBin(float fValue, const float *pfRanges, int iRanges);

// Overwrites iRanges + 1 counts with the bins of the values (nothing when
// iRanges < 0).
void hfGenerateHistogram(const float *pfValues, int iValues, const float *pfRanges, int iRanges, float *pfHist);

// Counts of a window in iBins bins of equal width between the window's own
// minimum and maximum (the maximum in the last bin). A window of equal values,
// or a quotient that is not a number, counts into bin 0. A window not inside
// the image gives iBins zeros.
void hfGenerateHistogramFeatureVectorFloat(FEATUREIO &fioImg, int iRow, int iCol, int iRows, int iCols, int iBins,
										   float *pfOut);
// The same over an 8-bit image.
void hfGenerateHistogramFeatureVectorChar(PpImage &ppImg, int iRow, int iCol, int iRows, int iCols, int iBins,
										  float *pfOut);

// Per pixel the window histogram above into the output vector of that pixel
// (bins = output iFeaturesPerVector, output at least the image's size).
int hfGenerateHistogramFeaturesFloat(FEATUREIO &fioImg, FEATUREIO &fioOut, int iWindowRows, int iWindowCols);
int hfGenerateHistogramFeaturesChar(PpImage &ppImg, FEATUREIO &fioOut, int iWindowRows, int iWindowCols);

// ---------------------------------------------------------------------------
// Window quantisers: n thresholds for the window of iRows x iCols pixels from
// (iRow, iCol), with a work buffer of at least iRows * iCols floats. A window
// not inside the image, or missing buffers, leave the thresholds unchanged.

typedef void HF_QUANTIZER(FEATUREIO &fioImg, int iRow, int iCol, int iRows, int iCols, int iRanges, float *pfRanges,
						  float *pfWork);

// Equal counts: the sorted window's values at (k + 1) * N / (n + 1); the work
// buffer is left sorted.
void hfGenerateHistogramRangesUniformProbabilityVectorFloat(FEATUREIO &fioImg, int iRow, int iCol, int iRows, int iCols,
															 int iRanges, float *pfRanges, float *pfWork);
void hfGenerateHistogramRangesMSTVectorFloat(FEATUREIO &fioImg, int iRow, int iCol, int iRows, int iCols, int iRanges,
											 float *pfRanges, float *pfWork);
// Equal steps between the window's minimum and maximum.
void hfGenerateHistogramRangesUniformIntensityVectorFloat(FEATUREIO &fioImg, int iRow, int iCol, int iRows, int iCols,
														  int iRanges, float *pfRanges, float *pfWork);
// Lloyd-Max clustering of the sorted window into n + 1 levels (n <= 499).
void hfGenerateHistogramRangesLloydMaxVectorFloat(FEATUREIO &fioImg, int iRow, int iCol, int iRows, int iCols,
												  int iRanges, float *pfRanges, float *pfWork);
// Writes the window's values to "intensities.txt" in the current directory,
// leaves their standard scores in the work buffer, and gives equal steps
// between the raw minimum and maximum.
void hfGenerateHistogramRangesGaussianNormalizedVectorFloat(FEATUREIO &fioImg, int iRow, int iCol, int iRows, int iCols,
															 int iRanges, float *pfRanges, float *pfWork);

// Largest threshold count of the Lloyd-Max quantiser and its cap on sweeps.
#define HF_LLOYD_MAX_RANGES 499
#define HF_LLOYD_MAX_SWEEPS 200

// Threshold image (its image's size, n = iFeaturesPerVector) from the
// quantiser over every pixel's window.
int hfGenerateHistogramRangesImageFloat(FEATUREIO &fioImg, FEATUREIO &fioRanges, int iWindowRows, int iWindowCols,
										HF_QUANTIZER *pfQuantizer);
// The same equal-step thresholds, from the whole image's range, at every pixel.
int hfInitHistogramRangesUniformImageFloat(FEATUREIO &fioImg, FEATUREIO &fioRanges);
int hfGenerateIntegralHistogramUniformImage(FEATUREIO &fioImg, FEATUREIO &fioRanges);

// qsort comparison of two floats: -1, 1, or 0 (also when either is not a
// number).
int sort_float(const void *pf1, const void *pf2);
// rand() / 2^31 as a float in [0, 1).
float randf();

// ---------------------------------------------------------------------------
// Correlation and absolute-difference likelihood volumes. Triples are (x, y,
// z); the window around the reference centre of img1 is compared with the
// window around every position of the search box in img2 whose window fits
// in img2, and the score goes into feature 0 of the output voxel there.
// Return 1, or 0 without writing when the reference window leaves img1, img2
// has fewer features than img1, or the output is smaller than img2.

// Uncentred normalised cross-correlation; positions whose img2 value is 0
// are skipped.
int hfGenerateLikelihoodImageCorrelation(const int *piRefCentre, const int *piWindow, const int *piSearchCentre,
										 const int *piSearch, FEATUREIO &fioImg1, FEATUREIO &fioImg2, FEATUREIO &fioOut);
// Negated sum of absolute differences.
int hfGenerateLikelihoodImageSumAbsDiff(const int *piRefCentre, const int *piWindow, const int *piSearchCentre,
										const int *piSearch, FEATUREIO &fioImg1, FEATUREIO &fioImg2, FEATUREIO &fioOut);

// ---------------------------------------------------------------------------
// Hard-binned mutual-information and joint-entropy images. Joint tables hold
// pair (b1, b2) at b1 * B2 + b2.

// Per pixel of img2: minus the joint entropy of the fixed img1 window at
// (iRow, iCol) and the img2 window there, over ln(B1 * B2); 0 when
// B1 = B2 = 1.
int hfGenerateJointEntropyLikelihoodImage(int iRow, int iCol, int iWindowRows, int iWindowCols, FEATUREIO &fioImg1,
										  FEATUREIO &fioImg2, FEATUREIO &fioThr1, FEATUREIO &fioThr2,
										  FEATUREIO &fioOut);
// Mutual information of the same windows over an output rectangle (cut at
// img2's edges), every joint cell primed with P counts and every marginal
// cell with the joint cells it covers.
int hfGenerateMILikelihoodImage(int iRow, int iCol, int iWindowRows, int iWindowCols, FEATUREIO &fioImg1,
								FEATUREIO &fioImg2, FEATUREIO &fioThr1, FEATUREIO &fioThr2, FEATUREIO &fioOut,
								int iPriorCount, int iOutRow, int iOutCol, int iOutRows, int iOutCols);
// Entropy of every pixel's window.
int hfGenerateHistogramEntropyImage(FEATUREIO &fioImg, FEATUREIO &fioThr, int iWindowRows, int iWindowCols,
									FEATUREIO &fioOut);
// Joint entropy of the same window in two co-registered images (img2 at
// least img1's size); the last image is not read.
int hfGenerateOrientationIntensityEntropyImage(FEATUREIO &fioImg1, FEATUREIO &fioImg2, FEATUREIO &fioThr1,
											   FEATUREIO &fioThr2, int iWindowRows, int iWindowCols, FEATUREIO &fioOut,
											   FEATUREIO &fioUnused);

// ---------------------------------------------------------------------------
// Mutual-information EOL images: the entropy of exp(-(maxMI - MI) * scale)
// normalised over a search box, MI between a first-image window and the
// img2 window centred on each box position. A cost of 0 (MI at its maximum)
// is a likelihood of 1; rounding below 0 counts as 0.
//
// The EOL functions take the window (x = columns, y = rows), the first
// thresholds (1 x 1, k1 per pixel), img2 and its threshold image, tables
// (marginals of at least B1 and B2 cells, joint of B1 * B2, three planes
// each for the _scale form) and the count table i ln i of N + 1 entries
// (N = window pixels; not read by hfGenerate_MI_EOL). They return -1 without
// computing when the box and its windows do not lie inside img2 or a table
// is too small; the _scale form also for windows other than 15 x 15.

float hfGenerate_MI_EOL(const int &iRowStart, const int &iColStart, const int &iRows, const int &iCols,
						FEATUREIO &fioWin1, FEATUREIO &fioImg2, FEATUREIO &fioThr1, FEATUREIO &fioThr2,
						FEATUREIO &fioMarg1, FEATUREIO &fioMarg2, FEATUREIO &fioJoint, const float &fMaxMI,
						const float &fScale, const float *pfCountTable);
float hfGenerate_MI_EOL_lookup(const int &iRowStart, const int &iColStart, const int &iRows, const int &iCols,
							   FEATUREIO &fioWin1, FEATUREIO &fioImg2, FEATUREIO &fioThr1, FEATUREIO &fioThr2,
							   FEATUREIO &fioMarg1, FEATUREIO &fioMarg2, FEATUREIO &fioJoint, const float &fMaxMI,
							   const float &fScale, const float *pfCountTable);
float hfGenerate_MI_EOL_lookup_scale(const int &iRowStart, const int &iColStart, const int &iRows, const int &iCols,
									 FEATUREIO &fioWin1, FEATUREIO &fioImg2, FEATUREIO &fioThr1, FEATUREIO &fioThr2,
									 FEATUREIO &fioMarg1, FEATUREIO &fioMarg2, FEATUREIO &fioJoint,
									 const float &fMaxMI, const float &fScale, const float *pfCountTable);

// EOL image of img1 (output of img1's size, preset to 1.0; pixels within half
// a window of the border and pixels whose mask value is not 255 keep 1.0).
// The search box follows each pixel, shifted by the offsets and kept inside
// img2, which needs search + 2 * (window / 2) + 1 rows and columns. The
// _scale form takes 15 x 15 windows and at least three planes.
int hfCalculate_eol_image_MI(const int &iRowOffset, const int &iColOffset, const int &iSearchRows,
							 const int &iSearchCols, FEATUREIO &fioImg1, FEATUREIO &fioImg2, FEATUREIO &fioThr1,
							 FEATUREIO &fioThr2, FEATUREIO &fioOut, const int &iWindowRows, const int &iWindowCols,
							 const float &fScale, FEATUREIO &fioMask);
int hfCalculate_eol_image_MI_scale(const int &iRowOffset, const int &iColOffset, const int &iSearchRows,
								   const int &iSearchCols, FEATUREIO &fioImg1, FEATUREIO &fioImg2, FEATUREIO &fioThr1,
								   FEATUREIO &fioThr2, FEATUREIO &fioOut, const int &iWindowRows,
								   const int &iWindowCols, const float &fScale, FEATUREIO &fioMask,
								   const int &iPlanes);


// ---------------------------------------------------------------------------
// Probability-vector images. Every pixel holds B weights over B bins (soft
// bin memberships, label probabilities or one-hot vectors), B the image's
// iFeaturesPerVector; the first image has B1 bins, the second B2. A window
// pair gives soft tables: marginals m1 (B1 cells), m2 (B2 cells) and a joint
// table J of the summed outer products a[p] * b[q].
//
// Soft joint layout: cell (p, q), bin p of the first image and bin q of the
// second, at B1 * q + p (rows of B1 cells, one per second-image bin). This
// differs from the hard-binned tables above (b1 * B2 + b2); prior tables
// given to the hypergeometric forms use the soft layout.
//
// A table with no positive mass cannot be normalised: a window pair whose
// vectors are all zero (or sum to no positive mass) scores 0.
//
// The likelihood images return 1, or print an "Error: ..." line and return 0
// without writing when an image holds no data, the window does not fit both
// images (1 <= rows <= y, 1 <= cols <= x), the fixed pixel lies outside the
// first image, or the output is smaller than the image it describes.

// Soft mutual information of the first window around (iRow, iCol) and the
// window around each pixel (r, c) of img2 with window rows <= r < y - window
// rows and window cols <= c < x - window cols; a radius >= 0 keeps only the
// pixels with |r - iRow| <= radius and |c - iCol| <= radius. Prints "Row: %d"
// per row visited.
int hfGenerateProbMILikelihoodImage(int iRow, int iCol, int iWindowRows, int iWindowCols, FEATUREIO &fioImg1,
									FEATUREIO &fioImg2, FEATUREIO &fioOut, int iRadius);
// The same image; the seventh and eighth volumes are not read.
int hfGenerateProbMILikelihoodImageHash(int iRow, int iCol, int iWindowRows, int iWindowCols, FEATUREIO &fioImg1,
										FEATUREIO &fioImg2, FEATUREIO &fioUnused1, FEATUREIO &fioUnused2,
										FEATUREIO &fioOut, int iRadius);
// 3-D form; triples are (x, y, z). The window around piCentre1 (which must
// lie inside img1) against the window around every position of the search
// box (piSearchCentre +- piSearch / 2) whose window fits img2 (position -
// window / 2 >= 0, position + window / 2 < extent); the score goes into
// feature 0 of that output voxel (time 0). Refuses windows with a side below
// 1 and outputs smaller than img2. Prints nothing.
int hfGenerateProbMILikelihoodImage(const int *piCentre1, const int *piWindow, const int *piSearchCentre,
									const int *piSearch, FEATUREIO &fioImg1, FEATUREIO &fioImg2, FEATUREIO &fioOut);
// Window sum of the dot products of the first B1 entries of paired vectors
// at every pixel of img2 (windows shifted inside near the edges), then
// centred on its mean over img2. Refuses B2 < B1.
int hfGenerateProbDiffLikelihoodImage(int iRow, int iCol, int iWindowRows, int iWindowCols, FEATUREIO &fioImg1,
									  FEATUREIO &fioImg2, FEATUREIO &fioOut);

// ---------------------------------------------------------------------------
// Lookup-table and hypergeometric mutual information. Two global tables of
// HF_LOOKUP_ENTRIES floats: g_fPlogP[i] = -d ln d for d = i / 10000 and
// g_flogNFact[i] = ln i!. Every function below refills the tables it reads
// at its start. A probability q is looked up at (int)(10000 * q) and a count
// c at (int)c; an index below 0 (or of a value that is not a number) reads
// entry 0 and one above 10000 entry 10000, so no input reads past the tables.
// The four probability-vector forms score every pixel of img2 (windows
// shifted inside near the edges). The log-factorial forms refuse windows of
// more than 10000 pixels (ln N! must be in the table); their prior table,
// when not null, holds B1 * B2 cells in the soft joint layout.

#define HF_LOOKUP_ENTRIES 10001
extern float g_fPlogP[HF_LOOKUP_ENTRIES];
extern float g_flogNFact[HF_LOOKUP_ENTRIES];

// (L(m1) + L(m2)) - L(J), L(t) the looked-up sum of -q ln q over the
// normalised table. Prints "Row: %d" per row.
int hfGenerateProbMILikelihoodImageLookupTable(int iRow, int iCol, int iWindowRows, int iWindowCols,
											   FEATUREIO &fioImg1, FEATUREIO &fioImg2, FEATUREIO &fioOut);
// J starts from the prior, m1 and m2 are its margins; all three normalised,
// and ln N! + F(J) - F(m1) - F(m2), F(t) the sum of ln(10000 q)! over t.
int hfGenerateProbMILikelihoodImageLookupTableHyperGeometric(int iRow, int iCol, int iWindowRows, int iWindowCols,
															 FEATUREIO &fioImg1, FEATUREIO &fioImg2,
															 FEATUREIO &fioOut, const float *pfPrior);
// Whole counts of one-hot vectors (the bin is the first entry exactly 1.0):
// (ln N! + G(J)) - (G(m1) + G(m2)), G the sum of ln c! over the counts; the
// prior enters J only. Refuses images with a vector that has no entry 1.0.
int hfGenerateProbMILikelihoodImageHyperGeometricIntergerCountsNonNormalized(int iRow, int iCol, int iWindowRows,
																			 int iWindowCols, FEATUREIO &fioImg1,
																			 FEATUREIO &fioImg2, FEATUREIO &fioOut,
																			 const float *pfPrior);
// One window pair, the second window at img2's corner: writes (L(m1) +
// L(m2)) - L(J) of the hypergeometric tables to output pixel (0, 0) and
// returns L(m1) (0 for both when the tables have no mass). Returns -9999.0
// and writes nothing for an img2 without rows or columns, or arguments that
// do not fit (output of at least one pixel).
float hfCalculateRegionEntropyLookupTableHyperGeometric(int iRow, int iCol, int iWindowRows, int iWindowCols,
														FEATUREIO &fioImg1, FEATUREIO &fioImg2, FEATUREIO &fioOut,
														const float *pfPrior);
// hfGenerateMILikelihoodImage with looked-up terms: g_fPlogP is filled on
// the grid i / T, T = B1 * B2 * P + window pixels, which must not exceed
// 10000 (nor P be negative).
int hfGenerateMILikelihoodImageLookupTable(int iRow, int iCol, int iWindowRows, int iWindowCols, FEATUREIO &fioImg1,
										   FEATUREIO &fioImg2, FEATUREIO &fioThr1, FEATUREIO &fioThr2,
										   FEATUREIO &fioOut, int iPriorCount, int iOutRow, int iOutCol,
										   int iOutRows, int iOutCols);

// ---------------------------------------------------------------------------
// Masked, Markov and spatial-pattern soft mutual information, at every pixel
// of img2 (windows shifted inside near the edges, "Row: %d" per row). Mask
// and pattern are 8-bit images of at least the window's size laid over the
// window (offset (i, j) is byte j of row i); smaller ones are refused.

// Soft mutual information over the offsets whose mask byte is not 0.
int hfGenerateProbMILikelihoodImageMasked(int iRow, int iCol, int iWindowRows, int iWindowCols, FEATUREIO &fioImg1,
										  PpImage &ppMask, FEATUREIO &fioImg2, FEATUREIO &fioOut);
// Pair states s(p, q) = B2 * p + q (S = B1 * B2; note the order, unlike the
// soft joint layout). The information between the two images' bins at a
// neighbour (right and below, inside the window) given a pixel's state,
// averaged over the window's state weights.
int hfGenerateProbMI_ConditionalMarkov4_LikelihoodImage(int iRow, int iCol, int iWindowRows, int iWindowCols,
														FEATUREIO &fioImg1, FEATUREIO &fioImg2, FEATUREIO &fioOut);
// Two bins per image (refused otherwise) and windows of at least 3 x 3. The
// neighbour of window offset (i, j), inside the outer ring, comes from the
// 32-bit link image (the first image's width and at least its rows): the low
// byte of its pixel at the first window's (r1 + i, c1 + j) is dx and the next
// one dy, both signed and within -1 .. 1 (refused otherwise). The states are
// weighted by the first left singular vector of M - I divided by its sum.
int hfGenerateProbMI_ConditionalMarkov1_LikelihoodImage(int iRow, int iCol, int iWindowRows, int iWindowCols,
														FEATUREIO &fioImg1, PpImage &ppLink, FEATUREIO &fioImg2,
														FEATUREIO &fioOut);
// Pattern bytes 0 and 1 split the window into two classes (other values are
// left out); the soft mutual information of each class weighted by its share
// of the classified offsets, clamped at 0 (0 when nothing is classified).
int hfGenerateProbMI_SpatialPattern_LikelihoodImage(int iRow, int iCol, int iWindowRows, int iWindowCols,
													FEATUREIO &fioImg1, PpImage &ppPattern, FEATUREIO &fioImg2,
													FEATUREIO &fioOut);

// ---------------------------------------------------------------------------
// Probabilistic histogram entropy images: every pixel (i, j) of a
// probability-vector image of K bins gets a value of the summed vectors of
// its window (shifted inside near the edges; N its pixel count); "Row: %d"
// per row. Return 1, or 0 with an "Error: ..." line when the image, window,
// output (the image's size) or mask do not fit.

// Entropy of the vectors' sum over the offsets the mask (8-bit, at least the
// window's size, laid over the window) lets through, normalised by its own
// sum; 0 where that sum is not positive.
int hfGenerateProbHistogramEntropyImage(int iWindowRows, int iWindowCols, FEATUREIO &fioImg, FEATUREIO &fioOut,
										PpImage &ppMask);
// Entropy of the window's mean vector minus the mean entropy of its pixels.
int hfGenerateProbHistogramLocationEntropyImage(int iWindowRows, int iWindowCols, FEATUREIO &fioImg,
												FEATUREIO &fioOut);
// Entropy of a neighbour's label (right and below, inside the window) given
// the pixel's label, weighted by the window's label distribution.
int hfGenerateProbHistogramEntropyRateImage(int iWindowRows, int iWindowCols, FEATUREIO &fioImg, FEATUREIO &fioOut);
// Entropy of the window's summed vectors divided by N.
int hfGenerateLabelHistogramEntropyImage(int iWindowRows, int iWindowCols, FEATUREIO &fioImg, FEATUREIO &fioOut);
// Mutual information of the soft label counts (divided by N) of the first
// window around (iRow, iCol) and the window around every pixel of img2
// (output of img2's size); joint cells in the soft joint layout.
int hfGenerateLabelMILikelihoodImage(int iRow, int iCol, int iWindowRows, int iWindowCols, FEATUREIO &fioImg1,
									 FEATUREIO &fioImg2, FEATUREIO &fioOut);

// ---------------------------------------------------------------------------
// Shared by the module's source files.

// First row (or column) of a window of iSize around iCentre in an image of
// iExtent: centre - size / 2, moved inside the image. The window must be no
// larger than the image (1 <= iSize <= iExtent).
int hfWindowStart(int iCentre, int iSize, int iExtent);

// 1 when the image holds data and its plane 0 has at least iRows x iCols
// pixels.
int hfImageHolds(const FEATUREIO &fio, int iRows, int iCols);
// 1 when fioThr is a threshold image for an image of iRows x iCols: that x
// and y, iFeaturesPerVector >= 0, data unless it has no thresholds.
int hfThresholdImageFits(const FEATUREIO &fioThr, int iRows, int iCols);
// Thresholds of pixel (r, c) of a threshold image.
inline const float *hfThresholds(const FEATUREIO &fioThr, int r, int c)
{
	return fioThr.pfVectors + ((long long)r * fioThr.x + c) * fioThr.iFeaturesPerVector;
}

// The terms p * ln p (double) of p = c / N (single precision) for whole
// counts c = 0 .. N, tabulated when N is small enough and formed on demand
// otherwise, so both give the same value.
class HfPLogPTerms
{
  public:
	explicit HfPLogPTerms(long long iTotal);
	~HfPLogPTerms();
	HfPLogPTerms(const HfPLogPTerms &) = delete;
	HfPLogPTerms &operator=(const HfPLogPTerms &) = delete;
	double term(long long c) const { return (c <= m_iTabulated) ? m_pdTerms[c] : compute(c); }
	double compute(long long c) const;

  private:
	long long m_iTotal;
	long long m_iTabulated; // largest count held in the table, -1 for none
	double *m_pdTerms;
};

// table[i] = i * ln i in double, stored as float, for i = 0 .. iMax.
void hfInitCountLogTable(float *pfTable, int iMax);

// First and last search position along one axis, the box iCentre +-
// iSearch / 2 clipped to the positions whose window (half iHalf) stays inside
// an extent of iExtent: position - iHalf >= 0 and position + iHalf < iExtent.
void hfSearchRange(int iCentre, int iSearch, int iHalf, int iExtent, long long &iLo, long long &iHi);
// 1 when the 8-bit image holds data and covers an iRows x iCols window.
int hfByteImageCovers(const PpImage &ppImg, int iRows, int iCols);

// Multiplies every cell by 1 / (sum of the cells in order, single
// precision); 0 without changing the table when that sum is not above 0.
int hfNormalizeTable(float *pfCells, long long iCells);
// -sum of p ln p over the cells, p = cell / fTotal in single precision (the
// cells themselves for fTotal = 1), only p > 0; each term in double
// subtracted from a single-precision sum.
float hfTableEntropy(const float *pfCells, long long iCells, float fTotal);
// Adds x[s] * y[t] to cell (s, t) and to cell (t, s) of the symmetric n x n
// table T for all s and t, s outer: cell (s, t), s <= t, gets x[s] * y[t]
// and then x[t] * y[s]. Only the upper triangle (s <= t) is written; the
// lower one is its mirror image (hfMirrorUpper).
void hfAddSymmetricPair(float *pfT, const float *pfX, const float *pfY, int n);
void hfMirrorUpper(float *pfT, int n);

// Table index of a scaled value: (int)v within 0 .. HF_LOOKUP_ENTRIES - 1.
inline int hfLookupIndex(float fValue)
{
	if (!(fValue >= 1.0f))
		return 0;
	if (fValue >= (float)(HF_LOOKUP_ENTRIES - 1))
		return HF_LOOKUP_ENTRIES - 1;
	return (int)fValue;
}
// g_fPlogP on the grid i / iDenominator (10000 for the standard fill), and
// g_flogNFact.
void hfFillPlogPTable(int iDenominator);
void hfFillLogNFactTable();

// The counted offsets of a fixed first window: their first-image vectors
// (B1 floats each, copied in window order) and, for each, where its partner
// lies in the second image, in pixels from the second window's first pixel.
class HfSoftWindow
{
  public:
	explicit HfSoftWindow(int B1) : m_B1(B1) {}
	void add(const float *pfVector1, long long iOffset2);
	int count() const { return (int)m_vecOffset2.size(); }
	int bins() const { return m_B1; }
	const float *first(int k) const { return m_vecFirst.data() + (size_t)k * m_B1; }
	long long offset(int k) const { return m_vecOffset2[k]; }
	// m1: the first vectors summed in order (B1 cells, overwritten).
	void firstMarginal(float *pfMarg1) const;
	// Adds every offset's pair into m2 (B2 cells; null for none) and J (soft
	// joint layout), the second window's first vector at pfCorner2.
	void accumulate(const float *pfCorner2, int B2, float *pfMarg2, float *pfJoint) const;

  private:
	int m_B1;
	std::vector<float> m_vecFirst;
	std::vector<long long> m_vecOffset2;
	std::vector<unsigned char> m_vecFinite; // 1 when every value of the first vector is finite
};

// The offsets of the iRows x iCols window of img1 from (iRow1, iCol1), rows
// outer, for which pucTake (row-major, iCols per row; null for all) is not 0;
// partners at i * iStride2 + j.
void hfSoftWindowOf(HfSoftWindow &win, const FEATUREIO &fioImg1, int iRow1, int iCol1, int iRows, int iCols,
					int iStride2, const unsigned char *pucTake);

// Soft mutual information of one fixed first window against second windows.
class HfSoftMI
{
  public:
	HfSoftMI(const HfSoftWindow &win, int B2);
	// (H1 + H2) - H12 for the second window whose first vector is at
	// pfCorner2. A table without positive mass makes the score 0, or with
	// bKeepEmpty stays zero and adds an entropy of 0.
	float score(const float *pfCorner2, int bKeepEmpty = 0);

  private:
	const HfSoftWindow &m_win;
	int m_B2;
	long long m_iCells;
	std::vector<float> m_vecMarg2, m_vecJoint;
	int m_bFirst;
	float m_fH1;
};

// First vector of the window of img2 around (r, c), shifted inside near the
// edges.
inline const float *hfWindowCorner(const FEATUREIO &fioImg, int r, int c, int iWindowRows, int iWindowCols)
{
	return fioImg.pfVectors + ((long long)hfWindowStart(r, iWindowRows, fioImg.y) * fioImg.x +
							   hfWindowStart(c, iWindowCols, fioImg.x)) *
								  fioImg.iFeaturesPerVector;
}

// State weights of the two-bin Markov form from the row-normalised 4 x 4
// neighbour matrix M (row-major): the first column of U of M - I divided by
// the sum of its four values.
void hfMarkov1Weights(const float *pfM, float *pfOut);

// Checks shared by the windowed probability-vector images: data in both
// images, a window that fits both, the fixed pixel inside img1, an output
// (unless null) of img2's size; prints the error under the function's name.
int hfSoftArgsValid(int iRow, int iCol, int iWindowRows, int iWindowCols, const FEATUREIO &fioImg1,
					const FEATUREIO &fioImg2, const FEATUREIO *pfioOut, const char *pcName);

#endif
