#include "ModelFeature3D.h"

#include <assert.h>
#include <math.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "FeatureCompatibility.h"
#include "LibsvmCalls.h"
#include "MemoryGuard.h"
#include "ModelFeature3DLists.h"
#include "ModelSupport.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// --- Record ------------------------------------------------------------------

// m_prob.l, m_iTestImage and the image sizes are set by no stage of a build:
// they start as an empty problem, no test image (-1) and 100 voxels per axis,
// the size a model file without sizes is read with.
ModelFeature3D::ModelFeature3D()
{
	m_prob.l = 0;
	m_prob.y = 0;
	m_prob.x = 0;
	m_iTestImage = -1;
	m_prob_test = 0;
	m_prob_test_ones = 0;
	m_model = 0;

	m_param.svm_type = C_SVC;
	m_param.kernel_type = RBF;
	m_param.degree = 3;
	m_param.gamma = 0;
	m_param.coef0 = 0;
	m_param.cache_size = 40;
	m_param.eps = 0.001;
	m_param.C = 1;
	m_param.nr_weight = 0;
	m_param.weight_label = 0;
	m_param.weight = 0;
	m_param.nu = 0.5;
	m_param.p = 0.1;
	m_param.shrinking = 1;
	m_param.probability = 0;

	memset(&fioOverlapLabel1, 0, sizeof(fioOverlapLabel1));
	memset(&fioOverlapLabel0, 0, sizeof(fioOverlapLabel0));

	iImageSizeX = 100;
	iImageSizeY = 100;
	iImageSizeZ = 100;
}

ModelFeature3D::~ModelFeature3D()
{
	ReleaseTrainingRows();
	delete[] m_prob_test;
	m_prob_test = 0;
	delete[] m_prob_test_ones;
	m_prob_test_ones = 0;
	if (fioOverlapLabel1.pfVectors)
		fioDelete(fioOverlapLabel1);
	if (fioOverlapLabel0.pfVectors)
		fioDelete(fioOverlapLabel0);
}

// --- Candidate match lists -----------------------------------------------------

namespace
{

const float MODEL_TOL_LOG_SCALE = 0.4054651f; // ln 1.5
const float MODEL_TOL_DIST = 0.5f;
const float MODEL_TOL_ORI = -1.0f;
// The candidate search's bound before the compatibility test: the tolerances
// widened by 1%, a margin far above the test's rounding.
const double MODEL_REACH_SLACK = 1.01;

// A feature with a position that is not finite, or a scale that is not
// finite and positive, has no place in the hash and is compatible with
// nothing (the geometric test alone would accept some such two-point
// features, whose test ignores the scale).
bool usableFeature(const Feature3DInfo &f)
{
	return isfinite(f.x) && isfinite(f.y) && isfinite(f.z) && isfinite(f.scale) && f.scale > 0;
}

bool modelCompatible(const Feature3DInfo &a, const Feature3DInfo &b)
{
	return usableFeature(a) && usableFeature(b) &&
	       compatible_features(a, b, MODEL_TOL_LOG_SCALE, MODEL_TOL_DIST, MODEL_TOL_ORI);
}

// The entry order of the lists: ascending distance, a NaN distance (only
// possible for descriptors that are not ranks) after every number, so the
// sort always has a strict weak order.
bool distSqrOrder(const IndexInfo &a, const IndexInfo &b)
{
	float fa = a.DistSqr(), fb = b.DistSqr();
	if (isnan(fb))
		return !isnan(fa);
	return fa < fb;
}

// Descriptors as small integers for the negatives loop. When every value is
// an integer in 0..255, each squared difference and every partial sum of 64
// of them is an integer below 2^24, so the float sum of the library's
// distance equals this integer sum exactly. Values beyond the compared
// count are stored as 0 so that the kernels always run over 64 values.
const int DESC_LEN = 64;

bool integerDescriptors(const std::vector<Feature3DInfo> &vecFeats, int iPCs, std::vector<int16_t> &vecDesc)
{
	for (const Feature3DInfo &f : vecFeats)
		for (int j = 0; j < iPCs; j++)
		{
			float v = f.descriptor[j];
			if (!(v >= 0.0f && v <= 255.0f) || v != floorf(v))
				return false;
		}
	vecDesc.assign(vecFeats.size() * DESC_LEN, 0);
	for (size_t i = 0; i < vecFeats.size(); i++)
		for (int j = 0; j < iPCs; j++)
			vecDesc[i * DESC_LEN + j] = (int16_t)vecFeats[i].descriptor[j];
	return true;
}

// Squared distance over 32 values. Differences of ranks fit in 16 bits and
// pairs of their squares in 32, so packed 16-bit multiply-adds give the
// exact sum.
#if defined(__SSE2__)
inline __m128i sqrDiff8(const int16_t *a, const int16_t *b)
{
	__m128i d = _mm_sub_epi16(_mm_loadu_si128((const __m128i *)a), _mm_loadu_si128((const __m128i *)b));
	return _mm_madd_epi16(d, d);
}

inline int distSqr32(const int16_t *a, const int16_t *b)
{
	__m128i v = _mm_add_epi32(_mm_add_epi32(sqrDiff8(a, b), sqrDiff8(a + 8, b + 8)),
	                          _mm_add_epi32(sqrDiff8(a + 16, b + 16), sqrDiff8(a + 24, b + 24)));
	v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4E));
	v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xB1));
	return _mm_cvtsi128_si32(v);
}
#else
inline int distSqr32(const int16_t *a, const int16_t *b)
{
	int iSum = 0;
	for (int j = 0; j < 32; j++)
	{
		int d = a[j] - b[j];
		iSum += d * d;
	}
	return iSum;
}
#endif

