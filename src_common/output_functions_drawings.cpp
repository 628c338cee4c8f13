// Diagnostic drawings of transforms and point sets.
#include "output_functions.h"

#include <assert.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "BilinearInterpolation.h"
#include "PpImageFloatOutput.h"

namespace
{
// Renders transform records, point lists and volume slices into image files for inspection. The
// colour drawings share one path: initColourDrawing makes a 24-bit canvas from an enlarged 8-bit
// background, positions are scaled to canvas pixels, lines or circles go down before the dots that
// mark them, and the canvas is written last. The grey drawings fill a float image or cut a slice
// from a feature volume, then pass it to output_float. Apart from the colour constants there is no
// shared state; each drawing lives in local images or in work images the caller lends.
unsigned char RED[3] = {255, 0, 0};
unsigned char GREEN[3] = {0, 255, 0};
unsigned char BLUE[3] = {0, 0, 255};

const int RECORD_VALUES = 22;
const int RECORD_NEIGHBOURS = 10;

// Holds the first 15 of a record's 22 values. The four floats must stay together and in this
// order, because readRecord fills them with a single copy starting at fSrcRow.
struct TransformRecord
{
	float fSrcRow, fSrcCol, fDstRow, fDstCol;
	int piNeighbours[RECORD_NEIGHBOURS];
	int iNeighbours;
};

// A transform image whose pixels hold whole records.
bool transformUsable(const PpImage &img)
{
	// 22 values of 32 bits make 704 bits the smallest pixel accepted. Wider pixels pass too, since
	// readRecord steps by the image's real pixel size and not by the record's.
	return img.BitsPerPixel() >= RECORD_VALUES * 32 && img.BitsPerPixel() % 32 == 0 && img.Rows() > 0 &&
		   img.Cols() > 0 && img.ImageRow(0);
}

// Copies the fields out by byte offset: floats at 0, neighbour indices at 16, their number at 56.
// The caller must have passed the image through transformUsable and keep r and c inside it.
TransformRecord readRecord(const PpImage &img, int r, int c)
{
	TransformRecord rec;
	const unsigned char *puc = img.ImageRow(r) + (size_t)c * (img.BitsPerPixel() / 8);
	memcpy(&rec.fSrcRow, puc, 4 * sizeof(float));
	memcpy(rec.piNeighbours, puc + 4 * sizeof(float), sizeof(rec.piNeighbours));
	memcpy(&rec.iNeighbours, puc + 14 * sizeof(int), sizeof(int));
	// The number comes from image data, so it is limited to 0..10 here; loops over piNeighbours
	// can then use it as their bound without a check of their own.
	if (rec.iNeighbours < 0)
		rec.iNeighbours = 0;
	else if (rec.iNeighbours > RECORD_NEIGHBOURS)
		rec.iNeighbours = RECORD_NEIGHBOURS;
	return rec;
}

// Record index i as (row, column); false when no such record exists.
bool recordAt(const PpImage &img, int i, int &r, int &c)
{
	// The product is taken in 64 bits so that a large image cannot overflow it. An image without
	// columns is also turned away here, before the divisions below.
	if (i < 0 || (long long)i >= (long long)img.Rows() * img.Cols())
		return false;
	// With 5 columns, index 13 is row 2, column 3.
	r = i / img.Cols();
	c = i % img.Cols();
	return true;
}

// Drawn position trunc(s * p + 0.5) of a transform coordinate; false for NaN.
inline bool transformPosition(int iScale, float p, int &iOut) { return of_trunc_to_int((float)iScale * p + 0.5f, iOut); }

// Drawn position k * f * s of a list coordinate, limited so that it stays
// an int (beyond the image every such position paints the border).
inline int listPosition(int k, int iFactor, int iScale)
{
	// The product is formed in 64 bits before it is limited: k = 10, f = 4, s = 2 gives 80. An
	// integer is never NaN, so the result of of_trunc_to_int needs no check.
	int iOut;
	of_trunc_to_int((double)((long long)k * iFactor * iScale), iOut);
	return iOut;
}

// The colour drawing: background enlarged by s, or black. False when the
// background is not an 8-bit image or the drawing cannot be held.
bool initColourDrawing(PpImage &img, const PpImage &imgBackground, int iScale, bool bBackground)
{
	if (iScale < 1 || imgBackground.BitsPerPixel() != 8 || imgBackground.Rows() < 1 || imgBackground.Cols() < 1)
		return false;
	const long long iRows = (long long)iScale * imgBackground.Rows();
	const long long iCols = (long long)imgBackground.Cols() * iScale;
	// Keeps the whole pixel buffer within int range, which also makes the casts below lossless. A
	// 1000 x 1000 background passes at scale 26 (2,028,000,000 bytes) and is refused at 27
	// (2,187,000,000).
	if (iRows * iCols * 3 > INT_MAX)
		return false;
	if (!img.Initialize((int)iRows, (int)iCols, (int)iCols * 3, 24))
		return false;
	// Integer division repeats each background pixel as an s x s block: at scale 3, rows 0 to 2
	// come from background row 0 and rows 3 to 5 from row 1.
	for (int i = 0; i < iRows; i++)
	{
		unsigned char *puc = img.ImageRow(i);
		const unsigned char *pucBg = imgBackground.ImageRow(i / iScale);
		for (int j = 0; j < iCols; j++)
			puc[3 * j] = puc[3 * j + 1] = puc[3 * j + 2] = bBackground ? pucBg[j / iScale] : 0;
	}
	return true;
}

// A dot in full colour, clamped into the image.
void setDot(PpImage &img, int iRow, int iCol, const unsigned char *rgb)
{
	// Needs a 24-bit image with at least one row and column, as initColourDrawing leaves it; three
	// bytes are written whatever the depth.
	iRow = iRow < 0 ? 0 : (iRow >= img.Rows() ? img.Rows() - 1 : iRow);
	iCol = iCol < 0 ? 0 : (iCol >= img.Cols() ? img.Cols() - 1 : iCol);
	memcpy(img.ImageRow(iRow) + 3 * (size_t)iCol, rgb, 3);
}

// Limits a requested number of items to those the list has, and a negative one to 0: (5, 3) gives
// 3, (-2, 3) gives 0. Passing a list's own count twice just turns a negative count into 0.
inline int clippedCount(int n, int iCount) { return n < 0 ? 0 : (n > iCount ? (iCount > 0 ? iCount : 0) : n); }

// A float image of the given size, all 0; false when it cannot be held.
bool initZeroFloat(PpImage &img, int iRows, int iCols)
{
	if (!initFloatImage(img, iRows, iCols))
		return false;
	// One memset clears all rows, which relies on initFloatImage laying them out back to back
	// without padding.
	memset(img.ImageRow(0), 0, sizeof(float) * (size_t)iRows * iCols);
	return true;
}

inline float *floatRow(PpImage &img, int r) { return (float *)img.ImageRow(r); }

// For values stored at a point, which are left out when outside; setDot instead moves an outside
// point to the border.
inline bool inside(const PpImage &img, int iRow, int iCol)
{
	return iRow >= 0 && iRow < img.Rows() && iCol >= 0 && iCol < img.Cols();
}

// Appends a formatted number to a name. pcFormat must take exactly one int, and its result is cut
// at 31 characters; pcName is joined outside the format, so a percent sign in it stays as it is.
// "_%2.2d" gives "_03" for 3 and "_123" for 123.
std::string numbered(const char *pcName, const char *pcFormat, int i)
{
	char pc[32];
	snprintf(pc, sizeof(pc), pcFormat, i);
	return std::string(pcName ? pcName : "") + pc;
}

inline std::string named(const char *pcName, const char *pcSuffix) { return std::string(pcName ? pcName : "") + pcSuffix; }

// Drawn target and source positions of a record; false when a coordinate
// is not a number.
bool targetPosition(const TransformRecord &rec, int iScale, int &r, int &c)
{
	return transformPosition(iScale, rec.fDstRow, r) && transformPosition(iScale, rec.fDstCol, c);
}

bool sourcePosition(const TransformRecord &rec, int iScale, int &r, int &c)
{
	return transformPosition(iScale, rec.fSrcRow, r) && transformPosition(iScale, rec.fSrcCol, c);
}

// The colour drawing over a transform image's records; false when either
// image cannot be used.
bool initTransformDrawing(PpImage &img, const PpImage &ppImgTransform, const PpImage &ppImgBackground, int iScale,
						  int bDrawBackground)
{
	// The order matters: the background is enlarged only once the transform is known to be
	// readable.
	return transformUsable(ppImgTransform) &&
		   initColourDrawing(img, ppImgBackground, iScale, bDrawBackground != 0);
}

// f(record) for every record in row order.
template <class F> void forEachRecord(const PpImage &ppImgTransform, F f)
{
	for (int r = 0; r < ppImgTransform.Rows(); r++)
		for (int c = 0; c < ppImgTransform.Cols(); c++)
			f(readRecord(ppImgTransform, r, c));
}

// A slice of one feature with its points set to a value: the slice at iPos,
// and for each point the (row, column) it has in that slice.
template <class RowCol>
void slicePoints(FEATUREIO &fio, int iSlice, int iPos, int iFeature, const LOCATION_VALUE_XYZ_ARRAY &lva, float fValue,
				 RowCol rowCol, const std::string &strName)
{
	PpImage img;
	if (!fioimgSliceImage(fio, iSlice, iPos, iFeature, img))
		return;
	// Every point is marked, whatever its distance from the slice: rowCol drops the coordinate
	// across the plane, so the result is a projection of all points onto one slice.
	const int n = lva.plvz ? clippedCount(lva.iCount, lva.iCount) : 0;
	for (int i = 0; i < n; i++)
	{
		int r, c;
		rowCol(lva.plvz[i], r, c);
		if (inside(img, r, c))
			floatRow(img, r)[c] = fValue;
	}
	output_float(img, strName.c_str(), 0);
}
} // namespace

