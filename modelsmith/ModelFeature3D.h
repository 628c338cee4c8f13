#ifndef MODELFEATURE3D_H
#define MODELFEATURE3D_H

// The feature model: image names, model features, per feature its list of
// candidate matches in the other images, and what is derived from the lists
// (appearance thresholds, validity, the order of the model features), with
// the state of the classifiers that can be trained on a built model.

#include <stdint.h>
#include <stdio.h>

#include <type_traits>
#include <utility>
#include <vector>

#include <libsvm/svm.h>

#include "BayesClassifier.h"
#include "FeatureIO.h"
#include "LocationValue.h"
#include "MultiScale.h"
#include "ScaleSpaceHashXYZ.h"
#include "TextFile.h"

// One candidate match: three 32-bit words, stored as such in the model data
// file. Word 0 holds the matched feature's number in bits 0..30 and a one-bit
// tag in bit 31.
class IndexInfo
{
  public:
	IndexInfo() : m_uiIndexInfo(0), m_fDistSqr(0.0f), m_iDistSqrLessThanNeg(0) {}
	IndexInfo(unsigned int uiIndex, unsigned int uiInfo, float fDistSqr)
		: m_uiIndexInfo(0), m_fDistSqr(fDistSqr), m_iDistSqrLessThanNeg(0)
	{
		SetIndex(uiIndex);
		SetInfo(uiInfo);
	}
	~IndexInfo() = default;

	unsigned int Index() const { return m_uiIndexInfo & INDEX_MASK; }
	unsigned int Info() const { return (m_uiIndexInfo & INFO_MASK) >> 31; }
	float DistSqr() const { return m_fDistSqr; }
	int DistSqrLessThanNeg() const { return m_iDistSqrLessThanNeg; }

	void SetIndex(unsigned int uiIndex) { m_uiIndexInfo = (m_uiIndexInfo & INFO_MASK) | (uiIndex & INDEX_MASK); }
	void SetInfo(unsigned int uiInfo) { m_uiIndexInfo = (m_uiIndexInfo & INDEX_MASK) | ((uiInfo & 1u) << 31); }
	void SetDistSqr(float fDistSqr) { m_fDistSqr = fDistSqr; }
	void SetDistSqrLessThanNeg(int iCount) { m_iDistSqrLessThanNeg = iCount; }

	static const uint32_t INDEX_MASK = 0x7FFFFFFFu;
	static const uint32_t INFO_MASK = 0x80000000u;

  private:
	uint32_t m_uiIndexInfo;
	float m_fDistSqr;
	int32_t m_iDistSqrLessThanNeg;
};

static_assert(sizeof(IndexInfo) == 12, "IndexInfo is a 12-byte file record");
static_assert(std::is_trivially_copyable<IndexInfo>::value, "IndexInfo is read and written as bytes");

class ModelFeature3D
{
  public:
	ModelFeature3D();
	~ModelFeature3D();
	ModelFeature3D(const ModelFeature3D &) = delete;
	ModelFeature3D &operator=(const ModelFeature3D &) = delete;

	// Model file set "%s.info", "%s.data", "%s.images" (and, for Read, the
	// optional side files "%s.labels", "%s.age", "%s.size", "%s.sex").
	int Write(const char *pcName);
	int Read(const char *pcName);
	int ReadDataInteger(const char *pcFileName, TextFile &tf, std::vector<int> &vecValues);
	int ReadDataFloat(const char *pcFileName, TextFile &tf, std::vector<float> &vecValues);

	// Within-threshold counts over the record's own vectors.
	int ValidFeaturesWithinThreshold(int iFeat, int *piImageMap);
	int FeaturesWithinThreshold(int iFeat, int *piImageMap);

