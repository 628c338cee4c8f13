// The list walk of the appearance thresholds (the base rule and the
// variants for images with class labels), and validity for labelled images:
// in the label variants support comes only from images of the list owner's
// label, other-label matches count as negatives.

#include <assert.h>
#include <stdio.h>

#include <vector>

#include "ClassifyGeometrySXYZ.h"
#include "ModelFeature3D.h"
#include "ModelSupport.h"

using modelsupport::ImageBits;
using modelsupport::labelOf;

namespace
{

// The size rule of the threshold functions: thresholds either per feature
// or empty (then sized with 0.0).
void sizeThresholds(size_t N, std::vector<float> &vecFeatAppearanceThresholds)
{
	// A vector that already has N entries keeps its old values here; the threshold functions below
	// then overwrite every slot, so nothing from an earlier run survives.
	if (vecFeatAppearanceThresholds.size() != N)
	{
		assert(vecFeatAppearanceThresholds.empty());
		vecFeatAppearanceThresholds.resize(N, 0.0f);
	}
}

// A validity vector without one flag per feature is sized with 1 for the new
// entries (as the base threshold function does, so that every feature can get
// a threshold); thresholds must then be empty.
void sizeValidAndThresholds(size_t N, std::vector<int> &vecFeatValid, std::vector<float> &vecFeatAppearanceThresholds)
{
	if (vecFeatValid.size() != N)
	{
		assert(vecFeatAppearanceThresholds.empty());
		vecFeatValid.resize(N, 1);
	}
	sizeThresholds(N, vecFeatAppearanceThresholds);
}

// The running threshold choice of one list walk.
struct ThresholdChoice
{
	// Set once an entry reaches the minimum ratio. It is needed beside the distances because 0.0
	// is a possible match distance and also the value stored when no entry qualifies.
	bool bFound = false;
	// fLast follows the latest qualifying entry, fBest the one with the highest quantity so far.
	// Starting fBestRatio at 0 lets the first qualifying entry with a positive quantity take
	// fBest.
	float fLast = -1.0f, fBestRatio = 0.0f, fBest = -1.0f;

	// The first argument decides whether an entry qualifies, the second ranks the qualifying ones.
	// They are the same number except in LABELS_NEW, which qualifies by a label-weighted ratio and
	// ranks by the plain one.
	void Evaluate(float fRatio, float fBestQuantity, float fMinLikelihoodRatio, float fDistSqr)
	{
		if (fRatio >= fMinLikelihoodRatio)
		{
			bFound = true;
			fLast = fDistSqr;
			// Strictly greater, so on a tie the earlier entry keeps fBest while fLast still moves
			// on to the later one.
			if (fBestQuantity > fBestRatio)
			{
				fBestRatio = fBestQuantity;
				fBest = fDistSqr;
			}
		}
	}
};

} // namespace

