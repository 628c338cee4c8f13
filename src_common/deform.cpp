/*
 * Works on 2-D coordinates that each carry a value, held either as a point array or as a grid
 * field. A field is allocated from its preset row and column counts, initialised with some cells
 * held fixed, relaxed by repeated sweeps that smooth the free cells between them, and can be saved
 * and reloaded. Point arrays form a lattice, get a randomly displaced copy, and together the two
 * map further points by distance weighting. In a field the value 1 marks a cell that sweeps leave
 * alone, while in a lattice it marks a point that may be displaced. The random functions share the
 * state of rand().
 */
#include "deform.h"

#include <assert.h>
#include <ctype.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "FileStreams.h"

// Cells are written and read as raw memory, and readCols derives the column count from CELL_BYTES,
// so a change of the struct's size would break the file format.
static_assert(sizeof(DEFCOORD_VALUE) == 12, "a field cell is one 12-byte file record");

namespace
{

const char FIELD_HEADER[] = "DEFORMATION_FIELD\n";
// Leaves out the terminating null, which is not written to the file.
const int FIELD_HEADER_LENGTH = sizeof(FIELD_HEADER) - 1;
const long long CELL_BYTES = 12;
// Decimal digits of the largest int.
const int MAX_DIGITS = 10;

// The product of the counts is not checked here; defAllocateDeformation keeps it within int, which
// the int cell indexes rely on.
bool hasCells(const DEFORMATION_FIELD &field) { return field.pcvField && field.iRows > 0 && field.iCols > 0; }

// Sets every cell to its grid position; border cells fixed, the rest free.
void initIdentity(DEFORMATION_FIELD &field)
{
	for (int i = 0; i < field.iRows; i++)
		for (int j = 0; j < field.iCols; j++)
		{
			DEFCOORD_VALUE &cv = field.pcvField[i * field.iCols + j];
			cv.dc.x = (float)j;
			cv.dc.y = (float)i;
			// A field with fewer than three rows or columns is all border, so it has no free
			// cells.
			bool bBorder = i == 0 || j == 0 || i == field.iRows - 1 || j == field.iCols - 1;
			cv.fValue = bBorder ? 1.0f : 0.0f;
		}
}

// Moves the evidence cells (every iSpacing rows and columns, away from the
// far borders) by offsets from draw, redrawn until shorter than maxRadius.
template <class Draw> void placeEvidence(DEFORMATION_FIELD &field, int iSpacing, float fMaxRadius, Draw draw)
{
	const float fMaxSqr = fMaxRadius * fMaxRadius;
	// With 10 rows and a spacing of 3 this visits rows 3 and 6. The spacing must be at least 1, or
	// the loop would not advance.
	for (int d = iSpacing; d <= field.iRows - iSpacing; d += iSpacing)
		for (int f = iSpacing; f <= field.iCols - iSpacing; f += iSpacing)
		{
			DEFCOORD off;
			// The negated comparison also redraws an offset that is NaN. A radius that is small
			// against the spread of the draws means many repeats.
			do
				draw(off);
			while (!(off.x * off.x + off.y * off.y < fMaxSqr));
			DEFCOORD_VALUE &cv = field.pcvField[d * field.iCols + f];
			cv.dc.x += off.x;
			cv.dc.y += off.y;
			cv.fValue = 1.0f;
		}
}

// One sweep; the neighbour offsets (row, column) are summed in their order.
template <int N> void relax(DEFORMATION_FIELD &field, float b, const int (&piNeighbours)[N][2])
{
	const int R = field.iRows, C = field.iCols;
	for (int i = 0; i < R; i++)
		for (int j = 0; j < C; j++)
		{
			DEFCOORD_VALUE &cv = field.pcvField[i * C + j];
			// Fixed cells are set to exactly 1.0f, so the exact comparison is reliable. They still
			// count as neighbours, which is how their positions spread to the free cells.
			if (cv.fValue == 1.0f)
				continue;
			float fSumX = 0.0f, fSumY = 0.0f;
			int n = 0;
			for (int k = 0; k < N; k++)
			{
				int r = i + piNeighbours[k][0], c = j + piNeighbours[k][1];
				if (r < 0 || r >= R || c < 0 || c >= C)
					continue;
				// The sweep works in place: free neighbours above and to the left already hold
				// this sweep's values, the others still the previous ones. The result therefore
				// depends on the scan order.
				const DEFCOORD &dc = field.pcvField[r * C + c].dc;
				fSumX += dc.x;
				fSumY += dc.y;
				n++;
			}
			if (n > 0)
			{
				// b pulls the cell back to its grid position: 0 gives the plain neighbour average,
				// 1 the grid position itself. With b = 0.25, an average x of 6 in column 4 becomes
				// 0.75 * 6 + 0.25 * 4 = 5.5.
				cv.dc.x = (1.0f - b) * (fSumX / n) + j * b;
				cv.dc.y = (1.0f - b) * (fSumY / n) + i * b;
			}
		}
}

void trig(float fAngle, float &fCos, float &fSin)
{
	fCos = (float)cos((double)fAngle);
	fSin = (float)sin((double)fAngle);
}

// Drops the pointer without freeing it, so cells the field owns must be released beforehand.
void emptyField(DEFORMATION_FIELD &field)
{
	field.iRows = 0;
	field.iCols = 0;
	field.pcvField = 0;
}

// Reads the decimal row count and its tab.
bool readRows(FILE *infile, int &iRows, int &iDigits)
{
	long long llRows = 0;
	iDigits = 0;
	int c;
	while ((c = getc(infile)) != EOF && isdigit(c))
	{
		// Ten digits fit easily in a long long, so the sum cannot overflow before it is compared
		// with INT_MAX. The digits are counted, leading zeros included, because the caller
		// computes file offsets from them.
		if (++iDigits > MAX_DIGITS)
			return false;
		llRows = llRows * 10 + (c - '0');
	}
	if (c != '\t' || iDigits == 0 || llRows > INT_MAX)
		return false;
	iRows = (int)llRows;
	return true;
}

// The column count runs straight into the first cell, whose first byte may
// be a digit too: of the digit prefixes of the rest, the one whose size
// accounts for exactly the bytes after it is the count. A longer prefix gives
// a count at least ten times larger and one byte fewer for the cells, so at
// most one prefix fits.
bool readCols(FILE *infile, int iRows, long long llRemaining, int &iCols, int &iDigits)
{
	// May read into the cells, so the caller has to reposition the stream afterwards.
	char pcDigits[MAX_DIGITS];
	size_t n = fread(pcDigits, 1, (size_t)(llRemaining < MAX_DIGITS ? llRemaining : MAX_DIGITS), infile);
	long long llCols = 0;
	for (int k = 1; k <= (int)n && isdigit((unsigned char)pcDigits[k - 1]); k++)
	{
		llCols = llCols * 10 + (pcDigits[k - 1] - '0');
		long long llCells = llCols * iRows;
		// Longer prefixes only give larger counts, so the search can stop here. As the previous
		// product was within int, one more digit cannot overflow the long long.
		if (llCols > INT_MAX || llCells > INT_MAX)
			return false;
		// For 2 rows and 3 columns, with a first cell byte that happens to be '5', 73 bytes
		// remain. The prefix "3" leaves 72 = 12 * 6 and fits, so "35" is not tried. Requiring a
		// cell also refuses zero rows or columns.
		if (llCells > 0 && llRemaining - k == CELL_BYTES * llCells)
		{
			iCols = (int)llCols;
			iDigits = k;
			return true;
		}
	}
	return false;
}

} // namespace

