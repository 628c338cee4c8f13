#include "ScaleSpaceHashXYZ.h"

#include <assert.h>
#include <float.h>
#include <limits.h>
#include <math.h>

#include <vector>

// Bins along one axis as the grid counts them, formed in double so that an
// absurd count is seen rather than overflowed.
static double xyzAxisBins(float fMin, float fMax, float fInc)
{
	float fBins = (fMax - fMin) / fInc;
	if (!(fBins < FLT_MAX))
		return HUGE_VAL;
	return floor((double)fBins) + 1.0;
}

static double xyzGridBins(int iDim, const float *pfMin, const float *pfMax, const float *pfInc)
{
	double dBins = 1.0;
	for (int i = 0; i < iDim; i++)
		dBins *= xyzAxisBins(pfMin[i], pfMax[i], pfInc[i]);
	return dBins;
}

// Doubles the bin width of the longest axis until the grid has at most
// dMaxBins bins. A power-of-two width keeps every coarse boundary on a fine
// one (exactly, in float), so points within k fine bins of each other lie
// within k coarse bins. Terminates: an axis of width FLT_MAX has at most 2
// bins, and 2^9 is below any cap used here.
static void xyzCoarsen(int iDim, const float *pfMin, const float *pfMax, float *pfInc, double dMaxBins)
{
	double pdLen[XYZ_ARRAY_MAX_DIM];
	for (int i = 0; i < iDim; i++)
		pdLen[i] = xyzAxisBins(pfMin[i], pfMax[i], pfInc[i]);
	for (;;)
	{
		double dBins = 1.0;
		int iLongest = 0;
		for (int i = 0; i < iDim; i++)
		{
			dBins *= pdLen[i];
			if (pdLen[i] > pdLen[iLongest])
				iLongest = i;
		}
		if (dBins <= dMaxBins || pdLen[iLongest] <= 2.0)
			return;
		float fInc = pfInc[iLongest] * 2.0f;
		if (!(fInc < FLT_MAX))
			fInc = FLT_MAX;
		pfInc[iLongest] = fInc;
		pdLen[iLongest] = xyzAxisBins(pfMin[iLongest], pfMax[iLongest], fInc);
	}
}

// Bounds and bin widths a grid can be built on.
static int xyzValidBox(int iDim, const float *pfMin, const float *pfMax, const float *pfInc)
{
	for (int i = 0; i < iDim; i++)
	{
		if (!isfinite(pfMin[i]) || !isfinite(pfMax[i]) || !isfinite(pfInc[i]))
			return 0;
		if (!(pfInc[i] > 0) || !(pfMax[i] >= pfMin[i]) || !isfinite(pfMax[i] - pfMin[i]))
			return 0;
	}
	return 1;
}

// A flat axis (all points on one coordinate) gets the extent of one bin.
// Where the bin width is lost against the coordinate's magnitude the axis
// stays flat, which the grid formula already treats as a single bin.
static void xyzWiden(float &fMin, float &fMax, float fInc)
{
	if (fMax > fMin)
		return;
	float fNewMax = fMin + fInc;
	if (isfinite(fNewMax) && fNewMax > fMin)
		fMax = fNewMax;
}

static int xyzFinite(int iDim, const float *pfXYZ)
{
	for (int i = 0; i < iDim; i++)
	{
		if (!isfinite(pfXYZ[i]))
			return 0;
	}
	return 1;
}

XYZArray::XYZArray() : m_iDim(-1), m_iBinCount(0), m_pssb(0)
{
	for (int i = 0; i < XYZ_ARRAY_MAX_DIM; i++)
	{
		m_pfMin[i] = m_pfMax[i] = m_pfInc[i] = 0;
		m_piLen[i] = 0;
	}
}

XYZArray::~XYZArray() { Release(); }

void XYZArray::Release()
{
	delete[] m_pssb;
	m_pssb = 0;
	m_iBinCount = 0;
	m_iDim = -1;
}

