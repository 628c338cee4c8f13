/*
 * Manages pixel and byte buffers that are either owned or borrowed, and writes, mirrors,
 * transposes and recolours images in them. The owned byte count decides everything about lifetime:
 * a non-zero count means the buffer is freed here, while zero means the pointer is only dropped.
 * An image needs its geometry and pixels set by one of the initialisers before the writers and
 * pixel operations can use it. Those operations step through rows by the row increment, so padded
 * rows work too.
 */
#include "GenericImage.h"
#include "FileStreams.h"

#include <assert.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <new>

GenericImage::GenericImage()
	: m_iCols(0), m_iRows(0), m_iRowInc(0), m_iBitsPerPixel(0), m_pData(0), m_iDataSizeBytes(0)
{
}

GenericImage::~GenericImage()
{
	if (m_iDataSizeBytes != 0)
		delete[] m_pData;
}

// The count is a capacity, not the size of the current image: a 100-byte buffer asked for 60 is
// kept and still counts 100. Borrowed pixels count as 0, so any positive request replaces them
// with an owned buffer.
int GenericImage::Reallocate(int iBytes)
{
	if (m_iDataSizeBytes >= iBytes)
		return 1;
	if (m_iDataSizeBytes != 0)
		delete[] m_pData;
	// A borrowed pointer is only dropped.
	m_pData = 0;
	// Cleared before the allocation, so that if new throws, the destructor does not free the old
	// buffer a second time.
	m_iDataSizeBytes = 0;
	unsigned char *p = new unsigned char[iBytes];
	if (!p)
		return 0;
	m_pData = p;
	m_iDataSizeBytes = iBytes;
	return 1;
}

// The pixels are not cleared, and a reused buffer still holds its old bytes, so the caller must
// fill them.
int GenericImage::Initialize(int iRows, int iCols, int iRowInc, int iBitsPerPixel)
{
	// The byte count is formed in 64 bits: a size that does not fit the int
	// count would give a buffer smaller than the header describes.
	long long llBytes = (long long)iRows * (long long)iRowInc;
	if (iRows < 0 || iCols < 0 || iRowInc < 0 || iBitsPerPixel < 0 || llBytes > INT_MAX)
		return 0;
	assert((long long)iRowInc >= (long long)iCols * (iBitsPerPixel / 8));
	m_iCols = iCols;
	m_iRows = iRows;
	m_iRowInc = iRowInc;
	m_iBitsPerPixel = iBitsPerPixel;
	return Reallocate((int)llBytes) ? 1 : 0;
}

int GenericImage::Initialize(const GenericImage &giSource, int bCopy)
{
	if (!Initialize(giSource.Rows(), giSource.Cols(), giSource.RowInc(), giSource.BitsPerPixel()))
		return 0;
	size_t nBytes = (size_t)giSource.Rows() * (size_t)giSource.RowInc();
	// When both images point at the same pixels there is nothing to copy, and memcpy must not be
	// given overlapping ranges. Row padding is copied along with the pixels.
	if (bCopy && nBytes > 0 && giSource.m_pData != m_pData)
		memcpy(m_pData, giSource.ImageRow(0), nBytes);
	return 1;
}

// An owned buffer is freed before pData is taken over, so pData must not point into it. Later
// in-place operations, such as mirroring, write straight into the caller's pixels despite the
// const parameter.
int GenericImage::InitializeSubImage(int iRows, int iCols, int iRowInc, int iBitsPerPixel, const unsigned char *pData)
{
	m_iCols = iCols;
	m_iRows = iRows;
	m_iRowInc = iRowInc;
	m_iBitsPerPixel = iBitsPerPixel;
	assert(pData);
	if (m_iDataSizeBytes != 0)
	{
		assert(m_pData != 0);
		delete[] m_pData;
		m_iDataSizeBytes = 0;
	}
	m_pData = const_cast<unsigned char *>(pData);
	return 1;
}