int defCreateArray(int iSize, DEFCOORD_VALUE_ARRAY &cvaLatice)
{
	assert(iSize > 0);
	cvaLatice.pcv = new DEFCOORD_VALUE[iSize];
	cvaLatice.iCount = iSize;
	assert(cvaLatice.pcv);
	return 1;
}

int defDestroyArray(DEFCOORD_VALUE_ARRAY &cvaLatice)
{
	assert(cvaLatice.pcv);
	delete[] cvaLatice.pcv;
	// Cleared so that a second call meets the assert instead of a stale pointer.
	cvaLatice.pcv = 0;
	cvaLatice.iCount = 0;
	return 1;
}

int defCreateSquareLatice(DEFCOORD &first, DEFCOORD &second, int n, DEFCOORD_VALUE_ARRAY &cvaLatice)
{
	// The steps divide by n.
	if (n < 1 || (long long)(n + 1LL) * (n + 1LL) > INT_MAX)
		return 0;
	// n counts the intervals, so there are n + 1 points a side: n = 4 gives 25 points, 9 of them
	// inside the border.
	defCreateArray((n + 1) * (n + 1), cvaLatice);
	const float fStepX = (second.x - first.x) / n, fStepY = (second.y - first.y) / n;
	for (int i = 0; i <= n; i++)
		for (int j = 0; j <= n; j++)
		{
			DEFCOORD_VALUE &cv = cvaLatice.pcv[i * (n + 1) + j];
			// Here the outer index runs along x and the inner one along y, the opposite of the
			// layout of a field.
			cv.dc.x = fStepX * i;
			cv.dc.y = fStepY * j;
			cv.fValue = (i == 0 || j == 0 || i == n || j == n) ? 0.0f : 1.0f;
		}
	return 1;
}