	// --- Classifiers of whole images ---------------------------------------
	// Training rows: one per image labelled 0 or 1, one 0/1 column per model
	// feature (1: the image holds a match within the feature's threshold).
	// Test rows: the same columns for a new image's features, with the
	// report files "multiple_matches_fwd.txt", "multiple_matches_bwd.txt" and
	// "modelfeaturematches.txt" in the current directory. Types: 1 naive
	// Bayes, 2 linear SVM, 3 RBF SVM, 4 profile, 5 nearness, 6 overlap, 7 the
	// Bayes classifier of type 1. Scores are positive for label 1.
	int ClassifyGenerateTrainingData();
	int BuildClassifier(int iType, float fA, float fB);
	int ClassifyGenerateTestingData(std::vector<Feature3DInfo> &vecImgFeats, std::vector<int> &vecMatches,
	                                float &fUnused, int &iFound, int &iSamples, int bReverse);
	int Classify(int iType, std::vector<Feature3DInfo> &vecImgFeats, std::vector<int> &vecMatches, float &fScore,
	             int &iFound, int &iSamples, int bReverse);

	int ClassifierDistBuild(int iPrior);
	int ClassifierDistClassify(std::vector<Feature3DInfo> &vecImgFeats, std::vector<int> &vecMatches,
	                           double &dScore);
	int BayesianNearnessBuild();
	int BayesianNearnessClassify(std::vector<Feature3DInfo> &vecImgFeats, std::vector<int> &vecMatches,
	                             double &dScore);
	int BayesianOverlapBuild(int iPrior);
	int BayesianOverlapClassify(std::vector<Feature3DInfo> &vecImgFeats, std::vector<int> &vecMatches,
	                            double &dScore);

	// --- Analysis and editing of a built model ------------------------------
	// Significance of the model features: a one-sided Fisher exact test per
	// position on the label-0 and label-1 counts of the Bayes classifier
	// (which must be learned on the current order list and labels). Reports
	// that cannot be created give -1, and a refused run changes nothing.
	int SortOrderSignificance();
	int OutputClassifierInfo(const char *pcFileName);
	int OutputFeatureStatsVsDist(int iFeat, const char *pcFileName, int iPrior);
	int MeanVarrInit();
	// Feature f drawn into its image's volume (an info-plus-raw-data file
	// named in vecImgName) as one composite picture named after pcName;
	// 0 when the volume cannot be read.
	int OutputFeatureInVolume(int iFeat, const char *pcName);

	// Boosting over the positions of vecOrderToFeat; the chosen features
	// replace the order list and are the only valid ones. Files
	// "weights.txt" and "positive_boost_features.txt".
	int BoostFeatures(int iBoostedFeatureCount, std::vector<int> *pvecExcluded);
	int BoostFeaturesRegistration(int iBoostedFeatureCount, std::vector<int> *pvecExcluded);

	// Overlap and containment of model features (feature numbers, not
	// positions); the passes report into the current directory.
	int IdentifyOverlappingFeatures(int iFeat1, int iFeat2, std::vector<int> *pvecShared);
	int CommonFeatureSample(int iFeat1, int iFeat2);
	int IdentifyFeature1ContainsFeature2(int iFeat1, int iFeat2);
	int IdentifyOverlappingFeatures();
	int IdentifyGeometricallyConsistentFeatures();
	int IdentifyFeature1ContainsFeature2();
	int InspectModelFeatureOverlap();

	// Editing of the candidate lists, validity and labels; training-set
	// selection.
	int Remove2ndImageMatches();
	int AddRandomNegatives(int iCount);
	// Pictures of the iCount model features nearest to feature iFeat by
	// descriptor, each in its own image's volume (skipped when that volume
	// cannot be read). -1 for a feature number without a record.
	int OutputNearestNeighbors(int iFeat, const char *pcName, int iCount, int bWithMirror);
	int WriteFeatureHistogram(const char *pcFileName);
	int SetValidFlag(int iFlag);
	int SetValidFlagImage(int iImage, int iFlag);
	int GetFeatsImage(int iImage, std::vector<Feature3DInfo> &vecImgFeats);
	int AlignImages(int iPasses);
	int ScrambledLabels(std::vector<int> &vecImgLabelsScrambled);
	int InvalidateRandomImageTestSet(int *piCounts, int iLabelCount, int *piFilter);
	int SelectTrainingSetAgeRange(int iImage, int iCount);

