#include "diagonalgmm.h"

#include <assert.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <new>
#include <vector>

#include "FileStreams.h"

namespace
{

const double TWO_PI = 6.283185307179586;
const double LN_TWO_PI = 1.8378770664093453;

// An index 0 <= i < n from the standard generator.
int randomIndex(int n) { return (int)(n * (rand() / 2147483648.0)); }

void copyVector(double *pdDst, const double *pdSrc, int n)
{
	for (int i = 0; i < n; i++)
		pdDst[i] = pdSrc[i];
}

void setAll(double *pd, int n, double d)
{
	for (int i = 0; i < n; i++)
		pd[i] = d;
}

const double *vectorOf(const DATASET &ds, int j) { return ds.pfVectors + (long long)j * ds.iFeaturesPerVector; }

// Sum over d of (x_d - m_d)^2 / v_d for component c.
double standardisedDistance(const DIAG_GMM &dgmm, int c, const double *pdX)
{
	const int D = dgmm.iFeatures;
	const double *pdMean = dgmm.pfMeans + (long long)c * D;
	const double *pdVarr = dgmm.pfVarriances + (long long)c * D;
	double dSum = 0.0;
	for (int d = 0; d < D; d++)
	{
		assert(pdVarr[d] != 0);
		double dDiff = pdX[d] - pdMean[d];
		dSum += dDiff * dDiff / pdVarr[d];
	}
	return dSum;
}

// The normalising factor 1 / sqrt((2 pi)^D * prod v) of component c, and its
// logarithm formed from the sum of the log variances.
struct Normaliser
{
	double dDivisor;
	double dLogDivisor;
};

Normaliser normaliser(const DIAG_GMM &dgmm, int c)
{
	const int D = dgmm.iFeatures;
	const double *pdVarr = dgmm.pfVarriances + (long long)c * D;
	double dProduct = 1.0, dLogSum = 0.0;
	for (int d = 0; d < D; d++)
	{
		dProduct *= pdVarr[d];
		dLogSum += log(pdVarr[d]);
	}
	Normaliser n;
	n.dDivisor = 1.0 / sqrt(pow(TWO_PI, D) * dProduct);
	n.dLogDivisor = -0.5 * (D * LN_TWO_PI + dLogSum);
	return n;
}

double logWeighted(double dWeight, double dDistance, const Normaliser &n)
{
	return log(dWeight) - 0.5 * dDistance + n.dLogDivisor;
}

// w * N(x). In many dimensions the product of the variances can leave the
// double range, making the divisor 0 or infinite; where that turns the
// product into 0 * inf the value is formed from logarithms instead.
double weightedDensity(double dWeight, double dDistance, const Normaliser &n)
{
	double p = exp(-0.5 * dDistance) * dWeight * n.dDivisor;
	if (isnan(p))
		p = exp(logWeighted(dWeight, dDistance, n));
	return p;
}

// Responsibilities of the components for one vector from their log weighted
// densities, relative to the largest. False when no component can explain the
// vector (every density is 0 even in the log domain): it then takes part in
// no update.
bool logResponsibilities(const std::vector<double> &vecLog, double *pdResp)
{
	const int K = (int)vecLog.size();
	double dMax = -HUGE_VAL;
	for (int c = 0; c < K; c++)
		if (vecLog[c] > dMax)
			dMax = vecLog[c];
	if (!(dMax > -HUGE_VAL))
		return false;
	double dSum = 0.0;
	for (int c = 0; c < K; c++)
		dSum += pdResp[c] = exp(vecLog[c] - dMax);
	double dInv = 1.0 / dSum;
	for (int c = 0; c < K; c++)
		pdResp[c] *= dInv;
	return true;
}

// Sum over the components of w_c * N_c(x), the normalisers given.
double mixtureDensity(const DIAG_GMM &dgmm, const Normaliser *pNorm, const double *pdX)
{
	double dSum = 0.0;
	for (int c = 0; c < dgmm.iComponents; c++)
	{
		double p = weightedDensity(dgmm.pfWeights[c], standardisedDistance(dgmm, c, pdX), pNorm[c]);
		assert(p >= 0.0);
		dSum += p;
	}
	return dSum;
}

void printMixture(const DIAG_GMM &dgmm)
{
	const int D = dgmm.iFeatures;
	printf("-----------------------\n");
	for (int c = 0; c < dgmm.iComponents; c++)
	{
		printf("%f ", dgmm.pfWeights[c]);
		for (int d = 0; d < D; d++)
			printf("%f ", dgmm.pfMeans[(long long)c * D + d]);
		for (int d = 0; d < D; d++)
			printf("%f ", dgmm.pfVarriances[(long long)c * D + d]);
		printf("\n");
	}
}

// The EM iterations of both training forms.
//
// Plain form: a vector whose weighted densities all underflow to 0 (or whose
// sum overflows) has its responsibilities formed in the log domain instead.
// Log form: log densities may exceed 0 (densities above 1 with small
// variances); subtracting the largest keeps every exponential at most 1.
// A component that receives no responsibility keeps its means and variances
// and gets the weight 0.
int train(DIAG_GMM &dgmm, DATASET &ds, int iIterations, bool bLogDomain)
{
	assert(dgmm.iFeatures == ds.iFeaturesPerVector);
	filestreams::OutputFile logOut("like_prob.txt", "wt");
	FILE *logfile = logOut.get();
	const int K = dgmm.iComponents, D = dgmm.iFeatures, N = ds.iVectorCount;
	std::vector<Normaliser> vecNorm(K);
	std::vector<double> vecDist(K), vecLog(K), vecResp((size_t)N * K);
	std::vector<double> vecWeightSum(K), vecMeanSum((size_t)K * D), vecVarrSum((size_t)K * D);

	for (int iIteration = 0; iIteration < iIterations; iIteration++)
	{
		printMixture(dgmm);
		double dLike = 0.0;
		dgmmDatasetProbability(dgmm, ds, 0, &dLike);
		printf("%e \n", dLike);
		if (logfile)
			fprintf(logfile, "%e \n", dLike);

		for (int c = 0; c < K; c++)
			vecNorm[c] = normaliser(dgmm, c);

		// E step.
		for (int j = 0; j < N; j++)
		{
			const double *pdX = vectorOf(ds, j);
			double *pdResp = &vecResp[(size_t)j * K];
			for (int c = 0; c < K; c++)
				vecDist[c] = standardisedDistance(dgmm, c, pdX);
			bool bDone = false;
			if (!bLogDomain)
			{
				double dSum = 0.0;
				for (int c = 0; c < K; c++)
					dSum += pdResp[c] = weightedDensity(dgmm.pfWeights[c], vecDist[c], vecNorm[c]);
				if (dSum > 0.0 && dSum < HUGE_VAL)
				{
					double dInv = 1.0 / dSum;
					for (int c = 0; c < K; c++)
						pdResp[c] *= dInv;
					bDone = true;
				}
			}
			if (!bDone)
			{
				for (int c = 0; c < K; c++)
					vecLog[c] = logWeighted(dgmm.pfWeights[c], vecDist[c], vecNorm[c]);
				if (!logResponsibilities(vecLog, pdResp))
					setAll(pdResp, K, 0.0);
			}
		}

		// M step.
		setAll(vecWeightSum.data(), K, 0.0);
		setAll(vecMeanSum.data(), K * D, 0.0);
		setAll(vecVarrSum.data(), K * D, 0.0);
		for (int j = 0; j < N; j++)
		{
			const double *pdX = vectorOf(ds, j);
			const double *pdResp = &vecResp[(size_t)j * K];
			for (int c = 0; c < K; c++)
			{
				const double r = pdResp[c];
				if (r == 0.0)
					continue;
				vecWeightSum[c] += r;
				double *pdMeanSum = &vecMeanSum[(size_t)c * D], *pdVarrSum = &vecVarrSum[(size_t)c * D];
				for (int d = 0; d < D; d++)
				{
					pdMeanSum[d] += pdX[d] * r;
					pdVarrSum[d] += pdX[d] * r * pdX[d];
				}
			}
		}
		for (int c = 0; c < K; c++)
		{
			const double W = vecWeightSum[c];
			if (W > 0.0)
			{
				double *pdMean = dgmm.pfMeans + (size_t)c * D, *pdVarr = dgmm.pfVarriances + (size_t)c * D;
				for (int d = 0; d < D; d++)
				{
					pdMean[d] = vecMeanSum[(size_t)c * D + d] / W;
					pdVarr[d] = vecVarrSum[(size_t)c * D + d] / W - pdMean[d] * pdMean[d];
					if (pdVarr[d] <= 0.0)
						pdVarr[d] = 0.00001;
				}
			}
			dgmm.pfWeights[c] = W / N;
		}
	}
	// Training itself succeeded, so it says so; a log that could not be
	// written whole is left out and noted, and the program's last check then
	// ends the run with the failure status.
	logOut.close();
	return 1;
}

void assertDataset(const DATASET &ds)
{
	assert(ds.iVectorCount > 0);
	assert(ds.iFeaturesPerVector > 0);
	assert(ds.pfVectors != 0);
	(void)ds;
}

} // namespace

