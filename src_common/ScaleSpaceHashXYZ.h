#ifndef SCALESPACEHASHXYZ_H
#define SCALESPACEHASHXYZ_H

// Bins of values (feature indices) by position and scale: one regular grid
// per logarithmic scale level, the bin size growing with the level's scale.
//
// Sizing rules that go beyond the plain grid formula, since the bounds come
// from feature files:
// - A flat axis (max equal to min, e.g. a single point) is widened to the
//   width of one bin instead of being refused.
// - Bins are counted in 64 bits, and no grid (nor all levels of a hash
//   together) gets more than XYZ_MAX_BINS bins: when the plain formula asks
//   for more, the bin width of the longest axis is doubled until it fits.
//   Doubling keeps every coarse bin boundary on a fine one, so a neighbour
//   query at offsets -k..k still reaches every bin, hence every value, that
//   the plain grid would reach (and possibly more).
// - A position that is not finite lies in no bin, and a scale that is not
//   finite and positive belongs to no level: such entries are neither
//   inserted nor found.

#include <list>

typedef std::list<int> ScaleSpaceXYZBin;

#define XYZ_ARRAY_MAX_DIM 10

// Largest number of bins one grid, or one hash over all its levels, holds.
const int XYZ_MAX_BINS = 1 << 22;

// Largest number of scale levels a hash accepts.
const int SSXYZ_MAX_LEVELS = 1 << 16;

class XYZArray
{
  public:
	XYZArray();
	~XYZArray();
	XYZArray(const XYZArray &) = delete;
	XYZArray &operator=(const XYZArray &) = delete;

	// 0, or -1 (grid left without dimensions) when dim is not in 1..9, a bound
	// or bin size is not finite, a bin size is not positive, max < min or the
	// extent max - min overflows.
	int Init(int iDim, const float *pfMin, const float *pfMax, const float *pfInc);

	ScaleSpaceXYZBin *GetBin(const float *pfXYZ, int *piXYZBins = 0);
	ScaleSpaceXYZBin *GetNeighborBin(const float *pfXYZ, const int *piOffsets);
	int Add(const float *pfXYZ, int iValue);
	int EmptyAllBins();
	int GetXYZBinCounts(int *piCounts);
	ScaleSpaceXYZBin *GetBinFromIndex(const int *piXYZBins);
	ScaleSpaceXYZBin *GetBinFromIndexAbsolute(int iIndex);
	int GetXYZFromBinIndex(float *pfXYZ, const int *piXYZBins);

	int GetDim() { return m_iDim; }
	float *GetMin() { return m_pfMin; }
	float *GetMax() { return m_pfMax; }

  private:
	friend class ScaleSpaceXYZHash;

	// Index of a coordinate along an axis, clamped to the int range instead
	// of converted out of range.
	int AxisIndex(const float *pfXYZ, int i) const;
	void Release();

	int m_iDim;
	float m_pfMin[XYZ_ARRAY_MAX_DIM];
	float m_pfMax[XYZ_ARRAY_MAX_DIM];
	float m_pfInc[XYZ_ARRAY_MAX_DIM];
	int m_piLen[XYZ_ARRAY_MAX_DIM];
	int m_iBinCount;
	ScaleSpaceXYZBin *m_pssb;
};

class ScaleSpaceXYZHash
{
  public:
	ScaleSpaceXYZHash();
	~ScaleSpaceXYZHash();
	ScaleSpaceXYZHash(const ScaleSpaceXYZHash &) = delete;
	ScaleSpaceXYZHash &operator=(const ScaleSpaceXYZHash &) = delete;

	// 0, or -1 with the hash unchanged when dim is not in 1..4, the box or
	// bin sizes are unusable (see XYZArray::Init), the scales are not
	// 0 < min <= max (finite), the factor is not above 1, or the levels would
	// exceed SSXYZ_MAX_LEVELS.
	int Init(int iDim, const float *pfMin, const float *pfMax, const float *pfBaseBinSize, float fMinScale,
	         float fMaxScale, float fScaleInc);
	int InitOther(ScaleSpaceXYZHash &other);

	// 0, or -1 when the entry has no bin (no levels, a position that is not
	// finite, or a scale that is not finite and positive).
	int Insert(const float *pfXYZ, float fScale, int iValue);
	ScaleSpaceXYZBin *GetBin(const float *pfXYZ, float fScale);
	ScaleSpaceXYZBin *GetNeighborBin(const float *pfXYZ, float fScale, int iLevelOffset, const int *piOffsets);
	ScaleSpaceXYZBin *GetNeighborBinFromIndex(int iLevel, const int *piIndex, int iLevelOffset, const int *piOffsets,
	                                          int &iOtherLevel, int *piOtherIndex);

	int EmptyAllBins();
	int GetScaleBinCount(int &iCount);
	int GetXYZBinCounts(int iLevel, int *piCounts);
	ScaleSpaceXYZBin *GetBinFromIndex(int iLevel, const int *piIndex);
	float GetBinScaleFromIndex(int iLevel);

	int Copy(ScaleSpaceXYZHash &other);
	int CreateFrequencyImage(float fScale, float *pfImage);

  private:
	int ScaleLevel(float fScale) const;
	int Usable(const float *pfXYZ, float fScale) const;

	XYZArray *m_paArrays;
	float m_fMinScale;
	float m_fMaxScale;
	int m_iScaleLen;
	float m_fScaleInc;
	float m_pfBaseBinSize[XYZ_ARRAY_MAX_DIM];
	float m_fLogMinScale;
	float m_fLogMaxScale;
	float m_fLogScaleInc;
};

#endif
