#include "svdcmp.h"

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <new>
#include <vector>

namespace
{

inline double sign(double a, double b) { return b >= 0.0 ? fabs(a) : -fabs(a); }

// sqrt(p^2 + q^2) without overflowing the squares.
inline double pythag(double p, double q)
{
	double at = fabs(p), bt = fabs(q), ct;
	if (at > bt)
	{
		ct = bt / at;
		return at * sqrt(1.0 + ct * ct);
	}
	if (bt == 0.0)
		return 0.0;
	ct = at / bt;
	return bt * sqrt(1.0 + ct * ct);
}

// Negligible relative to the largest bidiagonal magnitude.
inline bool negligible(double x, double anorm) { return fabs(x) + anorm == anorm; }

// Rows r of M from column l on: for j = l..nm in turn, columns (j, j + 1)
// := (p c_j + q s_j, q c_j - p s_j). Four rows at a time, each row in the
// order of j.
void rotateColumnPairs(double **M, int iRows, int l, int nm, const double *pdCos, const double *pdSin)
{
	int r = 0;
	for (; r + 3 < iRows; r += 4)
	{
		double *p0 = M[r], *p1 = M[r + 1], *p2 = M[r + 2], *p3 = M[r + 3];
		for (int j = l; j <= nm; j++)
		{
			const double c = pdCos[j], s = pdSin[j];
			double p, q;
			p = p0[j], q = p0[j + 1];
			p0[j] = p * c + q * s;
			p0[j + 1] = q * c - p * s;
			p = p1[j], q = p1[j + 1];
			p1[j] = p * c + q * s;
			p1[j + 1] = q * c - p * s;
			p = p2[j], q = p2[j + 1];
			p2[j] = p * c + q * s;
			p2[j + 1] = q * c - p * s;
			p = p3[j], q = p3[j + 1];
			p3[j] = p * c + q * s;
			p3[j + 1] = q * c - p * s;
		}
	}
	for (; r < iRows; r++)
	{
		double *pr = M[r];
		for (int j = l; j <= nm; j++)
		{
			const double c = pdCos[j], s = pdSin[j];
			const double p = pr[j], q = pr[j + 1];
			pr[j] = p * c + q * s;
			pr[j + 1] = q * c - p * s;
		}
	}
}

// The decomposition on 0-based row pointers with m >= 1, n >= 1 and e a work
// vector of 6n doubles (the rest holds column sums and rotations). The two families differ only in the cancellation of a
// split: the 0-based one skips negligible terms and goes on, the 1-based one
// scales e as it goes and stops at the first negligible term (bScaleAndStop).
// Returns 0, or 1 when a value would need a sweep at iteration iLimit - 1.
int decompose(double **a, int m, int n, double *w, double **v, double *e, int iLimit, bool bScaleAndStop)
{
	double *pdSums = e + n;
	double *pdCosV = e + 2 * n, *pdSinV = e + 3 * n, *pdCosA = e + 4 * n, *pdSinA = e + 5 * n;
	int i, j, k, l = 0, nm = 0;
	double anorm = 0.0, c, f, g = 0.0, h, s, scale = 0.0, x, y, z;

	// Householder reduction to bidiagonal form.
	for (i = 0; i < n; i++)
	{
		l = i + 1;
		e[i] = scale * g;
		g = s = scale = 0.0;
		if (i < m)
		{
			for (k = i; k < m; k++)
				scale += fabs(a[k][i]);
			if (scale != 0.0)
			{
				for (k = i; k < m; k++)
				{
					a[k][i] /= scale;
					s += a[k][i] * a[k][i];
				}
				f = a[i][i];
				g = -sign(sqrt(s), f);
				h = f * g - s;
				a[i][i] = f - g;
				// Column by column this is s_j = sum over k of a[k][i] a[k][j],
				// then a[k][j] += (s_j / h) a[k][i]; column i stays as it is
				// meanwhile, so all s_j are summed first, row by row (the
				// same additions in the same order, over contiguous rows).
				for (j = l; j < n; j++)
					pdSums[j] = 0.0;
				for (k = i; k < m; k++)
				{
					const double dA = a[k][i];
					const double *pdRow = a[k];
					for (j = l; j < n; j++)
						pdSums[j] += dA * pdRow[j];
				}
				for (j = l; j < n; j++)
					pdSums[j] = pdSums[j] / h;
				for (k = i; k < m; k++)
				{
					const double dA = a[k][i];
					double *pdRow = a[k];
					for (j = l; j < n; j++)
						pdRow[j] += pdSums[j] * dA;
				}
				for (k = i; k < m; k++)
					a[k][i] *= scale;
			}
		}
		w[i] = scale * g;
		g = s = scale = 0.0;
		if (i < m && i != n - 1)
		{
			for (k = l; k < n; k++)
				scale += fabs(a[i][k]);
			if (scale != 0.0)
			{
				for (k = l; k < n; k++)
				{
					a[i][k] /= scale;
					s += a[i][k] * a[i][k];
				}
				f = a[i][l];
				g = -sign(sqrt(s), f);
				h = f * g - s;
				a[i][l] = f - g;
				for (k = l; k < n; k++)
					e[k] = a[i][k] / h;
				if (i != m - 1)
				{
					// Row i is not changed here, so the rows are independent:
					// four at a time keep four sums going side by side (each
					// still added in the order of k).
					const double *pdRowI = a[i];
					for (j = l; j + 3 < m; j += 4)
					{
						double *p0 = a[j], *p1 = a[j + 1], *p2 = a[j + 2], *p3 = a[j + 3];
						double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
						for (k = l; k < n; k++)
						{
							const double dI = pdRowI[k];
							s0 += p0[k] * dI;
							s1 += p1[k] * dI;
							s2 += p2[k] * dI;
							s3 += p3[k] * dI;
						}
						for (k = l; k < n; k++)
						{
							const double dE = e[k];
							p0[k] += s0 * dE;
							p1[k] += s1 * dE;
							p2[k] += s2 * dE;
							p3[k] += s3 * dE;
						}
					}
					for (; j < m; j++)
					{
						for (s = 0.0, k = l; k < n; k++)
							s += a[j][k] * a[i][k];
						for (k = l; k < n; k++)
							a[j][k] += s * e[k];
					}
				}
				for (k = l; k < n; k++)
					a[i][k] *= scale;
			}
		}
		double maxarg1 = anorm, maxarg2 = fabs(w[i]) + fabs(e[i]);
		anorm = maxarg1 > maxarg2 ? maxarg1 : maxarg2;
	}

	// Accumulation of the right-hand transforms. For i >= m (only with m < n)
	// g is exactly 0, so rows of a beyond m - 1 are never read.
	for (i = n - 1; i >= 0; i--)
	{
		if (i < n - 1)
		{
			if (g != 0.0)
			{
				for (j = l; j < n; j++)
					v[j][i] = (a[i][j] / a[i][l]) / g;
				// Row by row as above: column i of v is not changed here.
				for (j = l; j < n; j++)
					pdSums[j] = 0.0;
				for (k = l; k < n; k++)
				{
					const double dA = a[i][k];
					const double *pdRow = v[k];
					for (j = l; j < n; j++)
						pdSums[j] += dA * pdRow[j];
				}
				for (k = l; k < n; k++)
				{
					const double dV = v[k][i];
					double *pdRow = v[k];
					for (j = l; j < n; j++)
						pdRow[j] += pdSums[j] * dV;
				}
			}
			for (j = l; j < n; j++)
				v[i][j] = v[j][i] = 0.0;
		}
		v[i][i] = 1.0;
		g = e[i];
		l = i;
	}

	// Accumulation of the left-hand transforms.
	for (i = (m < n ? m : n) - 1; i >= 0; i--)
	{
		l = i + 1;
		g = w[i];
		for (j = l; j < n; j++)
			a[i][j] = 0.0;
		if (g != 0.0)
		{
			g = 1.0 / g;
			// Row by row as above: column i is not changed here.
			for (j = l; j < n; j++)
				pdSums[j] = 0.0;
			for (k = l; k < m; k++)
			{
				const double dA = a[k][i];
				const double *pdRow = a[k];
				for (j = l; j < n; j++)
					pdSums[j] += dA * pdRow[j];
			}
			for (j = l; j < n; j++)
				pdSums[j] = (pdSums[j] / a[i][i]) * g;
			for (k = i; k < m; k++)
			{
				const double dA = a[k][i];
				double *pdRow = a[k];
				for (j = l; j < n; j++)
					pdRow[j] += pdSums[j] * dA;
			}
			for (j = i; j < m; j++)
				a[j][i] *= g;
		}
		else
		{
			for (j = i; j < m; j++)
				a[j][i] = 0.0;
		}
		a[i][i] += 1.0;
	}

	// Diagonalisation of the bidiagonal form.
	for (k = n - 1; k >= 0; k--)
	{
		for (int its = 0; its < iLimit; its++)
		{
			// Split point. e[0] is 0, so a finite norm ends the search at
			// l = 0 anyway; stopping there unconditionally keeps a
			// not-a-number norm (from NaN or infinite entries) from reading
			// w[-1].
			bool bCancel = true;
			for (l = k; l >= 0; l--)
			{
				nm = l - 1;
				if (l == 0 || negligible(e[l], anorm))
				{
					bCancel = false;
					break;
				}
				if (negligible(w[nm], anorm))
					break;
			}
			if (bCancel)
			{
				c = 0.0;
				s = 1.0;
				for (i = l; i <= k; i++)
				{
					f = s * e[i];
					if (bScaleAndStop)
					{
						e[i] = c * e[i];
						if (negligible(f, anorm))
							break;
					}
					else if (negligible(f, anorm))
						continue;
					g = w[i];
					h = pythag(f, g);
					w[i] = h;
					h = 1.0 / h;
					c = g * h;
					s = -f * h;
					for (j = 0; j < m; j++)
					{
						y = a[j][nm];
						z = a[j][i];
						a[j][nm] = y * c + z * s;
						a[j][i] = z * c - y * s;
					}
				}
			}
			z = w[k];
			if (l == k)
			{
				if (z < 0.0)
				{
					w[k] = -z;
					for (j = 0; j < n; j++)
						v[j][k] = -v[j][k];
				}
				break;
			}
			if (its == iLimit - 1)
				return 1;

			// Shift from the trailing 2 x 2 minor.
			x = w[l];
			nm = k - 1;
			y = w[nm];
			g = e[nm];
			h = e[k];
			f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2.0 * h * y);
			g = pythag(f, 1.0);
			f = ((x - z) * (x + z) + h * ((y / (f + sign(g, f))) - h)) / x;

			// QR sweep.
			c = s = 1.0;
			for (j = l; j <= nm; j++)
			{
				i = j + 1;
				g = e[i];
				y = w[i];
				h = s * g;
				g = c * g;
				z = pythag(f, h);
				e[j] = z;
				c = f / z;
				s = h / z;
				f = x * c + g * s;
				g = g * c - x * s;
				h = y * s;
				y = y * c;
				pdCosV[j] = c;
				pdSinV[j] = s;
				z = pythag(f, h);
				w[j] = z;
				if (z != 0.0)
				{
					c = f / z;
					s = h / z;
				}
				f = c * g + s * y;
				x = c * y - s * g;
				pdCosA[j] = c;
				pdSinA[j] = s;
			}
			// The rotations of the columns (j, j + 1) depend on w and e
			// only, so they are gathered first and then applied row by row:
			// every element still meets the same rotations in the same order.
			rotateColumnPairs(v, n, l, nm, pdCosV, pdSinV);
			rotateColumnPairs(a, m, l, nm, pdCosA, pdSinA);
			e[l] = 0.0;
			e[k] = f;
			w[k] = x;
		}
	}
	return 0;
}

