/*
 * Turns float and 32-bit integer rasters into 8-bit grey images or text, and finds their extremes.
 * Pixels are read through two small accessors that copy the bytes out, after a check that the
 * asked channel exists. The float export makes two passes over the channel: the first collects the
 * finite range, the second maps each value with it, so the range must be complete before any byte
 * is written. The file-name variants build a temporary 8-bit image and hand it to WriteToFile.
 */
#include "PpImageFloatOutput.h"

#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "FileStreams.h"

namespace
{
inline int channelCount(const PpImage &img) { return img.BitsPerPixel() / 32; }

// Rejects 8-bit and 24-bit images through the remainder, and a depth of 0 because its channel
// count is 0. A 64-bit image has channels 0 and 1.
inline bool hasChannel(const PpImage &img, int iChannel)
{
	return img.BitsPerPixel() % 32 == 0 && iChannel >= 0 && iChannel < channelCount(img);
}

inline float channelValue(const PpImage &img, int r, int c, int iStride, int iChannel)
{
	float f;
	// With two channels, column 3 and channel 1 give float 7, at byte 28 of the row. memcpy reads
	// it without asking for float alignment of the row pointer.
	memcpy(&f, img.ImageRow(r) + sizeof(float) * ((size_t)c * iStride + iChannel), sizeof(f));
	return f;
}

inline int intValue(const PpImage &img, int r, int c)
{
	int32_t i;
	memcpy(&i, img.ImageRow(r) + sizeof(int32_t) * (size_t)c, sizeof(i));
	return i;
}

// Truncation of a mapped value known to lie in 0..255 up to rounding.
inline unsigned char toByte(double d)
{
	// Written as a negated comparison so that NaN also ends here; converting NaN or an
	// out-of-range double to unsigned char is undefined.
	if (!(d > 0.0))
		return 0;
	if (d >= 255.0)
		return 255;
	return (unsigned char)d;
}

// The linear map of output_float, with its range over the finite values.
struct FloatToByte
{
	float fMin = 0, fMax = 0;
	bool bAny = false;

	void add(float v)
	{
		if (!isfinite(v))
			return;
		if (!bAny)
		{
			// The first finite value seeds both ends, so the zero defaults never enter the range
			// of a channel that lies wholly above or below 0.
			fMin = fMax = v;
			bAny = true;
		}
		else if (v > fMax)
			fMax = v;
		else if (v < fMin)
			fMin = v;
	}

	unsigned char map(float v) const
	{
		if (v != v)
			return 0;
		if (isinf(v))
			return v > 0 ? 255 : 0;
		const float fRange = fMax - fMin;
		if (!(fRange > 0.0f))
			return 0; // all equal: 0 rather than 0 / 0
		// With range 2 to 6, the value 3 gives 1 * 255 / 4 = 63.75, stored as 63. A range from
		// -3e38 to 3e38 is infinite as a float and takes the double path below, where 0 gives 127.
		if (isfinite(fRange))
			return toByte((double)(v - fMin) * 255.0 / (double)fRange);
		// The float range overflowed: form the differences in double.
		return toByte(((double)v - (double)fMin) * 255.0 / ((double)fMax - (double)fMin));
	}
};

bool initByteImage(PpImage &imgOut, int iRows, int iCols)
{
	// The row increment equals the column count, so rows have no padding; output_float relies on
	// this when it clears the whole picture with one memset.
	return imgOut.Initialize(iRows, iCols, iCols, 8) != 0;
}
} // namespace

bool initFloatImage(PpImage &img, long long iRows, long long iCols)
{
	// The byte count is formed in 64 bits and must fit an int: 30000 x 20000 floats need 2.4e9
	// bytes and are refused. This also keeps the int casts below in range.
	if (iRows < 1 || iCols < 1 || iRows * iCols * (long long)sizeof(float) > INT_MAX)
		return false;
	return img.Initialize((int)iRows, (int)iCols, (int)iCols * (int)sizeof(float), 32) != 0;
}

void min_max_float(const PpImage &img, MATCH_RESULT &mrMin, MATCH_RESULT &mrMax, int iChannel)
{
	mrMin.iRow = mrMin.iCol = mrMax.iRow = mrMax.iCol = 0;
	mrMin.fValue = mrMax.fValue = 0;
	if (img.Rows() < 1 || img.Cols() < 1 || !hasChannel(img, iChannel))
		return;
	const int iStride = channelCount(img);
	mrMin.fValue = mrMax.fValue = channelValue(img, 0, 0, iStride, iChannel);
	for (int r = 0; r < img.Rows(); r++)
		for (int c = 0; c < img.Cols(); c++)
		{
			const float v = channelValue(img, r, c, iStride, iChannel);
			if (v > mrMax.fValue)
			{
				mrMax.fValue = v;
				mrMax.iRow = r;
				mrMax.iCol = c;
			}
			if (v < mrMin.fValue)
			{
				mrMin.fValue = v;
				mrMin.iRow = r;
				mrMin.iCol = c;
			}
		}
}

void min_max_int(const PpImage &img, MATCH_RESULT &mrMin, MATCH_RESULT &mrMax)
{
	// An image that is empty or not 32-bit returns with these seeds, the minimum above the
	// maximum, so a caller has to check the format before using the values.
	mrMax.iValue = INT_MIN;
	mrMin.iValue = INT_MAX;
	mrMin.iRow = mrMin.iCol = mrMax.iRow = mrMax.iCol = 0;
	if (img.Rows() < 1 || img.Cols() < 1 || img.BitsPerPixel() != 32)
		return;
	for (int r = 0; r < img.Rows(); r++)
		for (int c = 0; c < img.Cols(); c++)
		{
			const int v = intValue(img, r, c);
			if (v > mrMax.iValue)
			{
				mrMax.iValue = v;
				mrMax.iRow = r;
				mrMax.iCol = c;
			}
			if (v < mrMin.iValue)
			{
				mrMin.iValue = v;
				mrMin.iRow = r;
				mrMin.iCol = c;
			}
		}
}