int XYZArray::Init(int iDim, const float *pfMin, const float *pfMax, const float *pfInc)
{
	Release();
	if (iDim < 1 || iDim >= XYZ_ARRAY_MAX_DIM)
		return -1;
	if (!xyzValidBox(iDim, pfMin, pfMax, pfInc))
		return -1;

	for (int i = 0; i < iDim; i++)
	{
		m_pfMin[i] = pfMin[i];
		m_pfMax[i] = pfMax[i];
		m_pfInc[i] = pfInc[i];
		xyzWiden(m_pfMin[i], m_pfMax[i], m_pfInc[i]);
	}
	xyzCoarsen(iDim, m_pfMin, m_pfMax, m_pfInc, XYZ_MAX_BINS);

	long long iBins = 1;
	for (int i = 0; i < iDim; i++)
	{
		m_piLen[i] = (int)xyzAxisBins(m_pfMin[i], m_pfMax[i], m_pfInc[i]);
		iBins *= m_piLen[i];
	}
	assert(iBins >= 1 && iBins <= XYZ_MAX_BINS);
	m_iBinCount = (int)iBins;
	m_pssb = new ScaleSpaceXYZBin[m_iBinCount];
	m_iDim = iDim;
	return 0;
}

int XYZArray::AxisIndex(const float *pfXYZ, int i) const
{
	float fIndex = (pfXYZ[i] - m_pfMin[i]) / m_pfInc[i];
	if (fIndex >= 2147483647.0f)
		return INT_MAX;
	if (fIndex <= -2147483648.0f)
		return INT_MIN;
	return (int)fIndex;
}

ScaleSpaceXYZBin *XYZArray::GetBin(const float *pfXYZ, int *piXYZBins)
{
	if (m_iDim <= 0)
		return 0;
	// A position that is not finite lies in no bin.
	if (!xyzFinite(m_iDim, pfXYZ))
		return 0;
	long long iIndex = 0;
	for (int i = m_iDim - 1; i >= 0; i--)
	{
		int iIndexDim = AxisIndex(pfXYZ, i);
		assert(iIndexDim >= 0);
		assert(iIndexDim < m_piLen[i]);
		if (piXYZBins)
			piXYZBins[i] = iIndexDim;
		iIndex = iIndex * m_piLen[i] + iIndexDim;
	}
	return m_pssb + iIndex;
}

ScaleSpaceXYZBin *XYZArray::GetNeighborBin(const float *pfXYZ, const int *piOffsets)
{
	if (m_iDim <= 0 || !xyzFinite(m_iDim, pfXYZ))
		return 0;
	int piXYZBins[XYZ_ARRAY_MAX_DIM];
	for (int i = 0; i < m_iDim; i++)
	{
		assert(pfXYZ[i] >= m_pfMin[i]);
		assert(pfXYZ[i] <= m_pfMax[i]);
	}
	GetBin(pfXYZ, piXYZBins);
	long long iIndex = 0;
	for (int i = m_iDim - 1; i >= 0; i--)
	{
		long long iIndexDim = (long long)piXYZBins[i] + piOffsets[i];
		if (iIndexDim < 0 || iIndexDim >= m_piLen[i])
			return 0;
		iIndex = iIndex * m_piLen[i] + iIndexDim;
	}
	return m_pssb + iIndex;
}

int XYZArray::Add(const float *pfXYZ, int iValue)
{
	ScaleSpaceXYZBin *pssb = GetBin(pfXYZ);
	if (!pssb)
		return -1;
	pssb->push_front(iValue);
	return 0;
}

int XYZArray::EmptyAllBins()
{
	for (int i = 0; i < m_iBinCount; i++)
		m_pssb[i].clear();
	return 0;
}

int XYZArray::GetXYZBinCounts(int *piCounts)
{
	for (int i = 0; i < m_iDim; i++)
		piCounts[i] = m_piLen[i];
	return 0;
}

ScaleSpaceXYZBin *XYZArray::GetBinFromIndex(const int *piXYZBins)
{
	if (m_iDim <= 0)
		return 0;
	long long iIndex = 0;
	for (int i = m_iDim - 1; i >= 0; i--)
	{
		if (piXYZBins[i] < 0 || piXYZBins[i] >= m_piLen[i])
			return 0;
		iIndex = iIndex * m_piLen[i] + piXYZBins[i];
	}
	return m_pssb + iIndex;
}

ScaleSpaceXYZBin *XYZArray::GetBinFromIndexAbsolute(int iIndex)
{
	if (m_iDim <= 0 || iIndex < 0 || iIndex >= m_iBinCount)
		return 0;
	return m_pssb + iIndex;
}