// Counts negative k at the first entry of the list farther than d; the
// entries are sorted, so that is the upper bound of d among the distances
// (entry 0, the owner itself at distance 0, is never farther).
inline void countNegative(IndexInfo *pList, int iCountable, float d)
{
	int lo = 0, hi = iCountable; // first position in [0, iCountable) with distance > d
	while (lo < hi)
	{
		int mid = (lo + hi) >> 1;
		if (pList[mid].DistSqr() > d)
			hi = mid;
		else
			lo = mid + 1;
	}
	if (lo < iCountable)
		pList[lo].SetDistSqrLessThanNeg(pList[lo].DistSqrLessThanNeg() + 1);
}

} // namespace

bool indexInfoDistSqrLeastToGreatest(const IndexInfo &a, const IndexInfo &b) { return a.DistSqr() < b.DistSqr(); }

// Ordinary features that can be compatible with something go into the hash.
// Two-point features are left out: their compatibility does not depend on
// scale, so a scale-binned search cannot be relied on to find them, and the
// list builder compares them with each other directly.
int InitHashTable(ScaleSpaceXYZHash &ssh, const std::vector<Feature3DInfo> &vecFeats)
{
	float pfMin[3] = {0, 0, 0}, pfMax[3] = {0, 0, 0};
	float fMinScale = 0, fMaxScale = 0;
	bool bAny = false;
	for (const Feature3DInfo &f : vecFeats)
	{
		if (!usableFeature(f) || (f.info & INFO_FLAG_LINE))
			continue;
		float pf[3] = {f.x, f.y, f.z};
		if (!bAny)
		{
			for (int d = 0; d < 3; d++)
				pfMin[d] = pfMax[d] = pf[d];
			fMinScale = fMaxScale = f.scale;
			bAny = true;
			continue;
		}
		for (int d = 0; d < 3; d++)
		{
			pfMin[d] = std::min(pfMin[d], pf[d]);
			pfMax[d] = std::max(pfMax[d], pf[d]);
		}
		fMinScale = std::min(fMinScale, f.scale);
		fMaxScale = std::max(fMaxScale, f.scale);
	}
	if (!bAny)
		return -1;
	const float pfBinSize[3] = {1.0f, 1.0f, 1.0f};
	if (ssh.Init(3, pfMin, pfMax, pfBinSize, fMinScale, fMaxScale, 1.5f) != 0)
		return -1;
	for (size_t i = 0; i < vecFeats.size(); i++)
	{
		const Feature3DInfo &f = vecFeats[i];
		if (!usableFeature(f) || (f.info & INFO_FLAG_LINE))
			continue;
		float pf[3] = {f.x, f.y, f.z};
		ssh.Insert(pf, f.scale, (int)i);
	}
	return 0;
}

int GenerateIndexInfo(const std::vector<char *> &vecImgName, const std::vector<int> &vecFeatImg,
                      const std::vector<Feature3DInfo> &vecFeats, std::vector<IndexInfo> &vecIndexInfo,
                      std::vector<int> &vecFeatInfoStart, std::vector<int> &vecFeatInfoCount, int iPCs,
                      int iNegatives)
{
	vecFeatInfoStart.resize(vecFeats.size(), 0);
	vecFeatInfoCount.resize(vecFeats.size(), 0);
	return GenerateIndexInfoSubSection(vecImgName, vecFeatImg, vecFeats, vecIndexInfo, vecFeatInfoStart,
	                                   vecFeatInfoCount, 0, 0, -1, iPCs, iNegatives);
}

