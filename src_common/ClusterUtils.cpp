/*
 * Finds starting centres, refines them by k-means or c-means, and labels or weighs samples against
 * fixed centres. Samples and centres are flat arrays, vector after vector, and nearly every step
 * rests on VecDist, which gives squared distances. A caller fills the centres first, by one of the
 * cuInit functions or otherwise, as the refining functions start from them and overwrite them. The
 * refining functions work on double copies and give back centres that match the returned labels or
 * memberships. Apart from the state of rand(), nothing is kept between calls.
 */
#include "ClusterUtils.h"

#include <assert.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <utility>
#include <vector>

// --- vector routines ---------------------------------------------------------------

void VecSum(double *pdAcc, const float *pfV, short n)
{
	// Adds to what pdAcc already holds, so the caller clears it before the first vector.
	for (int i = 0; i < n; i++)
		pdAcc[i] += pfV[i];
}

// The constant factor has no effect on cuKMeansClusterBytes, which rescales each sum to a fixed
// length and so uses only its direction.
void VecSum(double *pdAcc, const unsigned char *pucV, short n)
{
	for (int i = 0; i < n; i++)
		pdAcc[i] += pucV[i] / 65535.0;
}

void VecDiv(double *pdV, double x, short n)
{
	for (int i = 0; i < n; i++)
		pdV[i] /= x;
}

// (3, 4) with length 10 has the factor 10 / 5 = 2 and becomes (6, 8). The zero vector would divide
// by 0; NormaliseUnlessZero keeps it away from here.
void VecNorm(double *pdV, double dLength, short n)
{
	double dSum = 0.0;
	for (int i = 0; i < n; i++)
		dSum += pdV[i] * pdV[i];
	double dFactor = dLength / sqrt(dSum);
	for (int i = 0; i < n; i++)
		pdV[i] *= dFactor;
}

namespace
{
// Squared distance with each difference formed in D, summed in double.
template <class D, class A, class B> double SquaredDistance(const A *a, const B *b, short n)
{
	double dSum = 0.0;
	for (int i = 0; i < n; i++)
	{
		// D sets the precision of the difference: float for float and byte input, double as soon
		// as one side is double, so that small shifts of double centres are not rounded away.
		D d = (D)a[i] - (D)b[i];
		dSum += (double)d * d;
	}
	return dSum;
}
} // namespace

// No root is taken: (0, 0) and (3, 4) give 25, so limits compared with these values must be
// squared too. The length is a short, which bounds the vec_size of every caller.
double VecDist(const float *a, const float *b, short n) { return SquaredDistance<float>(a, b, n); }
double VecDist(const float *a, const unsigned char *b, short n) { return SquaredDistance<float>(a, b, n); }
double VecDist(const double *a, const double *b, short n) { return SquaredDistance<double>(a, b, n); }
double VecDist(const float *a, const double *b, short n) { return SquaredDistance<double>(a, b, n); }

