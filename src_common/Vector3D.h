#ifndef VECTOR3D_H
#define VECTOR3D_H

// Geometry on plain float arrays: 3-vectors are three floats (x, y, z),
// matrices are row-major (3 x 3 as three rows of three, 4 x 4 as sixteen
// floats). Nothing is allocated; outputs go to caller-owned arrays, which
// must not be the inputs unless stated.

#include <math.h>

// --- 3-vectors ---------------------------------------------------------------

// Scales v to unit length in place; a vector whose squared length is not
// above 0 becomes (1, 0, 0). (Inline: the detector calls it per voxel.)
inline void vec3D_norm_3d(float *v)
{
	float fSumSqr = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
	if (fSumSqr > 0)
	{
		float fFactor = (float)(1.0 / sqrt((double)fSumSqr));
		v[0] *= fFactor;
		v[1] *= fFactor;
		v[2] *= fFactor;
	}
	else
	{
		v[0] = 1;
		v[1] = 0;
		v[2] = 0;
	}
}
// Length of v, 0 when the squared length is not above 0.
inline float vec3D_mag(float *v)
{
	float fSumSqr = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
	if (fSumSqr > 0)
		return (float)sqrt((double)fSumSqr);
	return 0;
}
// out = a x b.
void vec3D_cross_3d(float *a, float *b, float *out);
// out = b - a (second minus first).
void vec3D_diff_3d(float *a, float *b, float *out);
// out = a + b.
void vec3D_summ_3d(float *a, float *b, float *out);
// |b - a|.
float vec3D_dist_3d(float *a, float *b);
float vec3D_dot_3d(const float *a, const float *b);

// Rotation (the transpose of Rz(alpha) Rx(beta) Rz(gamma)) from the third
// components of a and b and the vector c.
void vec3D_euler_rotation(float *a, float *b, float *c, float *out);
// Rotation between two orthonormal frames (u, v, n); out is left untouched
// when the normals are parallel or anti-parallel.
void vec3D_euler_rotation(float *uA, float *vA, float *nA, float *uB, float *vB, float *nB, float *out);

// --- matrices ----------------------------------------------------------------

// out = M v for a 4 x 4 M and 4-vectors.
void mult_4x4_vector(float *M, float *v, float *out);

// The second type parameter U is the precision of the reciprocal and final
// products in invert_3x3; the other templates take it for a uniform call form.

template <class T, class U> void transpose_3x3(const T in[3][3], T out[3][3])
{
	for (int i = 0; i < 3; i++)
		for (int j = 0; j < 3; j++)
			out[i][j] = in[j][i];
}

template <class T, class U> void mult_3x3(const T M[3][3], const T *v, T *out)
{
	for (int i = 0; i < 3; i++)
		out[i] = M[i][0] * v[0] + M[i][1] * v[1] + M[i][2] * v[2];
}

// C = A B
template <class T, class U> void mult_3x3_matrix(const T A[3][3], const T B[3][3], T C[3][3])
{
	for (int i = 0; i < 3; i++)
		for (int j = 0; j < 3; j++)
			C[i][j] = A[i][0] * B[0][j] + A[i][1] * B[1][j] + A[i][2] * B[2][j];
}

// C = A B^T
template <class T, class U> void mult_3x3_trasposed_matrix(const T A[3][3], const T B[3][3], T C[3][3])
{
	for (int i = 0; i < 3; i++)
		for (int j = 0; j < 3; j++)
			C[i][j] = A[i][0] * B[j][0] + A[i][1] * B[j][1] + A[i][2] * B[j][2];
}

// Inverse by the adjugate. A singular input is not detected: its entries
// come out infinite or not-a-number.
template <class T, class U> void invert_3x3(const T in[3][3], T out[3][3])
{
	const T *a = &in[0][0];
	T c00 = a[4] * a[8] - a[5] * a[7];
	T c01 = a[1] * a[8] - a[2] * a[7];
	T c02 = a[1] * a[5] - a[2] * a[4];
	T det = c02 * a[6] + (c00 * a[0] - c01 * a[3]);
	U r = (U)1 / (U)det;

	T cof[9] = {c00,
				-c01,
				c02,
				-(a[3] * a[8] - a[5] * a[6]),
				a[0] * a[8] - a[2] * a[6],
				-(a[0] * a[5] - a[2] * a[3]),
				a[3] * a[7] - a[4] * a[6],
				-(a[0] * a[7] - a[1] * a[6]),
				a[0] * a[4] - a[1] * a[3]};
	T *o = &out[0][0];
	for (int i = 0; i < 9; i++)
		o[i] = (T)(r * (U)cof[i]);
}

