/*
 * Matches each feature of one list to its closest feature in another by scanning rows of
 * distances. The public functions check that the second list is long enough, then hand searchRows
 * a distance choice and a scan; searchRows builds one row per first-list feature, and the scan
 * reduces it to an index and a score. Results are appended to the caller's lists, so both lists
 * must come in with equal length for their entries to stay paired. The mean location at the end is
 * independent of the matching.
 */
#include "NearestNeighbor.h"

#include "DescriptorDistance.h"

// Scans over one row of distances from a feature to every feature of the
// second list.

// Nearest: the first position seeds, a strictly smaller distance displaces.
static void nearestInRow(const float *pfDist, int n, int &iBest, float &fBest)
{
	iBest = 0;
	fBest = pfDist[0];
	for (int j = 1; j < n; j++)
		if (pfDist[j] < fBest)
		{
			fBest = pfDist[j];
			iBest = j;
		}
}

// Nearest and second-nearest, seeded by the first two; n >= 2.
static void ratioInRow(const float *pfDist, int n, int &iBestOut, float &fRatio)
{
	// Row 5, 3, 4, 1: the seed gives best 3 at position 1 and second 5; 4 lowers only second; 1
	// becomes best at position 3 and pushes 3 down to second, so the ratio is 1/3.
	float fBest = pfDist[0], fSecond = pfDist[1];
	int iBest = 0;
	if (fBest > fSecond)
	{
		fBest = pfDist[1];
		fSecond = pfDist[0];
		iBest = 1;
	}
	for (int k = 2; k < n; k++)
	{
		float d = pfDist[k];
		// Written as a negation so that a distance that is not a number is skipped too.
		if (!(d < fSecond))
			continue;
		if (d < fBest)
		{
			fSecond = fBest;
			fBest = d;
			iBest = k;
		}
		else
			fSecond = d;
	}
	iBestOut = iBest;
	// Two zero distances give 0/0, which is not a number; code that sorts these ratios has to
	// allow for that.
	fRatio = fBest / fSecond;
}

static void appendNoNeighbour(size_t iCount, std::vector<int> &vecIndex, std::vector<float> &vecScore)
{
	vecIndex.insert(vecIndex.end(), iCount, -1);
	vecScore.insert(vecScore.end(), iCount, MS_NN_NO_NEIGHBOUR);
}

// Distances of one feature of the first list to all of the second by a
// distance other than the full descriptor one.
template <class DIST>
static void rowOf(const Feature3D &f, const std::vector<Feature3D> &vecFeats2, float *pfRow, DIST dist)
{
	for (size_t j = 0; j < vecFeats2.size(); j++)
		pfRow[j] = dist(f, vecFeats2[j]);
}

// Appends per feature the result of scan over its row of distances.
template <class SCAN>
static void searchRows(const std::vector<Feature3D> &vecFeats1, const std::vector<Feature3D> &vecFeats2,
					   int iDescriptorCount, int iPatchCount, std::vector<int> &vecIndex,
					   std::vector<float> &vecScore, SCAN scan)
{
	// The scans read pfDist[0], and ratioInRow also pfDist[1], without checking n, so callers must
	// rule out shorter second lists first.
	int n = (int)vecFeats2.size();
	vecIndex.reserve(vecIndex.size() + vecFeats1.size());
	vecScore.reserve(vecScore.size() + vecFeats1.size());
	int iBest;
	float fScore;
	if (iDescriptorCount == 64)
	{
		msdesc::DistanceRows rows(vecFeats1, vecFeats2);
		for (size_t i = 0; i < vecFeats1.size(); i++)
		{
			scan(rows.row((int)i), n, iBest, fScore);
			vecIndex.push_back(iBest);
			vecScore.push_back(fScore);
		}
		return;
	}
	// One buffer serves all rows; each pass overwrites its n entries before the scan reads them.
	std::vector<float> vecRow(n);
	for (const Feature3D &f : vecFeats1)
	{
		if (iDescriptorCount > 0)
			rowOf(f, vecFeats2, vecRow.data(),
				  [&](const Feature3D &a, const Feature3D &b) { return a.DistSqrPCs(b, iDescriptorCount); });
		else
			rowOf(f, vecFeats2, vecRow.data(),
				  [&](const Feature3D &a, const Feature3D &b) { return a.DistSqr(b, iPatchCount); });
		scan(vecRow.data(), n, iBest, fScore);
		vecIndex.push_back(iBest);
		vecScore.push_back(fScore);
	}
}

int msComputeNearestNeighbors(const std::vector<Feature3D> &vecFeats1, const std::vector<Feature3D> &vecFeats2,
							  std::vector<int> &vecIndex, std::vector<float> &vecScore, int iCount)
{
	if (vecFeats2.empty())
	{
		appendNoNeighbour(vecFeats1.size(), vecIndex, vecScore);
		return 0;
	}
	// 0 selects the patch distance in searchRows: -3 becomes 0, 10 stays 10, 100 becomes 64.
	int iDescriptorCount = iCount <= 0 ? 0 : (iCount < 64 ? iCount : 64);
	searchRows(vecFeats1, vecFeats2, iDescriptorCount, 11 * 11 * 11, vecIndex, vecScore, nearestInRow);
	return 0;
}

int msComputeNearestNeighborDistanceRatio(const std::vector<Feature3D> &vecFeats1,
										  const std::vector<Feature3D> &vecFeats2, std::vector<int> &vecIndex,
										  std::vector<float> &vecScore, int iCount)
{
	// On this path the scores are squared distances, not ratios.
	if (iCount <= 0)
		return msComputeNearestNeighbors(vecFeats1, vecFeats2, vecIndex, vecScore, 0);
	if (vecFeats2.size() < 2)
	{
		appendNoNeighbour(vecFeats1.size(), vecIndex, vecScore);
		return 0;
	}
	searchRows(vecFeats1, vecFeats2, 64, 0, vecIndex, vecScore, ratioInRow);
	return 0;
}

int msComputeNearestNeighborDistanceRatioTest(const std::vector<Feature3D> &vecFeats1,
											  const std::vector<Feature3D> &vecFeats2, std::vector<int> &vecIndex,
											  std::vector<float> &vecScore, int)
{
	if (vecFeats2.size() < 2)
	{
		appendNoNeighbour(vecFeats1.size(), vecIndex, vecScore);
		return 0;
	}
	// The entries of this call start after whatever the lists held.
	size_t iFirst = vecIndex.size();
	searchRows(vecFeats1, vecFeats2, 32, 0, vecIndex, vecScore, ratioInRow);
	std::vector<int> vecPatchIndex;
	std::vector<float> vecPatchDist;
	// These lists start empty, so entry i here belongs to entry iFirst + i of the caller's lists.
	searchRows(vecFeats1, vecFeats2, 0, 64, vecPatchIndex, vecPatchDist, nearestInRow);
	for (size_t i = 0; i < vecFeats1.size(); i++)
		if (vecPatchIndex[i] != vecIndex[iFirst + i])
			vecScore[iFirst + i] *= 1000;
	return 0;
}

int determineMeanLocation(const std::vector<Feature3D> &vecFeats, float &fx, float &fy, float &fz)
{
	// Cleared before the empty check, so the -1 return also leaves defined values.
	fx = fy = fz = 0;
	if (vecFeats.empty())
		return -1;
	for (const Feature3D &f : vecFeats)
	{
		fx += f.x;
		fy += f.y;
		fz += f.z;
	}
	float n = (float)vecFeats.size();
	fx /= n;
	fy /= n;
	fz /= n;
	return 0;
}