namespace
{

// Nearest of the centres (iCentreStride elements apart) to a float sample:
// centre 0 unless a later one is strictly nearer, so always a valid index.
int NearestCluster(const float *pfSample, const float *pfCentres, int iClusters, int iVecSize, int iCentreStride)
{
	int iBest = 0;
	double dBest = VecDist(pfSample, pfCentres, iVecSize);
	for (int j = 1; j < iClusters; j++)
	{
		double d = VecDist(pfSample, pfCentres + (size_t)j * iCentreStride, iVecSize);
		// A distance that is not a number never compares as less, so such a later centre is never
		// chosen.
		if (d < dBest)
		{
			dBest = d;
			iBest = j;
		}
	}
	return iBest;
}

// Nearest float centre to an 8-bit sample among those nearer than 65000^2;
// -1 when none is (only possible for centres that are not finite).
int NearestCluster(const unsigned char *pucSample, const float *pfCentres, int iClusters, int iVecSize)
{
	int iBest = -1;
	double dBest = 4.225e9;
	for (int j = 0; j < iClusters; j++)
	{
		double d = VecDist(pfCentres + (size_t)j * iVecSize, pucSample, iVecSize);
		if (d < dBest)
		{
			dBest = d;
			iBest = j;
		}
	}
	return iBest;
}

// Nearest centre with the distances compared as floats: centre 0 unless a
// later one is strictly nearer.
int NearestClusterFloat(const float *pfSample, const float *pfCentres, int iClusters, int iVecSize,
						float &fDistance)
{
	int iMinDistCluster = 0;
	// Two distances that differ only in double can be equal as floats; the lower index then wins,
	// so a label may differ from NearestCluster's.
	float fMin = (float)VecDist(pfSample, pfCentres, iVecSize);
	for (int j = 1; j < iClusters; j++)
	{
		float d = (float)VecDist(pfSample, pfCentres + (size_t)j * iVecSize, iVecSize);
		if (d < fMin)
		{
			fMin = d;
			iMinDistCluster = j;
		}
	}
	fDistance = fMin;
	return iMinDistCluster;
}

// Scales a centre to length dLength; a zero centre is left zero rather than
// turned into not-a-number, so that it stays comparable and every sample
// keeps a label.
void NormaliseUnlessZero(double *pdV, double dLength, short n)
{
	double dSum = 0.0;
	for (int i = 0; i < n; i++)
		dSum += pdV[i] * pdV[i];
	// The test also turns away a sum that is not a number, leaving that centre as it is.
	if (dSum > 0.0)
		VecNorm(pdV, dLength, n);
}

void CentresToBytes(const std::vector<double> &vecCentres, unsigned char *pucCentres)
{
	// Elements of length-512 vectors lie in 0..512: the low 8 bits are kept.
	for (size_t i = 0; i < vecCentres.size(); i++)
		pucCentres[i] = (unsigned char)(int)(float)vecCentres[i];
}

} // namespace

// --- initial centres ------------------------------------------------------------------

void cuInitCluster(SAMPLE_TYPE *samples, int vec_size, int num_samples, int num_clusters, SAMPLE_TYPE *centres,
				   unsigned char *)
{
	// No sample to take, or no cluster to divide by.
	if (num_samples <= 0 || num_clusters <= 0 || vec_size <= 0)
		return;
	// Takes evenly spaced samples: 10 samples and 3 clusters give s = 3 and samples 0, 3 and 6.
	// With fewer samples than clusters s is 0 and every centre is sample 0.
	int s = num_samples / num_clusters;
	for (int i = 0; i < num_clusters; i++)
		memcpy(centres + (size_t)i * vec_size, samples + (size_t)i * s * vec_size, sizeof(SAMPLE_TYPE) * vec_size);
}

void cuInitRandomClusters(SAMPLE_TYPE *samples, int vec_size, int num_samples, int num_clusters,
						  SAMPLE_TYPE *centres, unsigned char *)
{
	if (num_samples <= 0 || num_clusters <= 0 || vec_size <= 0)
		return;
	for (int i = 0; i < num_clusters; i++)
	{
		int iSample;
		// Where rand() reaches 2147483647 the product is num_samples itself, one past the last
		// index, so that draw is repeated. Draws are independent: one sample can start several
		// centres.
		do
			iSample = (int)(num_samples * (rand() / 2147483647.0));
		while (iSample >= num_samples);
		memcpy(centres + (size_t)i * vec_size, samples + (size_t)iSample * vec_size, sizeof(SAMPLE_TYPE) * vec_size);
	}
}

