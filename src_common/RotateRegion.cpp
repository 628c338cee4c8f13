#include "RotateRegion.h"

#include <assert.h>
#include <limits.h>
#include <math.h>
#include <string.h>

#include <type_traits>

#include "Homography.h"

namespace
{

// --- samplers -----------------------------------------------------------------

// Bilinear value with pixel (r, c) at the position (r, c); reads rows r, r + 1
// and columns c, c + 1 without a check (callers test the position first).
template <class T> float bilinear_corner(const PpImage &img, float fRow, float fCol)
{
	int r = (int)floor((double)fRow);
	int c = (int)floor((double)fCol);
	float fr = 1.0f - (fRow - (float)r);
	float fc = 1.0f - (fCol - (float)c);
	const T *p0 = (const T *)img.ImageRow(r);
	const T *p1 = (const T *)img.ImageRow(r + 1);
	return fr * (fc * p0[c] + (1.0f - fc) * p0[c + 1]) + (1.0f - fr) * (fc * p1[c] + (1.0f - fc) * p1[c + 1]);
}

// rotate_region reaches this one as bilinear_corner<unsigned char>.
[[maybe_unused]] inline float interpolate_pixel(const PpImage &img, float fRow, float fCol)
{
	return bilinear_corner<unsigned char>(img, fRow, fCol);
}

inline float interpolate_pixel_float(const PpImage &img, float fRow, float fCol)
{
	return bilinear_corner<float>(img, fRow, fCol);
}

// The pixel under a position and the mean of the 2 x 2 block from it: kept
// beside the other samplers, called by no operation.
[[maybe_unused]] float nearest_pixel(const PpImage &img, float fRow, float fCol)
{
	return img.ImageRow((int)floor((double)fRow))[(int)floor((double)fCol)];
}

[[maybe_unused]] float median_pixel(const PpImage &img, float fRow, float fCol)
{
	int r = (int)floor((double)fRow);
	int c = (int)floor((double)fCol);
	const unsigned char *p0 = img.ImageRow(r), *p1 = img.ImageRow(r + 1);
	int iSum = p0[c] + p0[c + 1] + p1[c] + p1[c + 1];
	return (float)(iSum / 4.0);
}

// Lower pixel and its weight along one axis, pixel i centred at i + 0.5 and
// positions within half a pixel of the border clamped.
inline void centre_weight(float fPos, int iSize, int &i0, float &fWeight)
{
	if (fPos < 0.5f)
	{
		i0 = 0;
		fWeight = 1.0f;
	}
	else if (fPos >= iSize - 0.5)
	{
		i0 = iSize - 2;
		fWeight = 0.0f;
	}
	else
	{
		i0 = (int)floor((double)(fPos - 0.5f));
		fWeight = 1.0f - ((fPos - 0.5f) - (float)i0);
	}
}

// Bilinear value per channel, centre convention, truncated into pucOut.
// Needs at least two rows and columns.
void interpolate_pixel_char(const PpImage &ppImgRGB, float fRow, float fCol, unsigned char *pucOut)
{
	assert(ppImgRGB.BitsPerPixel() == 8 || ppImgRGB.BitsPerPixel() == 24);
	int r0, c0;
	float wr, wc;
	centre_weight(fRow, ppImgRGB.Rows(), r0, wr);
	centre_weight(fCol, ppImgRGB.Cols(), c0, wc);
	int n = ppImgRGB.BitsPerPixel() / 8;
	const unsigned char *pA = ppImgRGB.ImageRow(r0) + c0 * n;
	const unsigned char *pC = ppImgRGB.ImageRow(r0 + 1) + c0 * n;
	for (int k = 0; k < n; k++)
	{
		float f = wr * (wc * pA[k] + (1.0f - wc) * pA[n + k]) + (1.0f - wr) * (wc * pC[k] + (1.0f - wc) * pC[n + k]);
		pucOut[k] = (unsigned char)(int)f;
	}
}

// --- positions ------------------------------------------------------------------

// Inside the one-pixel border: 1 <= row < Rows - 1, 1 <= column < Cols - 1
// (false for not-a-number). Compared in double so that large sizes stay exact.
inline bool inner_position(const GenericImage &img, float fRow, float fCol)
{
	return fRow >= 1.0f && (double)fRow < img.Rows() - 1.0 && fCol >= 1.0f && (double)fCol < img.Cols() - 1.0;
}

// Where the corner-convention sampler reads only pixels of the image.
inline bool corner_position(const GenericImage &img, float fRow, float fCol)
{
	return fRow >= 0.0f && (double)fRow < img.Rows() - 1.0 && fCol >= 0.0f && (double)fCol < img.Cols() - 1.0;
}

struct Rotation
{
	float c, s;
	explicit Rotation(const float &fAngle) : c((float)cos(-(double)fAngle)), s((float)sin(-(double)fAngle)) {}
	float row(float u, float v, float fCentre) const { return c * u - s * v + fCentre; }
	float col(float u, float v, float fCentre) const { return s * u + c * v + fCentre; }
};

// --- rectangles -------------------------------------------------------------------

template <class T>
void rotate_rectangle(const PpImage &src, PpImage &dst, const float &fAngle, const float &fRowScale,
					  const float &fColScale, int iRow0, int iCol0, int iRows, int iCols, float fCentreRow,
					  float fCentreCol)
{
	Rotation rot(fAngle);
	for (int di = 0; di < iRows; di++)
	{
		T *pOut = (T *)dst.ImageRow(di);
		float u = ((float)((long long)iRow0 + di) - fCentreRow) / fRowScale;
		for (int dj = 0; dj < iCols; dj++)
		{
			float v = ((float)((long long)iCol0 + dj) - fCentreCol) / fColScale;
			float fR = rot.row(u, v, fCentreRow), fC = rot.col(u, v, fCentreCol);
			// Positions the caller left outside the source get 0.
			float f = corner_position(src, fR, fC) ? bilinear_corner<T>(src, fR, fC) : 0.0f;
			if constexpr (std::is_same<T, unsigned char>::value)
				pOut[dj] = (T)(int)f;
			else
				pOut[dj] = (T)f;
		}
	}
}

// Sizes the destination rows x cols when it has another size; false when
// that cannot be done (it is then not written).
bool fit_destination(PpImage &dst, int iRows, int iCols, int iBits)
{
	if (dst.Rows() == iRows && dst.Cols() == iCols)
		return true;
	long long llRowInc = (long long)iCols * (iBits / 8);
	return llRowInc <= INT_MAX && dst.Initialize(iRows, iCols, (int)llRowInc, iBits) == 1;
}

// --- disks --------------------------------------------------------------------------

// Calls fn(di, dj, source row, source column) for every disk offset.
template <class F>
void for_each_disk_offset(int iRadius, const float &fAngle, const float &fRowScale, const float &fColScale,
						  float fCentreRow, float fCentreCol, F fn)
{
	Rotation rot(fAngle);
	long long llLimit = (long long)iRadius * (iRadius + 1LL);
	for (long long di = -(long long)iRadius; di <= iRadius; di++)
		for (long long dj = -(long long)iRadius; dj <= iRadius; dj++)
		{
			if (di * di + dj * dj >= llLimit)
				continue;
			float u = (float)di / fRowScale, v = (float)dj / fColScale;
			fn((int)di, (int)dj, rot.row(u, v, fCentreRow), rot.col(u, v, fCentreCol));
		}
}

// Window variants: a destination smaller than the window (for R = 0: of at
// most one row or column) is replaced.
bool window_too_small(const PpImage &dst, int iRadius)
{
	long long llW = 2LL * iRadius + 1;
	if (iRadius == 0)
		return dst.Rows() <= 1 || dst.Cols() <= 1;
	return dst.Rows() < llW || dst.Cols() < llW;
}

// Placed variants: a destination of at most R + 1 rows or columns is replaced.
bool placed_too_small(const PpImage &dst, int iRadius)
{
	return dst.Rows() <= iRadius + 1LL || dst.Cols() <= iRadius + 1LL;
}

// Makes the destination a zeroed window of 2R + 1 pixels square; false when
// it cannot be had.
bool make_window(PpImage &dst, int iRadius, int iBits)
{
	long long llW = 2LL * iRadius + 1;
	long long llRowInc = iBits * llW / 8;
	if (llW < 1 || llW > INT_MAX || llRowInc > INT_MAX || iBits < 0)
		return false;
	if (dst.Initialize((int)llW, (int)llW, (int)llRowInc, iBits) != 1)
		return false;
	memset(dst.ImageRow(0), 0, (size_t)dst.Rows() * dst.RowInc());
	return true;
}

// Depth checks of the 8/24-bit disk variants. The sampler's channels go out at
// the destination's pixel stride, so a destination kept in place must match.
int checked_channels(const PpImage &ppImg, const PpImage &ppImgOut)
{
	(void)ppImgOut; // read by the assertions alone
	assert(ppImg.BitsPerPixel() == 8 || ppImg.BitsPerPixel() == 24);
	assert(ppImgOut.BitsPerPixel() == 8 || ppImgOut.BitsPerPixel() == 24);
	assert(ppImgOut.BitsPerPixel() == ppImg.BitsPerPixel());
	return ppImg.BitsPerPixel() / 8;
}

// Writes the disk of an 8/24-bit source into the destination at (row0 + di,
// col0 + dj) where inside(row, column) accepts it.
template <class Inside>
void write_disk(const PpImage &ppImg, PpImage &ppImgOut, const float &fAngle, const float &fRowScale,
				const float &fColScale, float fSrcRow, float fSrcCol, int iRadius, long long llRow0,
				long long llCol0, Inside inside)
{
	int n = checked_channels(ppImg, ppImgOut);
	for_each_disk_offset(iRadius, fAngle, fRowScale, fColScale, fSrcRow, fSrcCol,
						 [&](int di, int dj, float fR, float fC) {
							 long long r = llRow0 + di, c = llCol0 + dj;
							 if (inner_position(ppImg, fR, fC) && inside(r, c))
								 interpolate_pixel_char(ppImg, fR, fC, ppImgOut.ImageRow((int)r) + c * n);
						 });
}

// Calls fn(i, j, source row, source column) for every destination pixel of a
// similarity transform.
template <class F>
void for_each_similarity_pixel(const PpImage &dst, const float &fAngle, const float &fScale, float fSrcRow,
							   float fSrcCol, float fDstRow, float fDstCol, F fn)
{
	Rotation rot(fAngle);
	for (int i = 0; i < dst.Rows(); i++)
	{
		float u = ((float)i - fDstRow) / fScale;
		for (int j = 0; j < dst.Cols(); j++)
		{
			float v = ((float)j - fDstCol) / fScale;
			fn(i, j, rot.row(u, v, fSrcRow), rot.col(u, v, fSrcCol));
		}
	}
}

// Zeroes Rows * Cols pixels' bytes from row 0.
void zero_pixels(PpImage &img)
{
	if (img.Rows() > 0 && img.Cols() > 0 && img.ImageRow(0))
		memset(img.ImageRow(0), 0, (size_t)img.Rows() * img.Cols() * (img.BitsPerPixel() / 8));
}

} // namespace

