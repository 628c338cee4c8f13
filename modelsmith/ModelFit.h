#ifndef MODELFIT_H
#define MODELFIT_H

// Pieces the model-fitting members share: the image's volume named after
// its feature file, the pairs of model and image features handed to the
// estimators, the volume resampled into model space and the results line.

#include <algorithm>
#include <string>
#include <vector>

#include "FeatureIO.h"
#include "ModelFeature3D.h"

namespace modelfit
{

// The image's volume, read from the name cut at its extension and then,
// when given, at the first occurrence of pcCut. False (reported, nothing
// held) when it cannot be read.
bool readImageVolume(FEATUREIO &fio, const char *pcImgName, const char *pcCut = 0);

// The number of positions of vecOrderToFeat that take part in a fit of
// iModelFeaturesToUse model features (all when negative).
inline int positionsTakingPart(const ModelFeature3D &model, int iModelFeaturesToUse)
{
	const int iOrder = (int)model.vecOrderToFeat.size();
	return iModelFeaturesToUse < 0 ? iOrder : std::min(iModelFeaturesToUse, iOrder);
}

// Parallel lists of pairs: model (A) and image (B) locations, scales and
// orientations, the two feature numbers and a weight.
struct Pairs
{
	std::vector<float> vecPointsA, vecPointsB, vecScalesA, vecScalesB, vecOriA, vecOriB, vecWeights;
	std::vector<int> vecModel, vecImage;

	int size() const { return (int)vecModel.size(); }
	// The pair's locations, scales and numbers (orientations when
	// bOrientations) with weight 1.
	void add(const Feature3DInfo &a, const Feature3DInfo &b, int iModel, int iImage, bool bOrientations);
	// Pair k of another list (locations and scales only).
	void addFrom(const Pairs &o, int k);
};

// A transform from model space to the image's: p -> B + s R (p - A), A the
// centre of the model's image size; the identity until an estimate sets it.
struct Transform
{
	float pfCentreA[3], pfCentreB[3], pfRot[9], fScale;
	explicit Transform(const ModelFeature3D &model);
};

// A volume of the model's image size into which the image is resampled.
class ModelSpaceVolume
{
  public:
	// No volume (reported) when a size of the model is not positive.
	explicit ModelSpaceVolume(const ModelFeature3D &model);
	~ModelSpaceVolume();
	ModelSpaceVolume(const ModelSpaceVolume &) = delete;
	ModelSpaceVolume &operator=(const ModelSpaceVolume &) = delete;

	bool usable() const { return m_fio.pfVectors != 0; }
	FEATUREIO &volume() { return m_fio; }
	// The image resampled through the transform's inverse direction (model
	// voxel p takes the image at the transform of p; 0 outside), written as
	// pcImgName + the suffix formed with iNumber.
	void write(FEATUREIO &fioImage, Transform &t, const char *pcImgName, const char *pcSuffixFormat, int iNumber);

  private:
	FEATUREIO m_fio;
};

// Appends "%d\t%d\n" (pairs, result) to "result.txt".
void appendResult(int iPairs, int iResult);

// A name followed by a suffix holding one number, of any length.
std::string numberedName(const char *pcName, const char *pcSuffixFormat, int iNumber);

} // namespace modelfit

#endif