void cuInitSeparatedClusters(SAMPLE_TYPE *samples, int vec_size, int num_samples, int num_clusters,
							 SAMPLE_TYPE *centres, int *indices, void (*)(int, SAMPLE_TYPE *, unsigned char *, void *),
							 void *, int)
{
	if (num_samples <= 0 || num_clusters <= 0 || vec_size <= 0)
		return;
	// Holds for each sample the squared distance to its nearest centre so far. The next centre is
	// the sample where this is largest: for 0, 1, 5, 6, 10 the start is 5, then come 0 (distance
	// 25, the first of two) and 10.
	std::vector<float> pfMinDistances((size_t)num_samples);
	int iFirst = num_samples / 2;
	memcpy(centres, samples + (size_t)iFirst * vec_size, sizeof(SAMPLE_TYPE) * vec_size);
	for (int j = 0; j < num_samples; j++)
		pfMinDistances[j] = (float)VecDist(samples + (size_t)j * vec_size, centres, vec_size);
	if (indices)
		indices[0] = iFirst;

	for (int i = 1; i < num_clusters; i++)
	{
		// Only the newest centre can lower a minimum, so the earlier ones need not be compared
		// again.
		const SAMPLE_TYPE *pfLast = centres + (size_t)(i - 1) * vec_size;
		for (int j = 0; j < num_samples; j++)
		{
			float d = (float)VecDist(samples + (size_t)j * vec_size, pfLast, vec_size);
			if (d < pfMinDistances[j])
				pfMinDistances[j] = d;
		}
		// The first of equal largest distances. When every sample already is
		// a centre the largest distance is 0 and a chosen sample is repeated.
		int iMaxMinSampleIndex = 0;
		float fMaxMinSampleDist = pfMinDistances[0];
		for (int j = 1; j < num_samples; j++)
			if (pfMinDistances[j] > fMaxMinSampleDist)
			{
				fMaxMinSampleDist = pfMinDistances[j];
				iMaxMinSampleIndex = j;
			}
		memcpy(centres + (size_t)i * vec_size, samples + (size_t)iMaxMinSampleIndex * vec_size,
			   sizeof(SAMPLE_TYPE) * vec_size);
		// The distance printed is squared, and shows how far the new centre lay from the others
		// when it was chosen.
		printf("%3.3d\t%f\n", i, (double)fMaxMinSampleDist);
		if (indices)
			indices[i] = iMaxMinSampleIndex;
	}
}

void cuMeanFeature(float *, int, int, float *) {}

// --- clustering -------------------------------------------------------------------------