void rotate_region(const PpImage &ppImg, PpImage &ppImgOut, const float &fAngle, const float &fRowScale,
				   const float &fColScale, int iRow0, int iCol0, int iRows, int iCols)
{
	if (!fit_destination(ppImgOut, iRows, iCols, 8))
		return;
	rotate_rectangle<unsigned char>(ppImg, ppImgOut, fAngle, fRowScale, fColScale, iRow0, iCol0, iRows, iCols,
									(float)((long long)iRow0 + iRows / 2), (float)((long long)iCol0 + iCols / 2));
}

void rotate_region_float(const PpImage &ppImgFloat, PpImage &ppImgOutFloat, const float &fAngle,
						 const float &fRowScale, const float &fColScale, int iRow0, int iCol0, int iRows, int iCols,
						 float fCentreRow, float fCentreCol)
{
	if (!fit_destination(ppImgOutFloat, iRows, iCols, 32))
		return;
	assert(ppImgOutFloat.BitsPerPixel() == 32);
	assert(ppImgFloat.BitsPerPixel() == 32);
	if (fCentreRow == -1.0f)
		fCentreRow = (float)((long long)iRow0 + iRows / 2);
	if (fCentreCol == -1.0f)
		fCentreCol = (float)((long long)iCol0 + iCols / 2);
	rotate_rectangle<float>(ppImgFloat, ppImgOutFloat, fAngle, fRowScale, fColScale, iRow0, iCol0, iRows, iCols,
							fCentreRow, fCentreCol);
}

