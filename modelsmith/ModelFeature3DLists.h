#ifndef MODELFEATURE3DLISTS_H
#define MODELFEATURE3DLISTS_H

// Helpers of the candidate lists at cohort scale, where every list owner
// meets many features: a flat copy of the position-and-scale hash for the
// candidate search, and the negatives count with vector dot products.

#include <stdint.h>

#include <vector>

#include "ModelFeature3D.h"

// The bins of a hash copied, in the hash's own order, into one array of
// compact entries, so that a walk of an owner's 625 neighbour bins reads
// memory in runs and finds the bins by index arithmetic instead of a lookup
// each. Bin (x, y, z) of a level holds what the hash's bin at those indices
// holds, in the same order.
class FlatBins
{
  public:
	struct Entry
	{
		float x, y, z, scale;
		int32_t iFeat; // -1: an entry no list takes (a value outside the features, or a two-point feature)
		int32_t iImage;
	};

	// Copies the bins of ssh, a hash in three dimensions whose values are
	// numbers of vecFeats.
	void Init(ScaleSpaceXYZHash &ssh, const std::vector<Feature3DInfo> &vecFeats, const std::vector<int> &vecFeatImg);

	// Calls fn(entry) for every entry of the bins GetNeighborBin(pfXYZ, fScale,
	// s, {dx, dy, dz}) names, s from -2 to 2 outermost, then dx, dy and dz from
	// -2 to 2 (dz innermost); bins that do not exist are skipped.
	template <class Fn> void ForNeighbours(ScaleSpaceXYZHash &ssh, float *pfXYZ, float fScale, Fn fn) const;

  private:
	struct Level
	{
		const ScaleSpaceXYZBin *pBase; // the level's bins are one array
		int piLen[3];
		size_t uFirst; // its first bin in m_vecStart
	};
	int LevelOf(const ScaleSpaceXYZBin *pBin) const;

	std::vector<Level> m_vecLevels;
	std::vector<uint32_t> m_vecStart; // first entry of each bin, and one past the last
	std::vector<Entry> m_vecEntries;
};

template <class Fn> void FlatBins::ForNeighbours(ScaleSpaceXYZHash &ssh, float *pfXYZ, float fScale, Fn fn) const
{
	static const int piZero[3] = {0, 0, 0};
	for (int s = -2; s <= 2; s++)
	{
		const ScaleSpaceXYZBin *pCentre = ssh.GetNeighborBin(pfXYZ, fScale, s, piZero);
		if (!pCentre)
			continue;
		const Level &lv = m_vecLevels[LevelOf(pCentre)];
		const long long llAt = pCentre - lv.pBase;
		const int ix = (int)(llAt % lv.piLen[0]);
		const int iy = (int)(llAt / lv.piLen[0] % lv.piLen[1]);
		const int iz = (int)(llAt / lv.piLen[0] / lv.piLen[1]);
		for (int x = ix - 2; x <= ix + 2; x++)
		{
			if (x < 0 || x >= lv.piLen[0])
				continue;
			for (int y = iy - 2; y <= iy + 2; y++)
			{
				if (y < 0 || y >= lv.piLen[1])
					continue;
				for (int z = iz - 2; z <= iz + 2; z++)
				{
					if (z < 0 || z >= lv.piLen[2])
						continue;
					size_t uBin = lv.uFirst + (size_t)x + (size_t)lv.piLen[0] * ((size_t)y + (size_t)lv.piLen[1] * z);
					for (uint32_t e = m_vecStart[uBin]; e < m_vecStart[uBin + 1]; e++)
						fn(m_vecEntries[e]);
				}
			}
		}
	}
}

// The negatives count. After modelsmith's intake a descriptor is 64 ranks,
// small integers, so the squared distance |a|^2 + |b|^2 - 2 a.b is an exact
// integer from a byte dot product. A few owners at a time sweep all
// features, 16 features per block held transposed (4 bytes of each feature
// side by side), so one vector multiply-add advances 16 dot products. Every
// feature of another image closer than the owner's farthest candidate is
// kept and lands in a bin of the owner's histogram of distances; summed
// between the distances of consecutive list entries, the histogram gives
// the entries' negative counts. The owner's candidates are exactly the
// compatible features of the other images (the hash search reaches every
// compatible feature), so rather than a compatibility test per pair each
// candidate is taken back once from the entry its own distance landed on.
class NegativeCounter
{
  public:
	// Lists counted together in one sweep over the features.
	static const int OWNERS = 8;

	// Prepares the features 0..iNegatives-1 as negatives (iNegatives at most
	// the number of features). False, with nothing prepared, when a
	// descriptor value among the first iPCs of any feature is not an integer
	// in 0..63, or when the processor has no vector path: the caller then
	// counts with its exact loop.
	bool Init(const std::vector<int> &vecFeatImg, const std::vector<Feature3DInfo> &vecFeats, int iPCs,
	          int iNegatives);

	// Adds the negatives of up to OWNERS lists: list o belongs to feature
	// piOwner[o], starts at ppList[o] with the own entry, holds piCount[o] >= 2
	// entries sorted by distance, and its candidates are all compatible
	// features of other images.
	void Count(int iOwners, const int *piOwner, IndexInfo *const *ppList, const int *piCount);

  private:
	const std::vector<int> *m_pvecFeatImg = 0;
	const std::vector<Feature3DInfo> *m_pvecFeats = 0;
	int m_iPCs = 0;
	int m_iNegatives = 0;
	int m_iShift = 0; // distances are binned >> m_iShift (1 when all are even)
	size_t m_uHistStride = 0;
	int m_iPath = 0;
	std::vector<uint8_t> m_vecBlocks; // 16 features x 64 bytes per block
	std::vector<int32_t> m_vecNorm;   // |b|^2 per block lane
	std::vector<int32_t> m_vecImg;    // image per block lane
	std::vector<uint16_t> m_vecHist;  // one histogram per owner of a sweep
	std::vector<int32_t> m_vecKept;   // the bins a sweep kept, per owner
};

// Caps the vector width in bytes the count may use: 64 or more (or 0) for the
// widest the processor offers, 32 for at most 256-bit vectors, less for the
// exact loop alone; returns the width then in use, 0 for the exact loop.
// Every width gives the same counts: tests use this to check each one.
int negatives_set_vector_width(int iBytes);

#endif