int output_transform_neighbours(const PpImage &ppImgTransform, const PpImage &ppImgBackground, const int &iScale,
								const char *pcFileName, int bDrawBackground)
{
	PpImage img;
	if (!initTransformDrawing(img, ppImgTransform, ppImgBackground, iScale, bDrawBackground))
		return -1;
	// All links are drawn in a first pass and all dots in a second, so that no link covers a
	// target. A record whose target is NaN loses its dot and its links, and other records' links
	// to it are skipped as well.
	forEachRecord(ppImgTransform, [&](const TransformRecord &rec) {
		int r0, c0, r1, c1, rn, cn;
		if (!targetPosition(rec, iScale, r0, c0))
			return;
		for (int k = 0; k < rec.iNeighbours; k++)
			if (recordAt(ppImgTransform, rec.piNeighbours[k], rn, cn) &&
				targetPosition(readRecord(ppImgTransform, rn, cn), iScale, r1, c1))
				of_paint_line(r0, c0, r1, c1, img, GREEN, 1.0f, 0);
	});
	forEachRecord(ppImgTransform, [&](const TransformRecord &rec) {
		int r0, c0;
		if (targetPosition(rec, iScale, r0, c0))
			setDot(img, r0, c0, RED);
	});
	img.WriteToFile(pcFileName);
	return 0;
}

