#ifndef DIAGONALGMM_H
#define DIAGONALGMM_H

// Gaussian mixtures with diagonal covariances, trained on a data set by
// expectation-maximisation, and their text file.
//
// Component c has weight w_c, means m_c and variances v_c (D each); its
// density at x is exp(-0.5 * sum_d (x_d - m_cd)^2 / v_cd) /
// sqrt((2 pi)^D * prod_d v_cd).
//
// File: K "%d\n", D "%d\n", the K weights "%e\t" and "\n", then K lines of D
// means and K lines of D variances, each value "%e\t". The reader takes any
// white space between values.
//
// Training prints every iteration's mixture and the data set's summed density
// on standard output and logs that sum to "like_prob.txt" in the current
// directory.

#include "dataset.h"

typedef struct _DIAG_GMM
{
	int iComponents;     // K
	int iFeatures;       // D
	double *pfWeights;   // K
	double *pfMeans;     // K x D, component by component
	double *pfVarriances; // K x D
} DIAG_GMM;

// Allocates the arrays (contents undefined); 0 when K or D is not positive,
// K * D does not fit an int or the memory cannot be had (the mixture is then
// left unchanged).
int dgmmInit(DIAG_GMM &dgmm, int iComponents, int iFeatures);
int dgmmDelete(DIAG_GMM &dgmm);

// Starting parameters from a data set (D = its vector length); 0 when the
// mixture cannot be set up, nothing then being allocated.
// Random: each component the means of a different vector drawn at random,
// variances 1000, weights 1/K; refused with more components than vectors.
int dgmmInitRandom(DIAG_GMM &dgmm, DATASET &ds, int iComponents);
// Two components on the first vector, variances 10000 and 20000.
int dgmmInitBinaryInOutComponents(DIAG_GMM &dgmm, DATASET &ds, int iComponents);
// Farthest-point choice from a random first vector, variances 100; refused
// when fewer than K vectors lie apart from the means already chosen.
int dgmmInitDistance(DIAG_GMM &dgmm, DATASET &ds, int iComponents);

// iIterations EM iterations in place, responsibilities formed directly or in
// the log domain; returns 1.
int dgmmTrain(DIAG_GMM &dgmm, DATASET &ds, int iIterations);
int dgmmTrainLog(DIAG_GMM &dgmm, DATASET &ds, int iIterations);

// *pdOut = w_c * N_c(x).
int dgmmVectorProbabilityComponent(DIAG_GMM &dgmm, int iComponent, double *pdX, double *pdOut);
// *pdOut = the mixture density at x.
int dgmmVectorProbability(DIAG_GMM &dgmm, double *pdX, double *pdOut);
// Density of every vector into pdValues (when not null), their sum into
// *pdSum (when not null).
int dgmmDatasetProbability(DIAG_GMM &dgmm, DATASET &ds, double *pdValues, double *pdSum);

// 1 when read; 0 when the file cannot be opened, a value is missing or is no
// number, a weight is negative, a variance is not positive, or the sizes
// announce more values than the file can hold or than memory holds (the
// mixture is then empty).
int dgmmRead(char *pcFileName, DIAG_GMM &dgmm);
// 1 when written whole; 0 otherwise.
int dgmmWrite(char *pcFileName, DIAG_GMM &dgmm);

// qsort comparison of doubles, larger first.
int sort_double(const void *pv1, const void *pv2);

#endif