int cuKMeansCluster(SAMPLE_TYPE *samples, int vec_size, int num_samples, int num_clusters, SAMPLE_TYPE *centres,
					unsigned char *cluster, void (*callback)(int, SAMPLE_TYPE *, unsigned char *, void *), void *arg,
					int maxIterations)
{
	assert(num_samples && num_clusters && vec_size);
	// Labels are stored as unsigned char, so 255 is the highest index.
	assert(num_clusters <= 256);
	size_t nCentreElements = (size_t)num_clusters * vec_size;
	std::vector<double> vecCurrent(centres, centres + nCentreElements), vecNext(vecCurrent);
	std::vector<float> center_float(nCentreElements), vecBound((size_t)num_clusters);
	std::vector<int> vecCounts((size_t)num_clusters);

	int iPass;
	// Passes count from 1, and the limit is tested after the pass: a maxIterations of 0 runs one
	// pass, 5 at most six.
	for (iPass = 1;; iPass++)
	{
		for (size_t i = 0; i < nCentreElements; i++)
			center_float[i] = (float)vecCurrent[i];

		// A sample nearer to its centre than half the distance to that
		// centre's nearest neighbour keeps its label without a search.
		for (int l = 0; l < num_clusters; l++)
		{
			// -1 marks that no neighbour has been seen, which no squared distance can equal. A
			// single cluster keeps it, its bound becomes -0.25, and every sample takes the full
			// search.
			float fMin = -1.0f;
			for (int m = 0; m < num_clusters; m++)
			{
				if (m == l)
					continue;
				float d = (float)VecDist(&center_float[(size_t)l * vec_size], &center_float[(size_t)m * vec_size],
										 vec_size);
				if (d < fMin || fMin == -1.0f)
					fMin = d;
			}
			// The distances are squared, so half the distance is a quarter here: centres 10 apart
			// give 100 / 4 = 25, which covers samples within 5. By the triangle inequality no
			// other centre can be nearer to those. Equal centres give 0 and force the search.
			vecBound[l] = fMin / 4.0f;
		}
		for (int i = 0; i < num_samples; i++)
		{
			const float *pfSample = samples + (size_t)i * vec_size;
			// On the first pass this is the caller's own label. Any byte value serves: a wrong one
			// fails the bound or the range test and is replaced by the search.
			int c = cluster[i];
			if (c < num_clusters)
			{
				float d = (float)VecDist(pfSample, &center_float[(size_t)c * vec_size], vec_size);
				if (d < vecBound[c])
					continue;
			}
			cluster[i] = (unsigned char)NearestCluster(pfSample, center_float.data(), num_clusters, vec_size, vec_size);
		}

		// Member means; a centre with one member is that member, an empty
		// centre the zero vector.
		std::fill(vecNext.begin(), vecNext.end(), 0.0);
		std::fill(vecCounts.begin(), vecCounts.end(), 0);
		for (int i = 0; i < num_samples; i++)
		{
			VecSum(&vecNext[(size_t)cluster[i] * vec_size], samples + (size_t)i * vec_size, vec_size);
			vecCounts[cluster[i]]++;
		}
		// Counts of 0 and 1 are left out: the first would give 0 / 0, the second changes nothing.
		for (int l = 0; l < num_clusters; l++)
			if (vecCounts[l] >= 2)
				VecDiv(&vecNext[(size_t)l * vec_size], vecCounts[l], vec_size);

		// The summed squared movement of all centres; the loop ends once it is below 1e-5.
		double dShift = 0.0;
		for (int l = 0; l < num_clusters; l++)
			dShift += VecDist(&vecNext[(size_t)l * vec_size], &vecCurrent[(size_t)l * vec_size], vec_size);

		std::swap(vecCurrent, vecNext);
		// Copies the centres the labels were just formed against, not the new means that the swap
		// put into vecCurrent, so that centres and labels handed out belong together.
		memcpy(centres, center_float.data(), sizeof(SAMPLE_TYPE) * nCentreElements);
		if (callback)
			callback(iPass, centres, cluster, arg);
		// The pass count stops at INT_MAX too, so it cannot overflow.
		if (dShift < 1e-5 || iPass > maxIterations || iPass == INT_MAX)
			break;
	}

	printf("Cluster distribution: ");
	for (int l = 0; l < num_clusters; l++)
		printf("%d\t", vecCounts[l]);
	return iPass;
}