	// --- Fitting the model to an image --------------------------------------
	// A similarity transform from model space (centre: half the image size
	// iImageSizeX, iImageSizeY, iImageSizeZ) to the image's, estimated from
	// pairs of model and image features. vecModelMatches gets one entry per
	// image feature: -1, or its model feature (FitToImage; the position in
	// vecOrderToFeat for FitToImageNN) when the pair is an inlier of a fit
	// given an image name. The name, cut at its extension, names the
	// image's volume (an info-plus-raw-data file); the fit then also writes
	// feature pictures and the volume resampled into model space,
	// "%s.talairach_inliers%3.3d" (name, result), and siblings. Every fit
	// appends "%d\t%d\n" (pairs, result) to "result.txt". Only the first
	// iModelFeaturesToUse positions of vecOrderToFeat take part (all when
	// negative); iPCs descriptor values are compared (64 when below 1).
	// Results: the inlier count, or -1 (also for a model without thresholds
	// or candidate lists, refused with a message).
	int FitToImage(std::vector<Feature3D> &vecImgFeats, std::vector<int> &vecModelMatches, int iModelFeaturesToUse,
	               const char *pcImgName, int iPCs);
	// The fit repeated over the 24 axis rotations of the image's patches
	// (projected onto the components when iPCs > 0, which replaces the
	// caller's descriptors by their projections) without image name, then
	// once with it at the best rotation (the identity when no trial found a
	// transform). Returns 1 (-1 for a model refused as above).
	int FitToImageSearchRotations(std::vector<Feature3D> &vecImgFeats, std::vector<int> &vecModelMatches,
	                              int iModelFeaturesToUse, const char *pcImgName, int iPCs,
	                              std::vector<Feature3D> *pvecPCs);
	// The same, the rotated coefficients looked up in a table of the 64
	// components instead of resampling the patches (iPCs must be positive
	// and the components given). Returns the final fit's result.
	int FitToImageSearchRotationsPCTable(std::vector<Feature3D> &vecImgFeats, std::vector<int> &vecModelMatches,
	                                     int iModelFeaturesToUse, const char *pcImgName, int iPCs,
	                                     std::vector<Feature3D> *pvecPCs);
	// Does nothing; -1.
	int FitToImageSearchRotationsRotateModel(std::vector<Feature3D> &vecImgFeats, std::vector<int> &vecModelMatches,
	                                         int iModelFeaturesToUse, const char *pcImgName, int iPCs);
	// The scales of the image features into "points_image.txt" and of the
	// model features in order into "points_model.txt". Returns 1.
	int FitToImageBlackAndWhite(std::vector<Feature3D> &vecImgFeats, std::vector<int> &vecModelMatches,
	                            int iModelFeaturesToUse, const char *pcImgName);
	// Do nothing; 1.
	int DetermineOrientation();
	int LoopThroughFeaturesForFun();
	// Pairs by nearest-neighbour distance ratio, the transform by Hough
	// voting, then re-estimated by RANSAC from all inliers and from the
	// inliers of the training image that supports them most (the volumes
	// "%s.talairach_inliers_ref%3.3d" and "..._ref_oneimage%3.3d"). With an
	// atlas volume name the inliers are also refined against the atlas, which
	// changes no output. The fifth argument is not read.
	int FitToImageNN(std::vector<Feature3D> &vecImgFeats, std::vector<int> &vecModelMatches, int iModelFeaturesToUse,
	                 const char *pcImgName, int iUnused, const char *pcAtlasName = 0);
	int FitToImageRotationInvariant(std::vector<Feature3D> &vecImgFeats, std::vector<int> &vecModelMatches,
	                                int iModelFeaturesToUse, const char *pcImgName);