int XYZArray::GetXYZFromBinIndex(float *pfXYZ, const int *piXYZBins)
{
	if (m_iDim <= 0)
		return 0;
	for (int i = 0; i < m_iDim; i++)
	{
		assert(piXYZBins[i] >= 0);
		assert(piXYZBins[i] < m_piLen[i]);
		pfXYZ[i] = ((float)piXYZBins[i] + 0.5f) * m_pfInc[i] + m_pfMin[i];
	}
	return 1;
}

ScaleSpaceXYZHash::ScaleSpaceXYZHash()
    : m_paArrays(0), m_fMinScale(0), m_fMaxScale(0), m_iScaleLen(0), m_fScaleInc(0), m_fLogMinScale(0),
      m_fLogMaxScale(0), m_fLogScaleInc(0)
{
	for (int i = 0; i < XYZ_ARRAY_MAX_DIM; i++)
		m_pfBaseBinSize[i] = 0;
}

ScaleSpaceXYZHash::~ScaleSpaceXYZHash() { delete[] m_paArrays; }

int ScaleSpaceXYZHash::Init(int iDim, const float *pfMin, const float *pfMax, const float *pfBaseBinSize,
                            float fMinScale, float fMaxScale, float fScaleInc)
{
	if (iDim < 1 || iDim > 4)
		return -1;
	// Everything is checked before the current levels are touched.
	if (!xyzValidBox(iDim, pfMin, pfMax, pfBaseBinSize))
		return -1;
	if (!isfinite(fMinScale) || !isfinite(fMaxScale) || !(fMinScale > 0) || !(fMaxScale >= fMinScale))
		return -1;
	if (!isfinite(fScaleInc) || !(fScaleInc > 1))
		return -1;

	float fLogMinScale = (float)log((double)fMinScale);
	float fLogMaxScale = (float)log((double)fMaxScale);
	float fLogScaleInc = (float)log((double)fScaleInc);
	float fLevels = (fLogMaxScale - fLogMinScale) / fLogScaleInc;
	if (!(fLevels >= 0) || !(fLevels < (float)(SSXYZ_MAX_LEVELS - 1)))
		return -1;
	int iScaleLen = (int)fLevels + 1;

	// Bin widths per level: base size times the running scale, which starts
	// at minScale * factor. Products beyond the float range are clamped.
	std::vector<float> vfInc((size_t)iScaleLen * iDim);
	float fScale = fMinScale * fScaleInc;
	for (int j = 0; j < iScaleLen; j++)
	{
		for (int i = 0; i < iDim; i++)
		{
			float fInc = pfBaseBinSize[i] * fScale;
			if (!(fInc > 0))
				fInc = FLT_TRUE_MIN;
			if (!(fInc < FLT_MAX))
				fInc = FLT_MAX;
			vfInc[(size_t)j * iDim + i] = fInc;
		}
		fScale *= fScaleInc;
	}

	// Flat axes are widened once, by one bin of the first level, so that all
	// levels share the same box.
	float pfBoxMin[XYZ_ARRAY_MAX_DIM], pfBoxMax[XYZ_ARRAY_MAX_DIM];
	for (int i = 0; i < iDim; i++)
	{
		pfBoxMin[i] = pfMin[i];
		pfBoxMax[i] = pfMax[i];
		xyzWiden(pfBoxMin[i], pfBoxMax[i], vfInc[i]);
	}

	// All levels together stay within XYZ_MAX_BINS: when the plain widths ask
	// for more, the largest levels are coarsened down to a common cap, the
	// largest cap for which the total fits.
	std::vector<double> vdBins(iScaleLen);
	double dTotal = 0;
	for (int j = 0; j < iScaleLen; j++)
	{
		vdBins[j] = xyzGridBins(iDim, pfBoxMin, pfBoxMax, &vfInc[(size_t)j * iDim]);
		dTotal += vdBins[j];
	}
	if (dTotal > XYZ_MAX_BINS)
	{
		double dLo = 1, dHi = XYZ_MAX_BINS; // sum of min(bins, dLo) always fits
		while (dHi - dLo > 0.5)
		{
			double dMid = floor((dLo + dHi + 1) / 2);
			double dSum = 0;
			for (int j = 0; j < iScaleLen; j++)
				dSum += vdBins[j] < dMid ? vdBins[j] : dMid;
			if (dSum <= XYZ_MAX_BINS)
				dLo = dMid;
			else
				dHi = dMid - 1;
		}
		for (int j = 0; j < iScaleLen; j++)
		{
			if (vdBins[j] > dLo)
				xyzCoarsen(iDim, pfBoxMin, pfBoxMax, &vfInc[(size_t)j * iDim], dLo);
		}
	}

	XYZArray *paArrays = new XYZArray[iScaleLen];
	delete[] m_paArrays;
	m_paArrays = paArrays;
	m_iScaleLen = iScaleLen;
	m_fMinScale = fMinScale;
	m_fMaxScale = fMaxScale;
	m_fScaleInc = fScaleInc;
	m_fLogMinScale = fLogMinScale;
	m_fLogMaxScale = fLogMaxScale;
	m_fLogScaleInc = fLogScaleInc;
	for (int i = 0; i < iDim; i++)
		m_pfBaseBinSize[i] = pfBaseBinSize[i];
	for (int j = 0; j < iScaleLen; j++)
		m_paArrays[j].Init(iDim, pfBoxMin, pfBoxMax, &vfInc[(size_t)j * iDim]);
	return 0;
}