int cuKMeansClusterBytes(unsigned char *samples, int vec_size, int num_samples, int num_clusters,
						 unsigned char *centres, int *cluster,
						 void (*callback)(int, int, int, unsigned char *, int *, int *, void *), void *arg,
						 int maxIterations)
{
	// There is no limit of 256 clusters here, as the labels are ints; they can also hold the -1 of
	// a failed search.
	assert(num_samples && num_clusters && vec_size);
	size_t nCentreElements = (size_t)num_clusters * vec_size;
	std::vector<double> vecCurrent(centres, centres + nCentreElements);
	for (int l = 0; l < num_clusters; l++)
		NormaliseUnlessZero(&vecCurrent[(size_t)l * vec_size], 512.0, vec_size);
	std::vector<double> vecNext(vecCurrent);
	std::vector<float> vecCentreFloat(nCentreElements);
	std::vector<int> vecCounts((size_t)num_clusters, 0);
	// Called as pass 0, before any label is formed: the centres are still the caller's unscaled
	// bytes, the labels whatever the caller passed, and the counts 0.
	if (callback)
		callback(0, num_samples, num_clusters, centres, cluster, vecCounts.data(), arg);

	int iPass;
	for (iPass = 1;; iPass++)
	{
		for (size_t i = 0; i < nCentreElements; i++)
			vecCentreFloat[i] = (float)vecCurrent[i];
		// Centres of equal length make the nearest one the one with the largest dot product, so
		// samples are grouped by direction. A zero centre does not follow this rule.
		for (int i = 0; i < num_samples; i++)
			cluster[i] = NearestCluster(samples + (size_t)i * vec_size, vecCentreFloat.data(), num_clusters, vec_size);

		// Every non-empty centre is scaled to length 512, one with a single
		// member too, so all centres share the length of the initial ones;
		// an empty centre is the zero vector.
		std::fill(vecNext.begin(), vecNext.end(), 0.0);
		std::fill(vecCounts.begin(), vecCounts.end(), 0);
		for (int i = 0; i < num_samples; i++)
		{
			// A sample no finite centre reached has no cluster to join.
			if (cluster[i] < 0)
				continue;
			// Only the sum is needed, not the mean, since the scaling to 512 below removes any
			// common factor.
			VecSum(&vecNext[(size_t)cluster[i] * vec_size], samples + (size_t)i * vec_size, vec_size);
			vecCounts[cluster[i]]++;
		}
		for (int l = 0; l < num_clusters; l++)
			if (vecCounts[l] >= 1)
				NormaliseUnlessZero(&vecNext[(size_t)l * vec_size], 512.0, vec_size);

		double dShift = 0.0;
		for (int l = 0; l < num_clusters; l++)
			dShift += VecDist(&vecNext[(size_t)l * vec_size], &vecCurrent[(size_t)l * vec_size], vec_size);

		// These bytes are output only: the next pass runs on the unrounded doubles, so the loss of
		// precision does not build up from pass to pass.
		CentresToBytes(vecNext, centres);
		if (callback)
			callback(iPass, num_samples, num_clusters, centres, cluster, vecCounts.data(), arg);
		printf("Kmeans iteration %d\n", iPass);

		// After the callback, so that it sees the new centres. The swap leaves the previous ones
		// in vecNext, from which the final bytes are taken.
		std::swap(vecCurrent, vecNext);
		if (dShift < 1e-5 || iPass > maxIterations || iPass == INT_MAX)
			break;
	}
	// The centres the last labels were formed against.
	CentresToBytes(vecNext, centres);
	return iPass;
}

