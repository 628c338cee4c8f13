#include "MultiScaleExtrema.h"

#include <assert.h>
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "PpImage.h"
#include "PpImageFloatOutput.h"
#include "output_functions.h"

namespace
{
// The neighbourhood of one scanned volume.
struct Neighbourhood
{
	int X, Y, Z, F;
	int zFirst, zLast;   // scanned planes
	int iCount;          // 26 or 8
	int piTable[26];     // voxel offsets in table order (handed to predicates)
	int piFast[26];      // voxel offsets, cheapest rejections first
	int piFastF[26];     // piFast times F (float offsets in the scanned volume)
	bool bEmpty;         // nothing to scan
};

// Order of the scan's comparisons: the result is the conjunction of all of
// them, so any order gives it. The two x neighbours share the voxel's cache
// line and reject most voxels; faces, then edges, then corners follow.
void initNeighbourhood(const FEATUREIO &fio, Neighbourhood &nb)
{
	nb.X = fio.x;
	nb.Y = fio.y;
	nb.Z = fio.z;
	nb.F = fio.iFeaturesPerVector;
	const int X = fio.x, XY = fio.x * fio.y;
	const int piPlane9[9] = {-X - 1, -X, -X + 1, -1, 0, +1, X - 1, X, X + 1};
	nb.iCount = 0;
	// The voxel itself is entry 4 of its plane; by position, since in a
	// volume one voxel wide other entries have offset 0 too.
	if (fio.z >= 2)
	{
		for (int k = 0; k < 9; k++)
			nb.piTable[nb.iCount++] = -XY + piPlane9[k];
		for (int k = 0; k < 9; k++)
			if (k != 4)
				nb.piTable[nb.iCount++] = piPlane9[k];
		for (int k = 0; k < 9; k++)
			nb.piTable[nb.iCount++] = XY + piPlane9[k];
		nb.zFirst = 1;
		nb.zLast = fio.z - 2;
	}
	else
	{
		for (int k = 0; k < 9; k++)
			if (k != 4)
				nb.piTable[nb.iCount++] = piPlane9[k];
		nb.zFirst = 0;
		nb.zLast = 0;
	}
	// Fast order: the x, y and z faces first (x before y before z), then
	// edges, then corners.
	int n = 0;
	const int iZ = fio.z >= 2 ? 1 : 0;
	nb.piFast[n++] = -1;
	nb.piFast[n++] = 1;
	nb.piFast[n++] = -X;
	nb.piFast[n++] = X;
	if (iZ)
	{
		nb.piFast[n++] = -XY;
		nb.piFast[n++] = XY;
	}
	for (int iSteps = 2; iSteps <= 3; iSteps++)
		for (int dz = -iZ; dz <= iZ; dz++)
			for (int dy = -1; dy <= 1; dy++)
				for (int dx = -1; dx <= 1; dx++)
					if ((dx != 0) + (dy != 0) + (dz != 0) == iSteps)
						nb.piFast[n++] = dx + X * dy + XY * dz;
	assert(n == nb.iCount);
	for (int k = 0; k < n; k++)
		nb.piFastF[k] = nb.piFast[k] * nb.F;
	nb.bEmpty = !fio.pfVectors || fio.x < 3 || fio.y < 3 || fio.z < 1 || fio.z == 2 || nb.F < 1;
}

// Predicates used inside the scans; each gets (x, y, z, index, value).
struct AcceptAll
{
	bool operator()(int, int, int, int, float) const { return true; }
};

// A caller's predicate through its context.
struct AcceptByFunction
{
	EXTREMA_FUNCTION *pfn;
	_EXTREMA_STRUCT *pes;
	Neighbourhood *pnb;
	bool operator()(int x, int y, int z, int i, float v) const
	{
		if (!pfn)
			return true;
		_EXTREMA_STRUCT esLocal;
		_EXTREMA_STRUCT *p = pes;
		if (!p)
		{
			memset(&esLocal, 0, sizeof(esLocal));
			p = &esLocal;
		}
		p->x = x;
		p->y = y;
		p->z = z;
		p->fCentreValue = v;
		p->iCentreIndex = i;
		p->piNeighbourOffsets = pnb->piTable;
		p->iNeighbourOffsetCount = pnb->iCount;
		return pfn(p) != 0;
	}
};

// v beats (for bMax) or is beaten by (for !bMax) every value read.
template <bool bMax> inline bool beats(float v, float w) { return bMax ? v > w : v < w; }

// The 4D/3D level test inline: the same voxel of H and L, then unless
// centre-only the neighbours, cheapest rejections first.
template <bool bMax> struct AcceptLevels
{
	const float *pfH;
	const float *pfL;
	int FH, FL;
	bool bCentreOnly;
	const Neighbourhood *pnb;
	bool operator()(int, int, int, int i, float v) const
	{
		if (pfH && !beats<bMax>(v, pfH[(size_t)i * FH]))
			return false;
		if (pfL && !beats<bMax>(v, pfL[(size_t)i * FL]))
			return false;
		if (bCentreOnly)
			return true;
		for (int k = 0; k < pnb->iCount; k++)
		{
			const long long j = (long long)i + pnb->piFast[k];
			if (pfH && !beats<bMax>(v, pfH[j * FH]))
				return false;
			if (pfL && !beats<bMax>(v, pfL[j * FL]))
				return false;
		}
		return true;
	}
};

// Face-neighbour test of one row, written without branches so that it runs
// on whole vectors of voxels: bit 0 of flag[x] says x beats its 4 or 6 face
// neighbours from above (a maximum candidate), bit 1 from below. Only the
// few voxels flagged go on to the remaining neighbours, so the unpredictable
// branches of a voxel-by-voxel test are left to them.
template <bool b3D>
void faceFlags(const float *__restrict p, const float *__restrict pU, const float *__restrict pD,
			   const float *__restrict pB, const float *__restrict pA, int X, unsigned char *__restrict pucFlags)
{
	for (int x = 1; x <= X - 2; x++)
	{
		const float v = p[x];
		int iMax = (v > p[x - 1]) & (v > p[x + 1]) & (v > pU[x]) & (v > pD[x]);
		int iMin = (v < p[x - 1]) & (v < p[x + 1]) & (v < pU[x]) & (v < pD[x]);
		if (b3D)
		{
			iMax &= (v > pB[x]) & (v > pA[x]);
			iMin &= (v < pB[x]) & (v < pA[x]);
		}
		pucFlags[x] = (unsigned char)(iMax | (iMin << 1));
	}
}

// The scan itself: strict extrema of the requested kinds, in scan order.
// Minima and maxima exclude each other, so both come out of one pass. The
// result is the conjunction of all comparisons, so their order is free:
// the face neighbours are tested first, a row at a time, then the edges and
// corners of the voxels that are left.
template <bool bFindMax, bool bFindMin, class AcceptMax, class AcceptMin, class EmitMax, class EmitMin>
void scanVolume(const FEATUREIO &fio, const Neighbourhood &nb, const AcceptMax &acceptMax,
				const AcceptMin &acceptMin, EmitMax &emitMax, EmitMin &emitMin)
{
	if (nb.bEmpty)
		return;
	const int X = nb.X, Y = nb.Y, F = nb.F;
	const int n = nb.iCount;
	const int *piFastF = nb.piFastF;
	const bool b3D = nb.Z >= 2;
	const int iFaces = b3D ? 6 : 4;
	const size_t XYF = (size_t)X * Y * F;
	// One row of flags per scan (padded for the 8-byte skip below).
	std::vector<unsigned char> vecFlags((size_t)X + 8, 0);
	unsigned char *pucFlags = vecFlags.data();
	std::vector<float> vecRows;
	for (int z = nb.zFirst; z <= nb.zLast; z++)
		for (int y = 1; y <= Y - 2; y++)
		{
			const int iRow = X * (y + Y * z);
			const float *p = fio.pfVectors + (size_t)iRow * F;
			if (F == 1)
			{
				if (b3D)
					faceFlags<true>(p, p - X, p + X, p - (ptrdiff_t)XYF, p + (ptrdiff_t)XYF, X, pucFlags);
				else
					faceFlags<false>(p, p - X, p + X, 0, 0, X, pucFlags);
			}
			else
			{
				// Interleaved features: gather feature 0 of the five rows.
				vecRows.resize((size_t)5 * X);
				float *pr = vecRows.data();
				const ptrdiff_t dRow = (ptrdiff_t)X * F, dPlane = (ptrdiff_t)XYF;
				for (int x = 0; x < X; x++)
				{
					const float *px = p + (ptrdiff_t)x * F;
					pr[x] = px[0];
					pr[X + x] = px[-dRow];
					pr[2 * X + x] = px[dRow];
					if (b3D)
					{
						pr[3 * X + x] = px[-dPlane];
						pr[4 * X + x] = px[dPlane];
					}
				}
				if (b3D)
					faceFlags<true>(pr, pr + X, pr + 2 * X, pr + 3 * X, pr + 4 * X, X, pucFlags);
				else
					faceFlags<false>(pr, pr + X, pr + 2 * X, 0, 0, X, pucFlags);
			}
			for (int x = 1; x <= X - 2; x++)
			{
				// Skip eight unflagged voxels at a time.
				uint64_t u;
				memcpy(&u, pucFlags + x, sizeof(u));
				if (u == 0)
				{
					x += 7;
					continue;
				}
				const unsigned char ucFlag = pucFlags[x];
				if (!ucFlag)
					continue;
				const int i = iRow + x;
				const float *pv = p + (size_t)x * F;
				const float v = pv[0];
				if (ucFlag & 1)
				{
					if (!bFindMax)
						continue;
					int k = iFaces;
					while (k < n && v > pv[piFastF[k]])
						k++;
					if (k == n && acceptMax(x, y, z, i, v))
						emitMax(x, y, z, v);
				}
				else
				{
					if (!bFindMin)
						continue;
					int k = iFaces;
					while (k < n && v < pv[piFastF[k]])
						k++;
					if (k == n && acceptMin(x, y, z, i, v))
						emitMin(x, y, z, v);
				}
			}
		}
}

struct EmitToVector
{
	std::vector<LOCATION_VALUE_XYZ> *pvec;
	void operator()(int x, int y, int z, float v)
	{
		LOCATION_VALUE_XYZ lv;
		lv.x = x;
		lv.y = y;
		lv.z = z;
		lv.fValue = v;
		pvec->push_back(lv);
	}
};

// Caller storage: stores what fits, counts everything.
struct EmitToArray
{
	LOCATION_VALUE_XYZ *plvz;
	long long iCapacity;
	long long iFound;
	long long iStored;
	void operator()(int x, int y, int z, float v)
	{
		iFound++;
		if (!plvz || iStored >= iCapacity)
			return;
		LOCATION_VALUE_XYZ &lv = plvz[iStored++];
		lv.x = x;
		lv.y = y;
		lv.z = z;
		lv.fValue = v;
	}
};

struct EmitNothing
{
	void operator()(int, int, int, float) {}
};

template <bool bMax> int scanIntoVector(std::vector<LOCATION_VALUE_XYZ> &vec, FEATUREIO &fio, EXTREMA_FUNCTION *pfn,
										_EXTREMA_STRUCT *pes)
{
	vec.clear();
	Neighbourhood nb;
	initNeighbourhood(fio, nb);
	AcceptByFunction accept{pfn, pes, &nb};
	EmitToVector emit{&vec};
	EmitNothing none;
	if (bMax)
		scanVolume<true, false>(fio, nb, accept, accept, emit, none);
	else
		scanVolume<false, true>(fio, nb, accept, accept, none, emit);
	return 1;
}

template <bool bMax> int scanIntoArray(LOCATION_VALUE_XYZ_ARRAY &lva, FEATUREIO &fio, EXTREMA_FUNCTION *pfn,
									   _EXTREMA_STRUCT *pes, int iCapacity)
{
	Neighbourhood nb;
	initNeighbourhood(fio, nb);
	AcceptByFunction accept{pfn, pes, &nb};
	EmitToArray emit{lva.plvz, iCapacity > 0 ? iCapacity : 0, 0, 0};
	EmitNothing none;
	if (bMax)
		scanVolume<true, false>(fio, nb, accept, accept, emit, none);
	else
		scanVolume<false, true>(fio, nb, accept, accept, none, emit);
	if (!lva.plvz)
	{
		lva.iCount = (int)emit.iFound;
		return 1;
	}
	lva.iCount = (int)emit.iStored;
	return emit.iStored == emit.iFound ? 1 : 0;
}

// The level test over the context's volumes.
template <bool bMax> int levelFunction(_EXTREMA_STRUCT *pes, bool bRequireBoth, bool bCentreOnly)
{
	if (bRequireBoth && (!pes->pfioH || !pes->pfioL))
		return 0;
	const float v = pes->fCentreValue;
	const int i = pes->iCentreIndex;
	const FEATUREIO *pH = pes->pfioH, *pL = pes->pfioL;
	if (pH && !beats<bMax>(v, pH->pfVectors[(size_t)i * pH->iFeaturesPerVector]))
		return 0;
	if (pL && !beats<bMax>(v, pL->pfVectors[(size_t)i * pL->iFeaturesPerVector]))
		return 0;
	if (bCentreOnly)
		return 1;
	for (int k = 0; k < pes->iNeighbourOffsetCount; k++)
	{
		const long long j = (long long)i + pes->piNeighbourOffsets[k];
		if (pH && !beats<bMax>(v, pH->pfVectors[j * pH->iFeaturesPerVector]))
			return 0;
		if (pL && !beats<bMax>(v, pL->pfVectors[j * pL->iFeaturesPerVector]))
			return 0;
	}
	return 1;
}

bool sameSizes(const FEATUREIO &a, const FEATUREIO &b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// Both kinds in one pass against the neighbouring levels.
int detectWithLevels(FEATUREIO *pfioH, FEATUREIO &fioC, FEATUREIO *pfioL, std::vector<LOCATION_VALUE_XYZ> &vecMinima,
					 std::vector<LOCATION_VALUE_XYZ> &vecMaxima, bool bCentreOnly)
{
	vecMinima.clear();
	vecMaxima.clear();
	if ((pfioH && (!sameSizes(*pfioH, fioC) || !pfioH->pfVectors)) ||
		(pfioL && (!sameSizes(*pfioL, fioC) || !pfioL->pfVectors)))
		return 0;
	Neighbourhood nb;
	initNeighbourhood(fioC, nb);
	const float *pfH = pfioH ? pfioH->pfVectors : 0;
	const float *pfL = pfioL ? pfioL->pfVectors : 0;
	const int FH = pfioH ? pfioH->iFeaturesPerVector : 0;
	const int FL = pfioL ? pfioL->iFeaturesPerVector : 0;
	AcceptLevels<true> acceptMax{pfH, pfL, FH, FL, bCentreOnly, &nb};
	AcceptLevels<false> acceptMin{pfH, pfL, FH, FL, bCentreOnly, &nb};
	EmitToVector emitMax{&vecMaxima}, emitMin{&vecMinima};
	scanVolume<true, true>(fioC, nb, acceptMax, acceptMin, emitMax, emitMin);
	return 1;
}

// Whether the candidate's voxel is one the scans of A's geometry visit.
bool inScannedInterior(const LOCATION_VALUE_XYZ &lv, const FEATUREIO &fio)
{
	if (lv.x < 1 || lv.x > fio.x - 2 || lv.y < 1 || lv.y > fio.y - 2)
		return false;
	if (fio.z >= 2)
		return lv.z >= 1 && lv.z <= fio.z - 2;
	return lv.z == 0;
}

template <bool bMax> int validateDifference(LOCATION_VALUE_XYZ &lv, FEATUREIO &fioA, FEATUREIO &fioB)
{
	if (!fioA.pfVectors || !fioB.pfVectors || !sameSizes(fioA, fioB) || fioA.z == 2 || !inScannedInterior(lv, fioA))
		return 0;
	Neighbourhood nb;
	initNeighbourhood(fioA, nb);
	const long long i = lv.x + (long long)fioA.x * (lv.y + (long long)fioA.y * lv.z);
	const int FA = fioA.iFeaturesPerVector, FB = fioB.iFeaturesPerVector;
	const float v = lv.fValue;
	if (!beats<bMax>(v, fioA.pfVectors[i * FA] - fioB.pfVectors[i * FB]))
		return 0;
	for (int k = 0; k < nb.iCount; k++)
	{
		const long long j = i + nb.piFast[k];
		if (!beats<bMax>(v, fioA.pfVectors[j * FA] - fioB.pfVectors[j * FB]))
			return 0;
	}
	return 1;
}

// The vertex along one axis through the voxel of index i and its two
// neighbours at i -/+ iStep; false when they are not all inside.
bool fitAxis(const FEATUREIO &fio, long long i, int iCoord, int iExtent, long long iStep, float &fOut)
{
	fOut = (float)iCoord;
	if (iExtent == 1)
		return true;
	if (iCoord < 1 || iCoord > iExtent - 2)
		return false;
	const int F = fio.iFeaturesPerVector;
	const double f1 = fio.pfVectors[(i - iStep) * F];
	const double f2 = fio.pfVectors[i * F];
	const double f3 = fio.pfVectors[(i + iStep) * F];
	fOut = (float)interpolate_extremum_quadratic(iCoord - 1, iCoord, iCoord + 1, f1, f2, f3);
	return true;
}

void writeExtremaPicture(FEATUREIO &fio, const LOCATION_VALUE_XYZ_ARRAY &lva, const char *pcFormat, int iLevel)
{
	FEATUREIO fioPlane;
	fioPlane.x = fio.x;
	fioPlane.y = fio.y;
	fioPlane.z = 1;
	fioPlane.t = 1;
	fioPlane.iFeaturesPerVector = 1;
	fioPlane.pfVectors = fioPlane.pfMeans = fioPlane.pfVarrs = 0;
	if (!fioAllocate(fioPlane))
		return;
	fioFeatureSliceXY(fio, 0, 0, fioPlane.pfVectors);
	fioNormalize(fioPlane, 255.0f);
	PpImage img;
	if (img.Initialize(fio.y, fio.x, fio.x * (int)sizeof(float), 32))
	{
		for (int y = 0; y < fio.y; y++)
			memcpy(img.ImageRow(y), fioPlane.pfVectors + (size_t)y * fio.x, sizeof(float) * fio.x);
		for (int k = 0; k < lva.iCount && lva.plvz; k++)
		{
			const LOCATION_VALUE_XYZ &lv = lva.plvz[k];
			// Only the points of the plane shown are marked.
			if (lv.z != 0 || lv.x < 0 || lv.x >= fio.x || lv.y < 0 || lv.y >= fio.y)
				continue;
			const float f = 255.0f;
			memcpy(img.ImageRow(lv.y) + sizeof(float) * lv.x, &f, sizeof(f));
		}
		char pcName[64];
		snprintf(pcName, sizeof(pcName), pcFormat, iLevel);
		output_float(img, pcName);
	}
	fioDelete(fioPlane);
}
} // namespace

int regFindFEATUREIOPeaks(std::vector<LOCATION_VALUE_XYZ> &vecFound, FEATUREIO &fio, EXTREMA_FUNCTION *pfnAccept,
						  _EXTREMA_STRUCT *pes)
{
	return scanIntoVector<true>(vecFound, fio, pfnAccept, pes);
}

int regFindFEATUREIOValleys(std::vector<LOCATION_VALUE_XYZ> &vecFound, FEATUREIO &fio, EXTREMA_FUNCTION *pfnAccept,
							_EXTREMA_STRUCT *pes)
{
	return scanIntoVector<false>(vecFound, fio, pfnAccept, pes);
}

int regFindFEATUREIOPeaks(LOCATION_VALUE_XYZ_ARRAY &lva, FEATUREIO &fio, EXTREMA_FUNCTION *pfnAccept,
						  _EXTREMA_STRUCT *pes, int iCapacity)
{
	return scanIntoArray<true>(lva, fio, pfnAccept, pes, iCapacity);
}

int regFindFEATUREIOValleys(LOCATION_VALUE_XYZ_ARRAY &lva, FEATUREIO &fio, EXTREMA_FUNCTION *pfnAccept,
							_EXTREMA_STRUCT *pes, int iCapacity)
{
	return scanIntoArray<false>(lva, fio, pfnAccept, pes, iCapacity);
}

int peakFunction4D(_EXTREMA_STRUCT *pes) { return levelFunction<true>(pes, false, pes->bCentreOnly != 0); }

int valleyFunction4D(_EXTREMA_STRUCT *pes) { return levelFunction<false>(pes, false, pes->bCentreOnly != 0); }

int peakFunction3D(_EXTREMA_STRUCT *pes) { return levelFunction<true>(pes, true, false); }

int valleyFunction3D(_EXTREMA_STRUCT *pes) { return levelFunction<false>(pes, true, false); }

int peakFunction2D(_EXTREMA_STRUCT *) { return 1; }

int detectExtrema4D_test(FEATUREIO *pfioH, FEATUREIO *pfioC, FEATUREIO *pfioL,
						 std::vector<LOCATION_VALUE_XYZ> &vecMinima, std::vector<LOCATION_VALUE_XYZ> &vecMaxima,
						 int bCentreOnly)
{
	if (!pfioC)
	{
		vecMinima.clear();
		vecMaxima.clear();
		return 0;
	}
	return detectWithLevels(pfioH, *pfioC, pfioL, vecMinima, vecMaxima, bCentreOnly != 0);
}

int detectExtrema4D(FEATUREIO &fioH, FEATUREIO &fioC, FEATUREIO &fioL, std::vector<LOCATION_VALUE_XYZ> &vecMinima,
					std::vector<LOCATION_VALUE_XYZ> &vecMaxima, int bCentreOnly)
{
	assert(fioDimensionsEqual(fioH, fioC) && fioDimensionsEqual(fioL, fioC));
	return detectWithLevels(&fioH, fioC, &fioL, vecMinima, vecMaxima, bCentreOnly != 0);
}

int detectExtrema3D(FEATUREIO &fioH, FEATUREIO &fioC, FEATUREIO &fioL, std::vector<LOCATION_VALUE_XYZ> &vecMinima,
					std::vector<LOCATION_VALUE_XYZ> &vecMaxima, int)
{
	assert(fioDimensionsEqual(fioH, fioC) && fioDimensionsEqual(fioL, fioC));
	return detectWithLevels(&fioH, fioC, &fioL, vecMinima, vecMaxima, false);
}

int detectExtrema2D(FEATUREIO &fio, std::vector<LOCATION_VALUE_XYZ> &vecMinima,
					std::vector<LOCATION_VALUE_XYZ> &vecMaxima)
{
	return detectWithLevels(0, fio, 0, vecMinima, vecMaxima, false);
}

int validateDifferencePeak3D(LOCATION_VALUE_XYZ &lvCandidate, FEATUREIO &fioA, FEATUREIO &fioB)
{
	return validateDifference<true>(lvCandidate, fioA, fioB);
}

int validateDifferenceValley3D(LOCATION_VALUE_XYZ &lvCandidate, FEATUREIO &fioA, FEATUREIO &fioB)
{
	return validateDifference<false>(lvCandidate, fioA, fioB);
}

double finddet(double a, double b, double c, double d, double e, double f, double g, double h, double i)
{
	return a * e * i - a * f * h - b * d * i + b * f * g + c * d * h - c * e * g;
}

double interpolate_extremum_quadratic(double x1, double x2, double x3, double f1, double f2, double f3)
{
	const bool bStrict = (f1 > f2 && f3 > f2) || (f2 > f1 && f2 > f3);
	if (!bStrict)
	{
		printf("%f\t%f\t%f\n", f1, f2, f3);
		assert(bStrict);
		return x2;
	}
	const double D = finddet(x1 * x1, x1, 1, x2 * x2, x2, 1, x3 * x3, x3, 1);
	const double Da = finddet(f1, x1, 1, f2, x2, 1, f3, x3, 1);
	const double Db = finddet(x1 * x1, f1, 1, x2 * x2, f2, 1, x3 * x3, f3, 1);
	const double Dc = finddet(x1 * x1, x1, f1, x2 * x2, x2, f2, x3 * x3, x3, f3);
	if (f1 == 0 && f2 == 0 && f3 == 0)
	{
		if (D == 0)
			printf("\n Infinite Solutions\n ");
		else
			printf("\n x=0\n y=0, \n z=0\n ");
		return x2;
	}
	if (D != 0)
	{
		if (Da != 0)
			return Db / (-2 * Da);
		return x2;
	}
	if (Da == 0 && Db == 0 && Dc == 0)
		printf("\n Infinite Solutions\n ");
	else
		printf("No Solution\n ");
	return x2;
}

int interpolate_discrete_3D_point(FEATUREIO &fio, int x, int y, int z, float &fOutX, float &fOutY, float &fOutZ)
{
	fOutX = (float)x;
	fOutY = (float)y;
	fOutZ = (float)z;
	if (!fio.pfVectors || x < 0 || x >= fio.x || y < 0 || y >= fio.y || z < 0 || z >= fio.z)
		return 0;
	const long long X = fio.x, XY = (long long)fio.x * fio.y;
	const long long i = x + X * y + XY * z;
	bool bOk = fitAxis(fio, i, x, fio.x, 1, fOutX);
	bOk = fitAxis(fio, i, y, fio.y, X, fOutY) && bOk;
	bOk = fitAxis(fio, i, z, fio.z, XY, fOutZ) && bOk;
	return bOk && isfinite(fOutX) && isfinite(fOutY) && isfinite(fOutZ) ? 1 : 0;
}

int generateFeatures(FEATUREIO &fio, LOCATION_VALUE_XYZ_ARRAY &lvaMinima, LOCATION_VALUE_XYZ_ARRAY &lvaMaxima,
					 float fLevel)
{
	if (!fio.pfVectors || fio.x < 1 || fio.y < 1 || fio.z < 1 || fio.iFeaturesPerVector < 1)
		return 1;
	int iLevel;
	of_trunc_to_int(fLevel, iLevel);
	writeExtremaPicture(fio, lvaMinima, "minima_%2.2d.pgm", iLevel);
	writeExtremaPicture(fio, lvaMaxima, "maxima_%2.2d.pgm", iLevel);
	return 1;
}