int GenerateIndexInfoSubSection(const std::vector<char *> &vecImgName, const std::vector<int> &vecFeatImg,
                                const std::vector<Feature3DInfo> &vecFeats, std::vector<IndexInfo> &vecIndexInfo,
                                std::vector<int> &vecFeatInfoStart, std::vector<int> &vecFeatInfoCount,
                                ScaleSpaceXYZHash *pssh, int iFirst, int iLast, int iPCs, int iNegatives)
{
	(void)vecImgName;
	const int N = (int)vecFeats.size();
	assert((int)vecFeatInfoStart.size() == N && (int)vecFeatInfoCount.size() == N);
	assert((int)vecFeatImg.size() == N);

	vecIndexInfo.clear();
	if (N == 0)
		return 0;
	if (iLast < 0 || iLast >= N)
		iLast = N - 1;
	if (iFirst < 0)
		iFirst = 0;
	if (iNegatives < 0 || iNegatives > N)
		iNegatives = N;
	if (iPCs < 1 || iPCs > DESC_LEN)
		iPCs = DESC_LEN;

	// The vector count relies on the candidates being every compatible
	// feature, which only a hash of all the features guarantees: one given by
	// the caller may hold fewer.
	const bool bOwnHash = !pssh;
	ScaleSpaceXYZHash sshLocal;
	if (!pssh)
	{
		InitHashTable(sshLocal, vecFeats);
		pssh = &sshLocal;
	}

	FlatBins bins;
	bins.Init(*pssh, vecFeats, vecFeatImg);
	const double dScaleReach = exp((double)MODEL_TOL_LOG_SCALE) * MODEL_REACH_SLACK;

	// Two-point features, compared with each other directly (in feature order).
	std::vector<int> vecLines;
	for (int k = 0; k < N; k++)
		if (vecFeats[k].info & INFO_FLAG_LINE)
			vecLines.push_back(k);

	// Negatives: counted a few lists at a time with vector dot products where
	// the descriptors and the processor allow it, otherwise list by list by
	// the exact loop.
	NegativeCounter counter;
	const bool bVector = bOwnHash && iNegatives > 0 && counter.Init(vecFeatImg, vecFeats, iPCs, iNegatives);
	std::vector<int16_t> vecDesc;
	const bool bIntegral = !bVector && integerDescriptors(vecFeats, iPCs, vecDesc);
	int piBatch[NegativeCounter::OWNERS];
	int iBatch = 0;
	auto countBatch = [&]() {
		// The lists are addressed only now: appending moves them.
		IndexInfo *ppList[NegativeCounter::OWNERS];
		int piCount[NegativeCounter::OWNERS];
		for (int o = 0; o < iBatch; o++)
		{
			ppList[o] = vecIndexInfo.data() + vecFeatInfoStart[piBatch[o]];
			piCount[o] = vecFeatInfoCount[piBatch[o]];
		}
		if (iBatch > 0)
			counter.Count(iBatch, piBatch, ppList, piCount);
		iBatch = 0;
	};

	// A line per feature: written together, a millisecond's at a time.
	filestreams::ProgressLines progress;
	for (int i = iFirst; i <= iLast; i++)
	{
		progress.print("Feature %d of %d\n", i - iFirst, iLast - iFirst);
		const Feature3DInfo &fi = vecFeats[i];
		const int iImg = vecFeatImg[i];
		const size_t uStart = vecIndexInfo.size();
		vecFeatInfoStart[i] = (int)uStart;
		vecIndexInfo.push_back(IndexInfo((unsigned int)i, 0, 0.0f));

		// Candidates, in the order the bins are visited.
		if (usableFeature(fi))
		{
			if (fi.info & INFO_FLAG_LINE)
			{
				for (int f : vecLines)
					if (vecFeatImg[f] != iImg && modelCompatible(fi, vecFeats[f]))
						vecIndexInfo.push_back(IndexInfo((unsigned int)f, 0, fi.DistSqrPCs(vecFeats[f], iPCs)));
			}
			else
			{
				// Most features of the neighbour bins are far away: a bound looser
				// than the compatibility test rejects them before the test itself
				// is made.
				float pfXYZ[3] = {fi.x, fi.y, fi.z};
				const double dReach = (double)MODEL_TOL_DIST * fi.scale;
				const double dReachSqr = dReach * dReach * MODEL_REACH_SLACK;
				const double dScaleLo = fi.scale / dScaleReach, dScaleHi = fi.scale * dScaleReach;
				bins.ForNeighbours(*pssh, pfXYZ, fi.scale, [&](const FlatBins::Entry &e) {
					if (e.iFeat < 0 || e.iImage == iImg)
						return;
					double dx = (double)e.x - fi.x, dy = (double)e.y - fi.y, dz = (double)e.z - fi.z;
					if (dx * dx + dy * dy + dz * dz > dReachSqr || e.scale < dScaleLo || e.scale > dScaleHi)
						return;
					const Feature3DInfo &ff = vecFeats[e.iFeat];
					if (modelCompatible(fi, ff))
						vecIndexInfo.push_back(IndexInfo((unsigned int)e.iFeat, 0, fi.DistSqrPCs(ff, iPCs)));
				});
			}
		}
		IndexInfo *pList = vecIndexInfo.data() + uStart;
		const int iCount = (int)(vecIndexInfo.size() - uStart);
		vecFeatInfoCount[i] = iCount;
		std::stable_sort(pList + 1, pList + iCount, distSqrOrder);

		// Negatives. Only a negative closer than the farthest (numeric)
		// candidate is counted anywhere: in the exact loop farther ones are
		// rejected on a partial distance, and the geometric test is made only
		// for those that would be counted.
		int iCountable = iCount;
		while (iCountable > 1 && isnan(pList[iCountable - 1].DistSqr()))
			iCountable--;
		if (iCountable < 2 || iNegatives == 0)
			continue;
		if (bVector)
		{
			// A farthest candidate at distance 0 leaves nothing closer to count.
			if (pList[iCount - 1].DistSqr() > 0.0f)
			{
				piBatch[iBatch++] = i;
				if (iBatch == NegativeCounter::OWNERS)
					countBatch();
			}
			continue;
		}
		const float fMaxDist = pList[iCountable - 1].DistSqr();
		if (bIntegral)
		{
			const int iMaxDist = (int)fMaxDist; // distances are integers
			const int16_t *pi = vecDesc.data() + (size_t)i * DESC_LEN;
			for (int k = 0; k < iNegatives; k++)
			{
				if (vecFeatImg[k] == iImg)
					continue;
				const int16_t *pk = vecDesc.data() + (size_t)k * DESC_LEN;
				int d = distSqr32(pi, pk);
				if (d >= iMaxDist)
					continue;
				d += distSqr32(pi + 32, pk + 32);
				if (d >= iMaxDist || modelCompatible(fi, vecFeats[k]))
					continue;
				countNegative(pList, iCountable, (float)d);
			}
		}
		else
		{
			for (int k = 0; k < iNegatives; k++)
			{
				if (vecFeatImg[k] == iImg)
					continue;
				float d = fi.DistSqrPCs(vecFeats[k], iPCs);
				if (!(d < fMaxDist) || modelCompatible(fi, vecFeats[k]))
					continue;
				countNegative(pList, iCountable, d);
			}
		}
	}
	progress.flush();
	countBatch();
	return 0;
}