// --- small singular value decomposition --------------------------------------

// a = U diag(w) V^T by Golub-Reinsch bidiagonalisation and implicit-shift QR.
// On return a holds U, w the N singular values (non-negative, unsorted) and v
// the matrix V itself (column j belongs to w[j]). For a symmetric positive
// semi-definite matrix w holds its eigenvalues and the columns of v its
// eigenvectors. Storage is T; every scalar intermediate and the off-diagonal
// work vector are double. Each value gets at most 30 QR sweeps; one that has
// not converged by then stays as the last sweep left it.
template <class T, int M, int N> void SingularValueDecomp(T a[M][N], T *w, T v[N][N])
{
	static_assert(M > 0 && N > 0, "matrix dimensions must be positive");

	double e[N];
	double anorm, c, f, g, h, s, scale, x, y, z;
	int i, j, k, l = 0, nm = 0;

	// Householder reduction to bidiagonal form.
	g = scale = anorm = 0.0;
	for (i = 0; i < N; i++)
	{
		l = i + 1;
		e[i] = scale * g;
		g = s = scale = 0.0;
		if (i < M)
		{
			for (k = i; k < M; k++)
				scale += fabs((double)a[k][i]);
			if (scale != 0.0)
			{
				for (k = i; k < M; k++)
				{
					a[k][i] = (T)(a[k][i] / scale);
					s += (double)a[k][i] * (double)a[k][i];
				}
				f = a[i][i];
				g = f >= 0.0 ? -fabs(sqrt(s)) : fabs(sqrt(s));
				h = f * g - s;
				a[i][i] = (T)(f - g);
				for (j = l; j < N; j++)
				{
					s = 0.0;
					for (k = i; k < M; k++)
						s += (double)a[k][i] * (double)a[k][j];
					f = s / h;
					for (k = i; k < M; k++)
						a[k][j] = (T)(a[k][j] + f * a[k][i]);
				}
				for (k = i; k < M; k++)
					a[k][i] = (T)(a[k][i] * scale);
			}
		}
		w[i] = (T)(scale * g);
		g = s = scale = 0.0;
		if (i < M && i != N - 1)
		{
			for (k = l; k < N; k++)
				scale += fabs((double)a[i][k]);
			if (scale != 0.0)
			{
				for (k = l; k < N; k++)
				{
					a[i][k] = (T)(a[i][k] / scale);
					s += (double)a[i][k] * (double)a[i][k];
				}
				f = a[i][l];
				g = f >= 0.0 ? -fabs(sqrt(s)) : fabs(sqrt(s));
				h = f * g - s;
				a[i][l] = (T)(f - g);
				for (k = l; k < N; k++)
					e[k] = a[i][k] / h;
				for (j = l; j < M; j++)
				{
					s = 0.0;
					for (k = l; k < N; k++)
						s += (double)a[j][k] * (double)a[i][k];
					for (k = l; k < N; k++)
						a[j][k] = (T)(a[j][k] + s * e[k]);
				}
				for (k = l; k < N; k++)
					a[i][k] = (T)(a[i][k] * scale);
			}
		}
		double fCand = fabs((double)w[i]) + fabs(e[i]);
		anorm = anorm > fCand ? anorm : fCand;
	}

	// Accumulation of the right-hand transforms.
	for (i = N - 1; i >= 0; i--)
	{
		if (i < N - 1)
		{
			if (g != 0.0)
			{
				for (j = l; j < N; j++)
					v[j][i] = (T)(((double)a[i][j] / (double)a[i][l]) / g);
				for (j = l; j < N; j++)
				{
					s = 0.0;
					for (k = l; k < N; k++)
						s += (double)a[i][k] * (double)v[k][j];
					for (k = l; k < N; k++)
						v[k][j] = (T)(v[k][j] + s * v[k][i]);
				}
			}
			for (j = l; j < N; j++)
				v[i][j] = v[j][i] = 0;
		}
		v[i][i] = 1;
		g = e[i];
		l = i;
	}

	// Accumulation of the left-hand transforms.
	for (i = (M < N ? M : N) - 1; i >= 0; i--)
	{
		l = i + 1;
		g = w[i];
		for (j = l; j < N; j++)
			a[i][j] = 0;
		if (g != 0.0)
		{
			g = 1.0 / g;
			for (j = l; j < N; j++)
			{
				s = 0.0;
				for (k = l; k < M; k++)
					s += (double)a[k][i] * (double)a[k][j];
				f = (s / a[i][i]) * g;
				for (k = i; k < M; k++)
					a[k][j] = (T)(a[k][j] + f * a[k][i]);
			}
			for (j = i; j < M; j++)
				a[j][i] = (T)(a[j][i] * g);
		}
		else
		{
			for (j = i; j < M; j++)
				a[j][i] = 0;
		}
		a[i][i] = (T)(a[i][i] + 1.0);
	}

	// Diagonalisation of the bidiagonal form.
	for (k = N - 1; k >= 0; k--)
	{
		for (int iSweep = 1; iSweep <= 30; iSweep++)
		{
			// Find the split point l. e[0] is always 0, so a finite norm ends
			// the search at l = 0 anyway; stopping there unconditionally keeps
			// a not-a-number norm (from NaN entries) from reading w[-1] and
			// running the cancellation on index -1.
			bool bCancel = true;
			for (l = k; l >= 0; l--)
			{
				nm = l - 1;
				if (l == 0 || fabs(e[l]) + anorm == anorm)
				{
					bCancel = false;
					break;
				}
				if (fabs((double)w[nm]) + anorm == anorm)
					break;
			}
			if (bCancel)
			{
				c = 0.0;
				s = 1.0;
				for (i = l; i <= k; i++)
				{
					f = s * e[i];
					e[i] = c * e[i];
					if (fabs(f) + anorm == anorm)
						break;
					g = w[i];
					h = sqrt(f * f + g * g);
					w[i] = (T)h;
					h = 1.0 / h;
					c = g * h;
					s = -f * h;
					for (j = 0; j < M; j++)
					{
						y = a[j][nm];
						z = a[j][i];
						a[j][nm] = (T)(y * c + z * s);
						a[j][i] = (T)(z * c - y * s);
					}
				}
			}
			z = w[k];
			if (l == k)
			{
				if (z < 0.0)
				{
					w[k] = (T)(-z);
					for (j = 0; j < N; j++)
						v[j][k] = -v[j][k];
				}
				break;
			}

			// Shift from the bottom 2 x 2 minor.
			x = w[l];
			nm = k - 1;
			y = w[nm];
			g = e[nm];
			h = e[k];
			f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2.0 * h * y);
			g = sqrt(f * f + 1.0);
			f = ((x - z) * (x + z) + h * ((y / (f + (f >= 0.0 ? fabs(g) : -fabs(g)))) - h)) / x;

			// QR sweep.
			c = s = 1.0;
			for (j = l; j <= nm; j++)
			{
				i = j + 1;
				g = e[i];
				y = w[i];
				h = s * g;
				g = c * g;
				z = sqrt(f * f + h * h);
				e[j] = z;
				c = f / z;
				s = h / z;
				f = x * c + g * s;
				g = g * c - x * s;
				h = y * s;
				y = y * c;
				for (int r = 0; r < N; r++)
				{
					double p = v[r][j];
					double q = v[r][i];
					v[r][j] = (T)(p * c + q * s);
					v[r][i] = (T)(q * c - p * s);
				}
				z = sqrt(f * f + h * h);
				w[j] = (T)z;
				if (z != 0.0)
				{
					c = f / z;
					s = h / z;
				}
				f = c * g + s * y;
				x = c * y - s * g;
				for (int r = 0; r < M; r++)
				{
					double p = a[r][j];
					double q = a[r][i];
					a[r][j] = (T)(p * c + q * s);
					a[r][i] = (T)(q * c - p * s);
				}
			}
			e[l] = 0.0;
			e[k] = f;
			w[k] = (T)x;
		}
	}
}

// Orders w descending, moving the columns of v with their values; equal
// values keep their order.
template <class T, int N> void SortEigenDecomp(T *w, T v[N][N])
{
	for (int i = 0; i < N; i++)
		for (int j = i + 1; j < N; j++)
			if (w[i] < w[j])
			{
				T t = w[i];
				w[i] = w[j];
				w[j] = t;
				for (int r = 0; r < N; r++)
				{
					t = v[r][i];
					v[r][i] = v[r][j];
					v[r][j] = t;
				}
			}
}

#endif
