// Correspondence candidates and priors: extremum scans, candidates from
// feature-vector distances and from likelihood volumes, and the pairwise
// prior records.

#include "register.h"

#include <assert.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "FeatureEOL.h"
#include "MultiScaleExtrema.h"

namespace
{

// Largest field width or precision a file-name pattern may ask for: no
// name longer than the system's path limit can be opened anyway.
const long MAX_PATTERN_FIELD = 4096;

// Formats a caller's file-name pattern with a point's x, y and z. Only
// patterns whose conversions are exactly three ints (flags, width and
// precision allowed, no length modifier, no '*' or '$') besides "%%" are
// formatted, so the pattern can neither read arguments it was not given
// nor write through "%n"; the name may be of any length.
bool formatPointName(const char *pcPattern, int x, int y, int z, std::string &strName)
{
	if (!pcPattern)
		return false;
	int iConversions = 0;
	for (const char *p = pcPattern; *p; p++)
	{
		if (*p != '%')
			continue;
		p++;
		if (*p == '%')
			continue;
		while (*p && strchr("-+ #0", *p))
			p++;
		for (int iField = 0; iField < 2; iField++)
		{
			if (iField == 1)
			{
				if (*p != '.')
					break;
				p++;
			}
			long iValue = 0;
			for (; *p >= '0' && *p <= '9'; p++)
			{
				iValue = iValue * 10 + (*p - '0');
				if (iValue > MAX_PATTERN_FIELD)
					return false;
			}
		}
		if (*p != 'd' && *p != 'i')
			return false;
		iConversions++;
	}
	if (iConversions != 3)
		return false;
	const int n = snprintf(0, 0, pcPattern, x, y, z);
	if (n < 0)
		return false;
	strName.assign((size_t)n + 1, '\0');
	snprintf(&strName[0], (size_t)n + 1, pcPattern, x, y, z);
	strName.resize((size_t)n);
	return true;
}

// Reads the likelihood volume of a point into an empty volume; false after
// the message when the name cannot be formed or the file cannot be read
// (the volume then holds nothing).
bool readLikelihoodVolume(const char *pcPattern, const LOCATION_VALUE_XYZ &lv, FEATUREIO &fio)
{
	fioZero(fio);
	std::string strName;
	const bool bNamed = formatPointName(pcPattern, lv.x, lv.y, lv.z, strName);
	if (bNamed && fioRead(fio, strName.c_str()))
		return true;
	fioDelete(fio);
	printf("Could not read likelihood FEATUREIO image: %s\n", bNamed ? strName.c_str() : (pcPattern ? pcPattern : ""));
	return false;
}

// Room the peak fillers give every array: X * Y * Z / 9 points.
int peakRoom(const FEATUREIO &fio)
{
	const long long n = (long long)fio.x * fio.y * fio.z / 9;
	return n > INT_MAX ? INT_MAX : (int)n;
}

// New points for an array: the room, or more for more candidates.
void storeCandidates(LOCATION_VALUE_XYZ_ARRAY &lva, const std::vector<LOCATION_VALUE_XYZ> &vec, int iRoom)
{
	const size_t iSize = std::max(vec.size(), (size_t)iRoom);
	lva.plvz = new LOCATION_VALUE_XYZ[iSize > 0 ? iSize : 1];
	if (!vec.empty())
		memcpy(lva.plvz, vec.data(), sizeof(LOCATION_VALUE_XYZ) * vec.size());
	lva.iCount = (int)vec.size();
}

bool weightedVolume(const FEATUREIO &fio)
{
	return fio.pfVectors && fio.pfVarrs && fio.x >= 1 && fio.y >= 1 && fio.z >= 1 && fio.iFeaturesPerVector >= 1;
}

// Candidates of one vector: the strict minima of its distance volume, with
// the negated distance (the log-likelihood of exp(-d)) as value. fioDist is
// a one-feature volume of fio's size.
void distanceCandidates(const float *pfVector, FEATUREIO &fio, FEATUREIO &fioDist, std::vector<LOCATION_VALUE_XYZ> &vec)
{
	const int F = fio.iFeaturesPerVector;
	const long long n = (long long)fio.x * fio.y * fio.z;
	const float *pfVoxel = fio.pfVectors;
	for (long long i = 0; i < n; i++, pfVoxel += F)
		fioDist.pfVectors[i] = vector_sqr_distance_varr(pfVector, pfVoxel, F, fio.pfVarrs);
	regFindFEATUREIOValleys(vec, fioDist);
	for (LOCATION_VALUE_XYZ &lv : vec)
		lv.fValue = -lv.fValue;
}

// The candidates of every vector, handed to store(i, candidates).
template <class Store> void likelihoodCandidates(const float *pfVectors, int iVectors, FEATUREIO &fio, Store store)
{
	FEATUREIO fioDist;
	// Scratch that cannot be had raises the allocation exception, as the
	// candidate lists do.
	if (!fioAllocateSingle(fioDist, fio))
		throw std::bad_alloc();
	std::vector<LOCATION_VALUE_XYZ> vec;
	for (int i = 0; i < iVectors; i++)
	{
		distanceCandidates(pfVectors + (long long)i * fio.iFeaturesPerVector, fio, fioDist, vec);
		store(i, vec);
	}
	fioDelete(fioDist);
}

void sortArrays(LOCATION_VALUE_XYZ_COLLECTION &lvc, int iArrays)
{
	for (int i = 0; i < iArrays; i++)
		lvSortHighLow(lvc.plvza[i]);
}

void checkCollection(const LOCATION_VALUE_XYZ_ARRAY &lvaPoints, const LOCATION_VALUE_XYZ_COLLECTION &lvc)
{
	// Read by the assertions alone.
	(void)lvaPoints;
	(void)lvc;
	assert(lvaPoints.iCount >= 0 && lvc.iCount == lvaPoints.iCount);
	assert(lvaPoints.iCount == 0 || (lvaPoints.plvz && lvc.plvza));
}

} // namespace

