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

#endif