// --- Appearance thresholds and validity ------------------------------------

namespace
{

using modelsupport::ImageBits;

// An entry lies within a threshold when its distance is at most the
// threshold; lists are sorted, so the walk stops at the first entry that is
// not (a NaN distance, which sorts last, is within no threshold).
inline bool withinThreshold(const IndexInfo &e, float fThreshold) { return e.DistSqr() <= fThreshold; }

// The count of ValidFeaturesWithinThreshold with an image map: distinct
// (image, Info) pairs of valid entries within threshold, the owner's own
// entry excluded.
int countValidWithin(int iFeat, const std::vector<int> &vecFeatImg, const std::vector<IndexInfo> &vecIndexInfo,
                     const std::vector<int> &vecFeatInfoStart, const std::vector<int> &vecFeatInfoCount,
                     const std::vector<float> &vecThresholds, const std::vector<int> &vecFeatValid, ImageBits &bits)
{
	const IndexInfo *pList = vecIndexInfo.data() + vecFeatInfoStart[iFeat];
	const float fThreshold = vecThresholds[iFeat];
	int iCount = 0;
	for (int j = 1; j < vecFeatInfoCount[iFeat] && withinThreshold(pList[j], fThreshold); j++)
	{
		int f = (int)pList[j].Index();
		if (!vecFeatValid[f])
			continue;
		if (bits.Set(vecFeatImg[f], pList[j].Info()))
			iCount++;
	}
	bits.Clear();
	return iCount;
}

// Count pass of the within-threshold family; bValidOnly skips entries of
// invalid features.
int countWithin(int iFeat, size_t uImages, const std::vector<int> &vecFeatImg,
                const std::vector<IndexInfo> &vecIndexInfo, const std::vector<int> &vecFeatInfoStart,
                const std::vector<int> &vecFeatInfoCount, const std::vector<float> &vecThresholds,
                const std::vector<int> *pvecFeatValid, int *piImageMap)
{
	const IndexInfo *pList = vecIndexInfo.data() + vecFeatInfoStart[iFeat];
	const float fThreshold = vecThresholds[iFeat];
	if (piImageMap)
		for (size_t k = 0; k < uImages; k++)
			piImageMap[k] = 0;
	int iCount = 0;
	for (int j = 1; j < vecFeatInfoCount[iFeat] && withinThreshold(pList[j], fThreshold); j++)
	{
		int f = (int)pList[j].Index();
		if (pvecFeatValid && !(*pvecFeatValid)[f])
			continue;
		if (piImageMap)
		{
			int iBit = 1 << pList[j].Info();
			int &iSlot = piImageMap[vecFeatImg[f]];
			if (iSlot & iBit)
				continue;
			iSlot |= iBit;
		}
		iCount++;
	}
	return iCount;
}

enum MapRule
{
	MAP_CLOSEST_VALID, // closest valid feature per image, -1 when none
	MAP_CLOSEST_ANY,   // closest feature per image, valid or not
	MAP_MULTIPLICITY   // -1 none, the feature when one, -k for k >= 2
};

void fillImageMap(int iFeat, size_t uImages, const std::vector<int> &vecFeatImg,
                  const std::vector<IndexInfo> &vecIndexInfo, const std::vector<int> &vecFeatInfoStart,
                  const std::vector<int> &vecFeatInfoCount, const std::vector<float> &vecThresholds,
                  const std::vector<int> *pvecFeatValid, MapRule rule, int *piImageMap)
{
	const IndexInfo *pList = vecIndexInfo.data() + vecFeatInfoStart[iFeat];
	const float fThreshold = vecThresholds[iFeat];
	for (size_t k = 0; k < uImages; k++)
		piImageMap[k] = -1;
	for (int j = 0; j < vecFeatInfoCount[iFeat] && withinThreshold(pList[j], fThreshold); j++)
	{
		int f = (int)pList[j].Index();
		int &iSlot = piImageMap[vecFeatImg[f]];
		switch (rule)
		{
		case MAP_CLOSEST_VALID:
			if (iSlot == -1 && (*pvecFeatValid)[f])
				iSlot = f;
			break;
		case MAP_CLOSEST_ANY:
			if (iSlot == -1)
				iSlot = f;
			break;
		case MAP_MULTIPLICITY:
			if (iSlot == -1)
				iSlot = f;
			else if (iSlot >= 0)
				iSlot = -2;
			else
				iSlot--;
			break;
		}
	}
}

} // namespace

