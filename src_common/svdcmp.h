#ifndef SVDCMP_H
#define SVDCMP_H

// Singular value decomposition A = U * diag(w) * V^T of a dense m x n matrix
// of doubles: Householder reduction to bidiagonal form, accumulation of both
// transforms, then implicit-shift QR sweeps on the bidiagonal.
//
// Matrices are arrays of row pointers owned by the caller. A is overwritten by
// U (m x n, orthonormal columns), w receives the n singular values (all
// non-negative, unsorted) and v the n x n matrix V itself (not its
// transpose): column j of U and of V belong to w[j].
//
// This is the general double-precision routine; the fixed-size float template
// of the 3-D keypoint code is separate.

// Writes the run-time error lines with the message to standard error and ends
// the program with status 1.
[[noreturn]] void error(const char *message);

// svdcmp_iterations with the limit 30.
void svdcmp(double **a, int m, int n, double *w, double **v);

// 0-based rows 0..m-1 and columns 0..n-1. Ends the program through error when
// m < n (before any work) and when a value needs more than maxIterations - 1
// QR sweeps; a limit below 1 makes no sweep at all.
void svdcmp_iterations(double **a, int m, int n, double *w, double **v, int maxIterations);

// Sorts w[0..n-1] by decreasing magnitude (the first of equal magnitudes
// first) and moves the columns of the n x n matrix v with them; m is not used
// and U is not reordered.
void reorder_descending(int m, int n, double *w, double **v);

// 1-based rows 1..m and columns 1..n (element 0 of the pointer arrays and of
// each row is never touched); any m, n >= 1, also m < n. Returns 0, or 1 when a
// value has not converged within 29 sweeps (a, w and v then hold partial
// results) or m or n is below 1.
int _kelpNRsvdcmp(double **a, int m, int n, double *w, double **v);

// Row-major wrapper: A (m x n) in, U (m x n), W (n) and V (n x n) out.
// Returns 0, or 1 with the outputs untouched when work memory cannot be had,
// the decomposition does not converge or m or n is below 1. Prints nothing.
int kelpSVD(double *U, double *W, double *V, const double *A, int m, int n);

// Moore-Penrose pseudo-inverse of the row-major m x n A into the row-major
// n x m P. Returns 0, or 1 with P untouched when kelpSVD fails or any singular
// value has magnitude below 1e-10.
int kelpPseudoInverse(double *P, const double *A, int m, int n);

#endif
