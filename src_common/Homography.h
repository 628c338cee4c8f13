#ifndef HOMOGRAPHY_H
#define HOMOGRAPHY_H

// Plane homographies on doubles: homogeneous points, 3 x 3 matrices, the
// homography that maps four points onto four others, and mapping a point
// through it.

class Point
{
  public:
	Point() : x(0), y(0), w(0) {}

	// this := a x b.
	void CrossProduct(Point a, Point b)
	{
		double cx = a.y * b.w - a.w * b.y, cy = a.w * b.x - a.x * b.w, cw = a.x * b.y - a.y * b.x;
		x = cx;
		y = cy;
		w = cw;
	}
	// this := k * a.
	void ScalarMultiply(Point a, double k)
	{
		x = k * a.x;
		y = k * a.y;
		w = k * a.w;
	}

	double x;
	double y;
	double w;
};

inline double DotProduct(Point a, Point b) { return a.x * b.x + a.y * b.y + a.w * b.w; }

// A 3 x 3 matrix, m[row][column].
struct Matrix
{
	double m[3][3];
};

// C := A * B.
void MatrixMultiply(Matrix A, Matrix B, Matrix &C);

// H maps P[0..3] onto Q[0..3] (homogeneous, up to a factor), scaled so that
// H[2][2] is 1 unless it is 0. Returns 1, or 0 with H the identity when
// three points of either set are collinear.
int ComputeHomography4Points(Point *P, Point *Q, Matrix &H);

// The point (x, y) mapped through H and rounded to whole numbers (halves
// upward for values of 0 or more).
void MatrixPoint(Matrix &H, double x, double y, double &dOutX, double &dOutY);

#endif