int defCreateRandomDeformation(DEFCOORD_VALUE_ARRAY &cvaSrc, DEFCOORD_VALUE_ARRAY &cvaDst, float fSigma,
							   float fMaxRadius)
{
	// No offset is shorter than a radius of 0 or less: the redraw would never
	// end.
	if (!(fMaxRadius > 0.0f) || !isfinite(fSigma))
		return 0;
	// Replaces cvaDst's array before the source is copied, so the two arguments must be different
	// objects.
	defCreateArray(cvaSrc.iCount, cvaDst);
	const float fMaxSqr = fMaxRadius * fMaxRadius;
	for (int i = 0; i < cvaSrc.iCount; i++)
	{
		cvaDst.pcv[i] = cvaSrc.pcv[i];
		// Border points of a lattice carry 0 and are copied unmoved.
		if (cvaSrc.pcv[i].fValue != 1.0f)
			continue;
		DEFCOORD off;
		do
			random_Gaussian_coord(fSigma, off);
		while (!(off.x * off.x + off.y * off.y < fMaxSqr));
		cvaDst.pcv[i].dc.x += off.x;
		cvaDst.pcv[i].dc.y += off.y;
	}
	return 1;
}

int defCalculateWeights(DEFCOORD_VALUE_ARRAY &cva, DEFCOORD &p, float *pfWeights)
{
	float fWeightSum = 0.0f;
	for (int i = 0; i < cva.iCount; i++)
	{
		const DEFCOORD &dc = cva.pcv[i].dc;
		float d = (dc.y - p.y) * (dc.y - p.y) + (dc.x - p.x) * (dc.x - p.x);
		// A point exactly at p takes the whole weight, which avoids the division by zero and
		// overwrites the weights stored so far.
		if (d == 0.0f)
		{
			for (int k = 0; k < cva.iCount; k++)
				pfWeights[k] = 0.0f;
			pfWeights[i] = 1.0f;
			return 1;
		}
		// Weights fall with the squared distance and are then scaled to sum to 1: squared
		// distances 1 and 4 give 1 and 0.25, after scaling 0.8 and 0.2.
		pfWeights[i] = 1.0f / d;
		fWeightSum += pfWeights[i];
	}
	float fInvertedWeightSum = 1.0f / fWeightSum;
	assert(fInvertedWeightSum > 0.0f);
	for (int i = 0; i < cva.iCount; i++)
		pfWeights[i] *= fInvertedWeightSum;
	return 1;
}

int defCalculateCoord(DEFCOORD_VALUE_ARRAY &cva, DEFCOORD &out, float *pfWeights)
{
	out.x = 0.0f;
	out.y = 0.0f;
	for (int i = 0; i < cva.iCount; i++)
	{
		// The weights are not normalised here; they must already sum to 1, as defCalculateWeights
		// leaves them.
		out.x += pfWeights[i] * cva.pcv[i].dc.x;
		out.y += pfWeights[i] * cva.pcv[i].dc.y;
	}
	return 1;
}

int defCalculateCoordIn(DEFCOORD_VALUE_ARRAY &cvaTo, DEFCOORD_VALUE_ARRAY &cvaFrom, DEFCOORD &out, DEFCOORD &in,
						float *pfWeights)
{
	assert(pfWeights);
	assert(cvaTo.iCount >= cvaFrom.iCount);
	// The weights are measured in cvaFrom and applied to cvaTo by index, so the two arrays must
	// correspond point by point. They are complete before out is written, so in and out may be the
	// same object.
	defCalculateWeights(cvaFrom, in, pfWeights);
	// Borrows cvaTo's points but takes cvaFrom's count, the number of weights that exist.
	DEFCOORD_VALUE_ARRAY cvaToUsed = {cvaTo.pcv, cvaFrom.iCount};
	return defCalculateCoord(cvaToUsed, out, pfWeights);
}

// The conversion to float can round up to exactly 1: 2147483647 / 2147483648 does.
float ranf() { return (float)((double)rand() / 2147483648.0); }