// The list walk of the appearance thresholds, with the rule of each variant.
int modelsupport::thresholdWalk(ThresholdVariant variant, const std::vector<char *> &vecImgName,
                                const std::vector<int> &vecFeatImg, const std::vector<Feature3DInfo> &vecFeats,
                                const std::vector<IndexInfo> &vecIndexInfo, const std::vector<int> &vecFeatInfoStart,
                                const std::vector<int> &vecFeatInfoCount, std::vector<int> &vecFeatValid,
                                const std::vector<int> &vecImgLabels, std::vector<float> &vecFeatAppearanceThresholds,
                                float fMinLikelihoodRatio, int bUseBest)
{
	const size_t N = vecFeats.size();
	sizeValidAndThresholds(N, vecFeatValid, vecFeatAppearanceThresholds);

	// One set of (image, Info) marks serves all owners. It has to be empty when a walk starts,
	// hence the Clear() after each list; the skip of an invalid feature comes before any mark is
	// made.
	ImageBits bits(vecImgName.size());
	int iGiven = 0;
	for (size_t i = 0; i < N; i++)
	{
		if (!vecFeatValid[i])
		{
			// A threshold of 0.0 still admits entries at distance 0 under a <= test, unlike the
			// -1.0 that the lowest-error function stores for invalid features.
			vecFeatAppearanceThresholds[i] = 0.0f;
			continue;
		}
		const int iOwnerLabel = labelOf(vecImgLabels, vecFeatImg[i]);
		ThresholdChoice tc;
		// Both start at 1: the owner supports itself, and the divisor cannot be zero even when no
		// negative lies closer than the first matches.
		float fNegatives = 1.0f, fPositives = 1.0f;
		int iDuplicates = 0, iSame = 1, iOther = 0;
		const IndexInfo *pList = vecIndexInfo.data() + vecFeatInfoStart[i];
		// Entry 0 is not visited, but the + 1 in the support terms below counts it.
		for (int j = 1; j < vecFeatInfoCount[i]; j++)
		{
			const IndexInfo &e = pList[j];
			const int f = (int)e.Index();
			if (variant == modelsupport::LABELS_NEW && modelsupport::setAside(e))
				break; // the set-aside entries end the walk
			// The count stored at an entry covers only the negatives at least as far as the
			// previous entry and nearer than this one. Every branch below must therefore add n,
			// even for entries that give no support, or the running total would lose those
			// negatives for the rest of the list.
			const int n = e.DistSqrLessThanNeg();
			const bool bValid = vecFeatValid[f] != 0;
			const bool bSameLabel = labelOf(vecImgLabels, vecFeatImg[f]) == iOwnerLabel;
			switch (variant)
			{
			// Labels play no part in this variant.
			case modelsupport::THRESHOLD_BASE:
				if (!bValid)
				{
					fNegatives += n;
					break;
				}
				// Set() is false when this image and Info were already marked in this walk. The
				// duplicate is then taken out of the support, but the entry is still evaluated, so
				// with no new negatives fLast can move out to its distance.
				if (!bits.Set(vecFeatImg[f], e.Info()))
					iDuplicates++;
				fNegatives += n;
				{
					// Example with valid entries only: at j = 4 with one duplicate so far and one
					// negative passed, the support is 4 - 1 + 1 = 4 and fNegatives is 2, so the
					// ratio is 2.
					float fRatio = (float)(j - iDuplicates + 1) / fNegatives;
					tc.Evaluate(fRatio, fRatio, fMinLikelihoodRatio, e.DistSqr());
				}
				break;
			// Only a valid, same-label entry with a new (image, Info) pair is evaluated, so the
			// distance of any other entry can never become the threshold.
			case modelsupport::LABELS:
				if (!bValid)
					fNegatives += n;
				else if (!bSameLabel)
					fNegatives += n + 1; // a negative; its image bit stays clear
				else if (!bits.Set(vecFeatImg[f], e.Info()))
				{
					iDuplicates++;
					fNegatives += n;
				}
				else
				{
					fNegatives += n;
					float fRatio = (float)(j - iDuplicates + 1) / fNegatives;
					tc.Evaluate(fRatio, fRatio, fMinLikelihoodRatio, e.DistSqr());
				}
				break;
			case modelsupport::LABELS_NEW:
				if (!bValid)
				{
					fNegatives += n;
					break;
				}
				(bSameLabel ? iSame : iOther)++;
				// The label counts were raised before this test, so duplicates weigh in the label
				// balance although they add no support. Other-label entries also set marks here
				// and are evaluated like the rest.
				if (!bits.Set(vecFeatImg[f], e.Info()))
				{
					iDuplicates++;
					fNegatives += n;
				}
				else
				{
					fNegatives += n;
					float fSupport = (float)(j - iDuplicates + 1);
					// The plain ratio is scaled by the balance of labels; the + 1 keeps the
					// divisor above zero while no other label has been met. Example: at j = 3, no
					// duplicates, two same-label and one other-label match, fNegatives 2: support
					// 4, iSame 3, iOther 1, so 4 * 4 / 2 / 2 = 4, while the ranking quantity is 4
					// / 2 = 2.
					float fRatio = fSupport * (float)(iSame + 1) / (float)(iOther + 1) / fNegatives;
					tc.Evaluate(fRatio, fSupport / fNegatives, fMinLikelihoodRatio, e.DistSqr());
				}
				break;
			// Support is counted explicitly in fPositives instead of being derived from the list
			// position. A duplicate or an other-label match costs one negative on top of n.
			case modelsupport::LABELS_NEW2:
			{
				if (!bValid)
					fNegatives += n;
				else if (!bits.Set(vecFeatImg[f], e.Info()))
				{
					iDuplicates++;
					fNegatives += n + 1;
				}
				else if (!bSameLabel)
					fNegatives += n + 1;
				else
				{
					fPositives += 1;
					fNegatives += n;
				}
				// Example: a first new same-label match with n = 0 gives 2 / 1 = 2; a duplicate
				// after it with n = 1 adds 2 negatives and gives 2 / 3.
				float fRatio = fPositives / fNegatives;
				// Evaluated after every entry, invalid ones included, so fLast may rest on an
				// entry that added no support as long as the ratio still reaches the minimum.
				tc.Evaluate(fRatio, fRatio, fMinLikelihoodRatio, e.DistSqr());
				break;
			}
			}
		}
		bits.Clear();
		if (tc.bFound)
		{
			// With stored negative counts of zero or more, each ranking quantity is positive, so
			// fBest has been set whenever bFound is true and its initial -1 is not stored.
			bool bBest = variant == modelsupport::LABELS_NEW || bUseBest;
			vecFeatAppearanceThresholds[i] = bBest ? tc.fBest : tc.fLast;
			iGiven++;
		}
		else
			vecFeatAppearanceThresholds[i] = 0.0f;
	}
	// The number of features for which some entry qualified, not the number of valid features.
	return iGiven;
}