int sort_DATA_PAIR(const void *pv1, const void *pv2)
{
	const DATA_PAIR *p1 = (const DATA_PAIR *)pv1;
	const DATA_PAIR *p2 = (const DATA_PAIR *)pv2;
	if (p1->iValue < p2->iValue)
		return 1;
	if (p1->iValue > p2->iValue)
		return -1;
	return 0;
}

int ValidFeaturesWithinThreshold(int iFeat, const std::vector<char *> &vecImgName, const std::vector<int> &vecFeatImg,
                                 const std::vector<Feature3DInfo> &vecFeats,
                                 const std::vector<IndexInfo> &vecIndexInfo, const std::vector<int> &vecFeatInfoStart,
                                 const std::vector<int> &vecFeatInfoCount,
                                 const std::vector<float> &vecFeatAppearanceThresholds,
                                 const std::vector<int> &vecFeatValid, int *piImageMap)
{
	(void)vecFeats;
	int iCount = countWithin(iFeat, vecImgName.size(), vecFeatImg, vecIndexInfo, vecFeatInfoStart, vecFeatInfoCount,
	                         vecFeatAppearanceThresholds, &vecFeatValid, piImageMap);
	if (piImageMap)
		fillImageMap(iFeat, vecImgName.size(), vecFeatImg, vecIndexInfo, vecFeatInfoStart, vecFeatInfoCount,
		             vecFeatAppearanceThresholds, &vecFeatValid, MAP_CLOSEST_VALID, piImageMap);
	return iCount;
}

int FeaturesWithinThreshold(int iFeat, const std::vector<char *> &vecImgName, const std::vector<int> &vecFeatImg,
                            const std::vector<Feature3DInfo> &vecFeats, const std::vector<IndexInfo> &vecIndexInfo,
                            const std::vector<int> &vecFeatInfoStart, const std::vector<int> &vecFeatInfoCount,
                            const std::vector<float> &vecFeatAppearanceThresholds, int *piImageMap)
{
	(void)vecFeats;
	int iCount = countWithin(iFeat, vecImgName.size(), vecFeatImg, vecIndexInfo, vecFeatInfoStart, vecFeatInfoCount,
	                         vecFeatAppearanceThresholds, 0, piImageMap);
	if (piImageMap)
		fillImageMap(iFeat, vecImgName.size(), vecFeatImg, vecIndexInfo, vecFeatInfoStart, vecFeatInfoCount,
		             vecFeatAppearanceThresholds, 0, MAP_MULTIPLICITY, piImageMap);
	return iCount;
}

int ModelFeature3D::ValidFeaturesWithinThreshold(int iFeat, int *piImageMap)
{
	int iCount = countWithin(iFeat, vecImgName.size(), vecFeatImg, vecIndexInfo, vecFeatInfoStart, vecFeatInfoCount,
	                         vecFeatAppearanceThresholds, &vecFeatValid, piImageMap);
	if (piImageMap)
		fillImageMap(iFeat, vecImgName.size(), vecFeatImg, vecIndexInfo, vecFeatInfoStart, vecFeatInfoCount,
		             vecFeatAppearanceThresholds, &vecFeatValid, MAP_CLOSEST_ANY, piImageMap);
	return iCount;
}

int ModelFeature3D::FeaturesWithinThreshold(int iFeat, int *piImageMap)
{
	int iCount = countWithin(iFeat, vecImgName.size(), vecFeatImg, vecIndexInfo, vecFeatInfoStart, vecFeatInfoCount,
	                         vecFeatAppearanceThresholds, 0, piImageMap);
	if (piImageMap)
		fillImageMap(iFeat, vecImgName.size(), vecFeatImg, vecIndexInfo, vecFeatInfoStart, vecFeatInfoCount,
		             vecFeatAppearanceThresholds, 0, MAP_MULTIPLICITY, piImageMap);
	return iCount;
}

int SetAppearanceThresholds_f_given_s(const std::vector<char *> &vecImgName, const std::vector<int> &vecFeatImg,
                                      const std::vector<Feature3DInfo> &vecFeats,
                                      const std::vector<IndexInfo> &vecIndexInfo,
                                      const std::vector<int> &vecFeatInfoStart,
                                      const std::vector<int> &vecFeatInfoCount, std::vector<int> &vecFeatValid,
                                      std::vector<float> &vecFeatAppearanceThresholds, float fMinLikelihoodRatio,
                                      int bUseBest)
{
	return modelsupport::thresholdWalk(modelsupport::THRESHOLD_BASE, vecImgName, vecFeatImg, vecFeats, vecIndexInfo,
	                                   vecFeatInfoStart, vecFeatInfoCount, vecFeatValid, std::vector<int>(),
	                                   vecFeatAppearanceThresholds, fMinLikelihoodRatio, bUseBest);
}

