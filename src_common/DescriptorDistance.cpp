/*
 * Computes squared distances from one 64-value descriptor to a whole list, on packed bytes where
 * the values permit it and in floats otherwise. DistanceRows::init tries to pack both lists and,
 * if that works, resolves one integer kernel for the lists and processor; row then runs that
 * kernel, or the float sum, for one query at a time. The integer kernels give the same sums and
 * differ in how many features they take per step. Wider kernels hand their remainder to the next
 * narrower one, ending in the scalar loop.
 */
#include "DescriptorDistance.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define MSDESC_X86 1
#endif

namespace msdesc
{

// The SIMD kernels hard-code this length as four 16-byte or two 32-byte loads, so it cannot be
// changed alone.
static const int DESC = 64;

bool packDescriptorRecords(const Feature3DInfo *pFirst, size_t iStride, size_t iCount, PackedDescriptors &pack)
{
	pack.vecBytes.resize(iCount * DESC);
	pack.vecNorms.resize(iCount);
	pack.bSmall = true;
	uint8_t *pOut = pack.vecBytes.data();
	for (size_t j = 0; j < iCount; j++)
	{
		// Steps in bytes because the records may be of a larger type derived from Feature3DInfo;
		// plain pointer arithmetic would use the wrong size.
		const Feature3DInfo &feat = *(const Feature3DInfo *)((const char *)pFirst + j * iStride);
		int32_t iNorm = 0;
		for (int i = 0; i < DESC; i++)
		{
			// The range test runs first, so the cast to int only sees values it can represent. For
			// example, 12.5 truncates to 12, differs from 12.0, and rejects the whole list.
			float v = feat.descriptor[i];
			// Also false for NaN.
			if (!(v >= 0.0f && v <= 255.0f) || v != (float)(int)v)
			{
				pack.vecBytes.clear();
				pack.vecNorms.clear();
				pack.bSmall = false;
				return false;
			}
			int iv = (int)v;
			// A single value above 127 turns the flag off for the whole list; an empty list keeps
			// it true.
			pack.bSmall &= iv <= 127;
			iNorm += iv * iv;
			*pOut++ = (uint8_t)iv;
		}
		pack.vecNorms[j] = iNorm;
	}
	return true;
}

// Portable kernel, also used for the last zero to three features that the SSE2 loop leaves over.
static void distancesInt(const uint8_t *pQuery, const uint8_t *pPack, int iCount, int32_t *piOut)
{
	for (int j = 0; j < iCount; j++)
	{
		// Widening before the multiplication keeps the byte offset from overflowing int on long
		// lists.
		const uint8_t *p = pPack + (long)j * DESC;
		int32_t iSum = 0;
		for (int i = 0; i < DESC; i++)
		{
			int32_t d = (int32_t)pQuery[i] - (int32_t)p[i];
			iSum += d * d;
		}
		piOut[j] = iSum;
	}
}

#ifdef MSDESC_X86

// Per feature: 16 bytes at a time widened to 16 bits, differences squared and
// pair-summed into four 32-bit lanes; four features reduced together.
static inline __m128i sse2Acc(const __m128i *q, const uint8_t *p)
{
	const __m128i zero = _mm_setzero_si128();
	__m128i acc = _mm_setzero_si128();
	for (int k = 0; k < 4; k++)
	{
		__m128i b = _mm_loadu_si128((const __m128i *)(p + 16 * k));
		// Differences lie in -255..255 and so fit signed 16 bits. Each madd lane then holds at
		// most 2 * 65025 = 130050, which needs the 32-bit lanes.
		__m128i d0 = _mm_sub_epi16(q[2 * k], _mm_unpacklo_epi8(b, zero));
		__m128i d1 = _mm_sub_epi16(q[2 * k + 1], _mm_unpackhi_epi8(b, zero));
		acc = _mm_add_epi32(acc, _mm_add_epi32(_mm_madd_epi16(d0, d0), _mm_madd_epi16(d1, d1)));
	}
	return acc;
}

static void distancesSSE2(const uint8_t *pQuery, const uint8_t *pPack, int iCount, int32_t *piOut)
{
	const __m128i zero = _mm_setzero_si128();
	// The query is widened once here and reused for every feature; q[2k] and q[2k + 1] hold the
	// low and high eight bytes of block k, matching the unpacking in sse2Acc.
	__m128i q[8];
	for (int k = 0; k < 4; k++)
	{
		__m128i b = _mm_loadu_si128((const __m128i *)(pQuery + 16 * k));
		q[2 * k] = _mm_unpacklo_epi8(b, zero);
		q[2 * k + 1] = _mm_unpackhi_epi8(b, zero);
	}
	int j = 0;
	for (; j + 4 <= iCount; j += 4)
	{
		const uint8_t *p = pPack + (long)j * DESC;
		__m128i a0 = sse2Acc(q, p);
		__m128i a1 = sse2Acc(q, p + DESC);
		__m128i a2 = sse2Acc(q, p + 2 * DESC);
		__m128i a3 = sse2Acc(q, p + 3 * DESC);
		// 4 x 4 transpose-and-add: lane f of the result is the sum of a_f.
		__m128i s01 = _mm_add_epi32(_mm_unpacklo_epi32(a0, a1), _mm_unpackhi_epi32(a0, a1));
		__m128i s23 = _mm_add_epi32(_mm_unpacklo_epi32(a2, a3), _mm_unpackhi_epi32(a2, a3));
		__m128i r = _mm_add_epi32(_mm_unpacklo_epi64(s01, s23), _mm_unpackhi_epi64(s01, s23));
		_mm_storeu_si128((__m128i *)(piOut + j), r);
	}
	distancesInt(pQuery, pPack + (long)j * DESC, iCount - j, piOut + j);
}

// Sums of each of eight 8-lane vectors, in one vector: pairwise adds within
// each 128-bit half leave the four half-sums of a0..a3 in the low half of u0
// and the other four in its high half; adding the halves gives the totals.
__attribute__((target("avx2"))) static inline __m256i avx2Reduce8(__m256i a0, __m256i a1, __m256i a2, __m256i a3,
																   __m256i a4, __m256i a5, __m256i a6, __m256i a7)
{
	__m256i u0 = _mm256_hadd_epi32(_mm256_hadd_epi32(a0, a1), _mm256_hadd_epi32(a2, a3));
	__m256i u1 = _mm256_hadd_epi32(_mm256_hadd_epi32(a4, a5), _mm256_hadd_epi32(a6, a7));
	// Selector 0x20 joins the low halves of u0 and u1, 0x31 the high halves, so the totals come
	// out in order a0..a7, as the store to consecutive outputs requires.
	return _mm256_add_epi32(_mm256_permute2x128_si256(u0, u1, 0x20), _mm256_permute2x128_si256(u0, u1, 0x31));
}

__attribute__((target("avx2"))) static inline __m256i avx2Acc(const __m256i *q, const uint8_t *p)
{
	__m256i s = _mm256_setzero_si256();
	for (int k = 0; k < 4; k++)
	{
		__m256i d = _mm256_sub_epi16(q[k], _mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i *)(p + 16 * k))));
		s = _mm256_add_epi32(s, _mm256_madd_epi16(d, d));
	}
	return s;
}

