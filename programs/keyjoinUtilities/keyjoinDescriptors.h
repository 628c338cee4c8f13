#ifndef KEYJOINDESCRIPTORS_H
#define KEYJOINDESCRIPTORS_H

// Descriptor distances for the nearest-neighbour searches of keyjoinUtilities.
//
// Descriptors read from feature files are bytes 0..255. For such values every
// squared difference (at most 65025) and every partial sum of 64 of them (at
// most 4161600 < 2^24) is an integer that a float holds exactly, so an integer
// sum in any order equals the float sum in index order bit for bit. Lists
// whose descriptors are all such integers are packed once as bytes and
// measured with integer SIMD; any other list takes the plain float distance.

#include <stdint.h>

#include <vector>

#include "MultiScale.h"

namespace keyjoin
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

// Packs the descriptors of every feature. Returns false (pack cleared) when
// some value is not an integer in 0..255.
bool packDescriptors(const std::vector<Feature3DInfo> &vecFeats, PackedDescriptors &pack);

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

} // namespace keyjoin

#endif