	// Moves every model feature in order to the highest correlation peak, in
	// the atlas (same voxel space as the training images), of the window of
	// int(2 scale) voxels about it in its training image, searched over
	// iSearchSize positions a side; pictures "feat%3.3d_img",
	// "feat%3.3d_atlas", "feat%3.3d_atlas_reg" and
	// "feat%3.3d_atlas_likelihood" per position. Returns 1, or 0 for an
	// atlas without voxel data.
	int CinchUpFeaturesToAtlas(FEATUREIO &fioAtlas, int iSearchSize);

  private:
	// The label of an image, -1 (unlabelled) past the end of vecImgLabels.
	int ImageLabel(int iImage) const;
	// Whether the classifier of a type is built for the current model
	// features (message printed when not).
	bool ClassifierBuilt(int iType) const;
	// Releases the training rows, after the SVM model that points into them.
	void ReleaseTrainingRows();
	// Whether the lists and thresholds the classifiers read are there for
	// every feature (message printed when not).
	bool ModelUsable() const;
	// ModelUsable with one validity flag per feature as well.
	bool ModelValidityUsable() const;
	// Whether a feature number names a feature with a candidate list
	// (message printed when not).
	bool FeatureListed(int iFeat) const;
	// Whether the Bayes classifier is learned on the current order list and
	// labels (message printed when not).
	bool BayesMatchesOrder() const;
	// The boosting run of BoostFeatures and BoostFeaturesRegistration.
	int BoostRun(int iBoostedFeatureCount, std::vector<int> *pvecExcluded, bool bRegistration);
	// The removal pass of the two containment members.
	int RemoveRelatedFeatures(bool bContainment);

  public:
	std::vector<char *> vecImgName; // not owned: argument words or lines of tfImgNames
	std::vector<int> vecImgLabels;
	std::vector<float> vecImgAge;
	std::vector<float> vecImgSize;
	std::vector<int> vecImgSex;
	std::vector<IndexInfo> vecIndexInfo;
	std::vector<Feature3DInfo> vecFeats;
	std::vector<int> vecFeatImg;
	std::vector<int> vecFeatInfoStart;
	std::vector<int> vecFeatInfoCount;
	std::vector<float> vecFeatAppearanceThresholds;
	std::vector<int> vecFeatValid;
	std::vector<int> vecOrderToFeat;
	std::vector<Feature3D> vecFeatMean;
	std::vector<Feature3D> vecFeatVarr;
	std::vector<int> vecImgModelFeatureCounts;
	std::vector<std::vector<float>> vecFeatDistProfile;
	TextFile tfImgNames;
	TextFile tfImgLabels;
	TextFile tfImgAge;
	TextFile tfImgSex;
	TextFile tfImgSize;
	svm_problem m_prob;
	int m_iTestImage;
	svm_node *m_prob_test;
	svm_node *m_prob_test_ones;
	BayesClassifier m_bayesClassifier;
	svm_parameter m_param;
	svm_model *m_model;
	std::vector<float> vecBoostAlpha;
	FEATUREIO fioOverlapLabel1;
	FEATUREIO fioOverlapLabel0;
	int iImageSizeX;
	int iImageSizeY;
	int iImageSizeZ;
};

// --- Candidate match lists -----------------------------------------------------

// Fills the hash with the number of every feature that can be compatible with
// another one; returns 0, or -1 (hash left empty) when no feature has a
// usable position and scale.
int InitHashTable(ScaleSpaceXYZHash &ssh, const std::vector<Feature3DInfo> &vecFeats);

int GenerateIndexInfo(const std::vector<char *> &vecImgName, const std::vector<int> &vecFeatImg,
                      const std::vector<Feature3DInfo> &vecFeats, std::vector<IndexInfo> &vecIndexInfo,
                      std::vector<int> &vecFeatInfoStart, std::vector<int> &vecFeatInfoCount, int iPCs,
                      int iNegatives);