__attribute__((target("avx2"))) static void distancesAVX2(const uint8_t *pQuery, const uint8_t *pPack, int iCount,
														   int32_t *piOut)
{
	__m256i q[4];
	for (int k = 0; k < 4; k++)
		q[k] = _mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i *)(pQuery + 16 * k)));
	int j = 0;
	for (; j + 8 <= iCount; j += 8)
	{
		const uint8_t *p = pPack + (long)j * DESC;
		__m256i r = avx2Reduce8(avx2Acc(q, p), avx2Acc(q, p + DESC), avx2Acc(q, p + 2 * DESC),
								avx2Acc(q, p + 3 * DESC), avx2Acc(q, p + 4 * DESC), avx2Acc(q, p + 5 * DESC),
								avx2Acc(q, p + 6 * DESC), avx2Acc(q, p + 7 * DESC));
		_mm256_storeu_si256((__m256i *)(piOut + j), r);
	}
	// With 15 features, the loop above does 8, SSE2 does 4 and the scalar loop does 3.
	distancesSSE2(pQuery, pPack + (long)j * DESC, iCount - j, piOut + j);
}

// Dot product of one feature with the query: bytes times signed bytes in
// pairs (at most 2 * 127 * 127, no saturation), widened to 32 bits.
__attribute__((target("avx2"))) static inline __m256i avx2Dot(__m256i q0, __m256i q1, const uint8_t *p)
{
	const __m256i ones = _mm256_set1_epi16(1);
	// maddubs reads its first operand as unsigned and its second as signed, so the query must be
	// the second and stay at or below 127.
	__m256i x = _mm256_madd_epi16(_mm256_maddubs_epi16(_mm256_loadu_si256((const __m256i *)p), q0), ones);
	__m256i y = _mm256_madd_epi16(_mm256_maddubs_epi16(_mm256_loadu_si256((const __m256i *)(p + 32)), q1), ones);
	return _mm256_add_epi32(x, y);
}

