#ifndef DEFORM_H
#define DEFORM_H

// Smooth 2-D deformations: scattered control points with values (a lattice,
// its random perturbation, inverse-squared-distance interpolation between a
// lattice and its deformed copy) and dense fields of one displaced coordinate
// per grid cell, relaxed from fixed evidence cells by neighbour averaging.
// Random draws come from the standard generator rand, never seeded here.
//
// Field file: "DEFORMATION_FIELD\n", the row and column counts in decimal
// separated by a tab ("%d\t%d", nothing after the column count), then
// rows * cols records of three little-endian floats (x, y, fixed flag), row by
// row.

typedef struct _DEFCOORD
{
	float x; // column direction
	float y; // row direction
} DEFCOORD;

// In a lattice fValue is 1 at interior and 0 at border points; in a field it
// is the fixed flag: a cell whose fValue is exactly 1 is never relaxed.
typedef struct _DEFCOORD_VALUE
{
	DEFCOORD dc;
	float fValue;
} DEFCOORD_VALUE;

typedef struct _DEFCOORD_VALUE_ARRAY
{
	DEFCOORD_VALUE *pcv;
	int iCount;
} DEFCOORD_VALUE_ARRAY;

// Cell (row i, column j) at i * iCols + j; in an identity field it holds
// x = j, y = i.
typedef struct _DEFORMATION_FIELD
{
	int iRows;
	int iCols;
	DEFCOORD_VALUE *pcvField;
} DEFORMATION_FIELD;

// Results are 1 for success and 0 for failure unless stated.

int defCreateArray(int iSize, DEFCOORD_VALUE_ARRAY &cvaLatice);
int defDestroyArray(DEFCOORD_VALUE_ARRAY &cvaLatice);
// (n + 1)^2 points: element i * (n + 1) + j at (((second.x - first.x) / n) * i,
// ((second.y - first.y) / n) * j), first not added; 0 for n < 1.
int defCreateSquareLatice(DEFCOORD &first, DEFCOORD &second, int n, DEFCOORD_VALUE_ARRAY &cvaLatice);
// dst := a copy of src whose interior points are moved by Gaussian offsets of
// deviation sigma shorter than maxRadius; 0 (nothing created) unless
// maxRadius > 0 and sigma is finite.
int defCreateRandomDeformation(DEFCOORD_VALUE_ARRAY &cvaSrc, DEFCOORD_VALUE_ARRAY &cvaDst, float fSigma,
							   float fMaxRadius);
// Inverse-squared-distance weights of p against the points, into iCount
// floats; a point at p itself takes all the weight.
int defCalculateWeights(DEFCOORD_VALUE_ARRAY &cva, DEFCOORD &p, float *pfWeights);
int defCalculateCoord(DEFCOORD_VALUE_ARRAY &cva, DEFCOORD &out, float *pfWeights);
// The point of cvaTo's space that corresponds to in, a point of cvaFrom's;
// pfWeights holds cvaFrom.iCount floats, cvaTo needs as many points.
int defCalculateCoordIn(DEFCOORD_VALUE_ARRAY &cvaTo, DEFCOORD_VALUE_ARRAY &cvaFrom, DEFCOORD &out, DEFCOORD &in,
						float *pfWeights);

// rand() / 2^31 as a float, 0 <= value <= 1.
float ranf();
// Two independent normal deviates of deviation sigma (polar method).
void random_Gaussian_coord(float fSigma, DEFCOORD &out);

// Allocates iRows * iCols cells (contents undefined); 0 unless both sizes are
// positive and their product fits an int.
int defAllocateDeformation(DEFORMATION_FIELD &field);
int defDestroyDeformation(DEFORMATION_FIELD &field);
// Identity field with fixed border cells, then evidence cells every iSpacing
// rows and columns moved by a Gaussian (deviation sigma) or uniform (within
// +-iSpacing / 2) offset shorter than maxRadius and fixed. 0 for a field
// without cells, iSpacing < 1, maxRadius not above 0 or sigma not finite.
int defInitFieldEvidenceGaussian(DEFORMATION_FIELD &field, int iSpacing, float fSigma, float fMaxRadius);
int defInitFieldEvidenceUniform(DEFORMATION_FIELD &field, int iSpacing, float fMaxRadius);
// Every cell the rotated and magnified offset of its grid position from the
// centre, fixed.
int defInitFieldEvidenceRotMag(DEFORMATION_FIELD &field, const float &fAngle, const DEFCOORD &dcMag,
							   const DEFCOORD &dcCentre);
// One in-place relaxation sweep: each free cell := (1 - b) * mean of its 8 (or
// 4 edge) neighbours + b * its grid position.
int defIterateField8x8(DEFORMATION_FIELD &field, float b);
int defIterateField4x4(DEFORMATION_FIELD &field, float b);
int defTranslateDeformation(DEFORMATION_FIELD &field, DEFCOORD &t);
// out := grid position (x = column, y = row) of the cell whose coordinate is
// nearest to target; unchanged when none is nearer than 9.999e33.
int defFindDestCoord(const DEFORMATION_FIELD &field, const DEFCOORD &target, DEFCOORD &out);

// 1 exactly when the whole file was written; 0 for a field without cells.
int defWriteDeformation(DEFORMATION_FIELD &field, char *pcFileName);
// Reads a field file into field (allocating its cells; cells it held before
// are not released). 0, with the field left empty, when the file cannot be
// opened, lacks the header, or its length does not match the announced size.
int defReadDeformation(DEFORMATION_FIELD &field, char *pcFileName);

// In place, with g = p.y / mag.y and h = p.x / mag.x: p.y := cos * g - sin * h
// and p.x := cos * h + sin * g. The forward form applies that rotation to p
// itself and divides by mag after.
int defCoordRotMag(DEFCOORD &p, const float &fAngle, const DEFCOORD &dcMag);
int defCoordRotMagForward(DEFCOORD &p, const float &fAngle, const DEFCOORD &dcMag);

#endif