int dgmmInit(DIAG_GMM &dgmm, int iComponents, int iFeatures)
{
	if (iComponents < 1 || iFeatures < 1 || (long long)iComponents * iFeatures > INT_MAX)
		return 0;
	// Sizes come from files too: memory that cannot be had is a failure like
	// any other, the mixture left as it was.
	double *pdMeans = new (std::nothrow) double[(size_t)iComponents * iFeatures];
	double *pdVarriances = pdMeans ? new (std::nothrow) double[(size_t)iComponents * iFeatures] : 0;
	double *pdWeights = pdVarriances ? new (std::nothrow) double[iComponents] : 0;
	if (!pdWeights)
	{
		fprintf(stderr, "Insufficient memory for a mixture of %d components of %d values\n", iComponents, iFeatures);
		delete[] pdMeans;
		delete[] pdVarriances;
		return 0;
	}
	dgmm.iComponents = iComponents;
	dgmm.iFeatures = iFeatures;
	dgmm.pfMeans = pdMeans;
	dgmm.pfVarriances = pdVarriances;
	dgmm.pfWeights = pdWeights;
	return 1;
}

int dgmmDelete(DIAG_GMM &dgmm)
{
	if (dgmm.pfMeans)
		delete[] dgmm.pfMeans;
	if (dgmm.pfVarriances)
		delete[] dgmm.pfVarriances;
	if (dgmm.pfWeights)
		delete[] dgmm.pfWeights;
	dgmm.pfMeans = dgmm.pfVarriances = dgmm.pfWeights = 0;
	dgmm.iComponents = 0;
	return 1;
}