__attribute__((target("avx2"))) static void distancesAVX2Small(const uint8_t *pQuery, int32_t iQueryNorm,
																const uint8_t *pPack, const int32_t *piNorms,
																int iCount, int32_t *piOut)
{
	__m256i q0 = _mm256_loadu_si256((const __m256i *)pQuery);
	__m256i q1 = _mm256_loadu_si256((const __m256i *)(pQuery + 32));
	__m256i qn = _mm256_set1_epi32(iQueryNorm);
	int j = 0;
	for (; j + 8 <= iCount; j += 8)
	{
		const uint8_t *p = pPack + (long)j * DESC;
		__m256i dot = avx2Reduce8(avx2Dot(q0, q1, p), avx2Dot(q0, q1, p + DESC), avx2Dot(q0, q1, p + 2 * DESC),
								  avx2Dot(q0, q1, p + 3 * DESC), avx2Dot(q0, q1, p + 4 * DESC),
								  avx2Dot(q0, q1, p + 5 * DESC), avx2Dot(q0, q1, p + 6 * DESC),
								  avx2Dot(q0, q1, p + 7 * DESC));
		// Expands the squared difference: for single values 3 and 5, 9 + 25 - 2 * 15 = 4. The
		// shift by one doubles the dot product.
		__m256i n = _mm256_add_epi32(qn, _mm256_loadu_si256((const __m256i *)(piNorms + j)));
		_mm256_storeu_si256((__m256i *)(piOut + j), _mm256_sub_epi32(n, _mm256_slli_epi32(dot, 1)));
	}
	// The remainder is measured by differences instead of norms, which yields the same integers.
	distancesSSE2(pQuery, pPack + (long)j * DESC, iCount - j, piOut + j);
}

// The functions marked target("avx2") are compiled whatever the build's baseline, so they may run
// only after this check succeeds.
static bool haveAVX2()
{
	__builtin_cpu_init();
	return __builtin_cpu_supports("avx2");
}

#endif

DistancePath resolveIntegerPath(DistancePath ePath, const PackedDescriptors &queries,
								const PackedDescriptors &searched)
{
#ifdef MSDESC_X86
	// Both lists must be small: the query for its signed bytes, the searched one so that the
	// 16-bit pair sums cannot saturate.
	bool bSmall = queries.bSmall && searched.bSmall;
	switch (ePath)
	{
	case DISTANCE_AUTO:
	case DISTANCE_AVX2_SMALL:
		if (haveAVX2())
			return bSmall ? DISTANCE_AVX2_SMALL : DISTANCE_AVX2;
		return DISTANCE_SSE2;
	case DISTANCE_AVX2:
		return haveAVX2() ? DISTANCE_AVX2 : DISTANCE_SSE2;
	case DISTANCE_SSE2:
		return DISTANCE_SSE2;
	// DISTANCE_FLOAT lands here too, since only integer kernels are chosen at this point.
	default:
		return DISTANCE_INT;
	}
#else
	(void)ePath;
	(void)queries;
	(void)searched;
	return DISTANCE_INT;
#endif
}

void packedDistances(DistancePath ePath, const PackedDescriptors &queries, int iQuery,
					 const PackedDescriptors &searched, int32_t *piOut)
{
	const uint8_t *pQuery = queries.vecBytes.data() + (long)iQuery * DESC;
	// There is one norm per feature, so this is the number of outputs piOut must have room for.
	int iCount = (int)searched.vecNorms.size();
	switch (ePath)
	{
#ifdef MSDESC_X86
	case DISTANCE_AVX2_SMALL:
		distancesAVX2Small(pQuery, queries.vecNorms[iQuery], searched.vecBytes.data(), searched.vecNorms.data(),
						   iCount, piOut);
		return;
	case DISTANCE_AVX2:
		distancesAVX2(pQuery, searched.vecBytes.data(), iCount, piOut);
		return;
	case DISTANCE_SSE2:
		distancesSSE2(pQuery, searched.vecBytes.data(), iCount, piOut);
		return;
#endif
	default:
		distancesInt(pQuery, searched.vecBytes.data(), iCount, piOut);
		return;
	}
}

void DistanceRows::init(size_t iQueries, DistancePath ePath)
{
	// The tests short-circuit: a float request or an empty searched list packs nothing, and the
	// searched list is not scanned if the queries fail. One unsuitable value in either list sends
	// every row to the float path.
	m_bPacked = ePath != DISTANCE_FLOAT && m_iSearched > 0 &&
				packDescriptorRecords(m_pQueries, m_iStride, iQueries, m_packQ) &&
				packDescriptorRecords(m_pSearched, m_iStride, (size_t)m_iSearched, m_packS);
	if (!m_bPacked)
		return;
	m_eInt = resolveIntegerPath(ePath, m_packQ, m_packS);
	m_vecInt.resize(m_iSearched);
}

// Each call overwrites and returns the same member buffer, so a caller that needs two rows
// together must copy the first. iQuery is not range-checked.
const float *DistanceRows::row(int iQuery)
{
	float *pfRow = m_vecRow.data();
	if (m_bPacked)
	{
		packedDistances(m_eInt, m_packQ, iQuery, m_packS, m_vecInt.data());
		// Exact: every distance is an integer below 2^24.
		for (int j = 0; j < m_iSearched; j++)
			pfRow[j] = (float)m_vecInt[j];
	}
	else
	{
		const Feature3DInfo *pQuery = at(m_pQueries, iQuery);
		for (int j = 0; j < m_iSearched; j++)
			pfRow[j] = pQuery->DistSqrPCs(*at(m_pSearched, j), 64);
	}
	return pfRow;
}

} // namespace msdesc
