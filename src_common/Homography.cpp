#include "Homography.h"

#include <math.h>

namespace
{

void setIdentity(Matrix &H)
{
	for (int i = 0; i < 3; i++)
		for (int j = 0; j < 3; j++)
			H.m[i][j] = i == j ? 1.0 : 0.0;
}

// det(a, b, c) as a . (b x c).
double tripleProduct(const Point &a, const Point &b, const Point &c)
{
	Point bc;
	bc.CrossProduct(b, c);
	return DotProduct(a, bc);
}

} // namespace

void MatrixMultiply(Matrix A, Matrix B, Matrix &C)
{
	for (int i = 0; i < 3; i++)
		for (int j = 0; j < 3; j++)
		{
			double d = 0.0;
			for (int k = 0; k < 3; k++)
				d += A.m[i][k] * B.m[k][j];
			C.m[i][j] = d;
		}
}

int ComputeHomography4Points(Point *P, Point *Q, Matrix &H)
{
	// Weights that write point 0 of each set as a combination of points 1, 2
	// and 3 (up to a common factor).
	const double dQ1 = tripleProduct(Q[0], Q[2], Q[3]), dQ2 = tripleProduct(Q[1], Q[0], Q[3]),
				 dQ3 = tripleProduct(Q[1], Q[2], Q[0]);
	const double dP1 = tripleProduct(P[0], P[2], P[3]), dP2 = tripleProduct(P[1], P[0], P[3]),
				 dP3 = tripleProduct(P[1], P[2], P[0]);
	// The six weights catch every collinear triple that includes point 0;
	// points 1, 2 and 3 on one line would leave a singular matrix reported as
	// a success, so they are checked too.
	if (dQ1 == 0.0 || dQ2 == 0.0 || dQ3 == 0.0 || dP1 == 0.0 || dP2 == 0.0 || dP3 == 0.0 ||
		tripleProduct(Q[1], Q[2], Q[3]) == 0.0 || tripleProduct(P[1], P[2], P[3]) == 0.0)
	{
		setIdentity(H);
		return 0;
	}

	// A's columns dQ_i * Q_i take the unit points to Q; B's rows undo the
	// same for P.
	Point a1, a2, a3, b1, b2, b3;
	a1.ScalarMultiply(Q[1], dQ1);
	a2.ScalarMultiply(Q[2], dQ2);
	a3.ScalarMultiply(Q[3], dQ3);
	b1.CrossProduct(P[2], P[3]);
	b1.ScalarMultiply(b1, 1.0 / dP1);
	b2.CrossProduct(P[3], P[1]);
	b2.ScalarMultiply(b2, 1.0 / dP2);
	b3.CrossProduct(P[1], P[2]);
	b3.ScalarMultiply(b3, 1.0 / dP3);
	Matrix A = {{{a1.x, a2.x, a3.x}, {a1.y, a2.y, a3.y}, {a1.w, a2.w, a3.w}}};
	Matrix B = {{{b1.x, b1.y, b1.w}, {b2.x, b2.y, b2.w}, {b3.x, b3.y, b3.w}}};
	Matrix M;
	MatrixMultiply(A, B, M);
	// A homography that sends the origin to infinity has M[2][2] = 0; it is
	// kept unscaled rather than divided by 0.
	const double dScale = M.m[2][2] != 0.0 ? M.m[2][2] : 1.0;
	for (int i = 0; i < 3; i++)
		for (int j = 0; j < 3; j++)
			H.m[i][j] = M.m[i][j] / dScale;
	return 1;
}

void MatrixPoint(Matrix &H, double x, double y, double &dOutX, double &dOutY)
{
	const double w = H.m[2][0] * x + H.m[2][1] * y + H.m[2][2];
	// trunc matches (int)(v + 0.5) on the int range and stays defined beyond.
	dOutX = trunc((H.m[0][0] * x + H.m[0][1] * y + H.m[0][2]) / w + 0.5);
	dOutY = trunc((H.m[1][0] * x + H.m[1][1] * y + H.m[1][2]) / w + 0.5);
}