int cuCMeansCluster(SAMPLE_TYPE *samples, int vec_size, int num_samples, int num_clusters, SAMPLE_TYPE *centres,
					unsigned char *cluster, void (*)(int, SAMPLE_TYPE *, unsigned char *, void *), void *)
{
	// The centres are the start: without them there is nothing to refine.
	if (!centres)
		return 0;
	assert(num_clusters <= 256);
	size_t nCentreElements = (size_t)num_clusters * vec_size;
	// One row per sample with one membership per cluster. It starts at 0, so the first pass
	// measures its change against zeros.
	std::vector<float> vecU((size_t)num_samples * num_clusters, 0.0f), vecRow((size_t)num_clusters);
	std::vector<double> vecCentres(centres, centres + nCentreElements), vecDist((size_t)num_clusters);
	std::vector<double> vecWeighted(nCentreElements), vecWeightSums((size_t)num_clusters);

	int iPasses = 0;
	for (;;)
	{
		// Memberships; a distance of exactly 0 counts as 1.
		double dMaxChange = 0.0;
		for (int i = 0; i < num_samples; i++)
		{
			const float *x = samples + (size_t)i * vec_size;
			double b = 0.0;
			for (int k = 0; k < num_clusters; k++)
			{
				vecDist[k] = VecDist(x, &vecCentres[(size_t)k * vec_size], vec_size);
				// A membership is 1 / (dj * b), with b the sum of the reciprocal squared
				// distances: distances 1 and 4 give b = 1.25 and memberships 0.8 and 0.2, which
				// add up to 1.
				b += 1.0 / (vecDist[k] == 0.0 ? 1.0 : vecDist[k]);
			}
			for (int j = 0; j < num_clusters; j++)
			{
				double dj = vecDist[j], bj = b;
				if (dj * bj == 0.0)
				{
					if (dj == 0.0)
						dj = 1.0;
					if (bj == 0.0)
						bj = 1.0;
				}
				vecRow[j] = (float)(1.0 / (dj * bj));
			}
			float *pfU = &vecU[(size_t)i * num_clusters];
			// The squared difference between the sample's old and new row; it has to be taken
			// before the memcpy replaces the old row.
			double dChange = VecDist(pfU, vecRow.data(), num_clusters);
			if (dChange > dMaxChange)
				dMaxChange = dChange;
			memcpy(pfU, vecRow.data(), sizeof(float) * num_clusters);
		}
		iPasses++;
		// The test stands between memberships and centres, so on leaving, the memberships belong
		// to the centres that are returned. The eighth pass is the last in any case.
		if (iPasses == 8 || dMaxChange <= 0.025)
			break;

		// Centres: means weighted by the squared memberships.
		std::fill(vecWeighted.begin(), vecWeighted.end(), 0.0);
		std::fill(vecWeightSums.begin(), vecWeightSums.end(), 0.0);
		for (int i = 0; i < num_samples; i++)
		{
			const float *x = samples + (size_t)i * vec_size;
			for (int j = 0; j < num_clusters; j++)
			{
				float u = vecU[(size_t)i * num_clusters + j];
				// Squaring favours clear members: a membership of 0.8 weighs 0.64, one of 0.2 only
				// 0.04.
				float uu = u * u;
				vecWeightSums[j] += uu;
				double *pdW = &vecWeighted[(size_t)j * vec_size];
				for (int k = 0; k < vec_size; k++)
					pdW[k] += uu * x[k];
			}
		}
		for (int j = 0; j < num_clusters; j++)
		{
			// A cluster without any weight becomes the zero vector instead of 0 / 0.
			double S = vecWeightSums[j] == 0.0 ? 1.0 : vecWeightSums[j];
			for (int k = 0; k < vec_size; k++)
				vecCentres[(size_t)j * vec_size + k] = vecWeighted[(size_t)j * vec_size + k] / S;
		}
	}

	for (size_t i = 0; i < nCentreElements; i++)
		centres[i] = (float)vecCentres[i];
	for (int i = 0; i < num_samples; i++)
	{
		// The label is the cluster of largest membership, the lower index on a tie, and 0 where no
		// membership is above 0.
		int iBest = 0;
		float fBest = 0.0f;
		for (int j = 0; j < num_clusters; j++)
			if (vecU[(size_t)i * num_clusters + j] > fBest)
			{
				fBest = vecU[(size_t)i * num_clusters + j];
				iBest = j;
			}
		cluster[i] = (unsigned char)iBest;
	}
	return iPasses;
}

// --- assignment to fixed centres ------------------------------------------------------------

void cuAssignClusters(SAMPLE_TYPE *samples, int vec_size, int num_samples, int num_clusters, SAMPLE_TYPE *centres,
					  int *counts, int *labels, SAMPLE_TYPE *distances)
{
	// The counts are cleared before the early return, so they are valid even when labels and
	// distances stay unwritten.
	for (int l = 0; l < num_clusters; l++)
		counts[l] = 0;
	// Without centres nothing can be assigned.
	if (num_clusters <= 0)
		return;
	for (int i = 0; i < num_samples; i++)
	{
		float fDist;
		int l = NearestClusterFloat(samples + (size_t)i * vec_size, centres, num_clusters, vec_size, fDist);
		labels[i] = l;
		// The squared distance, as VecDist gives it.
		distances[i] = fDist;
		counts[l]++;
	}
}