int ScaleSpaceXYZHash::InitOther(ScaleSpaceXYZHash &other)
{
	if (!m_paArrays)
		return -1;
	XYZArray &xyz = m_paArrays[0];
	return other.Init(xyz.GetDim(), xyz.GetMin(), xyz.GetMax(), m_pfBaseBinSize, m_fMinScale, m_fMaxScale, m_fScaleInc);
}

int ScaleSpaceXYZHash::ScaleLevel(float fScale) const
{
	if (fScale < m_fMinScale)
		return 0;
	if (fScale > m_fMaxScale)
		return m_iScaleLen - 1;
	float fLog = (float)log((double)fScale);
	int iLevel = (int)((fLog - m_fLogMinScale) / m_fLogScaleInc);
	if (iLevel < 0)
		iLevel = 0;
	if (iLevel > m_iScaleLen - 1)
		iLevel = m_iScaleLen - 1;
	return iLevel;
}

// An entry with a position that is not finite, or a scale that is not finite
// and positive, is compatible with nothing: it has no bin.
int ScaleSpaceXYZHash::Usable(const float *pfXYZ, float fScale) const
{
	if (!m_paArrays || !isfinite(fScale) || !(fScale > 0))
		return 0;
	return xyzFinite(m_paArrays[0].m_iDim, pfXYZ);
}

int ScaleSpaceXYZHash::Insert(const float *pfXYZ, float fScale, int iValue)
{
	if (!Usable(pfXYZ, fScale))
		return -1;
	return m_paArrays[ScaleLevel(fScale)].Add(pfXYZ, iValue);
}

ScaleSpaceXYZBin *ScaleSpaceXYZHash::GetBin(const float *pfXYZ, float fScale)
{
	if (!Usable(pfXYZ, fScale))
		return 0;
	return m_paArrays[ScaleLevel(fScale)].GetBin(pfXYZ);
}

ScaleSpaceXYZBin *ScaleSpaceXYZHash::GetNeighborBin(const float *pfXYZ, float fScale, int iLevelOffset,
                                                    const int *piOffsets)
{
	if (!Usable(pfXYZ, fScale))
		return 0;
	long long iLevel = (long long)ScaleLevel(fScale) + iLevelOffset;
	if (iLevel < 0 || iLevel >= m_iScaleLen)
		return 0;
	return m_paArrays[iLevel].GetNeighborBin(pfXYZ, piOffsets);
}

ScaleSpaceXYZBin *ScaleSpaceXYZHash::GetNeighborBinFromIndex(int iLevel, const int *piIndex, int iLevelOffset,
                                                             const int *piOffsets, int &iOtherLevel,
                                                             int *piOtherIndex)
{
	if (!m_paArrays || iLevel < 0 || iLevel >= m_iScaleLen)
		return 0;
	float pfXYZ[XYZ_ARRAY_MAX_DIM];
	m_paArrays[iLevel].GetXYZFromBinIndex(pfXYZ, piIndex);
	long long iOther = (long long)iLevel + iLevelOffset;
	if (iOther < 0 || iOther >= m_iScaleLen)
		return 0;
	iOtherLevel = (int)iOther;
	// The centre of a last bin may lie beyond the box (the bin reaches past
	// max): its index in the other level is then out of range, which gives no
	// bin rather than stopping the program.
	XYZArray &xyz = m_paArrays[iOtherLevel];
	int bInside = 1;
	for (int i = 0; i < xyz.m_iDim; i++)
	{
		long long iIndexDim = (long long)xyz.AxisIndex(pfXYZ, i) + piOffsets[i];
		if (iIndexDim < 0 || iIndexDim >= xyz.m_piLen[i])
			bInside = 0;
		piOtherIndex[i] = iIndexDim < INT_MIN ? INT_MIN : iIndexDim > INT_MAX ? INT_MAX : (int)iIndexDim;
	}
	return bInside ? xyz.GetBinFromIndex(piOtherIndex) : 0;
}