int regFindFEATUREIOPeaks(LOCATION_VALUE_XYZ_ARRAY &lva, FEATUREIO &fio, REG_PEAK_FUNCTION *)
{
	regFindFEATUREIOPeaks(lva, fio, (EXTREMA_FUNCTION *)0, (_EXTREMA_STRUCT *)0, INT_MAX);
	return 1;
}

int regFindFEATUREIOValleys(LOCATION_VALUE_XYZ_ARRAY &lva, FEATUREIO &fio)
{
	regFindFEATUREIOValleys(lva, fio, (EXTREMA_FUNCTION *)0, (_EXTREMA_STRUCT *)0, INT_MAX);
	return 1;
}

int regFindLikelihoodPeaks(float *pfVectors, LOCATION_VALUE_XYZ_COLLECTION &lvc, FEATUREIO &fio)
{
	if (!weightedVolume(fio) || (lvc.iCount > 0 && (!pfVectors || !lvc.plvza)))
	{
		printf("Error: regFindLikelihoodPeaks(): the volume lacks data or weights.\n");
		return 0;
	}
	const int iRoom = peakRoom(fio);
	int iResult = 1;
	likelihoodCandidates(pfVectors, lvc.iCount, fio,
						 [&](int i, const std::vector<LOCATION_VALUE_XYZ> &vec)
						 {
							 LOCATION_VALUE_XYZ_ARRAY &lva = lvc.plvza[i];
							 const int iStore = (int)std::min(vec.size(), (size_t)iRoom);
							 assert(iStore == 0 || lva.plvz);
							 if (iStore > 0)
								 memcpy(lva.plvz, vec.data(), sizeof(LOCATION_VALUE_XYZ) * iStore);
							 lva.iCount = iStore;
							 if ((size_t)iStore < vec.size())
								 iResult = 0;
						 });
	return iResult;
}