int GenerateIndexInfoSubSection(const std::vector<char *> &vecImgName, const std::vector<int> &vecFeatImg,
                                const std::vector<Feature3DInfo> &vecFeats, std::vector<IndexInfo> &vecIndexInfo,
                                std::vector<int> &vecFeatInfoStart, std::vector<int> &vecFeatInfoCount,
                                ScaleSpaceXYZHash *pssh, int iFirst, int iLast, int iPCs, int iNegatives);

bool indexInfoDistSqrLeastToGreatest(const IndexInfo &a, const IndexInfo &b);

// --- Appearance thresholds and validity ------------------------------------

int SetAppearanceThresholds_f_given_s(const std::vector<char *> &vecImgName, const std::vector<int> &vecFeatImg,
                                      const std::vector<Feature3DInfo> &vecFeats,
                                      const std::vector<IndexInfo> &vecIndexInfo,
                                      const std::vector<int> &vecFeatInfoStart,
                                      const std::vector<int> &vecFeatInfoCount, std::vector<int> &vecFeatValid,
                                      std::vector<float> &vecFeatAppearanceThresholds, float fMinLikelihoodRatio,
                                      int bUseBest);

int FlagInvalidFeatures(const std::vector<char *> &vecImgName, const std::vector<int> &vecFeatImg,
                        const std::vector<Feature3DInfo> &vecFeats, const std::vector<IndexInfo> &vecIndexInfo,
                        const std::vector<int> &vecFeatInfoStart, const std::vector<int> &vecFeatInfoCount,
                        std::vector<int> &vecFeatValid, const std::vector<float> &vecFeatAppearanceThresholds,
                        std::vector<int> &vecOrderToFeat, int iMinMatches);

// qsort comparison of DATA_PAIR records, descending by value.
int sort_DATA_PAIR(const void *pv1, const void *pv2);

int ValidFeaturesWithinThreshold(int iFeat, const std::vector<char *> &vecImgName, const std::vector<int> &vecFeatImg,
                                 const std::vector<Feature3DInfo> &vecFeats,
                                 const std::vector<IndexInfo> &vecIndexInfo, const std::vector<int> &vecFeatInfoStart,
                                 const std::vector<int> &vecFeatInfoCount,
                                 const std::vector<float> &vecFeatAppearanceThresholds,
                                 const std::vector<int> &vecFeatValid, int *piImageMap);

int FeaturesWithinThreshold(int iFeat, const std::vector<char *> &vecImgName, const std::vector<int> &vecFeatImg,
                            const std::vector<Feature3DInfo> &vecFeats, const std::vector<IndexInfo> &vecIndexInfo,
                            const std::vector<int> &vecFeatInfoStart, const std::vector<int> &vecFeatInfoCount,
                            const std::vector<float> &vecFeatAppearanceThresholds, int *piImageMap);

// --- Label-aware thresholds and validity ------------------------------------
// Variants of the functions above for images with class labels (labels:
// one per image, indexed by image number; an image past its end counts as
// labelled -1).

int SetAppearanceThresholds_f_given_s_labels(
	const std::vector<char *> &vecImgName, const std::vector<int> &vecFeatImg,
	const std::vector<Feature3DInfo> &vecFeats, const std::vector<IndexInfo> &vecIndexInfo,
	const std::vector<int> &vecFeatInfoStart, const std::vector<int> &vecFeatInfoCount, std::vector<int> &vecFeatValid,
	const std::vector<int> &vecImgLabels, std::vector<float> &vecFeatAppearanceThresholds, float fMinLikelihoodRatio,
	int bUseBest);

int SetAppearanceThresholds_f_given_s_labels_new(
	const std::vector<char *> &vecImgName, const std::vector<int> &vecFeatImg,
	const std::vector<Feature3DInfo> &vecFeats, const std::vector<IndexInfo> &vecIndexInfo,
	const std::vector<int> &vecFeatInfoStart, const std::vector<int> &vecFeatInfoCount, std::vector<int> &vecFeatValid,
	const std::vector<int> &vecImgLabels, std::vector<float> &vecFeatAppearanceThresholds, float fMinLikelihoodRatio,
	int bUseBest);