// The depth picks the format, and bBinary matters only for 24 bits, where 0 gives decimal text.
// The stream stays open for the caller.
int GenericImage::WriteToFile(void *pFile, int bBinary) const
{
	FILE *outfile = (FILE *)pFile;
	if (!outfile)
		return 0;
	int iBits = m_iBitsPerPixel;
	if (iBits != 8 && iBits != 16 && iBits != 24 && iBits != 32)
		return 0;

	// Short writes are counted so that a full disk is not reported as success.
	bool bOk = true;
	// Only the pixel bytes of a row are written, so padding up to the row increment never reaches
	// the file.
	size_t nRowBytes = (size_t)(m_iCols > 0 ? m_iCols : 0) * (size_t)(iBits / 8);
	int iRows = m_iRows > 0 ? m_iRows : 0;
	if (iBits == 32)
	{
		bOk = fprintf(outfile, "P8\n%d %d\n%d\n", m_iCols, m_iRows, 0) > 0;
		for (int r = 0; r < iRows && bOk; r++)
			bOk = fwrite(ImageRow(r), 1, nRowBytes, outfile) == nRowBytes;
	}
	else if (iBits == 24 && !bBinary)
	{
		bOk = fprintf(outfile, "P3\n%d %d\n%d\n", m_iCols, m_iRows, 255) > 0;
		for (int r = 0; r < iRows && bOk; r++)
		{
			const unsigned char *pRow = ImageRow(r);
			for (size_t b = 0; b < nRowBytes && bOk; b++)
				bOk = fprintf(outfile, "%d ", (int)pRow[b]) > 0;
		}
	}
	else if (iBits == 24)
	{
		bOk = fprintf(outfile, "P6\n%d %d\n%d\n", m_iCols, m_iRows, 255) > 0;
		for (int r = 0; r < iRows && bOk; r++)
			bOk = fwrite(ImageRow(r), 1, nRowBytes, outfile) == nRowBytes;
	}
	else if (iBits == 16)
	{
		bOk = fprintf(outfile, "P5\n%d %d\n%d\n", m_iCols, m_iRows, 255) > 0;
		size_t nCols = nRowBytes / 2;
		for (int r = 0; r < iRows && bOk; r++)
		{
			const unsigned char *pRow = ImageRow(r);
			for (size_t c = 0; c < nCols && bOk; c++)
			{
				uint16_t usValue;
				// Copying the two bytes avoids an unaligned read. Just the low byte is written, so
				// 258 comes out as 2.
				memcpy(&usValue, pRow + 2 * c, 2);
				bOk = fputc((int)(usValue & 0xFF), outfile) != EOF;
			}
		}
	}
	else
	{
		bOk = fprintf(outfile, "P5\n%d %d\n%d\n", m_iCols, m_iRows, 255) > 0;
		for (int r = 0; r < iRows && bOk; r++)
			bOk = fwrite(ImageRow(r), 1, nRowBytes, outfile) == nRowBytes;
	}
	return bOk ? 1 : 0;
}

int GenericImage::WriteToFile(const char *pcFileName) const
{
	if (!pcFileName)
		return 0;
	// A stream that memory cannot hold raises the allocation exception.
	filestreams::OutputFile out(pcFileName, "wb");
	if (!out)
		return 0;
	if (WriteToFile(out.get(), 1) != 1)
		return 0;
	// Buffered output can still fail when it is flushed, so the result of closing is part of the
	// answer.
	return out.close() ? 1 : 0;
}

// Pixels of b bytes are exchanged byte by byte, so no depth can overrun a
// temporary.
static inline void swapPixelBytes(unsigned char *p1, unsigned char *p2, int iBytes)
{
	for (int b = 0; b < iBytes; b++)
	{
		unsigned char c = p1[b];
		p1[b] = p2[b];
		p2[b] = c;
	}
}

int GenericImage::MirrorImage()
{
	int iBytes = m_iBitsPerPixel / 8;
	for (int r = 0; r < m_iRows; r++)
	{
		unsigned char *pRow = ImageRow(r);
		// Stopping at half the width keeps pairs from being swapped back: with 5 columns, 0 and 4
		// then 1 and 3 change places, and column 2 stays.
		for (int c = 0; c < m_iCols / 2; c++)
			swapPixelBytes(pRow + (long long)c * iBytes, pRow + (long long)(m_iCols - 1 - c) * iBytes, iBytes);
	}
	return 1;
}