int dgmmInitRandom(DIAG_GMM &dgmm, DATASET &ds, int iComponents)
{
	assertDataset(ds);
	assert(iComponents > 0);
	const int N = ds.iVectorCount, D = ds.iFeaturesPerVector;
	// Each component needs a vector of its own.
	if (iComponents > N)
	{
		printf("Error: %d mixture components for %d vectors\n", iComponents, N);
		return 0;
	}
	if (!dgmmInit(dgmm, iComponents, D))
		return 0;
	std::vector<char> piVectorFlag(N, 0);
	for (int c = 0; c < iComponents; c++)
	{
		dgmm.pfWeights[c] = 1.0 / iComponents;
		int iVector;
		do
			iVector = randomIndex(N);
		while (piVectorFlag[iVector]);
		piVectorFlag[iVector] = 1;
		copyVector(dgmm.pfMeans + (size_t)c * D, vectorOf(ds, iVector), D);
		setAll(dgmm.pfVarriances + (size_t)c * D, D, 1000.0);
	}
	return 1;
}

int dgmmInitBinaryInOutComponents(DIAG_GMM &dgmm, DATASET &ds, int iComponents)
{
	assertDataset(ds);
	assert(iComponents == 2);
	const int D = ds.iFeaturesPerVector;
	if (!dgmmInit(dgmm, iComponents, D))
		return 0;
	for (int c = 0; c < 2; c++)
	{
		dgmm.pfWeights[c] = 0.5;
		copyVector(dgmm.pfMeans + (size_t)c * D, ds.pfVectors, D);
		setAll(dgmm.pfVarriances + (size_t)c * D, D, c == 0 ? 10000.0 : 20000.0);
	}
	return 1;
}

int dgmmInitDistance(DIAG_GMM &dgmm, DATASET &ds, int iComponents)
{
	assertDataset(ds);
	assert(iComponents > 0);
	const int N = ds.iVectorCount, D = ds.iFeaturesPerVector;
	if (!dgmmInit(dgmm, iComponents, D))
		return 0;
	std::vector<char> piVectorFlag(N, 0);
	std::vector<double> vecMinDist(N, 9.99e101);
	int iVector = randomIndex(N);
	for (int c = 0; c < iComponents; c++)
	{
		if (c > 0)
		{
			// Smallest squared distance of every vector to the means chosen
			// so far, updated with the newest component.
			const double *pdMean = dgmm.pfMeans + (size_t)(c - 1) * D;
			for (int j = 0; j < N; j++)
			{
				const double *pdX = vectorOf(ds, j);
				double dDist = 0.0;
				for (int d = 0; d < D; d++)
					dDist += (pdX[d] - pdMean[d]) * (pdX[d] - pdMean[d]);
				if (dDist < vecMinDist[j])
					vecMinDist[j] = dDist;
			}
			double dBest = 0.0;
			iVector = -1;
			for (int j = 0; j < N; j++)
				if (!piVectorFlag[j] && vecMinDist[j] > dBest)
				{
					dBest = vecMinDist[j];
					iVector = j;
				}
			// No vector lies apart from the means chosen: a further component
			// would only repeat one of them.
			if (iVector < 0)
			{
				printf("Error: fewer than %d distinct vectors for the mixture components\n", iComponents);
				dgmmDelete(dgmm);
				return 0;
			}
		}
		piVectorFlag[iVector] = 1;
		copyVector(dgmm.pfMeans + (size_t)c * D, vectorOf(ds, iVector), D);
		setAll(dgmm.pfVarriances + (size_t)c * D, D, 100.0);
	}
	setAll(dgmm.pfWeights, iComponents, 1.0 / iComponents);
	return 1;
}

