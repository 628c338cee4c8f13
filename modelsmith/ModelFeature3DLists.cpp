#include "ModelFeature3DLists.h"

#include <assert.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <functional>

// The vector paths need the GNU target attributes and x86 intrinsics.
#if defined(__GNUC__) && defined(__x86_64__)
#define NEG_VECTOR_PATHS 1
#include <immintrin.h>
#endif

namespace
{

const int LANES = 16;               // features per block
const int GROUPS = 16;              // 4-byte groups of a 64-byte descriptor
const int BLOCK_BYTES = LANES * 64; // group g of lane l at g * 64 + l * 4

// Lanes past the last feature: a norm no distance limit reaches, so they
// are never kept.
const int32_t PAD_NORM = 1 << 29;

enum Path
{
	PATH_EXACT = 0,
	PATH_AVX2 = 32,
	PATH_AVX512 = 64
};

int g_iMaxVectorBytes = 0;

int availablePath(int iMaxBytes)
{
#ifdef NEG_VECTOR_PATHS
	__builtin_cpu_init();
	if (iMaxBytes <= 0)
		iMaxBytes = 64;
	if (iMaxBytes >= 64 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
	    __builtin_cpu_supports("avx512vnni"))
		return PATH_AVX512;
	if (iMaxBytes >= 32 && __builtin_cpu_supports("avx2"))
		return PATH_AVX2;
#else
	(void)iMaxBytes;
#endif
	return PATH_EXACT;
}

// One owner of a sweep.
struct Owner
{
	int32_t piGroups[GROUPS]; // its descriptor bytes, four to a group
	int32_t iNorm;
	int32_t iImage;
	int32_t iLimit;   // distance of its farthest candidate: nothing at or beyond it lands anywhere
	uint16_t *puHist; // bins of distance >> shift, folded into the list before they can overflow
	int32_t *piKept;  // bins of the features a sweep kept, binned after it
	int iKept;
};

// Blocks per sweep: the kept bins of one sweep, up to 16 per block and
// owner, wait in the owner's buffer. Binning them after the sweep, one owner
// at a time, keeps a single histogram busy at once, and no discarded feature
// costs a memory access.
const int SWEEP_BLOCKS = 256;
const int KEPT_CAPACITY = SWEEP_BLOCKS * LANES + LANES; // a full vector is stored at the end

// Sweeps between two folds of the histograms into the lists: no bin gets
// more than SWEEP_BLOCKS * LANES features from one sweep, so none overflows.
const int SWEEPS_PER_FOLD = 65535 / (SWEEP_BLOCKS * LANES);

void binKept(Owner &ow)
{
	uint16_t *puHist = ow.puHist;
	const int32_t *piKept = ow.piKept;
	for (int i = 0; i < ow.iKept; i++)
		puHist[piKept[i]]++;
	ow.iKept = 0;
}

// Adds the histogram to the list's negative counts and clears it: entry j
// takes the distances d with DistSqr(j - 1) <= d < DistSqr(j).
void foldHistogram(Owner &ow, IndexInfo *pList, int iCount, int iShift)
{
	uint16_t *puHist = ow.puHist;
	size_t uBin = 0;
	for (int j = 1; j < iCount; j++)
	{
		const size_t uEnd = (size_t)((int32_t)pList[j].DistSqr() >> iShift);
		uint32_t uSum = 0;
		for (; uBin < uEnd; uBin++)
			uSum += puHist[uBin];
		pList[j].SetDistSqrLessThanNeg(pList[j].DistSqrLessThanNeg() + (int)uSum);
	}
	memset(puHist, 0, uBin * sizeof(uint16_t));
}

#ifdef NEG_VECTOR_PATHS

__attribute__((target("avx512f,avx512bw,avx512vnni"))) void sweep512(const uint8_t *pBlocks, const int32_t *piNorm,
                                                                       const int32_t *piImg, int iFirst, int iEnd,
                                                                       Owner *pOwners, int iOwners, int iShift)
{
	const __m128i vShift = _mm_cvtsi32_si128(iShift);
	for (int b = iFirst; b < iEnd; b++)
	{
		const uint8_t *p = pBlocks + (size_t)b * BLOCK_BYTES;
		__m512i pvF[GROUPS];
		for (int g = 0; g < GROUPS; g++)
			pvF[g] = _mm512_loadu_si512((const void *)(p + g * 64));
		const __m512i vNorm = _mm512_loadu_si512((const void *)(piNorm + b * LANES));
		const __m512i vImg = _mm512_loadu_si512((const void *)(piImg + b * LANES));
		for (int o = 0; o < iOwners; o++)
		{
			Owner &ow = pOwners[o];
			__m512i vAcc0 = _mm512_setzero_si512(), vAcc1 = _mm512_setzero_si512();
			for (int g = 0; g < GROUPS; g += 2)
			{
				vAcc0 = _mm512_dpbusd_epi32(vAcc0, pvF[g], _mm512_set1_epi32(ow.piGroups[g]));
				vAcc1 = _mm512_dpbusd_epi32(vAcc1, pvF[g + 1], _mm512_set1_epi32(ow.piGroups[g + 1]));
			}
			__m512i vDot = _mm512_add_epi32(vAcc0, vAcc1);
			__m512i vD = _mm512_sub_epi32(_mm512_add_epi32(_mm512_set1_epi32(ow.iNorm), vNorm),
			                              _mm512_add_epi32(vDot, vDot));
			__mmask16 m = _mm512_cmplt_epi32_mask(vD, _mm512_set1_epi32(ow.iLimit)) &
			              _mm512_cmpneq_epi32_mask(vImg, _mm512_set1_epi32(ow.iImage));
			// (The zero-masked forms: the plain ones trip a false warning of
			// GCC 12 about their undefined source.)
			__m512i vBin = _mm512_maskz_compress_epi32(m, _mm512_maskz_srl_epi32((__mmask16)0xFFFF, vD, vShift));
			_mm512_storeu_si512((void *)(ow.piKept + ow.iKept), vBin);
			ow.iKept += __builtin_popcount(m);
		}
	}
}

// Lane permutations that move the lanes of an 8-bit mask to the front.
struct CompressTable
{
	alignas(32) int32_t piIndex[256][8];
	CompressTable()
	{
		for (int m = 0; m < 256; m++)
		{
			int n = 0;
			for (int l = 0; l < 8; l++)
				if (m & (1 << l))
					piIndex[m][n++] = l;
			while (n < 8)
				piIndex[m][n++] = 0;
		}
	}
};
const CompressTable g_compress;

// Without byte dot products: unsigned-by-signed byte multiplies summed in
// pairs to 16 bits (at most 2 * 63 * 63 each, so four groups still fit),
// then widened in pairs to 32 bits.
__attribute__((target("avx2"))) void sweep256(const uint8_t *pBlocks, const int32_t *piNorm, const int32_t *piImg,
                                              int iFirst, int iEnd, Owner *pOwners, int iOwners, int iShift)
{
	const __m128i vShift = _mm_cvtsi32_si128(iShift);
	const __m256i vOnes = _mm256_set1_epi16(1);
	for (int b = iFirst; b < iEnd; b++)
	{
		const uint8_t *p = pBlocks + (size_t)b * BLOCK_BYTES;
		for (int o = 0; o < iOwners; o++)
		{
			Owner &ow = pOwners[o];
			const __m256i vLimit = _mm256_set1_epi32(ow.iLimit);
			const __m256i vOwnImg = _mm256_set1_epi32(ow.iImage);
			for (int h = 0; h < 2; h++)
			{
				const uint8_t *ph = p + h * 32;
				__m256i vDot = _mm256_setzero_si256();
				for (int q = 0; q < GROUPS; q += 4)
				{
					__m256i v16 = _mm256_maddubs_epi16(_mm256_loadu_si256((const __m256i *)(ph + q * 64)),
					                                   _mm256_set1_epi32(ow.piGroups[q]));
					for (int g = q + 1; g < q + 4; g++)
						v16 = _mm256_add_epi16(
							v16, _mm256_maddubs_epi16(_mm256_loadu_si256((const __m256i *)(ph + g * 64)),
						                              _mm256_set1_epi32(ow.piGroups[g])));
					vDot = _mm256_add_epi32(vDot, _mm256_madd_epi16(v16, vOnes));
				}
				const __m256i vNorm = _mm256_loadu_si256((const __m256i *)(piNorm + b * LANES + h * 8));
				const __m256i vImg = _mm256_loadu_si256((const __m256i *)(piImg + b * LANES + h * 8));
				__m256i vD = _mm256_sub_epi32(_mm256_add_epi32(_mm256_set1_epi32(ow.iNorm), vNorm),
				                              _mm256_add_epi32(vDot, vDot));
				__m256i vKeep = _mm256_andnot_si256(_mm256_cmpeq_epi32(vImg, vOwnImg), _mm256_cmpgt_epi32(vLimit, vD));
				int m = _mm256_movemask_ps(_mm256_castsi256_ps(vKeep));
				__m256i vBin = _mm256_permutevar8x32_epi32(
					_mm256_srl_epi32(vD, vShift), _mm256_load_si256((const __m256i *)g_compress.piIndex[m]));
				_mm256_storeu_si256((__m256i *)(ow.piKept + ow.iKept), vBin);
				ow.iKept += __builtin_popcount(m);
			}
		}
	}
}

#endif

// A descriptor value that is a byte of the dot products.
inline bool smallRank(float v) { return v >= 0.0f && v <= 63.0f && v == floorf(v); }

} // namespace