int output_transform_neighbours(const LOCATION_VALUE_ARRAY &lvaPoints, int n, const PpImage &ppImgLinks,
								const PpImage &ppImgBackground, const int &iScale, const int &iFactor,
								const char *pcFileName)
{
	PpImage img;
	// The links are read below as one byte per column, hence the demand for 8 bits.
	if (ppImgLinks.BitsPerPixel() != 8 || !initColourDrawing(img, ppImgBackground, iScale, true))
		return -1;
	n = lvaPoints.plvs ? clippedCount(n, lvaPoints.iCount) : 0;
	const LOCATION_VALUE *plv = lvaPoints.plvs;
	// Both loops stop at the smaller of n and the links image's size, so points beyond that image
	// get a dot but no links. The matrix need not be symmetric: a byte at (i, j) or at (j, i) is
	// enough for the line.
	for (int i = 0; i < n && i < ppImgLinks.Rows(); i++)
	{
		const unsigned char *pucLinks = ppImgLinks.ImageRow(i);
		for (int j = 0; j < n && j < ppImgLinks.Cols(); j++)
			if (pucLinks[j])
				of_paint_line(listPosition(plv[i].iRow, iFactor, iScale), listPosition(plv[i].iCol, iFactor, iScale),
							  listPosition(plv[j].iRow, iFactor, iScale), listPosition(plv[j].iCol, iFactor, iScale),
							  img, GREEN, 1.0f, 0);
	}
	for (int i = 0; i < n; i++)
		setDot(img, listPosition(plv[i].iRow, iFactor, iScale), listPosition(plv[i].iCol, iFactor, iScale), RED);
	img.WriteToFile(pcFileName);
	return 0;
}