const int KELP_ITERATION_LIMIT = 30;

} // namespace

void error(const char *message)
{
	fprintf(stderr, "Numerical Recipes run-time error...\n");
	fprintf(stderr, "%s %s\n", message, "...now exiting to system...");
	exit(1);
}

void svdcmp(double **a, int m, int n, double *w, double **v) { svdcmp_iterations(a, m, n, w, v, 30); }

void svdcmp_iterations(double **a, int m, int n, double *w, double **v, int maxIterations)
{
	if (m < n)
		error("SVDCMP: Matrix A must be augmented with extra rows of zeros.");
	if (n <= 0)
		return;
	std::vector<double> e(6 * (size_t)n);
	if (decompose(a, m, n, w, v, e.data(), maxIterations, false) != 0)
	{
		char acMessage[64];
		snprintf(acMessage, sizeof(acMessage), "No convergence in %d SVDCMP iterations.", maxIterations);
		error(acMessage);
	}
}

void reorder_descending(int, int n, double *w, double **v)
{
	for (int i = 0; i < n; i++)
	{
		int p = i;
		for (int j = i + 1; j < n; j++)
			if (fabs(w[j]) > fabs(w[p]))
				p = j;
		double t = w[i];
		w[i] = w[p];
		w[p] = t;
		for (int r = 0; r < n; r++)
		{
			t = v[r][i];
			v[r][i] = v[r][p];
			v[r][p] = t;
		}
	}
}