int GenericImage::MirrorImageVertical()
{
	int iBytes = m_iBitsPerPixel / 8;
	for (int r = 0; r < m_iRows / 2; r++)
	{
		unsigned char *pRow1 = ImageRow(r);
		unsigned char *pRow2 = ImageRow(m_iRows - 1 - r);
		for (int c = 0; c < m_iCols; c++)
			swapPixelBytes(pRow1 + (long long)c * iBytes, pRow2 + (long long)c * iBytes, iBytes);
	}
	return 1;
}

int GenericImage::ExchangeRowsCols()
{
	int iBytes = m_iBitsPerPixel / 8;
	GenericImage giTemp;
	// The transposed rows are packed: 2 rows of 3 pixels at 24 bits become 3 rows of 2 pixels with
	// a row increment of 6.
	if (!giTemp.Initialize(m_iCols, m_iRows, m_iRows * iBytes, m_iBitsPerPixel))
		return 0;
	for (int r = 0; r < m_iRows; r++)
	{
		const unsigned char *pRow = ImageRow(r);
		for (int c = 0; c < m_iCols; c++)
			memcpy(giTemp.ImageRow(c) + (long long)r * iBytes, pRow + (long long)c * iBytes, iBytes);
	}
	// Copying back gives an image with borrowed pixels a buffer of its own, so the lender's pixels
	// stay as they were.
	return Initialize(giTemp, 1);
}

int GenericImage::ReverseColors()
{
	if (m_iRows <= 0 || m_iCols <= 0 || m_iBitsPerPixel != 24)
		return 0;
	for (int r = 0; r < m_iRows; r++)
	{
		unsigned char *pRow = ImageRow(r);
		for (int c = 0; c < m_iCols; c++)
		{
			// Exchanges the first and third byte and leaves the middle one, which turns RGB into
			// BGR and back.
			unsigned char t = pRow[3 * c];
			pRow[3 * c] = pRow[3 * c + 2];
			pRow[3 * c + 2] = t;
		}
	}
	return 1;
}

MemoryStore::MemoryStore() : m_iDataSizeBytes(0), m_pcData(0) {}

MemoryStore::~MemoryStore() { Delete(); }

int MemoryStore::Delete()
{
	if (m_iDataSizeBytes != 0)
	{
		assert(m_pcData);
		delete[] m_pcData;
	}
	m_iDataSizeBytes = 0;
	m_pcData = 0;
	return 1;
}

// An owned buffer that is large enough is kept with its contents; a larger request discards them.
int MemoryStore::Reallocate(int iBytes)
{
	if (m_iDataSizeBytes != 0)
	{
		if (m_iDataSizeBytes >= iBytes)
			return 1;
		assert(m_pcData);
		delete[] m_pcData;
		m_pcData = 0;
		m_iDataSizeBytes = 0;
	}
	// Nothing to own: a zero-byte buffer could not be told from a borrowed one
	// and would never be freed.
	if (iBytes <= 0)
		return 0;
	m_pcData = new unsigned char[iBytes];
	assert(m_pcData);
	if (!m_pcData)
		return 0;
	m_iDataSizeBytes = iBytes;
	return 1;
}

int MemoryStore::SetInternalData(int iExternalDataSize, const unsigned char *pcExternalData)
{
	assert(pcExternalData);
	assert(iExternalDataSize > 0);
	if (!Reallocate(iExternalDataSize))
		return 0;
	// The source must not lie in this store's own buffer, which may have been freed just above to
	// make room.
	memcpy(m_pcData, pcExternalData, (size_t)iExternalDataSize);
	return 1;
}

// The length of borrowed data is not recorded, so the caller has to keep track of it, and of its
// lifetime.
int MemoryStore::SetExternalData(const unsigned char *pcExternalData)
{
	Delete();
	m_pcData = const_cast<unsigned char *>(pcExternalData);
	m_iDataSizeBytes = 0;
	return 1;
}