int FlagInvalidFeatures(const std::vector<char *> &vecImgName, const std::vector<int> &vecFeatImg,
                        const std::vector<Feature3DInfo> &vecFeats, const std::vector<IndexInfo> &vecIndexInfo,
                        const std::vector<int> &vecFeatInfoStart, const std::vector<int> &vecFeatInfoCount,
                        std::vector<int> &vecFeatValid, const std::vector<float> &vecFeatAppearanceThresholds,
                        std::vector<int> &vecOrderToFeat, int iMinMatches)
{
	const int N = (int)vecFeats.size();
	if ((int)vecFeatValid.size() < N)
	{
		assert(vecFeatValid.empty());
		vecFeatValid.assign((size_t)N, 1);
	}

	ImageBits bits(vecImgName.size());
	modelsupport::flagBySupport(N, vecIndexInfo, vecFeatInfoStart, vecFeatInfoCount, vecFeatAppearanceThresholds,
	                            vecFeatValid, vecOrderToFeat, iMinMatches, true, [&](int i) {
		                            return countValidWithin(i, vecFeatImg, vecIndexInfo, vecFeatInfoStart,
		                                                    vecFeatInfoCount, vecFeatAppearanceThresholds,
		                                                    vecFeatValid, bits);
	                            });
	return 0;
}

// --- Model file set ------------------------------------------------------------

namespace
{

std::string fileName(const char *pcName, const char *pcSuffix) { return std::string(pcName) + pcSuffix; }

long long fileSize(FILE *fp)
{
	if (fseek(fp, 0, SEEK_END) != 0)
		return -1;
	long lSize = ftell(fp);
	if (lSize < 0 || fseek(fp, 0, SEEK_SET) != 0)
		return -1;
	return lSize;
}

} // namespace

int vector_write_model_feature_binary(FILE *outfile, const std::vector<Feature3DInfo> &vecFeats, int iUnused)
{
	(void)iUnused;
	for (const Feature3DInfo &f : vecFeats)
	{
		uint32_t pHead[5];
		pHead[0] = f.info;
		memcpy(pHead + 1, &f.x, 4);
		memcpy(pHead + 2, &f.y, 4);
		memcpy(pHead + 3, &f.z, 4);
		memcpy(pHead + 4, &f.scale, 4);
		fwrite(pHead, 4, 5, outfile);
		fwrite(f.orientation, sizeof(f.orientation), 1, outfile);
		fwrite(f.eigenvalues, sizeof(f.eigenvalues), 1, outfile);
		fwrite(f.descriptor, sizeof(f.descriptor), 1, outfile);
	}
	return (int)sizeof(Feature3DInfo);
}

// Every write is checked: a file that cannot be written whole is reported
// (-1 for "%s.info" and "%s.data", -2 for "%s.images", the file noted by
// its name for filestreams::failedOutput()), and so is a set that cannot
// be put in place (-1, the file that failed it noted), names that lead to
// fewer than three files among them (the later of two that meet) before
// any of them goes in place. The three files are written under temporary
// names and put in place as one once all are whole, so that a set stopped
// part-way (a full disk, memory that ran short, a kill, a rename that
// fails) leaves the names as they were. The image sizes are
// written as the record holds them; a record of a build has the
// constructor's 100, 100, 100.
int ModelFeature3D::Write(const char *pcName)
{
	const std::string strInfo = fileName(pcName, ".info");
	const std::string strData = fileName(pcName, ".data");
	const std::string strImages = fileName(pcName, ".images");

	filestreams::OutputFile info(strInfo.c_str(), "wt");
	FILE *fp = info.get();
	if (!fp)
		return -1;
	fprintf(fp, "%d\n", (int)vecFeatImg.size());
	fprintf(fp, "%d\n", (int)vecFeatInfoStart.size());
	fprintf(fp, "%d\n", (int)vecFeatInfoCount.size());
	fprintf(fp, "%d\n", (int)vecFeatValid.size());
	fprintf(fp, "%d\n", (int)vecOrderToFeat.size());
	fprintf(fp, "%d\n", (int)vecIndexInfo.size());
	fprintf(fp, "%d\n", (int)vecFeatAppearanceThresholds.size());
	fprintf(fp, "%d\n", (int)vecFeats.size());
	fprintf(fp, "%d\n", iImageSizeX);
	fprintf(fp, "%d\n", iImageSizeY);
	fprintf(fp, "%d\n", iImageSizeZ);
	if (!info.finish())
		return -1;

	filestreams::OutputFile data(strData.c_str(), "wb");
	fp = data.get();
	if (!fp)
		return -1;
	vector_write_binary(fp, vecFeatImg);
	vector_write_binary(fp, vecFeatInfoStart);
	vector_write_binary(fp, vecFeatInfoCount);
	vector_write_binary(fp, vecFeatValid);
	vector_write_binary(fp, vecOrderToFeat);
	vector_write_binary(fp, vecIndexInfo);
	vector_write_binary(fp, vecFeatAppearanceThresholds);
	vector_write_model_feature_binary(fp, vecFeats, 0);
	if (!data.finish())
		return -1;

	filestreams::OutputFile images(strImages.c_str(), "wt");
	if (!images)
		return -2;
	for (const char *pc : vecImgName)
		fprintf(images.get(), "%s\n", pc);
	if (!images.finish())
		return -2;
	// The file that failed the set is noted by its name.
	return filestreams::commitSet({&info, &data, &images}) ? 0 : -1;
}