void FlatBins::Init(ScaleSpaceXYZHash &ssh, const std::vector<Feature3DInfo> &vecFeats,
                    const std::vector<int> &vecFeatImg)
{
	m_vecLevels.clear();
	m_vecStart.assign(1, 0);
	m_vecEntries.clear();
	int iLevels = 0;
	ssh.GetScaleBinCount(iLevels);
	const int N = (int)vecFeats.size();
	size_t uAllBins = 0;
	for (int j = 0; j < iLevels; j++)
	{
		int piCounts[XYZ_ARRAY_MAX_DIM];
		for (int d = 0; d < XYZ_ARRAY_MAX_DIM; d++)
			piCounts[d] = 1;
		if (ssh.GetXYZBinCounts(j, piCounts) == 0)
			uAllBins += (size_t)piCounts[0] * piCounts[1] * piCounts[2];
	}
	m_vecStart.reserve(uAllBins + 1);
	m_vecEntries.reserve(vecFeats.size());
	for (int j = 0; j < iLevels; j++)
	{
		Level lv;
		int piCounts[XYZ_ARRAY_MAX_DIM];
		for (int d = 0; d < XYZ_ARRAY_MAX_DIM; d++)
			piCounts[d] = 1;
		const int piZero[3] = {0, 0, 0};
		if (ssh.GetXYZBinCounts(j, piCounts) != 0 || !(lv.pBase = ssh.GetBinFromIndex(j, piZero)))
		{
			lv.pBase = 0; // a level without bins: no centre is ever found in it
			lv.piLen[0] = lv.piLen[1] = lv.piLen[2] = 0;
			lv.uFirst = m_vecStart.size() - 1;
			m_vecLevels.push_back(lv);
			continue;
		}
		for (int d = 0; d < 3; d++)
			lv.piLen[d] = piCounts[d];
		lv.uFirst = m_vecStart.size() - 1;
		const size_t uBins = (size_t)piCounts[0] * piCounts[1] * piCounts[2];
		const int piLast[3] = {piCounts[0] - 1, piCounts[1] - 1, piCounts[2] - 1};
		assert(ssh.GetBinFromIndex(j, piLast) == lv.pBase + (uBins - 1)); // one array, x fastest
		for (size_t b = 0; b < uBins; b++)
		{
			for (int f : lv.pBase[b])
			{
				Entry e = {0, 0, 0, 0, -1, -1};
				if (f >= 0 && f < N && !(vecFeats[f].info & INFO_FLAG_LINE))
				{
					const Feature3DInfo &fe = vecFeats[f];
					e = {fe.x, fe.y, fe.z, fe.scale, f, vecFeatImg[f]};
				}
				m_vecEntries.push_back(e);
			}
			m_vecStart.push_back((uint32_t)m_vecEntries.size());
		}
		m_vecLevels.push_back(lv);
	}
}