namespace
{
// Bubbles about n centres (row, column, radius) given by centre(i, ...).
template <class Centre>
int bubbles(int n, const PpImage &ppImgBackground, int iScale, const char *pcFileName, unsigned char *rgb,
			Centre centre)
{
	PpImage img;
	if (!initColourDrawing(img, ppImgBackground, iScale, true))
		return -1;
	unsigned char *pucColour = rgb ? rgb : RED;
	for (int i = 0; i < n; i++)
	{
		// The centre pixel is set after its own circle, so a tiny radius cannot hide it. Bubbles
		// are finished one at a time, so a later circle may still cross an earlier centre.
		int r, c, iRadius;
		centre(i, r, c, iRadius);
		of_paint_circle(r, c, iRadius, img, pucColour, 1.0f, 0);
		setDot(img, r, c, GREEN);
	}
	img.WriteToFile(pcFileName);
	return 0;
}
} // namespace

int output_transform_bubbles(const LOCATION_VALUE_ARRAY &lvaPoints, int n, const PpImage &,
							 const PpImage &ppImgBackground, const int &iScale, const int &iFactor,
							 const char *pcFileName, unsigned char *rgb)
{
	n = lvaPoints.plvs ? clippedCount(n, lvaPoints.iCount) : 0;
	return bubbles(n, ppImgBackground, iScale, pcFileName, rgb, [&](int i, int &r, int &c, int &iRadius) {
		r = listPosition(lvaPoints.plvs[i].iRow, iFactor, iScale);
		c = listPosition(lvaPoints.plvs[i].iCol, iFactor, iScale);
		// The radius is in pixels of the enlarged drawing and, unlike the centre, is not
		// multiplied by scale or factor.
		iRadius = 8;
	});
}

int output_transform_bubbles(const LOCATION_VALUE_XYZ_ARRAY &lvaPoints, int n, const PpImage &,
							 const PpImage &ppImgBackground, const int &iScale, const int &iFactor,
							 const char *pcFileName, unsigned char *rgb)
{
	n = lvaPoints.plvz ? clippedCount(n, lvaPoints.iCount) : 0;
	return bubbles(n, ppImgBackground, iScale, pcFileName, rgb, [&](int i, int &r, int &c, int &iRadius) {
		r = listPosition(lvaPoints.plvz[i].y, iFactor, iScale);
		c = listPosition(lvaPoints.plvz[i].x, iFactor, iScale);
		// z is taken as a pixel radius directly, without scale or factor.
		iRadius = lvaPoints.plvz[i].z;
	});
}

int output_transform_bubbles_old(const LOCATION_VALUE_XYZ_ARRAY &lvaPoints, int n, const PpImage &ppImgUnused,
								 const PpImage &ppImgBackground, const int &iScale, const int &iFactor,
								 const char *pcFileName)
{
	const int iCount = lvaPoints.plvz ? clippedCount(lvaPoints.iCount, lvaPoints.iCount) : 0;
	// At least one element is allocated, so that data() is not null for an empty list and the
	// assertion below holds. The vector owns the points and must outlive the drawing call.
	std::vector<LOCATION_VALUE> vecPoints(iCount > 0 ? iCount : 1);
	LOCATION_VALUE_ARRAY lvaArray;
	lvaArray.plvs = vecPoints.data();
	assert(lvaArray.plvs);
	lvaArray.iCount = iCount;
	for (int i = 0; i < iCount; i++)
		vecPoints[i] = {lvaPoints.plvz[i].y, lvaPoints.plvz[i].x, lvaPoints.plvz[i].fValue};
	lvaArray.lvOrigin = {lvaPoints.lvzOrigin.y, lvaPoints.lvzOrigin.x, lvaPoints.lvzOrigin.fValue};
	// n is passed on unclipped, since the called function limits it to lvaArray.iCount. The z
	// values are gone by now, so every bubble has the fixed radius.
	return output_transform_bubbles(lvaArray, n, ppImgUnused, ppImgBackground, iScale, iFactor, pcFileName, RED);
}

int output_transform_arrows(const PpImage &ppImgTransform, const PpImage &ppImgBackground, const int &iScale,
							const char *pcFileName, int bDrawBackground)
{
	PpImage img;
	if (!initTransformDrawing(img, ppImgTransform, ppImgBackground, iScale, bDrawBackground))
		return -1;
	forEachRecord(ppImgTransform, [&](const TransformRecord &rec) {
		int r0, c0, r1, c1;
		if (!sourcePosition(rec, iScale, r0, c0) || !targetPosition(rec, iScale, r1, c1))
			return;
		of_paint_line(r0, c0, r1, c1, img, GREEN, 1.0f, 0);
		// The dots follow the line so that its ends stay visible. Where source and target fall on
		// one pixel, the blue one set last remains.
		setDot(img, r0, c0, RED);
		setDot(img, r1, c1, BLUE);
	});
	img.WriteToFile(pcFileName);
	return 0;
}

