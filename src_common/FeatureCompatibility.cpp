/*
 * Tests whether two features agree in geometry and uses that test to thin a list to local maxima
 * of the neighbour count. msCompatibleFeatures gathers all neighbour lists first, then marks the
 * losers and only then compacts, so no decision depends on an earlier removal.
 */
#include "FeatureCompatibility.h"

#include <math.h>

#include "Vector3D.h"

namespace
{

inline float distance3(float ax, float ay, float az, float bx, float by, float bz)
{
	float dx = ax - bx;
	float dy = ay - by;
	float dz = az - bz;
	// A not-a-number coordinate stays not-a-number and so fails every test.
	return (float)sqrt((double)(dx * dx + dy * dy + dz * dz));
}

} // namespace

int compatible_features(const Feature3DInfo &a, const Feature3DInfo &b, float tolLogScale, float tolDist,
						float tolOri)
{
	if ((a.info ^ b.info) & INFO_FLAG_LINE)
		return 0;

	if (a.info & INFO_FLAG_LINE)
	{
		const float *qa = a.orientation[0];
		const float *qb = b.orientation[0];
		float d = distance3(a.x, a.y, a.z, b.x, b.y, b.z);
		float h = distance3(qa[0], qa[1], qa[2], qb[0], qb[1], qb[2]);
		float la = distance3(qa[0], qa[1], qa[2], a.x, a.y, a.z);
		float lb = distance3(qb[0], qb[1], qb[2], b.x, b.y, b.z);
		// When both lengths are 0 the quotient is infinite or not a number, and a finite tolerance
		// then gives 0.
		return tolDist > (d + h) / (la + lb) ? 1 : 0;
	}

	// The three tests are a conjunction: cheapest first, each only as needed.
	float d = distance3(a.x, a.y, a.z, b.x, b.y, b.z);
	// Negated so that a not-a-number distance is rejected as well; testing d >= a.scale * tolDist
	// would let it pass.
	if (!(a.scale * tolDist > d))
		return 0;
	// The absolute logarithm treats a ratio and its inverse alike: scales 2 and 1, in either
	// order, give 0.693.
	float r = fabsf((float)log((double)(a.scale / b.scale)));
	if (!(tolLogScale > r))
		return 0;
	float m = vec3D_dot_3d(a.orientation[0], b.orientation[0]);
	for (int i = 1; i < 3; i++)
	{
		float fDot = vec3D_dot_3d(a.orientation[i], b.orientation[i]);
		if (fDot < m)
			m = fDot;
	}
	return m > tolOri ? 1 : 0;
}

int msCompatibleFeatures(std::vector<Feature3D> &vecFeats1, std::vector<Feature3D> &vecFeats2)
{
	const int n1 = (int)vecFeats1.size();
	const int n2 = (int)vecFeats2.size();
	if (n2 > n1)
		return -1;

	std::vector<std::vector<int>> vecNeighbours(n1);
	int iPairs = 0;
	for (int i = 0; i < n1; i++)
		for (int j = 0; j < n2; j++)
			if (j != i && compatible_features(vecFeats1[i], vecFeats2[j], 0.4054651f, 0.5f, 0.9f))
			{
				vecNeighbours[i].push_back(j);
				iPairs++;
			}

	std::vector<char> vecRemove(n1, 0);
	for (int i = 0; i < n1; i++)
	{
		const int iCount = (int)vecNeighbours[i].size();
		// Stays below every real count, so a feature without neighbours is never marked.
		int iMaxCount = -1;
		int iFirstEqual = i;
		for (int j : vecNeighbours[i])
		{
			const int iCountJ = (int)vecNeighbours[j].size();
			if (iCountJ > iMaxCount)
				iMaxCount = iCountJ;
			if (iCountJ == iCount && j < iFirstEqual)
				iFirstEqual = j;
		}
		// Three mutual neighbours in a chain 0-1-2 have counts 1, 2, 1, and only position 1 stays.
		// A lone pair has counts 1, 1, and position 0 wins.
		if (iMaxCount > iCount || (iMaxCount == iCount && iFirstEqual < i))
			vecRemove[i] = 1;
	}

	// Stable compaction: the same survivors, in the same order, as removing
	// from the last position to the first.
	int iKeep = 0;
	for (int i = 0; i < n1; i++)
		if (!vecRemove[i])
		{
			if (iKeep != i)
				vecFeats1[iKeep] = vecFeats1[i];
			iKeep++;
		}
	vecFeats1.resize(iKeep);
	return iPairs;
}