int SetAppearanceThresholds_f_given_s_labels_new2(
	const std::vector<char *> &vecImgName, const std::vector<int> &vecFeatImg,
	const std::vector<Feature3DInfo> &vecFeats, const std::vector<IndexInfo> &vecIndexInfo,
	const std::vector<int> &vecFeatInfoStart, const std::vector<int> &vecFeatInfoCount, std::vector<int> &vecFeatValid,
	const std::vector<int> &vecImgLabels, std::vector<float> &vecFeatAppearanceThresholds, float fMinLikelihoodRatio,
	int bUseBest);

int SetAppearanceThresholds_f_given_s_fixed(
	const std::vector<char *> &vecImgName, const std::vector<int> &vecFeatImg,
	const std::vector<Feature3DInfo> &vecFeats, const std::vector<IndexInfo> &vecIndexInfo,
	const std::vector<int> &vecFeatInfoStart, const std::vector<int> &vecFeatInfoCount, std::vector<int> &vecFeatValid,
	const std::vector<int> &vecImgLabels, std::vector<float> &vecFeatAppearanceThresholds, float fMinLikelihoodRatio,
	int bUseBest);

int SetAppearanceThresholds_f_given_s_lowesterror(
	const std::vector<char *> &vecImgName, const std::vector<int> &vecFeatImg,
	const std::vector<Feature3DInfo> &vecFeats, const std::vector<IndexInfo> &vecIndexInfo,
	const std::vector<int> &vecFeatInfoStart, const std::vector<int> &vecFeatInfoCount, std::vector<int> &vecFeatValid,
	const std::vector<int> &vecImgLabels, std::vector<float> &vecFeatAppearanceThresholds, float fMinLikelihoodRatio,
	int bUseBest);

int FlagInvalidFeatures_labels(const std::vector<char *> &vecImgName, const std::vector<int> &vecFeatImg,
                               const std::vector<Feature3DInfo> &vecFeats, const std::vector<IndexInfo> &vecIndexInfo,
                               const std::vector<int> &vecFeatInfoStart, const std::vector<int> &vecFeatInfoCount,
                               std::vector<int> &vecFeatValid, const std::vector<float> &vecFeatAppearanceThresholds,
                               const std::vector<int> &vecImgLabels, std::vector<int> &vecOrderToFeat,
                               int iMinMatches);

int ValidFeaturesWithinThreshold_labels(int iFeat, const std::vector<char *> &vecImgName,
                                        const std::vector<int> &vecFeatImg, const std::vector<Feature3DInfo> &vecFeats,
                                        const std::vector<IndexInfo> &vecIndexInfo,
                                        const std::vector<int> &vecFeatInfoStart,
                                        const std::vector<int> &vecFeatInfoCount,
                                        const std::vector<float> &vecFeatAppearanceThresholds,
                                        const std::vector<int> &vecFeatValid, const std::vector<int> &vecImgLabels,
                                        int *piImageMap);

// --- Significance, boosting and region-of-interest selection -----------------

// One line "%f\t%f\t%f\t%f\n" (x, y, z, scale) per pair, for the model
// feature numbered by its iIndex; 0, or -1 when the file cannot be created.
int outputDPFeatures(const char *pcFileName, ModelFeature3D &model, DATA_PAIR *pdp, int iCount);

int BoostFeaturesOriginal(std::vector<char *> &vecImgName, std::vector<int> &vecFeatImg,
                          std::vector<Feature3DInfo> &vecFeats, std::vector<IndexInfo> &vecIndexInfo,
                          std::vector<int> &vecFeatInfoStart, std::vector<int> &vecFeatInfoCount,
                          std::vector<int> &vecFeatValid, std::vector<float> &vecFeatAppearanceThresholds,
                          std::vector<int> &vecImgLabels, std::vector<int> &vecOrderToFeat, int iBoostedFeatureCount);