int dgmmTrain(DIAG_GMM &dgmm, DATASET &ds, int iIterations) { return train(dgmm, ds, iIterations, false); }

int dgmmTrainLog(DIAG_GMM &dgmm, DATASET &ds, int iIterations) { return train(dgmm, ds, iIterations, true); }

int dgmmVectorProbabilityComponent(DIAG_GMM &dgmm, int iComponent, double *pdX, double *pdOut)
{
	double pfCompProb =
		weightedDensity(dgmm.pfWeights[iComponent], standardisedDistance(dgmm, iComponent, pdX), normaliser(dgmm, iComponent));
	assert(pfCompProb >= 0.0);
	*pdOut = pfCompProb;
	return 1;
}

int dgmmVectorProbability(DIAG_GMM &dgmm, double *pdX, double *pdOut)
{
	double dSum = 0.0;
	for (int c = 0; c < dgmm.iComponents; c++)
	{
		double p;
		dgmmVectorProbabilityComponent(dgmm, c, pdX, &p);
		dSum += p;
	}
	*pdOut = dSum;
	return 1;
}

int dgmmDatasetProbability(DIAG_GMM &dgmm, DATASET &ds, double *pdValues, double *pdSum)
{
	// The normalisers (D logarithms each) depend on the mixture only: formed
	// once, not for every vector.
	std::vector<Normaliser> vecNorm(dgmm.iComponents);
	for (int c = 0; c < dgmm.iComponents; c++)
		vecNorm[c] = normaliser(dgmm, c);
	double dSum = 0.0;
	for (int j = 0; j < ds.iVectorCount; j++)
	{
		double p = mixtureDensity(dgmm, vecNorm.data(), vectorOf(ds, j));
		if (pdValues)
			pdValues[j] = p;
		dSum += p;
	}
	if (pdSum)
		*pdSum = dSum;
	return 1;
}

int dgmmRead(char *pcFileName, DIAG_GMM &dgmm)
{
	FILE *infile = fopen(pcFileName, "rt");
	if (!infile)
		return 0;
	// Every value takes at least one byte of the file: sizes that announce
	// more values than that are refused before anything is allocated.
	const long long iLength = filestreams::fileLength(infile);
	int K = 0, D = 0;
	bool bOk = fscanf(infile, "%d\n", &K) == 1 && fscanf(infile, "%d\n", &D) == 1 && K > 0 && D > 0 &&
			   (long long)K * (1 + 2LL * D) <= iLength && dgmmInit(dgmm, K, D);
	if (!bOk)
	{
		fclose(infile);
		return 0;
	}
	const long long KD = (long long)K * D;
	for (long long i = 0; bOk && i < K + 2 * KD; i++)
	{
		float f;
		bOk = fscanf(infile, "%e", &f) == 1 && isfinite(f);
		if (!bOk)
			break;
		if (i < K)
			bOk = (dgmm.pfWeights[i] = f) >= 0.0;
		else if (i < K + KD)
			dgmm.pfMeans[i - K] = f;
		else
			bOk = (dgmm.pfVarriances[i - K - KD] = f) > 0.0;
	}
	fclose(infile);
	if (!bOk)
	{
		dgmmDelete(dgmm);
		return 0;
	}
	return 1;
}

int dgmmWrite(char *pcFileName, DIAG_GMM &dgmm)
{
	if (!dgmm.pfWeights || !dgmm.pfMeans || !dgmm.pfVarriances)
		return 0;
	filestreams::OutputFile out(pcFileName, "wt");
	if (!out)
		return 0;
	FILE *outfile = out.get();
	const int K = dgmm.iComponents, D = dgmm.iFeatures;
	fprintf(outfile, "%d\n", K);
	fprintf(outfile, "%d\n", D);
	for (int c = 0; c < K; c++)
		fprintf(outfile, "%e\t", dgmm.pfWeights[c]);
	fprintf(outfile, "\n");
	for (const double *pdArray : {dgmm.pfMeans, dgmm.pfVarriances})
		for (int c = 0; c < K; c++)
		{
			for (int d = 0; d < D; d++)
				fprintf(outfile, "%e\t", pdArray[(size_t)c * D + d]);
			fprintf(outfile, "\n");
		}
	return out.close() ? 1 : 0;
}

int sort_double(const void *pv1, const void *pv2)
{
	double d1 = *(const double *)pv1, d2 = *(const double *)pv2;
	if (d1 > d2)
		return -1;
	if (d1 < d2)
		return 1;
	return 0;
}