int FlatBins::LevelOf(const ScaleSpaceXYZBin *pBin) const
{
	std::less<const ScaleSpaceXYZBin *> before;
	for (size_t j = 0; j < m_vecLevels.size(); j++)
	{
		const Level &lv = m_vecLevels[j];
		if (!lv.pBase)
			continue;
		const size_t uBins = (size_t)lv.piLen[0] * lv.piLen[1] * lv.piLen[2];
		if (!before(pBin, lv.pBase) && before(pBin, lv.pBase + uBins))
			return (int)j;
	}
	assert(!"a bin of the hash lies in no level");
	return -1;
}

int negatives_set_vector_width(int iBytes)
{
	g_iMaxVectorBytes = iBytes;
	return availablePath(iBytes);
}

bool NegativeCounter::Init(const std::vector<int> &vecFeatImg, const std::vector<Feature3DInfo> &vecFeats, int iPCs,
                           int iNegatives)
{
	const int N = (int)vecFeats.size();
	assert(iPCs >= 1 && iPCs <= 64 && iNegatives >= 0 && iNegatives <= N && (int)vecFeatImg.size() == N);
	m_iPath = availablePath(g_iMaxVectorBytes);
	if (m_iPath == PATH_EXACT)
		return false;
	int iMaxNorm = 0, iParity = -1;
	bool bOneParity = true;
	for (const Feature3DInfo &f : vecFeats)
	{
		int iNorm = 0;
		for (int j = 0; j < iPCs; j++)
		{
			if (!smallRank(f.descriptor[j]))
				return false;
			int v = (int)f.descriptor[j];
			iNorm += v * v;
		}
		iMaxNorm = std::max(iMaxNorm, iNorm);
		if (iParity < 0)
			iParity = iNorm & 1;
		else if ((iNorm & 1) != iParity)
			bOneParity = false;
	}

	m_pvecFeatImg = &vecFeatImg;
	m_pvecFeats = &vecFeats;
	m_iPCs = iPCs;
	m_iNegatives = iNegatives;
	// Norms of one parity make every distance even: bins of two.
	m_iShift = bOneParity ? 1 : 0;

	const int iBlocks = (iNegatives + LANES - 1) / LANES;
	m_vecBlocks.assign((size_t)iBlocks * BLOCK_BYTES, 0);
	m_vecNorm.assign((size_t)iBlocks * LANES, PAD_NORM);
	m_vecImg.assign((size_t)iBlocks * LANES, 0);
	for (int k = 0; k < iNegatives; k++)
	{
		uint8_t *p = m_vecBlocks.data() + (size_t)(k / LANES) * BLOCK_BYTES + (k % LANES) * 4;
		int iNorm = 0;
		for (int j = 0; j < iPCs; j++)
		{
			int v = (int)vecFeats[k].descriptor[j];
			p[(j / 4) * 64 + j % 4] = (uint8_t)v;
			iNorm += v * v;
		}
		m_vecNorm[k] = iNorm;
		m_vecImg[k] = vecFeatImg[k];
	}
	// A distance is at most the sum of two norms (the dot product is not
	// negative); the bin of that sum is the last a limit can name.
	m_uHistStride = (size_t)((2 * iMaxNorm) >> m_iShift) + 1;
	m_vecHist.assign(m_uHistStride * OWNERS, 0);
	m_vecKept.assign((size_t)KEPT_CAPACITY * OWNERS, 0);
	return true;
}