void output_float(const PpImage &img, PpImage &imgOut, int iChannel)
{
	const int iRows = img.Rows() > 0 ? img.Rows() : 0;
	const int iCols = img.Cols() > 0 ? img.Cols() : 0;
	if (!initByteImage(imgOut, iRows, iCols))
	{
		printf("Error: output_float() cannot allocate image.");
		return;
	}
	if (iRows == 0 || iCols == 0)
		return;
	if (!hasChannel(img, iChannel))
	{
		printf("Error: output_float() needs a float image with channel %d.\n", iChannel);
		memset(imgOut.ImageRow(0), 0, (size_t)iRows * iCols);
		return;
	}
	const int iStride = channelCount(img);
	FloatToByte map;
	for (int r = 0; r < iRows; r++)
		for (int c = 0; c < iCols; c++)
			map.add(channelValue(img, r, c, iStride, iChannel));
	for (int r = 0; r < iRows; r++)
	{
		unsigned char *puc = imgOut.ImageRow(r);
		for (int c = 0; c < iCols; c++)
			puc[c] = map.map(channelValue(img, r, c, iStride, iChannel));
	}
}

void output_float(const PpImage &img, const char *pcFileName, int iChannel)
{
	PpImage imgOut;
	output_float(img, imgOut, iChannel);
	imgOut.WriteToFile(pcFileName);
}

void output_float_clip(const PpImage &img, const char *pcFileName, float fLow, float fHigh, int iChannel)
{
	PpImage imgOut;
	if (!initByteImage(imgOut, img.Rows() > 0 ? img.Rows() : 0, img.Cols() > 0 ? img.Cols() : 0))
		return;
	const bool bValid = hasChannel(img, iChannel);
	const int iStride = bValid ? channelCount(img) : 0;
	for (int r = 0; r < imgOut.Rows(); r++)
	{
		unsigned char *puc = imgOut.ImageRow(r);
		for (int c = 0; c < imgOut.Cols(); c++)
		{
			puc[c] = 0;
			// The negated comparison also catches a NaN bound, and it keeps the division below
			// from having a zero range.
			if (!bValid || !(fHigh > fLow))
				continue;
			float v = channelValue(img, r, c, iStride, iChannel);
			if (v != v)
				continue;
			if (v < fLow)
				v = fLow;
			if (v > fHigh)
				v = fHigh;
			puc[c] = toByte((double)(v - fLow) * 255.0 / (double)(fHigh - fLow));
		}
	}
	imgOut.WriteToFile(pcFileName);
}

void output_int(const PpImage &img, const char *pcFileName)
{
	PpImage imgOut;
	if (!initByteImage(imgOut, img.Rows() > 0 ? img.Rows() : 0, img.Cols() > 0 ? img.Cols() : 0))
		return;
	MATCH_RESULT mrMin, mrMax;
	min_max_int(img, mrMin, mrMax);
	// Checked here again because min_max_int reports no failure; for other depths the range below
	// is meaningless and is not used.
	const bool bValid = img.BitsPerPixel() == 32;
	// 64-bit products: a range of more than about 8 million would overflow
	// (v - min) * 255 in 32 bits.
	const long long iRange = (long long)mrMax.iValue - mrMin.iValue;
	for (int r = 0; r < imgOut.Rows(); r++)
	{
		unsigned char *puc = imgOut.ImageRow(r);
		for (int c = 0; c < imgOut.Cols(); c++)
		{
			if (!bValid)
				puc[c] = 0;
			else if (iRange == 0)
				puc[c] = 255;
			else
				puc[c] = (unsigned char)(((long long)intValue(img, r, c) - mrMin.iValue) * 255 / iRange);
		}
	}
	imgOut.WriteToFile(pcFileName);
}

void output_float_to_text(const PpImage &img, const char *pcFileName, int iChannel)
{
	// Tested before the file is opened, so a channel the image lacks does not create or truncate a
	// file.
	if (!pcFileName || !hasChannel(img, iChannel))
		return;
	filestreams::OutputFile out(pcFileName, "wt");
	if (!out)
		return;
	FILE *outfile = out.get();
	const int iStride = channelCount(img);
	for (int r = 0; r < img.Rows(); r++)
	{
		for (int c = 0; c < img.Cols(); c++)
			fprintf(outfile, "%f\t", channelValue(img, r, c, iStride, iChannel));
		fprintf(outfile, "\n");
	}
	out.close();
}

int output_keypoint_image(PpImage &img, unsigned char *pucValues)
{
	if (!(img.Rows() > 11 && img.Cols() > 11))
	{
		if (!img.Initialize(12, 12, 12, 8))
			return 0;
	}
	for (int i = 0; i < 4; i++)
		for (int j = 0; j < 4; j++)
		{
			// Each cell takes 8 consecutive bytes and each row of cells 32. Cell (1, 2) starts at
			// byte 48 and fills rows 3 to 5, columns 6 to 8.
			const unsigned char *puc = pucValues + 32 * i + 8 * j;
			int k = 0;
			for (int dr = 0; dr < 3; dr++)
				for (int dc = 0; dc < 3; dc++)
				{
					unsigned char &ucPixel = img.ImageRow(3 * i + dr)[3 * j + dc];
					// The centre consumes no input byte, so k runs through exactly the 8 values of
					// the cell, in row order around it.
					if (dr == 1 && dc == 1)
						ucPixel = 0;
					else
						ucPixel = puc[k++];
				}
		}
	return 0;
}