// With bUseBest 0 a feature gets the distance of the last entry that reached the minimum ratio,
// otherwise that of the entry with the highest ratio. An empty vecFeatValid comes back filled with
// 1.
int SetAppearanceThresholds_f_given_s_labels(
	const std::vector<char *> &vecImgName, const std::vector<int> &vecFeatImg,
	const std::vector<Feature3DInfo> &vecFeats, const std::vector<IndexInfo> &vecIndexInfo,
	const std::vector<int> &vecFeatInfoStart, const std::vector<int> &vecFeatInfoCount, std::vector<int> &vecFeatValid,
	const std::vector<int> &vecImgLabels, std::vector<float> &vecFeatAppearanceThresholds, float fMinLikelihoodRatio,
	int bUseBest)
{
	return modelsupport::thresholdWalk(modelsupport::LABELS, vecImgName, vecFeatImg, vecFeats, vecIndexInfo,
	                                   vecFeatInfoStart, vecFeatInfoCount, vecFeatValid, vecImgLabels,
	                                   vecFeatAppearanceThresholds, fMinLikelihoodRatio, bUseBest);
}

// The best threshold is taken whatever bUseBest says.
int SetAppearanceThresholds_f_given_s_labels_new(
	const std::vector<char *> &vecImgName, const std::vector<int> &vecFeatImg,
	const std::vector<Feature3DInfo> &vecFeats, const std::vector<IndexInfo> &vecIndexInfo,
	const std::vector<int> &vecFeatInfoStart, const std::vector<int> &vecFeatInfoCount, std::vector<int> &vecFeatValid,
	const std::vector<int> &vecImgLabels, std::vector<float> &vecFeatAppearanceThresholds, float fMinLikelihoodRatio,
	int bUseBest)
{
	return modelsupport::thresholdWalk(modelsupport::LABELS_NEW, vecImgName, vecFeatImg, vecFeats, vecIndexInfo,
	                                   vecFeatInfoStart, vecFeatInfoCount, vecFeatValid, vecImgLabels,
	                                   vecFeatAppearanceThresholds, fMinLikelihoodRatio, bUseBest);
}