int regFindLikelihoodPeaks(FEATUREIO &fio1, FEATUREIO &fio2, LOCATION_VALUE_XYZ_ARRAY &lvaPoints,
						   LOCATION_VALUE_XYZ_COLLECTION &lvc)
{
	assert(fio1.iFeaturesPerVector == fio2.iFeaturesPerVector);
	checkCollection(lvaPoints, lvc);
	if (!weightedVolume(fio2) || !fio1.pfVectors)
	{
		printf("Error: regFindLikelihoodPeaks(): a volume lacks data or weights.\n");
		return 0;
	}
	const int F = fio1.iFeaturesPerVector;
	const int n = lvaPoints.iCount;
	std::vector<float> vecVectors((size_t)n * F);
	for (int i = 0; i < n; i++)
	{
		const LOCATION_VALUE_XYZ &lv = lvaPoints.plvz[i];
		assert(lv.x >= 0 && lv.x < fio1.x && lv.y >= 0 && lv.y < fio1.y && lv.z >= 0 && lv.z < fio1.z);
		memcpy(&vecVectors[(size_t)i * F], fioGetVector(fio1, lv.x, lv.y, lv.z, 0), sizeof(float) * F);
	}
	const int iRoom = peakRoom(fio2);
	likelihoodCandidates(vecVectors.data(), n, fio2,
						 [&](int i, const std::vector<LOCATION_VALUE_XYZ> &vec)
						 {
							 LOCATION_VALUE_XYZ_ARRAY &lva = lvc.plvza[i];
							 lva.lvzOrigin = lvaPoints.plvz[i];
							 storeCandidates(lva, vec, iRoom);
						 });
	sortArrays(lvc, n);
	return 1;
}

int regReadLikelihoodPeaks(const char *pcFileNamePattern, LOCATION_VALUE_XYZ_ARRAY &lvaPoints,
						   LOCATION_VALUE_XYZ_COLLECTION &lvc)
{
	checkCollection(lvaPoints, lvc);
	std::vector<LOCATION_VALUE_XYZ> vec;
	for (int i = 0; i < lvaPoints.iCount; i++)
	{
		FEATUREIO fio;
		if (!readLikelihoodVolume(pcFileNamePattern, lvaPoints.plvz[i], fio))
			return 0;
		// Only feature 0 of each voxel takes part in the scan.
		const long long n = (long long)fio.x * fio.y * fio.z;
		const int F = fio.iFeaturesPerVector;
		for (long long k = 0; k < n; k++)
			fio.pfVectors[k * F] = (float)log((double)fio.pfVectors[k * F]);
		regFindFEATUREIOPeaks(vec, fio);
		LOCATION_VALUE_XYZ_ARRAY &lva = lvc.plvza[i];
		lva.lvzOrigin = lvaPoints.plvz[i];
		storeCandidates(lva, vec, peakRoom(fio));
		fioDelete(fio);
	}
	sortArrays(lvc, lvaPoints.iCount);
	return 1;
}