void NegativeCounter::Count(int iOwners, const int *piOwner, IndexInfo *const *ppList, const int *piCount)
{
	assert(iOwners >= 1 && iOwners <= OWNERS);
	Owner pOwners[OWNERS];
	for (int o = 0; o < iOwners; o++)
	{
		const Feature3DInfo &f = (*m_pvecFeats)[piOwner[o]];
		uint8_t pBytes[64] = {0};
		int iNorm = 0;
		for (int j = 0; j < m_iPCs; j++)
		{
			pBytes[j] = (uint8_t)f.descriptor[j];
			iNorm += pBytes[j] * pBytes[j];
		}
		Owner &ow = pOwners[o];
		memcpy(ow.piGroups, pBytes, sizeof(pBytes));
		ow.iNorm = iNorm;
		ow.iImage = (*m_pvecFeatImg)[piOwner[o]];
		ow.iLimit = (int32_t)ppList[o][piCount[o] - 1].DistSqr();
		ow.puHist = m_vecHist.data() + (size_t)o * m_uHistStride;
		ow.piKept = m_vecKept.data() + (size_t)o * KEPT_CAPACITY;
		ow.iKept = 0;
		assert(piCount[o] >= 2 && (size_t)(ow.iLimit >> m_iShift) < m_uHistStride);
	}

	const int iBlocks = (int)(m_vecNorm.size() / LANES);
	int iSweeps = 0;
	for (int b = 0; b < iBlocks; b += SWEEP_BLOCKS)
	{
		const int iEnd = std::min(iBlocks, b + SWEEP_BLOCKS);
#ifdef NEG_VECTOR_PATHS
		if (m_iPath == PATH_AVX512)
			sweep512(m_vecBlocks.data(), m_vecNorm.data(), m_vecImg.data(), b, iEnd, pOwners, iOwners, m_iShift);
		else
			sweep256(m_vecBlocks.data(), m_vecNorm.data(), m_vecImg.data(), b, iEnd, pOwners, iOwners, m_iShift);
#endif
		for (int o = 0; o < iOwners; o++)
			binKept(pOwners[o]);
		if (++iSweeps == SWEEPS_PER_FOLD || iEnd == iBlocks)
		{
			for (int o = 0; o < iOwners; o++)
				foldHistogram(pOwners[o], ppList[o], piCount[o], m_iShift);
			iSweeps = 0;
		}
	}

	// The candidates were swept too, but they are no negatives: each is taken
	// back from the entry its distance landed on, the first one farther.
	for (int o = 0; o < iOwners; o++)
	{
		IndexInfo *pList = ppList[o];
		const int32_t iLimit = pOwners[o].iLimit;
		int iFarther = piCount[o];
		for (int j = piCount[o] - 1; j >= 1; j--)
		{
			if (j + 1 < piCount[o] && pList[j + 1].DistSqr() > pList[j].DistSqr())
				iFarther = j + 1;
			if ((int)pList[j].Index() < m_iNegatives && (int32_t)pList[j].DistSqr() < iLimit)
			{
				assert(iFarther < piCount[o]);
				pList[iFarther].SetDistSqrLessThanNeg(pList[iFarther].DistSqrLessThanNeg() - 1);
			}
		}
	}
}