// Unlike the variant above, this one honours bUseBest.
int SetAppearanceThresholds_f_given_s_labels_new2(
	const std::vector<char *> &vecImgName, const std::vector<int> &vecFeatImg,
	const std::vector<Feature3DInfo> &vecFeats, const std::vector<IndexInfo> &vecIndexInfo,
	const std::vector<int> &vecFeatInfoStart, const std::vector<int> &vecFeatInfoCount, std::vector<int> &vecFeatValid,
	const std::vector<int> &vecImgLabels, std::vector<float> &vecFeatAppearanceThresholds, float fMinLikelihoodRatio,
	int bUseBest)
{
	return modelsupport::thresholdWalk(modelsupport::LABELS_NEW2, vecImgName, vecFeatImg, vecFeats, vecIndexInfo,
	                                   vecFeatInfoStart, vecFeatInfoCount, vecFeatValid, vecImgLabels,
	                                   vecFeatAppearanceThresholds, fMinLikelihoodRatio, bUseBest);
}

// A threshold far above any distance of 64 ranks (at most 64 x 63 x 63):
// every entry lies within it.
int SetAppearanceThresholds_f_given_s_fixed(
	const std::vector<char *> &vecImgName, const std::vector<int> &vecFeatImg,
	const std::vector<Feature3DInfo> &vecFeats, const std::vector<IndexInfo> &vecIndexInfo,
	const std::vector<int> &vecFeatInfoStart, const std::vector<int> &vecFeatInfoCount, std::vector<int> &vecFeatValid,
	const std::vector<int> &vecImgLabels, std::vector<float> &vecFeatAppearanceThresholds, float fMinLikelihoodRatio,
	int bUseBest)
{
	(void)vecImgName, (void)vecFeatImg, (void)vecIndexInfo, (void)vecFeatInfoStart, (void)vecFeatInfoCount;
	(void)vecFeatValid, (void)vecImgLabels, (void)fMinLikelihoodRatio, (void)bUseBest;
	sizeThresholds(vecFeats.size(), vecFeatAppearanceThresholds);
	// About 2.68e8, against the 254016 that 64 x 63 x 63 comes to.
	const float fThreshold = 16383.5f * 16383.5f;
	// Invalid features get this threshold too, since the flags are not consulted.
	for (float &f : vecFeatAppearanceThresholds)
		f = fThreshold;
	// A constant, not the number of thresholds given as in the list-walk functions.
	return 1;
}

// The threshold of a valid feature separates the labels of its distinct
// (image, Info) matches with the fewest errors; images labelled other than 0
// or 1 (-1: left out of training) give no sample. A feature without a flag
// in vecFeatValid counts as valid (the flags are only read here). An invalid
// feature gets -1.0: none of its entries lies within it.
int SetAppearanceThresholds_f_given_s_lowesterror(
	const std::vector<char *> &vecImgName, const std::vector<int> &vecFeatImg,
	const std::vector<Feature3DInfo> &vecFeats, const std::vector<IndexInfo> &vecIndexInfo,
	const std::vector<int> &vecFeatInfoStart, const std::vector<int> &vecFeatInfoCount, std::vector<int> &vecFeatValid,
	const std::vector<int> &vecImgLabels, std::vector<float> &vecFeatAppearanceThresholds, float fMinLikelihoodRatio,
	int bUseBest)
{
	(void)fMinLikelihoodRatio, (void)bUseBest;
	const size_t N = vecFeats.size();
	sizeThresholds(N, vecFeatAppearanceThresholds);
	// The size test comes first, so a short or empty flag vector is never read past its end.
	auto valid = [&](size_t f) { return f >= vecFeatValid.size() || vecFeatValid[f] != 0; };

	ImageBits bits(vecImgName.size());
	ClassifyGeometrySXYZ cg;
	for (size_t i = 0; i < N; i++)
	{
		if (!valid(i))
		{
			vecFeatAppearanceThresholds[i] = -1.0f;
			continue;
		}
		cg.Clear();
		const IndexInfo *pList = vecIndexInfo.data() + vecFeatInfoStart[i];
		// Starts at entry 0, unlike the list walk, so the first entry is a sample as well if its
		// image is labelled 0 or 1.
		for (int j = 0; j < vecFeatInfoCount[i]; j++)
		{
			const IndexInfo &e = pList[j];
			const int f = (int)e.Index();
			if (!valid((size_t)f))
				continue;
			const int iImage = vecFeatImg[f];
			const int iLabel = labelOf(vecImgLabels, iImage);
			// The label is tested before Set(), so images left out of training mark nothing. Of
			// several entries with the same image and Info, only the first in the list becomes a
			// sample.
			if ((iLabel == 0 || iLabel == 1) && bits.Set(iImage, e.Info()))
			{
				const Feature3DInfo &g = vecFeats[f];
				cg.AddSample(iLabel, e.DistSqr(), g.x, g.y, g.z);
			}
		}
		bits.Clear();
		vecFeatAppearanceThresholds[i] = cg.ComputeOptimalClassificationThreshold(1);
	}
	return 1;
}