int regReadLikelihoodRegions(const char *pcFileNamePattern, LOCATION_VALUE_XYZ_ARRAY &lvaPoints,
							 LOCATION_VALUE_XYZ_COLLECTION &lvc, int iRegionX, int iRegionY, int iRegionZ, FEATUREIO &,
							 FEATUREIO &)
{
	checkCollection(lvaPoints, lvc);
	if (iRegionX < 1 || iRegionY < 1 || iRegionZ < 1)
	{
		printf("Error: regReadLikelihoodRegions(): region sizes must be at least 1.\n");
		return 0;
	}
	int sx = iRegionX, sy = iRegionY, sz = iRegionZ;
	for (int i = 0; i < lvaPoints.iCount; i++)
	{
		const LOCATION_VALUE_XYZ &lvPoint = lvaPoints.plvz[i];
		FEATUREIO fio;
		if (!readLikelihoodVolume(pcFileNamePattern, lvPoint, fio))
			return 0;
		sx = std::min(sx, fio.x);
		sy = std::min(sy, fio.y);
		sz = std::min(sz, fio.z);
		// At most the volume's voxel count, which fits an int.
		const int iEntries = (int)((long long)sx * sy * sz);
		if (iEntries > 2000000)
			printf("Warning: allocating large likelihood arrays: %d\n", iEntries);
		LOCATION_VALUE_XYZ_ARRAY &lva = lvc.plvza[i];
		lva.lvzOrigin = lvPoint;
		lva.plvz = new LOCATION_VALUE_XYZ[iEntries];
		lva.iCount = iEntries;
		// Every entry takes the voxel at its own position, so positions and
		// values agree at the borders too. A single-slice volume is the one
		// exception: its only slice is read whatever the point's z.
		const bool bOneSlice = fio.z == 1;
		LOCATION_VALUE_XYZ *plv = lva.plvz;
		for (int k = 0; k < sz; k++)
		{
			const long long z = (long long)lvPoint.z + k - sz / 2;
			const long long zRead = bOneSlice ? 0 : z;
			for (int l = 0; l < sy; l++)
			{
				const long long y = (long long)lvPoint.y + l - sy / 2;
				for (int m = 0; m < sx; m++, plv++)
				{
					const long long x = (long long)lvPoint.x + m - sx / 2;
					plv->x = (int)x;
					plv->y = (int)y;
					plv->z = (int)z;
					if (x >= 0 && x < fio.x && y >= 0 && y < fio.y && zRead >= 0 && zRead < fio.z)
						plv->fValue = (float)log((double)fioGetVector(fio, (int)x, (int)y, (int)zRead, 0)[0]);
					else
						plv->fValue = REG_MINUS_INFINITY;
				}
			}
		}
		fioDelete(fio);
	}
	sortArrays(lvc, lvaPoints.iCount);
	return 1;
}

float regPriorWeight(int iDist0)
{
	// Coincident reference points would weigh infinitely and turn every
	// candidate's value into minus infinity, or NaN at the chosen position.
	return iDist0 == 0 ? 0.0f : (float)(1.0 / ((double)((long long)iDist0 * iDist0) * 0.5));
}

void calculate_prior_structs(int iVar, int *piOrder, LOCATION_VALUE_XYZ_COLLECTION &lvc, PRIOR_STRUCT *ppsRow)
{
	const LOCATION_VALUE_XYZ &lvV = lvc.plvza[iVar].lvzOrigin;
	for (int i = 0; i < lvc.iCount; i++)
	{
		const int w = piOrder[i];
		PRIOR_STRUCT &ps = ppsRow[w];
		ps.lvzVarr.x = lvV.x;
		ps.lvzVarr.y = lvV.y;
		ps.lvzVarr.z = lvV.z;
		ps.lvzVarr.fValue = 0.0f;
		ps.iAuxX = ps.iAuxY = ps.iAuxZ = -1000;
		ps.iDist = location_xyz_dist_sqr(lvV, lvc.plvza[w].lvzOrigin);
		ps.iDistQuad = (long long)ps.iDist * ps.iDist;
		ps.fWeight = regPriorWeight(ps.iDist);
	}
}

void regEnforceGeometricPrior(LOCATION_VALUE_XYZ_ARRAY &lvaCandidates, LOCATION_VALUE_XYZ &lvChosen, PRIOR_STRUCT &ps)
{
	const LOCATION_VALUE_XYZ lvC = lvChosen; // the chosen point may be one of the candidates
	for (int i = 0; i < lvaCandidates.iCount; i++)
	{
		LOCATION_VALUE_XYZ &lv = lvaCandidates.plvz[i];
		lv.fValue += regPriorTerm(location_xyz_dist_sqr(lvC, lv), ps.iDist, ps.fWeight);
	}
}
