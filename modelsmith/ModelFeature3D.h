#ifndef MODELFEATURE3D_H
#define MODELFEATURE3D_H

// The feature model: image names, model features, per feature its list of
// candidate matches in the other images, and what is derived from the lists
// (appearance thresholds, validity, the order of the model features), with
// the state of the classifiers that can be trained on a built model.

#include <stdint.h>
#include <stdio.h>

#include <type_traits>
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