int ValidFeaturesWithinThreshold_labels(int iFeat, const std::vector<char *> &vecImgName,
                                        const std::vector<int> &vecFeatImg, const std::vector<Feature3DInfo> &vecFeats,
                                        const std::vector<IndexInfo> &vecIndexInfo,
                                        const std::vector<int> &vecFeatInfoStart,
                                        const std::vector<int> &vecFeatInfoCount,
                                        const std::vector<float> &vecFeatAppearanceThresholds,
                                        const std::vector<int> &vecFeatValid, const std::vector<int> &vecImgLabels,
                                        int *piImageMap)
{
	// The map is needed as working space: the label count below is read from it.
	if (!piImageMap)
		return -1;
	int iSamples = ValidFeaturesWithinThreshold(iFeat, vecImgName, vecFeatImg, vecFeats, vecIndexInfo,
	                                            vecFeatInfoStart, vecFeatInfoCount, vecFeatAppearanceThresholds,
	                                            vecFeatValid, piImageMap);
	// The map now holds per image its closest valid feature within the
	// threshold (the owner's own entry included), or -1.
	const int iOwnerLabel = labelOf(vecImgLabels, vecFeatImg[iFeat]);
	// Counts images, not matches, because the map holds one entry per image. Example: five images
	// mapped, three of them with the owner's label including its own, give 3 - 1 = 2.
	int iSum = 0;
	for (size_t k = 0; k < vecImgName.size(); k++)
		if (piImageMap[k] >= 0 && labelOf(vecImgLabels, (int)k) == iOwnerLabel)
			iSum++;
	// When no image of the owner's label is mapped, this makes the result -1, below any count of
	// real support.
	iSum -= 1; // the owner's own image
	assert(iSamples >= iSum);
	return iSum;
}

int FlagInvalidFeatures_labels(const std::vector<char *> &vecImgName, const std::vector<int> &vecFeatImg,
                               const std::vector<Feature3DInfo> &vecFeats, const std::vector<IndexInfo> &vecIndexInfo,
                               const std::vector<int> &vecFeatInfoStart, const std::vector<int> &vecFeatInfoCount,
                               std::vector<int> &vecFeatValid, const std::vector<float> &vecFeatAppearanceThresholds,
                               const std::vector<int> &vecImgLabels, std::vector<int> &vecOrderToFeat,
                               int iMinMatches)
{
	const int N = (int)vecFeats.size();
	if ((int)vecFeatValid.size() < N)
	{
		assert(vecFeatValid.empty());
		vecFeatValid.assign((size_t)N, 1);
	}
	// The extra element keeps data() non-null when there are no images; a null map would make the
	// support function return -1 at once.
	std::vector<int> vecImageMap(vecImgName.size() + 1, -1);
	modelsupport::flagBySupport(N, vecIndexInfo, vecFeatInfoStart, vecFeatInfoCount, vecFeatAppearanceThresholds,
	                            vecFeatValid, vecOrderToFeat, iMinMatches, false, [&](int i) {
		                            // Flags and map are captured by reference, so each call sees
		                            // vecFeatValid as it stands at that moment and reuses the same
		                            // map buffer.
		                            return ValidFeaturesWithinThreshold_labels(
			                            i, vecImgName, vecFeatImg, vecFeats, vecIndexInfo, vecFeatInfoStart,
			                            vecFeatInfoCount, vecFeatAppearanceThresholds, vecFeatValid, vecImgLabels,
			                            vecImageMap.data());
	                            });
	// Carries no count or status; the outcome is left in the vectors passed by non-const
	// reference.
	return 0;
}