void rotate_region_circular_float(const PpImage &ppImgFloat, PpImage &ppImgOutFloat, const float &fAngle,
								  const float &fRowScale, const float &fColScale, int iCentreRow, int iCentreCol,
								  int iRadius)
{
	if (window_too_small(ppImgOutFloat, iRadius) && !make_window(ppImgOutFloat, iRadius, 32))
		return;
	assert(ppImgOutFloat.BitsPerPixel() == 32);
	assert(ppImgFloat.BitsPerPixel() == 32);
	for_each_disk_offset(iRadius, fAngle, fRowScale, fColScale, (float)iCentreRow, (float)iCentreCol,
						 [&](int di, int dj, float fR, float fC) {
							 float *pfRow = (float *)ppImgOutFloat.ImageRow(di + iRadius);
							 pfRow[dj + iRadius] = inner_position(ppImgFloat, fR, fC)
													   ? interpolate_pixel_float(ppImgFloat, fR, fC)
													   : 0.0f;
						 });
}

void rotate_region_circular(const PpImage &ppImg, PpImage &ppImgOut, const float &fAngle, const float &fRowScale,
							const float &fColScale, int iCentreRow, int iCentreCol, int iRadius)
{
	if (window_too_small(ppImgOut, iRadius) && !make_window(ppImgOut, iRadius, ppImg.BitsPerPixel()))
		return;
	// A destination kept in place has at least 2R + 1 rows and columns.
	write_disk(ppImg, ppImgOut, fAngle, fRowScale, fColScale, (float)iCentreRow, (float)iCentreCol, iRadius,
			   iRadius, iRadius, [](long long, long long) { return true; });
}