void random_Gaussian_coord(float fSigma, DEFCOORD &out)
{
	float u, v, s;
	// s = 0 (both draws at the centre) would give 0 * infinity; it is drawn
	// again like a point outside the unit circle.
	do
	{
		u = 2.0f * ranf() - 1.0f;
		v = 2.0f * ranf() - 1.0f;
		s = u * u + v * v;
	} while (s >= 1.0f || s == 0.0f);
	// The polar method: a uniform point inside the unit circle gives two independent normal
	// values. s lies between 0 and 1, so its logarithm is negative and the root's argument
	// positive.
	float f = (float)sqrt(-2.0 * log((double)s) / s);
	out.x = fSigma * (u * f);
	out.y = fSigma * (v * f);
}

int defAllocateDeformation(DEFORMATION_FIELD &field)
{
	// The caller sets both counts beforehand. Keeping the product within int lets the other
	// functions index cells with an int.
	if (field.iRows <= 0 || field.iCols <= 0 || (long long)field.iRows * field.iCols > INT_MAX)
		return 0;
	field.pcvField = new DEFCOORD_VALUE[(size_t)field.iRows * field.iCols];
	return 1;
}

int defDestroyDeformation(DEFORMATION_FIELD &field)
{
	if (field.iRows <= 0 || field.iCols <= 0 || !field.pcvField)
		return 0;
	field.iRows = 0;
	field.iCols = 0;
	delete[] field.pcvField;
	field.pcvField = 0;
	return 1;
}

int defInitFieldEvidenceGaussian(DEFORMATION_FIELD &field, int iSpacing, float fSigma, float fMaxRadius)
{
	// A NaN radius or sigma is refused as well, since no offset would then ever pass the radius
	// test. A sigma of 0 is accepted and fixes the evidence cells at their grid positions.
	if (!hasCells(field) || iSpacing < 1 || !(fMaxRadius > 0.0f) || !isfinite(fSigma))
		return 0;
	initIdentity(field);
	placeEvidence(field, iSpacing, fMaxRadius, [fSigma](DEFCOORD &off) { random_Gaussian_coord(fSigma, off); });
	return 1;
}

int defInitFieldEvidenceUniform(DEFORMATION_FIELD &field, int iSpacing, float fMaxRadius)
{
	if (!hasCells(field) || iSpacing < 1 || !(fMaxRadius > 0.0f))
		return 0;
	initIdentity(field);
	const float fSpacing = (float)iSpacing;
	placeEvidence(field, iSpacing, fMaxRadius, [fSpacing](DEFCOORD &off) {
		// Each component spans half a spacing either way, for a spacing of 4 from -2 to 2; the
		// radius test then cuts this square.
		off.x = fSpacing * ranf() - fSpacing * 0.5f;
		off.y = fSpacing * ranf() - fSpacing * 0.5f;
	});
	return 1;
}

int defInitFieldEvidenceRotMag(DEFORMATION_FIELD &field, const float &fAngle, const DEFCOORD &dcMag,
							   const DEFCOORD &dcCentre)
{
	if (!hasCells(field))
		return 0;
	float fCos, fSin;
	trig(fAngle, fCos, fSin);
	for (int i = 0; i < field.iRows; i++)
		for (int j = 0; j < field.iCols; j++)
		{
			DEFCOORD_VALUE &cv = field.pcvField[i * field.iCols + j];
			// Offsets are taken from the centre, which is not added back, so the stored
			// coordinates are relative to it. With angle 0, magnification 2 and centre (4, 4), the
			// cell in row 4, column 8 gets x = 2, y = 0. Both magnifications must be non-zero.
			float g = (i - dcCentre.y) / dcMag.y, h = (j - dcCentre.x) / dcMag.x;
			cv.dc.y = fCos * g - fSin * h;
			cv.dc.x = fCos * h + fSin * g;
			// Marks the whole field as fixed, so later sweeps leave it unchanged.
			cv.fValue = 1.0f;
		}
	return 1;
}

int defIterateField8x8(DEFORMATION_FIELD &field, float b)
{
	if (!hasCells(field))
		return 0;
	static const int piNeighbours[8][2] = {{-1, 0}, {-1, -1}, {-1, 1}, {0, -1}, {0, 1}, {1, 0}, {1, -1}, {1, 1}};
	relax(field, b, piNeighbours);
	return 1;
}