namespace
{

// The stored part of a model, read and checked before any of it reaches
// the record.
struct StoredModel
{
	std::vector<int> vecFeatImg, vecFeatInfoStart, vecFeatInfoCount, vecFeatValid, vecOrderToFeat;
	std::vector<IndexInfo> vecIndexInfo;
	std::vector<float> vecFeatAppearanceThresholds;
	std::vector<Feature3DInfo> vecFeats;
	int piSize[3];
};

// Counts of "%s.info" that fit one another: one image number per feature;
// list addresses, validity flags and thresholds either per feature or
// absent (a model saved before those stages ran); no list entries without
// list addresses.
bool countsConsistent(const long long *pll)
{
	long long N = pll[7];
	if (pll[0] != N)
		return false;
	if (pll[1] != pll[2] || (pll[1] != 0 && pll[1] != N))
		return false;
	if (pll[3] != 0 && pll[3] != N)
		return false;
	if (pll[6] != 0 && pll[6] != N)
		return false;
	if (pll[1] == 0 && pll[5] != 0)
		return false;
	if (pll[4] > N)
		return false;
	return true;
}

int readStored(const char *pcName, StoredModel &sm)
{
	std::string strInfo = fileName(pcName, ".info");
	FILE *fp = memguard::openFile(strInfo.c_str(), "rt");
	if (!fp)
		return -1;
	long long pllCount[8];
	for (int k = 0; k < 8; k++)
	{
		int iValue;
		if (fscanf(fp, "%d\n", &iValue) != 1 || iValue < 0)
		{
			fclose(fp);
			return -1;
		}
		pllCount[k] = iValue;
	}
	int iRead = 0;
	for (int k = 0; k < 3; k++)
		if (fscanf(fp, "%d\n", &sm.piSize[k]) == 1)
			iRead++;
		else
			break;
	if (iRead < 3)
		sm.piSize[0] = sm.piSize[1] = sm.piSize[2] = 100;
	fclose(fp);
	if (!countsConsistent(pllCount))
		return -1;

	std::string strData = fileName(pcName, ".data");
	fp = memguard::openFile(strData.c_str(), "rb");
	if (!fp)
		return -1;
	// The file must hold exactly the announced blocks; this also bounds
	// every allocation below by the file's size.
	long long llExpected = 4 * (pllCount[0] + pllCount[1] + pllCount[2] + pllCount[3] + pllCount[4]) +
	                       (long long)sizeof(IndexInfo) * pllCount[5] + 4 * pllCount[6] +
	                       (long long)sizeof(Feature3DInfo) * pllCount[7];
	if (fileSize(fp) != llExpected)
	{
		fclose(fp);
		return -1;
	}
	sm.vecFeatImg.resize((size_t)pllCount[0]);
	sm.vecFeatInfoStart.resize((size_t)pllCount[1]);
	sm.vecFeatInfoCount.resize((size_t)pllCount[2]);
	sm.vecFeatValid.resize((size_t)pllCount[3]);
	sm.vecOrderToFeat.resize((size_t)pllCount[4]);
	sm.vecIndexInfo.resize((size_t)pllCount[5]);
	sm.vecFeatAppearanceThresholds.resize((size_t)pllCount[6]);
	sm.vecFeats.resize((size_t)pllCount[7]);
	bool bOk = vector_read_binary(fp, sm.vecFeatImg) == (int)pllCount[0] &&
	           vector_read_binary(fp, sm.vecFeatInfoStart) == (int)pllCount[1] &&
	           vector_read_binary(fp, sm.vecFeatInfoCount) == (int)pllCount[2] &&
	           vector_read_binary(fp, sm.vecFeatValid) == (int)pllCount[3] &&
	           vector_read_binary(fp, sm.vecOrderToFeat) == (int)pllCount[4] &&
	           vector_read_binary(fp, sm.vecIndexInfo) == (int)pllCount[5] &&
	           vector_read_binary(fp, sm.vecFeatAppearanceThresholds) == (int)pllCount[6] &&
	           vector_read_binary(fp, sm.vecFeats) == (int)pllCount[7];
	fclose(fp);
	if (!bOk)
		return -1;

	// Everything that indexes something must stay inside it.
	const long long N = pllCount[7], K = pllCount[5];
	for (size_t i = 0; i < sm.vecFeatInfoStart.size(); i++)
	{
		long long s = sm.vecFeatInfoStart[i], c = sm.vecFeatInfoCount[i];
		if (s < 0 || c < 1 || s + c > K)
			return -1;
	}
	for (const IndexInfo &e : sm.vecIndexInfo)
		if ((long long)e.Index() >= N)
			return -1;
	for (int v : sm.vecFeatValid)
		if (v != 0 && v != 1)
			return -1;
	for (int f : sm.vecOrderToFeat)
		if (f < 0 || f >= N)
			return -1;
	for (int iImg : sm.vecFeatImg)
		if (iImg < 0)
			return -1;
	return 0;
}

} // namespace