void cuAssignNearestClusters(const SAMPLE_TYPE *samples, int vec_size, int num_samples, int num_clusters,
							 const SAMPLE_TYPE *centres, unsigned char *cluster)
{
	assert(num_clusters <= 256);
	// A negative count would turn into a huge size_t, hence the test.
	std::vector<int> vecCounts((size_t)(num_clusters > 0 ? num_clusters : 0), 0);
	for (int i = 0; i < num_samples; i++)
	{
		// Inside the loop, so that having no clusters is accepted when there are no samples
		// either.
		assert(num_clusters > 0);
		float fDist;
		int iMinDistCluster = NearestClusterFloat(samples + (size_t)i * vec_size, centres, num_clusters, vec_size, fDist);
		cluster[i] = (unsigned char)iMinDistCluster;
		vecCounts[iMinDistCluster]++;
	}
	printf("Initial cluster distribution: ");
	for (int l = 0; l < num_clusters; l++)
		printf("%d ", vecCounts[l]);
	printf("\n");
}

void cuAssignNearestClusters(const SAMPLE_TYPE *samples, int vec_size, int rows, int cols, int num_clusters,
							 const SAMPLE_TYPE *centres, unsigned int *rowSums, unsigned int *colSums,
							 unsigned int *counts, unsigned char *cluster)
{
	assert(num_clusters <= 256);
	for (int r = 0; r < rows; r++)
		for (int c = 0; c < cols; c++)
		{
			size_t iSample = (size_t)c + (size_t)cols * r;
			const float *x = samples + iSample * vec_size;
			int iMinDistCluster = -1;
			// The limit applies to the squared distance, so a centre must lie within about 255 of
			// the sample. A sample that finds none leaves its entry in cluster as it was.
			float fMinDist = 65000.0f;
			for (int j = 0; j < num_clusters; j++)
			{
				float d = (float)VecDist(x, centres + (size_t)j * vec_size, vec_size);
				if (d < fMinDist)
				{
					fMinDist = d;
					iMinDistCluster = j;
				}
			}
			// Beyond the reach of every centre: no label, nothing summed.
			if (iMinDistCluster == -1)
				continue;
			cluster[iSample] = (unsigned char)iMinDistCluster;
			// The sums are added to, not cleared, so the caller zeroes them first; divided by
			// counts they give the mean position of a cluster.
			rowSums[iMinDistCluster] += r;
			colSums[iMinDistCluster] += c;
			counts[iMinDistCluster] += 1;
		}
}

void cuAssignProbabilisticClusters(const SAMPLE_TYPE *samples, int vec_size, int num_samples, int num_clusters,
								   const SAMPLE_TYPE *centres, SAMPLE_TYPE *pprobabilities, unsigned char *)
{
	const int clusters = num_clusters;
	for (int i = 0; i < num_samples; i++)
	{
		const float *x = samples + (size_t)i * vec_size;
		float fProbSum = 0.0f;
		for (int c = 0; c < clusters; c++)
		{
			float d = (float)VecDist(x, centres + (size_t)c * vec_size, vec_size);
			// The 10 keeps the weight finite at distance 0 and softens the contrast: distances 0
			// and 10 give 0.1 and 0.05, normalised to 2/3 and 1/3.
			pprobabilities[(size_t)i * clusters + c] = 1.0f / (10.0f + d);
			fProbSum += pprobabilities[(size_t)i * clusters + c];
		}
		// Holds only with at least one cluster, since the sum would otherwise be 0.
		assert(fProbSum > 0);
		for (int c = 0; c < clusters; c++)
		{
			pprobabilities[(size_t)i * clusters + c] /= fProbSum;
			assert(pprobabilities[(size_t)i * clusters + c] >= 0.0f &&
				   pprobabilities[(size_t)i * clusters + c] <= 1.0f);
		}
	}
}