int output_list_float(const PpImage &ppImgSize, const LOCATION_VALUE *plvList, const int &n, const char *pcFileName)
{
	PpImage img;
	// A null list is accepted when n is 0 or less; the output is then an all-zero image.
	if (!initZeroFloat(img, ppImgSize.Rows(), ppImgSize.Cols()) || (n > 0 && !plvList))
		return 0;
	// Where several points share a pixel, the last one's value stands.
	for (int i = 0; i < n; i++)
		if (inside(img, plvList[i].iRow, plvList[i].iCol))
			floatRow(img, plvList[i].iRow)[plvList[i].iCol] = plvList[i].fValue;
	output_float(img, pcFileName, 0);
	return 1;
}

int output_neighbourhood(const PpImage &ppImgTransform, const int &iRow, const int &iCol, const char *pcFileName)
{
	PpImage img;
	if (!transformUsable(ppImgTransform) || !initZeroFloat(img, ppImgTransform.Rows(), ppImgTransform.Cols()))
		return 0;
	// 64-bit counters keep iRow - 1 and iCol + 1 from overflowing at the ends of the int range. At
	// a corner such as (0, 0) only four of the nine records exist and are used.
	for (long long r = (long long)iRow - 1; r <= (long long)iRow + 1; r++)
		for (long long c = (long long)iCol - 1; c <= (long long)iCol + 1; c++)
		{
			if (r < 0 || r >= img.Rows() || c < 0 || c >= img.Cols())
				continue;
			const TransformRecord rec = readRecord(ppImgTransform, (int)r, (int)c);
			bilinear_interpolation_paint_float(img, 1.0f, rec.fDstRow, rec.fDstCol);
		}
	output_float(img, pcFileName, 0);
	return 1;
}

void output_slices(FEATUREIO &fio, LOCATION_VALUE_XYZ &lvPoint, int iFeature, PpImage &ppImgFloat,
				   PpImage &ppImgChar, const char *pcName)
{
	// One slice to cut: the axis and position that fix the plane, then the point's row and column
	// within it. For x = 4, y = 7, z = 2 the XY slice at 2 has its circle at (7, 4), the ZX slice
	// at 7 at (2, 4) and the ZY slice at 4 at (2, 7).
	struct Panel
	{
		int iSlice, iPos, iRow, iCol;
		const char *pcSuffix;
	} pPanels[3] = {
		{FIO_SLICE_XY, lvPoint.z, lvPoint.y, lvPoint.x, "_xy.pgm"},
		{FIO_SLICE_ZX, lvPoint.y, lvPoint.z, lvPoint.x, "_zx.pgm"},
		{FIO_SLICE_ZY, lvPoint.x, lvPoint.z, lvPoint.y, "_zy.pgm"},
	};
	const int iPanels = fio.z >= 2 ? 3 : 1;
	for (int k = 0; k < iPanels; k++)
	{
		const Panel &p = pPanels[k];
		// A slice that cannot be cut ends the series; panels written before it stay on disk.
		if (!fioimgSliceImage(fio, p.iSlice, p.iPos, iFeature, ppImgFloat))
			return;
		// Refills ppImgChar for each panel before the circle is painted, so circles do not pile up
		// when a caller passes the same work images for many points.
		output_float(ppImgFloat, ppImgChar, 0);
		of_paint_white_circle(p.iRow, p.iCol, 5, ppImgChar);
		ppImgChar.WriteToFile(named(pcName, p.pcSuffix).c_str());
	}
}

int output_lvarray_slices(FEATUREIO &fio, LOCATION_VALUE_XYZ_ARRAY &lva, int iFeature, const char *pcName,
						  int iCount)
{
	if (!lva.plvz)
		return 0;
	// Only -1 stands for all points; another negative count becomes 0, which writes nothing and
	// still returns 1.
	iCount = clippedCount(iCount == -1 ? lva.iCount : iCount, lva.iCount);
	PpImage ppImgFloat, ppImgChar;
	for (int i = 0; i < iCount; i++)
		output_slices(fio, lva.plvz[i], iFeature, ppImgFloat, ppImgChar, numbered(pcName, "_%2.2d", i).c_str());
	return 1;
}