int _kelpNRsvdcmp(double **a, int m, int n, double *w, double **v)
{
	if (m < 1 || n < 1)
		return 1;
	// 0-based views of the 1-based rows.
	std::vector<double *> vecRows((size_t)m + n);
	for (int i = 0; i < m; i++)
		vecRows[i] = a[i + 1] + 1;
	for (int i = 0; i < n; i++)
		vecRows[(size_t)m + i] = v[i + 1] + 1;
	std::vector<double> e(6 * (size_t)n);
	return decompose(vecRows.data(), m, n, w + 1, vecRows.data() + m, e.data(), KELP_ITERATION_LIMIT, true);
}

int kelpSVD(double *U, double *W, double *V, const double *A, int m, int n)
{
	if (m < 1 || n < 1)
		return 1;
	// One block for a (m x n), w, v (n x n) and e (6n); sizes checked against
	// the address space before they are formed.
	unsigned long long ullM = (unsigned long long)m, ullN = (unsigned long long)n;
	unsigned long long ullCells = ullM * ullN + ullN * ullN + 7 * ullN;
	if (ullCells > SIZE_MAX / sizeof(double) || ullM + ullN > SIZE_MAX / sizeof(double *))
		return 1;
	double *pdWork = new (std::nothrow) double[(size_t)ullCells];
	double **ppdRows = new (std::nothrow) double *[(size_t)(ullM + ullN)];
	if (!pdWork || !ppdRows)
	{
		delete[] pdWork;
		delete[] ppdRows;
		return 1;
	}
	size_t nA = (size_t)(ullM * ullN), nV = (size_t)(ullN * ullN);
	double *pdA = pdWork, *pdW = pdA + nA, *pdV = pdW + n, *pdE = pdV + nV;
	for (int i = 0; i < m; i++)
		ppdRows[i] = pdA + (size_t)i * n;
	for (int i = 0; i < n; i++)
		ppdRows[(size_t)m + i] = pdV + (size_t)i * n;
	for (size_t i = 0; i < nA; i++)
		pdA[i] = A[i];

	int iResult = decompose(ppdRows, m, n, pdW, ppdRows + m, pdE, KELP_ITERATION_LIMIT, true);
	if (iResult == 0)
	{
		for (size_t i = 0; i < nA; i++)
			U[i] = pdA[i];
		for (int i = 0; i < n; i++)
			W[i] = pdW[i];
		for (size_t i = 0; i < nV; i++)
			V[i] = pdV[i];
	}
	delete[] ppdRows;
	delete[] pdWork;
	return iResult == 0 ? 0 : 1;
}