void cuAssignProbabilisticClustersGaussian(const SAMPLE_TYPE *samples, int vec_size, int num_samples,
										   int num_clusters, const SAMPLE_TYPE *centres,
										   SAMPLE_TYPE *pprobabilities, unsigned char *)
{
	if (num_clusters <= 0)
		return;
	size_t nStats = (size_t)num_clusters * vec_size;
	// The given centres serve only to group the samples; means and variances are then formed anew
	// from each group, one variance per dimension.
	std::vector<double> vecCount((size_t)num_clusters, 0.0), vecMean(nStats, 0.0), vecVar(nStats, 0.0);
	for (int i = 0; i < num_samples; i++)
	{
		const float *x = samples + (size_t)i * vec_size;
		float fDist;
		int l = NearestClusterFloat(x, centres, num_clusters, vec_size, fDist);
		vecCount[l] += 1.0;
		for (int k = 0; k < vec_size; k++)
		{
			vecMean[(size_t)l * vec_size + k] += x[k];
			vecVar[(size_t)l * vec_size + k] += x[k] * x[k];
		}
	}

	// Per cluster the normalising denominator, or 0 for a cluster whose
	// density cannot be formed (no member, or a variance that is not positive).
	std::vector<double> vecDenominator((size_t)num_clusters, 0.0);
	for (int l = 0; l < num_clusters; l++)
	{
		if (vecCount[l] == 0.0)
			continue;
		double dProduct = 1.0;
		bool bUsable = true;
		for (int k = 0; k < vec_size; k++)
		{
			double &dMean = vecMean[(size_t)l * vec_size + k], &dVar = vecVar[(size_t)l * vec_size + k];
			dMean = dMean / vecCount[l];
			// The mean must be final before this line uses it. The members 1 and 3 have mean 2 and
			// square sum 10, so the variance is 10 / 2 - 4 = 1.
			dVar = dVar / vecCount[l] - dMean * dMean;
			// Written as a negation so that a variance that is not a number also rules the cluster
			// out.
			if (!(dVar > 0.0))
				bUsable = false;
			dProduct *= dVar;
		}
		if (bUsable)
			vecDenominator[l] = sqrt(pow(6.283185307179586, vec_size) * dProduct);
	}

	for (int i = 0; i < num_samples; i++)
	{
		const float *x = samples + (size_t)i * vec_size;
		float *pfP = pprobabilities + (size_t)i * num_clusters;
		double dSum = 0.0;
		for (int l = 0; l < num_clusters; l++)
		{
			pfP[l] = 0.0f;
			if (vecDenominator[l] == 0.0)
				continue;
			double q = 0.0;
			for (int k = 0; k < vec_size; k++)
			{
				double d = x[k] - vecMean[(size_t)l * vec_size + k];
				q += d * d / vecVar[(size_t)l * vec_size + k];
			}
			q *= -0.5;
			// The cluster's size does not enter: a group of 5 samples and one of 500 weigh the
			// same at equal density.
			pfP[l] = (float)(exp(q) / vecDenominator[l]);
			dSum += pfP[l];
		}
		// Far from every cluster all the exponentials can underflow to 0. The row then stays all 0
		// instead of becoming 0 / 0, so a row sums to about 1 or is entirely 0.
		if (dSum > 0.0)
			for (int l = 0; l < num_clusters; l++)
				pfP[l] /= (float)dSum;
	}
}

void cuAssignClusterDistances(const SAMPLE_TYPE *samples, int vec_size, int num_samples, int num_clusters,
							  const SAMPLE_TYPE *centres, SAMPLE_TYPE *distances)
{
	// Fills one row per sample with the squared distances to all centres, in centre order.
	for (int i = 0; i < num_samples; i++)
		for (int j = 0; j < num_clusters; j++)
			distances[(size_t)i * num_clusters + j] =
				(float)VecDist(samples + (size_t)i * vec_size, centres + (size_t)j * vec_size, vec_size);
}