int ScaleSpaceXYZHash::EmptyAllBins()
{
	for (int j = 0; j < m_iScaleLen && m_paArrays; j++)
		m_paArrays[j].EmptyAllBins();
	return 0;
}

int ScaleSpaceXYZHash::GetScaleBinCount(int &iCount)
{
	iCount = m_iScaleLen;
	return iCount;
}

int ScaleSpaceXYZHash::GetXYZBinCounts(int iLevel, int *piCounts)
{
	if (!m_paArrays || iLevel < 0 || iLevel >= m_iScaleLen)
		return -1;
	return m_paArrays[iLevel].GetXYZBinCounts(piCounts);
}

ScaleSpaceXYZBin *ScaleSpaceXYZHash::GetBinFromIndex(int iLevel, const int *piIndex)
{
	if (!m_paArrays || iLevel < 0 || iLevel >= m_iScaleLen)
		return 0;
	return m_paArrays[iLevel].GetBinFromIndex(piIndex);
}

float ScaleSpaceXYZHash::GetBinScaleFromIndex(int iLevel)
{
	return (float)exp((double)((float)iLevel * m_fLogScaleInc + m_fLogMinScale));
}

int ScaleSpaceXYZHash::Copy(ScaleSpaceXYZHash &other)
{
	for (int j = 0; j < m_iScaleLen; j++)
	{
		int piCounts[XYZ_ARRAY_MAX_DIM];
		for (int i = 0; i < XYZ_ARRAY_MAX_DIM; i++)
			piCounts[i] = 1;
		GetXYZBinCounts(j, piCounts);
		int piIndex[XYZ_ARRAY_MAX_DIM] = {0};
		for (int z = 0; z < piCounts[2]; z++)
		{
			for (int y = 0; y < piCounts[1]; y++)
			{
				for (int x = 0; x < piCounts[0]; x++)
				{
					piIndex[0] = x;
					piIndex[1] = y;
					piIndex[2] = z;
					ScaleSpaceXYZBin *pssb = GetBinFromIndex(j, piIndex);
					ScaleSpaceXYZBin *pssbFrom = other.GetBinFromIndex(j, piIndex);
					assert(pssb);
					assert(pssbFrom);
					// Each value is pushed at the front, so the copy lists them
					// in reverse; built aside so copying a hash onto itself works.
					ScaleSpaceXYZBin ssbCopy(pssbFrom->rbegin(), pssbFrom->rend());
					pssb->swap(ssbCopy);
				}
			}
		}
	}
	return 0;
}

int ScaleSpaceXYZHash::CreateFrequencyImage(float fScale, float *pfImage)
{
	if (!m_paArrays || !isfinite(fScale) || !(fScale > 0))
		return 0;
	int iLevel = ScaleLevel(fScale);
	int piCounts[XYZ_ARRAY_MAX_DIM];
	for (int i = 0; i < XYZ_ARRAY_MAX_DIM; i++)
		piCounts[i] = 1;
	GetXYZBinCounts(iLevel, piCounts);
	int piIndex[XYZ_ARRAY_MAX_DIM] = {0};
	for (int y = 0; y < piCounts[1]; y++)
	{
		for (int x = 0; x < piCounts[0]; x++)
		{
			piIndex[0] = x;
			piIndex[1] = y;
			ScaleSpaceXYZBin *pssb = GetBinFromIndex(iLevel, piIndex);
			size_t iValues = pssb ? pssb->size() : 0;
			pfImage[y * piCounts[0] + x] = iValues > 0 ? (float)log((double)iValues) : 0.0f;
		}
	}
	return 1;
}
