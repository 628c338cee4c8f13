/*
 * Small vector arithmetic and two ways to build a rotation from Euler angles. Both rotation
 * overloads reduce their input vectors to three atan2 angles and leave the matrix itself to one
 * shared builder.
 */
#include "Vector3D.h"

#include <math.h>

void vec3D_cross_3d(float *a, float *b, float *out)
{
	// out[0] is stored before a[0] and b[0] are read below, so out must not overlap either input.
	out[0] = a[1] * b[2] - a[2] * b[1];
	out[1] = a[2] * b[0] - a[0] * b[2];
	out[2] = a[0] * b[1] - a[1] * b[0];
}

void vec3D_diff_3d(float *a, float *b, float *out)
{
	out[0] = b[0] - a[0];
	out[1] = b[1] - a[1];
	out[2] = b[2] - a[2];
}

void vec3D_summ_3d(float *a, float *b, float *out)
{
	out[0] = a[0] + b[0];
	out[1] = a[1] + b[1];
	out[2] = a[2] + b[2];
}

float vec3D_dist_3d(float *a, float *b)
{
	float d[3];
	vec3D_diff_3d(a, b, d);
	return vec3D_mag(d);
}

float vec3D_dot_3d(const float *a, const float *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Writes the transpose of Rz(alpha) Rx(beta) Rz(gamma); the trigonometry is
// done in double, every angle and its cosine and sine stored as float.
static void vec3D_euler_matrix(float fAlpha, float fBeta, float fGamma, float *out)
{
	float ca = (float)cos((double)fAlpha);
	float sa = (float)sin((double)fAlpha);
	float cb = (float)cos((double)fBeta);
	float sb = (float)sin((double)fBeta);
	float cg = (float)cos((double)fGamma);
	float sg = (float)sin((double)fGamma);

	out[0] = ca * cg - cb * sa * sg;
	out[1] = cg * sa + ca * cb * sg;
	out[2] = sb * sg;
	out[3] = -cb * cg * sa - ca * sg;
	out[4] = ca * cb * cg - sa * sg;
	out[5] = cg * sb;
	out[6] = sa * sb;
	out[7] = -ca * sb;
	out[8] = cb;
}

void vec3D_euler_rotation(float *a, float *b, float *c, float *out)
{
	// atan2 accepts zeros, so c = (0, 0, 1) needs no special case: fBeta becomes 90 degrees
	// without a division.
	float fAlpha = (float)atan2((double)-c[1], (double)c[0]);
	float fBeta = (float)atan2((double)c[2], sqrt((double)(c[0] * c[0] + c[1] * c[1])));
	float fGamma = (float)atan2((double)b[2], (double)a[2]);
	vec3D_euler_matrix(fAlpha, fBeta, fGamma, out);
}

void vec3D_euler_rotation(float *uA, float *vA, float *nA, float *uB, float *vB, float *nB, float *out)
{
	float fCos = vec3D_dot_3d(nA, nB);
	// Exact comparison, meaningful for unit normals only. The caller has to fill out beforehand if
	// it uses the matrix after this return.
	if (fCos == 1.0f || fCos == -1.0f)
		return;

	// Line of nodes: the intersection of the two frames' planes.
	float n[3];
	vec3D_cross_3d(nA, nB, n);
	float fMag = vec3D_mag(n);
	// Catches parallel normals whose rounded dot product missed exactly 1 or -1.
	if (fMag == 0)
		return;

	// The length of n scales both atan2 arguments alike and cancels, so n is not normalised.
	float fAlpha = (float)atan2((double)vec3D_dot_3d(uA, n), (double)vec3D_dot_3d(vA, n));
	float fBeta = (float)atan2((double)fCos, (double)fMag);
	float fGamma = (float)-atan2((double)vec3D_dot_3d(uB, n), (double)vec3D_dot_3d(vB, n));
	vec3D_euler_matrix(fAlpha, fBeta, fGamma, out);
}

void mult_4x4_vector(float *M, float *v, float *out)
{
	// v[3] = 1 adds the fourth column as a translation and v[3] = 0 leaves it out; there is no
	// division by out[3].
	for (int i = 0; i < 4; i++)
		out[i] = M[4 * i + 0] * v[0] + M[4 * i + 1] * v[1] + M[4 * i + 2] * v[2] + M[4 * i + 3] * v[3];
}