int kelpPseudoInverse(double *P, const double *A, int m, int n)
{
	if (m < 1 || n < 1)
		return 1;
	unsigned long long ullM = (unsigned long long)m, ullN = (unsigned long long)n;
	unsigned long long ullCells = ullM * ullN + ullN + ullN * ullN;
	if (ullCells > SIZE_MAX / sizeof(double))
		return 1;
	double *pdWork = new (std::nothrow) double[(size_t)ullCells];
	if (!pdWork)
		return 1;
	double *pdU = pdWork, *pdW = pdU + (size_t)(ullM * ullN), *pdV = pdW + n;
	int iResult = kelpSVD(pdU, pdW, pdV, A, m, n);
	if (iResult == 0)
	{
		// Every value is examined before the verdict.
		for (int k = 0; k < n; k++)
			if (fabs(pdW[k]) < 1e-10)
				iResult = 1;
	}
	if (iResult == 0)
	{
		for (int r = 0; r < n; r++)
			for (int c = 0; c < m; c++)
			{
				double dSum = 0.0;
				for (int k = 0; k < n; k++)
					dSum += pdV[(size_t)r * n + k] * pdU[(size_t)c * n + k] / pdW[k];
				P[(size_t)r * m + c] = dSum;
			}
	}
	delete[] pdWork;
	return iResult;
}