// Read replaces whatever the record held (a second Read leaves no name
// pointing into text it discarded); on failure the record is left empty.
// Every line of "%s.images" is an image name, short ones included, so that
// the stored image numbers keep pointing at their images.
int ModelFeature3D::Read(const char *pcName)
{
	vecImgName.clear();
	vecImgLabels.clear();
	vecImgAge.clear();
	vecImgSize.clear();
	vecImgSex.clear();
	vecIndexInfo.clear();
	vecFeats.clear();
	vecFeatImg.clear();
	vecFeatInfoStart.clear();
	vecFeatInfoCount.clear();
	vecFeatAppearanceThresholds.clear();
	vecFeatValid.clear();
	vecOrderToFeat.clear();
	// Assigned empty rather than deleted: TextFile::Delete frees the lines
	// but keeps their count.
	tfImgNames = TextFile();
	tfImgLabels = TextFile();
	tfImgAge = TextFile();
	tfImgSex = TextFile();
	tfImgSize = TextFile();

	StoredModel sm;
	int iResult = readStored(pcName, sm);
	if (iResult != 0)
		return iResult;

	std::string strImages = fileName(pcName, ".images");
	FILE *fp = memguard::openFile(strImages.c_str(), "rt");
	if (!fp)
		return -2;
	long long llSize = fileSize(fp);
	fclose(fp);
	if (llSize < 0)
		return -2;
	if (llSize > 0 && tfImgNames.Read(&strImages[0]) != 0)
		return -2;
	int iImages = llSize > 0 ? tfImgNames.Lines() : 0;
	for (int iImg : sm.vecFeatImg)
		if (iImg >= iImages)
		{
			tfImgNames = TextFile();
			return -2;
		}

	vecFeatImg.swap(sm.vecFeatImg);
	vecFeatInfoStart.swap(sm.vecFeatInfoStart);
	vecFeatInfoCount.swap(sm.vecFeatInfoCount);
	vecFeatValid.swap(sm.vecFeatValid);
	vecOrderToFeat.swap(sm.vecOrderToFeat);
	vecIndexInfo.swap(sm.vecIndexInfo);
	vecFeatAppearanceThresholds.swap(sm.vecFeatAppearanceThresholds);
	vecFeats.swap(sm.vecFeats);
	iImageSizeX = sm.piSize[0];
	iImageSizeY = sm.piSize[1];
	iImageSizeZ = sm.piSize[2];
	for (int i = 0; i < iImages; i++)
		vecImgName.push_back(tfImgNames.GetLine(i));

	// Optional side files; one that is missing or shorter than the image
	// list leaves its vector empty.
	ReadDataInteger(fileName(pcName, ".labels").c_str(), tfImgLabels, vecImgLabels);
	ReadDataFloat(fileName(pcName, ".age").c_str(), tfImgAge, vecImgAge);
	ReadDataFloat(fileName(pcName, ".size").c_str(), tfImgSize, vecImgSize);
	ReadDataInteger(fileName(pcName, ".sex").c_str(), tfImgSex, vecImgSex);
	return 0;
}

namespace
{

template <class T>
int readSideFile(const char *pcFileName, TextFile &tf, std::vector<T> &vecValues, size_t uWanted, const char *pcFormat)
{
	std::string strName(pcFileName);
	if (tf.Read(&strName[0]) != 0)
		return -1;
	std::vector<T> vecRead;
	for (int i = 0; i < tf.Lines() && vecRead.size() < uWanted; i++)
	{
		T value;
		if (sscanf(tf.GetLine(i), pcFormat, &value) == 1)
			vecRead.push_back(value);
	}
	// A file with fewer values than images would shift every later image's
	// value onto the wrong image: refused.
	if (vecRead.size() < uWanted)
	{
		vecValues.clear();
		return -1;
	}
	vecValues.swap(vecRead);
	return (int)vecValues.size();
}

} // namespace

int ModelFeature3D::ReadDataInteger(const char *pcFileName, TextFile &tf, std::vector<int> &vecValues)
{
	return readSideFile<int>(pcFileName, tf, vecValues, vecImgName.size(), "%d");
}

int ModelFeature3D::ReadDataFloat(const char *pcFileName, TextFile &tf, std::vector<float> &vecValues)
{
	return readSideFile<float>(pcFileName, tf, vecValues, vecImgName.size(), "%f");
}

// --- Classifiers ---------------------------------------------------------------

bool modelFeaturesCompatible(const Feature3DInfo &a, const Feature3DInfo &b) { return modelCompatible(a, b); }

bool indexInfoDistSqrTotalOrder(const IndexInfo &a, const IndexInfo &b) { return distSqrOrder(a, b); }