int defIterateField4x4(DEFORMATION_FIELD &field, float b)
{
	if (!hasCells(field))
		return 0;
	static const int piNeighbours[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
	relax(field, b, piNeighbours);
	return 1;
}

int defTranslateDeformation(DEFORMATION_FIELD &field, DEFCOORD &t)
{
	if (!hasCells(field))
		return 0;
	for (int i = 0; i < field.iRows * field.iCols; i++)
	{
		// Fixed cells move too. A later sweep with b above 0 still pulls free cells towards their
		// untranslated grid positions.
		field.pcvField[i].dc.x += t.x;
		field.pcvField[i].dc.y += t.y;
	}
	return 1;
}

int defFindDestCoord(const DEFORMATION_FIELD &field, const DEFCOORD &target, DEFCOORD &out)
{
	if (!hasCells(field))
		return 0;
	float fBest = 9.999e33f;
	for (int i = 0; i < field.iRows; i++)
		for (int j = 0; j < field.iCols; j++)
		{
			const DEFCOORD &dc = field.pcvField[i * field.iCols + j].dc;
			float d = (dc.x - target.x) * (dc.x - target.x) + (dc.y - target.y) * (dc.y - target.y);
			// Looks the mapping up backwards by trying each cell; the result is a whole column and
			// row without interpolation, and the first of equal distances in row order wins.
			if (d < fBest)
			{
				fBest = d;
				out.x = (float)j;
				out.y = (float)i;
			}
		}
	return 1;
}

int defWriteDeformation(DEFORMATION_FIELD &field, char *pcFileName)
{
	if (!hasCells(field))
		return 0;
	filestreams::OutputFile out(pcFileName, "wb");
	if (!out)
		return 0;
	FILE *outfile = out.get();
	// No separator follows the column count, so the cells start right after its last digit;
	// readCols has to work out where it ends.
	fprintf(outfile, "%s%d\t%d", FIELD_HEADER, field.iRows, field.iCols);
	size_t iCells = (size_t)field.iRows * field.iCols;
	if (fwrite(field.pcvField, sizeof(DEFCOORD_VALUE), iCells, outfile) != iCells)
		return 0;
	return out.close() ? 1 : 0;
}

int defReadDeformation(DEFORMATION_FIELD &field, char *pcFileName)
{
	// Does not free anything, so the field may come in uninitialised, but one that still owns
	// cells must be destroyed first.
	emptyField(field);
	FILE *infile = fopen(pcFileName, "rb");
	if (!infile)
		return 0;
	const long long llLength = filestreams::fileLength(infile);
	char pcHeader[FIELD_HEADER_LENGTH];
	int iRows = 0, iCols = 0, iRowDigits = 0, iColDigits = 0;
	bool bOk = llLength > 0 && fread(pcHeader, 1, FIELD_HEADER_LENGTH, infile) == (size_t)FIELD_HEADER_LENGTH &&
			   memcmp(pcHeader, FIELD_HEADER, FIELD_HEADER_LENGTH) == 0 && readRows(infile, iRows, iRowDigits);
	// The offset of the column count: for a one-digit row count 18 + 1 + 1 = 20.
	long long llCellsAt = FIELD_HEADER_LENGTH + iRowDigits + 1;
	bOk = bOk && readCols(infile, iRows, llLength - llCellsAt, iCols, iColDigits);
	if (bOk)
	{
		field.iRows = iRows;
		field.iCols = iCols;
		// Goes back to the first cell, as readCols may have read past it. The allocation takes its
		// size from the counts just set.
		bOk = fseek(infile, (long)(llCellsAt + iColDigits), SEEK_SET) == 0 && defAllocateDeformation(field);
	}
	if (bOk)
	{
		size_t iCells = (size_t)iRows * iCols;
		if (fread(field.pcvField, sizeof(DEFCOORD_VALUE), iCells, infile) != iCells)
		{
			delete[] field.pcvField;
			bOk = false;
		}
	}
	fclose(infile);
	if (!bOk)
		emptyField(field);
	return bOk ? 1 : 0;
}

int defCoordRotMag(DEFCOORD &p, const float &fAngle, const DEFCOORD &dcMag)
{
	float fCos, fSin;
	trig(fAngle, fCos, fSin);
	// Divides by the magnification before rotating, as defInitFieldEvidenceRotMag does, but
	// without a centre. Both old components are read before either is overwritten.
	float g = p.y / dcMag.y, h = p.x / dcMag.x;
	p.y = fCos * g - fSin * h;
	p.x = fCos * h + fSin * g;
	return 1;
}

int defCoordRotMagForward(DEFCOORD &p, const float &fAngle, const DEFCOORD &dcMag)
{
	float fCos, fSin;
	trig(fAngle, fCos, fSin);
	float x0 = p.x, y0 = p.y;
	// Rotates before dividing, which matters when the two magnifications differ: at 90 degrees
	// with magnifications x 2 and y 1, the point (4, 0) goes to about (0, -4) here and to (0, -2)
	// in defCoordRotMag.
	p.y = (fCos * y0 - fSin * x0) / dcMag.y;
	p.x = (fCos * x0 + fSin * y0) / dcMag.x;
	return 1;
}