void rotate_region_circular(const PpImage &ppImg, PpImage &ppImgOut, const float &fAngle, const float &fRowScale,
							const float &fColScale, int iCentreRow, int iCentreCol, int iRadius, int iDstRow0,
							int iDstCol0)
{
	if (placed_too_small(ppImgOut, iRadius) && !make_window(ppImgOut, iRadius, ppImg.BitsPerPixel()))
		return;
	int iRows = ppImgOut.Rows(), iCols = ppImgOut.Cols();
	write_disk(ppImg, ppImgOut, fAngle, fRowScale, fColScale, (float)iCentreRow, (float)iCentreCol, iRadius,
			   (long long)iDstRow0 + iRadius, (long long)iDstCol0 + iRadius,
			   [&](long long r, long long c) { return r > 0 && r < iRows - 1 && c > 0 && c < iCols - 1; });
}

void rotate_region_circular_float_coord(const PpImage &ppImg, PpImage &ppImgOut, const float &fAngle,
										const float &fRowScale, const float &fColScale, float fSrcCentreRow,
										float fSrcCentreCol, int iRadius, int iDstCentreRow, int iDstCentreCol)
{
	if (placed_too_small(ppImgOut, iRadius) && !make_window(ppImgOut, iRadius, ppImg.BitsPerPixel()))
		return;
	int iRows = ppImgOut.Rows(), iCols = ppImgOut.Cols();
	write_disk(ppImg, ppImgOut, fAngle, fRowScale, fColScale, fSrcCentreRow, fSrcCentreCol, iRadius, iDstCentreRow,
			   iDstCentreCol, [&](long long r, long long c) { return r >= 0 && r < iRows && c >= 0 && c < iCols; });
}

void coordsToSimilarity(float x1, float y1, float x2, float y2, float &fOutX, float &fOutY, float &fOutAngle,
						float &fOutLength)
{
	fOutX = (float)((x1 + x2) * 0.5);
	fOutY = (float)((y1 + y2) * 0.5);
	float dx = x2 - x1, dy = y2 - y1;
	fOutAngle = (float)atan2((double)dy, (double)dx);
	fOutLength = (float)sqrt((double)(dx * dx + dy * dy));
}

void similarity_transform_coord(float a, float b, float &fOutA, float &fOutB, const float &fAngle,
								const float &fScale, float fCentreB, float fCentreA, float fTargetB, float fTargetA)
{
	Rotation rot(fAngle);
	float p = (b - fCentreB) * fScale;
	float q = (a - fCentreA) * fScale;
	fOutB = rot.row(p, q, fTargetB);
	fOutA = rot.col(p, q, fTargetA);
}

