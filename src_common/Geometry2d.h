#ifndef GEOMETRY2D_H
#define GEOMETRY2D_H

// Plane geometry on float points (x, y): lines through two points, where a
// line cuts a circle, quadratic roots, distances, the area two disks share.
// A line is float[2][2], two of its points; a circle float[3], centre x,
// centre y and radius.

// line := (point, point + direction); returns 0.
int g2dMakeLine(float *pfDirection, float *pfPoint, float (*pfLine)[2]);

// The two points where the line cuts the circle: 0, or -1 (both points set
// to (0, 0)) when it misses or only touches it; -1, nothing written, when the
// line's two points coincide.
int g2dInterceptLineCircle(float (*pfLine)[2], float *pfCircle, float *pfP1, float *pfP2);

// Roots (s - b) / 2a and (-b - s) / 2a, s the root of the discriminant: 0, or
// -1 (nothing written) when a is 0 or there are no two distinct real roots.
int g2dSolveQuad(float a, float b, float c, float *pfRoot1, float *pfRoot2);

// Not implemented: returns -1 and writes nothing.
int g2dInterceptLineLine(float (*pfLine1)[2][2], float (*pfLine2)[2][2], float (*pfPoint)[2]);

// *pfOut := the Euclidean distance; returns 0.
int g2dDistance(float *pfP, float *pfQ, float *pfOut);

// Area common to the disks (x1, y1, r1) and (x2, y2, r2).
float g2dCircleOverlapArea(float x1, float y1, float r1, float x2, float y2, float r2);

#endif