void output_lvcollection_slices(FEATUREIO &fioSrc, FEATUREIO &fioDst, LOCATION_VALUE_XYZ_COLLECTION &lvc,
								const char *pcName)
{
	if (!lvc.plvza)
		return;
	PpImage ppImgFloat, ppImgChar;
	for (int i = 0; i < lvc.iCount; i++)
	{
		LOCATION_VALUE_XYZ_ARRAY &lva = lvc.plvza[i];
		output_slices(fioSrc, lva.lvzOrigin, 0, ppImgFloat, ppImgChar, numbered(pcName, "_src_%2.2d", i).c_str());
		// The suffixes chain: for the name "scan", array 2 and its first point, the XY file is
		// "scan_dst_02_00_xy.pgm".
		output_lvarray_slices(fioDst, lva, 0, numbered(pcName, "_dst_%2.2d", i).c_str(), clippedCount(5, lva.iCount));
		const std::string strAll = numbered(pcName, "_all_points_%2.2d", i);
		// The choice has to follow the depth exactly, because output_lvarray_points_2d asserts a
		// single slice.
		if (fioDst.z == 1)
			output_lvarray_points_2d(fioDst, lva, 0, strAll.c_str());
		else
			output_lvarray_points(fioDst, lva, 0, strAll.c_str());
	}
}

int output_lvarray_points_2d(FEATUREIO &fio, LOCATION_VALUE_XYZ_ARRAY &lva, int iFeature, const char *pcName)
{
	assert(fio.z == 1);
	PpImage ppImgFloat, ppImgChar;
	if (!fioimgSliceImage(fio, FIO_SLICE_XY, 0, iFeature, ppImgFloat))
		return 0;
	// Both test files are written before any point is marked, so they show the bare slice. Their
	// names are fixed, so each call writes to the same two files.
	output_float(ppImgFloat, "test_float.pgm", 0);
	output_float(ppImgFloat, ppImgChar, 0);
	ppImgChar.WriteToFile("test.pgm");
	const int n = lva.plvz ? clippedCount(lva.iCount, lva.iCount) : 0;
	// Points go into the converted 8-bit image, not the float slice, so the 0 stored here reaches
	// the file as black without passing through the conversion.
	for (int i = 0; i < n; i++)
		if (inside(ppImgChar, lva.plvz[i].y, lva.plvz[i].x))
			ppImgChar.ImageRow(lva.plvz[i].y)[lva.plvz[i].x] = 0;
	ppImgChar.WriteToFile(named(pcName, "_xy.pgm").c_str());
	return 1;
}

int output_lvarray_points(FEATUREIO &fio, LOCATION_VALUE_XYZ_ARRAY &lva, int iFeature, const char *pcName)
{
	// The fixed planes must lie in the volume (a one-slice volume shows its
	// only plane as the XY slice).
	const int iPlaneZ = 50, iRowY = 50, iColX = 60;
	// The smallest volume of several slices that passes has 51 slices, 51 rows and 61 columns, as
	// positions count from 0.
	if (fio.z > 1 && (fio.z <= iPlaneZ || fio.y <= iRowY || fio.x <= iColX))
		return 0;
	// Checked once ahead of all three slices, so a bad feature index writes no file at all.
	if (!fio.pfVectors || iFeature < 0 || iFeature >= fio.iFeaturesPerVector)
		return 0;
	slicePoints(
		fio, FIO_SLICE_XY, iPlaneZ, iFeature, lva, 255.0f,
		[](const LOCATION_VALUE_XYZ &p, int &r, int &c) {
			r = p.y;
			c = p.x;
		},
		named(pcName, "_xy.pgm"));
	if (fio.z > 1)
	{
		slicePoints(
			fio, FIO_SLICE_ZX, iRowY, iFeature, lva, 255.0f,
			[](const LOCATION_VALUE_XYZ &p, int &r, int &c) {
				r = p.z;
				c = p.x;
			},
			named(pcName, "_zx.pgm"));
		slicePoints(
			fio, FIO_SLICE_ZY, iColX, iFeature, lva, 255.0f,
			[](const LOCATION_VALUE_XYZ &p, int &r, int &c) {
				r = p.z;
				c = p.y;
			},
			named(pcName, "_zy.pgm"));
	}
	return 1;
}