// Removes from the order list (and invalidates) every feature outside the
// box; returns the number removed.
int EnforceROI(std::vector<Feature3DInfo> &vecFeats, std::vector<int> &vecFeatValid, std::vector<int> &vecOrderToFeat,
               int iXMin, int iXMax, int iYMin, int iYMax, int iZMin, int iZMax);

// --- Axis rotations and principal-component rotation tables ----------------
// Axis codes 0..5: +x, +y, +z, -x, -y, -z. A rotation is a triple of codes
// (the images of x, y and z), the third the cross product of the first two.

void axis3D_code_to_axis(int iCode, int &iAxis, int &iSign);
void axis3D_code_to_vector(int iCode, int *piVector);
// Stops on an entry other than -1, 0 or 1; an all-zero vector leaves the
// code as it was.
void axis3D_vector_to_code(int *piVector, int &iCode);
// The 24 triples (72 ints), the identity first; iCount becomes 24.
void axis3D_generate_axis_rotations(int *piTriples, int &iCount);
// The row-major matrix of a triple: column k is the vector of code k.
void axis3D_triple_to_matrix(const int *piTriple, float *pfRot);

// Subtracts from the leading 16 x 16 block of every table the mean block
// over the list.
void msCalculatePC_SVD_rotation_coeffs(std::vector<std::vector<std::vector<float>>> &vecTables, int iUnused);
// Entry [r][i][j]: coefficient j of component i after its patch is rotated
// by rotation r, for r < 24 and i, j < iPCs (the table is sized by the
// caller). Returns 1, or 0 (nothing written) for a table too small or a
// count outside 0..64.
int pctable_GenerateRotationLookup(std::vector<Feature3D> &vecPCs,
                                   std::vector<std::vector<std::vector<float>>> &vecTable, int iPCs);
// featOut := featIn with its 64 coefficients replaced by those looked up for
// rotation iRotation (a table of 64 components). Returns 1, or 0 (featOut
// unchanged) when the table has no such 64 x 64 entries.
int pctable_LookupPCs(Feature3D &featIn, Feature3D &featOut, std::vector<std::vector<std::vector<float>>> &vecTable,
                      int iRotation);

// --- Binary vectors of the model data file ---------------------------------

// One write (read) of sizeof(T) bytes per element; the number of elements
// fully written (read).
template <class T> int vector_write_binary(FILE *outfile, const std::vector<T> &vec)
{
	static_assert(std::is_trivially_copyable<T>::value, "raw vector element");
	int iCount = 0;
	for (size_t i = 0; i < vec.size(); i++)
		if (fwrite(&vec[i], sizeof(T), 1, outfile) == 1)
			iCount++;
	return iCount;
}

template <class T> int vector_read_binary(FILE *infile, std::vector<T> &vec)
{
	static_assert(std::is_trivially_copyable<T>::value, "raw vector element");
	int iCount = 0;
	for (size_t i = 0; i < vec.size(); i++)
	{
		if (fread(&vec[i], sizeof(T), 1, infile) != 1)
			break;
		iCount++;
	}
	return iCount;
}

// Writes the 324-byte record of every feature; returns the record size.
int vector_write_model_feature_binary(FILE *outfile, const std::vector<Feature3DInfo> &vecFeats, int iUnused);

// --- Classifiers ---------------------------------------------------------------

// Raised by every BuildClassifier; names the nearness classifier's report.
extern int g_iIteration;

// Size in voxels of the overlap classifier's two volumes.
const int MODEL_OVERLAP_X = 176, MODEL_OVERLAP_Y = 208, MODEL_OVERLAP_Z = 176;

// The geometric test of the candidate lists, with model feature a first.
bool modelFeaturesCompatible(const Feature3DInfo &a, const Feature3DInfo &b);
// The order of the candidate lists: ascending distance, a distance that is
// not a number after every number.
bool indexInfoDistSqrTotalOrder(const IndexInfo &a, const IndexInfo &b);

#endif