void similarity_transform_image(const PpImage &ppImg1, PpImage &ppImg2, const float &fAngle, const float &fScale,
								float fSrcRow, float fSrcCol, float fDstRow, float fDstCol)
{
	assert(ppImg1.BitsPerPixel() == ppImg2.BitsPerPixel());
	assert(ppImg1.BitsPerPixel() == 8 || ppImg1.BitsPerPixel() == 24);
	zero_pixels(ppImg2);
	int n = ppImg1.BitsPerPixel() / 8;
	for_each_similarity_pixel(ppImg2, fAngle, fScale, fSrcRow, fSrcCol, fDstRow, fDstCol,
							  [&](int i, int j, float fR, float fC) {
								  unsigned char *p = ppImg2.ImageRow(i) + (size_t)j * n;
								  if (inner_position(ppImg1, fR, fC))
									  interpolate_pixel_char(ppImg1, fR, fC, p);
								  else
									  memset(p, 0, n);
							  });
}

void similarity_transform_image_float(const PpImage &ppImg1, PpImage &ppImg2, const float &fAngle,
									  const float &fScale, float fSrcRow, float fSrcCol, float fDstRow, float fDstCol)
{
	assert(ppImg1.BitsPerPixel() == 32);
	// Floats are written: the destination must hold them.
	assert(ppImg2.BitsPerPixel() == 32);
	zero_pixels(ppImg2);
	for_each_similarity_pixel(ppImg2, fAngle, fScale, fSrcRow, fSrcCol, fDstRow, fDstCol,
							  [&](int i, int j, float fR, float fC) {
								  ((float *)ppImg2.ImageRow(i))[j] = inner_position(ppImg1, fR, fC)
																		 ? interpolate_pixel_float(ppImg1, fR, fC)
																		 : 0.0f;
							  });
}

void matrixMultiply(const double A[3][3], const double B[3][3], double (&C)[3][3])
{
	for (int i = 0; i < 3; i++)
		for (int j = 0; j < 3; j++)
		{
			double dSum = 0.0;
			for (int k = 0; k < 3; k++)
				dSum += A[i][k] * B[k][j];
			C[i][j] = dSum;
		}
}

int coords_to_homography(const double P[4][3], const double Q[4][3], double (&H)[3][3])
{
	// The same construction as the point form, whose collinearity and
	// infinite-origin checks then hold here too.
	Point pts[2][4];
	for (int k = 0; k < 4; k++)
	{
		pts[0][k].x = P[k][0], pts[0][k].y = P[k][1], pts[0][k].w = P[k][2];
		pts[1][k].x = Q[k][0], pts[1][k].y = Q[k][1], pts[1][k].w = Q[k][2];
	}
	Matrix M;
	int iResult = ComputeHomography4Points(pts[0], pts[1], M);
	for (int i = 0; i < 3; i++)
		for (int j = 0; j < 3; j++)
			H[i][j] = M.m[i][j];
	return iResult;
}

void homography_transform_point(const double H[3][3], double x, double y, double &dOutX, double &dOutY)
{
	double w = H[2][0] * x + H[2][1] * y + H[2][2];
	dOutX = (H[0][0] * x + H[0][1] * y + H[0][2]) / w;
	dOutY = (H[1][0] * x + H[1][1] * y + H[1][2]) / w;
}

void homography_transform_image(const PpImage &ppImg1, PpImage &ppImg2, const double H[3][3])
{
	assert(ppImg1.BitsPerPixel() == ppImg2.BitsPerPixel());
	assert(ppImg1.BitsPerPixel() == 8 || ppImg1.BitsPerPixel() == 24);
	int n = ppImg1.BitsPerPixel() / 8;
	for (int i = 0; i < ppImg2.Rows(); i++)
		for (int j = 0; j < ppImg2.Cols(); j++)
		{
			double dX, dY;
			homography_transform_point(H, j, i, dX, dY);
			float fR = (float)dY, fC = (float)dX;
			if (inner_position(ppImg1, fR, fC))
				interpolate_pixel_char(ppImg1, fR, fC, ppImg2.ImageRow(i) + (size_t)j * n);
		}
}
