#ifndef DESCRIPTORDISTANCE_H
#define DESCRIPTORDISTANCE_H

// Squared distances between 64-value feature descriptors, for the brute-force
// nearest-neighbour searches.
//
// Descriptors read from feature files are bytes 0..255. For such values every
// squared difference (at most 65025) and every partial sum of 64 of them (at
// most 4161600 < 2^24) is an integer that a float holds exactly, so an integer
// sum in any order equals the float sum in index order bit for bit. Lists
// whose descriptors are all such integers are packed once as bytes and
// measured with integer SIMD; any other list takes the plain float distance.

#include <stddef.h>
#include <stdint.h>

#include <type_traits>
#include <vector>

#include "MultiScale.h"

namespace msdesc
{

// How the squared descriptor distances are computed.
enum DistancePath
{
	DISTANCE_AUTO = 0,        // the fastest path the lists and the processor allow
	DISTANCE_FLOAT = 1,       // Feature3DInfo::DistSqrPCs over 64 values
	DISTANCE_INT = 2,         // packed bytes, portable loop
	DISTANCE_SSE2 = 3,        // packed bytes, SSE2 differences (x86-64 only)
	DISTANCE_AVX2 = 4,        // packed bytes, AVX2 differences
	DISTANCE_AVX2_SMALL = 5,  // AVX2 |a|^2 + |b|^2 - 2 a.b, for values 0..127 only
};

// A feature list's descriptors as bytes, 64 per feature one after another,
// with their squared norms.
struct PackedDescriptors
{
	std::vector<uint8_t> vecBytes;
	std::vector<int32_t> vecNorms;
	bool bSmall = false; // every value is at most 127
};

// Packs the descriptors of iCount records that start iStride bytes apart
// from pFirst. Returns false (pack cleared) when some value is not an
// integer in 0..255.
bool packDescriptorRecords(const Feature3DInfo *pFirst, size_t iStride, size_t iCount, PackedDescriptors &pack);

// The same for a list of any feature record type.
template <class T> bool packDescriptors(const T *pFeats, size_t iCount, PackedDescriptors &pack)
{
	static_assert(std::is_base_of<Feature3DInfo, T>::value, "descriptors live in Feature3DInfo");
	return packDescriptorRecords(pFeats, sizeof(T), iCount, pack);
}
template <class T> bool packDescriptors(const std::vector<T> &vecFeats, PackedDescriptors &pack)
{
	return packDescriptors(vecFeats.data(), vecFeats.size(), pack);
}

// The path that packedDistances takes for the requested one: DISTANCE_AUTO
// becomes the fastest one available, and a path the processor or the two
// packs cannot take falls back to the next slower one, down to DISTANCE_INT.
DistancePath resolveIntegerPath(DistancePath ePath, const PackedDescriptors &queries,
								const PackedDescriptors &searched);

// Squared distances from query iQuery of queries to every feature of
// searched, into piOut[0 .. count-1]; ePath must come from
// resolveIntegerPath for these two packs.
void packedDistances(DistancePath ePath, const PackedDescriptors &queries, int iQuery,
					 const PackedDescriptors &searched, int32_t *piOut);

// One query at a time, its squared descriptor distances (64 values) to every
// searched feature, exactly as Feature3DInfo::DistSqrPCs(searched, 64) gives
// them: through the packed kernel when both lists are bytes, else by the
// float sum. The record arrays must outlive the object.
class DistanceRows
{
  public:
	template <class T>
	DistanceRows(const T *pQueries, size_t iQueries, const T *pSearched, size_t iSearched,
				 DistancePath ePath = DISTANCE_AUTO)
		: m_pQueries(pQueries), m_pSearched(pSearched), m_iStride(sizeof(T)), m_iSearched((int)iSearched),
		  m_vecRow(iSearched)
	{
		static_assert(std::is_base_of<Feature3DInfo, T>::value, "descriptors live in Feature3DInfo");
		init(iQueries, ePath);
	}
	template <class T>
	DistanceRows(const std::vector<T> &vecQueries, const std::vector<T> &vecSearched,
				 DistancePath ePath = DISTANCE_AUTO)
		: DistanceRows(vecQueries.data(), vecQueries.size(), vecSearched.data(), vecSearched.size(), ePath)
	{
	}

	// The distances of query iQuery, valid until the next call.
	const float *row(int iQuery);
	// True when the packed kernel is used.
	bool packed() const { return m_bPacked; }

  private:
	void init(size_t iQueries, DistancePath ePath);
	const Feature3DInfo *at(const Feature3DInfo *pFirst, int i) const
	{
		return (const Feature3DInfo *)((const char *)pFirst + (size_t)i * m_iStride);
	}

	const Feature3DInfo *m_pQueries;
	const Feature3DInfo *m_pSearched;
	size_t m_iStride;
	int m_iSearched;
	bool m_bPacked = false;
	DistancePath m_eInt = DISTANCE_INT;
	PackedDescriptors m_packQ, m_packS;
	std::vector<int32_t> m_vecInt;
	std::vector<float> m_vecRow;
};

} // namespace msdesc

#endif
