#ifndef CLUSTERUTILS_H
#define CLUSTERUTILS_H

// Clustering of fixed-length vectors: hard k-means over float vectors (with a
// bound test that skips the nearest-centre search) and over 8-bit vectors
// (centres of length 512), fuzzy c-means with exponent 2, three ways to pick
// initial centres and several assignments to given centres.
//
// Samples: num_samples vectors of vec_size elements one after another;
// centres: num_clusters vectors in the same layout, caller-owned and updated
// in place. Membership and distance tables hold num_samples rows of
// num_clusters values. Distances are squared Euclidean distances. Vector
// lengths reach the vector routines as 16-bit counts (vec_size and, for the
// c-means change test, num_clusters in 0..32767); unsigned char labels allow
// at most 256 clusters. Progress goes to standard output.

typedef float SAMPLE_TYPE;

// --- vector routines (sums and products in double) ---------------------------

void VecSum(double *pdAcc, const float *pfV, short n);         // acc[i] += v[i]
void VecSum(double *pdAcc, const unsigned char *pucV, short n); // acc[i] += v[i] / 65535
void VecDiv(double *pdV, double x, short n);                    // v[i] /= x
// Scales v to the Euclidean length dLength (a zero vector becomes NaN).
void VecNorm(double *pdV, double dLength, short n);
// Squared distances; the difference is formed in float for the float and byte
// forms, in double for the others.
double VecDist(const float *a, const float *b, short n);
double VecDist(const float *a, const unsigned char *b, short n);
double VecDist(const double *a, const double *b, short n);
double VecDist(const float *a, const double *b, short n);

// --- initial centres ------------------------------------------------------------
// With no sample or no cluster these write nothing.

// Centre i := sample i * (num_samples / num_clusters). cluster is not used.
void cuInitCluster(SAMPLE_TYPE *samples, int vec_size, int num_samples, int num_clusters, SAMPLE_TYPE *centres,
				   unsigned char *cluster);

// Centre i := sample (int)(num_samples * (rand() / 2147483647.0)), a draw
// that gives num_samples being drawn again. cluster is not used.
void cuInitRandomClusters(SAMPLE_TYPE *samples, int vec_size, int num_samples, int num_clusters,
						  SAMPLE_TYPE *centres, unsigned char *cluster);

// Farthest-point centres from sample num_samples / 2 on, printing
// "%3.3d\t%f\n" per further centre; the indices go to indices when it is not
// null. With fewer distinct samples than clusters the surplus centres repeat
// an already chosen sample (distance 0) instead of stopping the program. The
// last three arguments are not used.
void cuInitSeparatedClusters(SAMPLE_TYPE *samples, int vec_size, int num_samples, int num_clusters,
							 SAMPLE_TYPE *centres, int *indices,
							 void (*callback)(int, SAMPLE_TYPE *, unsigned char *, void *), void *arg,
							 int maxIterations);

// Computes nothing: mean is left untouched.
void cuMeanFeature(float *samples, int vec_size, int num_samples, float *mean);

// --- clustering -------------------------------------------------------------------

// Float k-means from the given centres and labels (a label not below
// num_clusters is replaced by the nearest centre). Each pass relabels, forms
// the next centres as member means (an empty cluster's centre is the zero
// vector) and stops when the centres moved less than 1e-5 in total or after
// pass maxIterations + 1. On return centres and labels belong together: the
// centres are those the last labels were formed against. Prints
// "Cluster distribution: " and "%d\t" per cluster. Returns the passes made.
int cuKMeansCluster(SAMPLE_TYPE *samples, int vec_size, int num_samples, int num_clusters, SAMPLE_TYPE *centres,
					unsigned char *cluster, void (*callback)(int, SAMPLE_TYPE *, unsigned char *, void *), void *arg,
					int maxIterations);

// k-means over 8-bit vectors: centres are kept in double at length 512 (a
// zero centre stays zero) and handed out as bytes (the low 8 bits of the
// truncated value). cluster (int labels) is output only. Prints
// "Kmeans iteration %d\n" per pass. Returns the passes made.
int cuKMeansClusterBytes(unsigned char *samples, int vec_size, int num_samples, int num_clusters,
						 unsigned char *centres, int *cluster,
						 void (*callback)(int, int, int, unsigned char *, int *, int *, void *), void *arg,
						 int maxIterations);

// Fuzzy c-means with exponent 2 from the given centres (written back), at
// most 8 membership passes; cluster receives the label of the largest
// membership. The callback is not used. Returns the membership passes made,
// or 0 with nothing written when centres is null.
int cuCMeansCluster(SAMPLE_TYPE *samples, int vec_size, int num_samples, int num_clusters, SAMPLE_TYPE *centres,
					unsigned char *cluster, void (*callback)(int, SAMPLE_TYPE *, unsigned char *, void *),
					void *arg);

// --- assignment to fixed centres -----------------------------------------------------

// Nearest centre per sample into labels and its squared distance into
// distances; counts (num_clusters) is zeroed and counted.
void cuAssignClusters(SAMPLE_TYPE *samples, int vec_size, int num_samples, int num_clusters, SAMPLE_TYPE *centres,
					  int *counts, int *labels, SAMPLE_TYPE *distances);

// Nearest centre per sample; prints "Initial cluster distribution: " and
// "%d " per cluster and a newline.
void cuAssignNearestClusters(const SAMPLE_TYPE *samples, int vec_size, int num_samples, int num_clusters,
							 const SAMPLE_TYPE *centres, unsigned char *cluster);

// Samples on a rows x cols grid (sample (r, c) at c + cols * r): each gets
// the nearest centre within a squared distance below 65000 and adds r, c and
// 1 to that cluster's sums, which are not cleared first. A sample with no
// centre that near is left unlabelled (its label is not written).
void cuAssignNearestClusters(const SAMPLE_TYPE *samples, int vec_size, int rows, int cols, int num_clusters,
							 const SAMPLE_TYPE *centres, unsigned int *rowSums, unsigned int *colSums,
							 unsigned int *counts, unsigned char *cluster);

// Soft memberships 1 / (10 + d) normalised per sample. cluster is not used.
void cuAssignProbabilisticClusters(const SAMPLE_TYPE *samples, int vec_size, int num_samples, int num_clusters,
								   const SAMPLE_TYPE *centres, SAMPLE_TYPE *pprobabilities, unsigned char *cluster);

// Gaussian memberships from per-cluster diagonal statistics of the nearest
// assignment, normalised per sample. A cluster without members or with a
// variance that is not positive has density 0; a sample whose densities are
// all 0 keeps 0 memberships. cluster is not used.
void cuAssignProbabilisticClustersGaussian(const SAMPLE_TYPE *samples, int vec_size, int num_samples,
										   int num_clusters, const SAMPLE_TYPE *centres,
										   SAMPLE_TYPE *pprobabilities, unsigned char *cluster);

// distances[i * num_clusters + j] = squared distance of sample i to centre j.
void cuAssignClusterDistances(const SAMPLE_TYPE *samples, int vec_size, int num_samples, int num_clusters,
							  const SAMPLE_TYPE *centres, SAMPLE_TYPE *distances);

#endif
