#ifndef GENERICIMAGE_H
#define GENERICIMAGE_H

// A 2-D raster of 8, 16, 24 or 32 bits per pixel in one buffer that the image
// either owns (owned byte count > 0) or borrows (count 0, never freed).
// 8 = one grey byte, 16 = one unsigned 16-bit value in host order,
// 24 = three bytes in file order, 32 = one float.

class GenericImage
{
  public:
	GenericImage();
	~GenericImage();

	// An image owns a raw buffer: copying it would free that buffer twice.
	GenericImage(const GenericImage &) = delete;
	GenericImage &operator=(const GenericImage &) = delete;

	int Cols() const { return m_iCols; }
	int Rows() const { return m_iRows; }
	int RowInc() const { return m_iRowInc; }
	int BitsPerPixel() const { return m_iBitsPerPixel; }

	// First byte of row r; no range check.
	unsigned char *ImageRow(int r) const { return m_pData + (long long)r * m_iRowInc; }

	// Makes sure the image owns at least iBytes bytes (contents not kept when
	// the buffer has to grow).
	int Reallocate(int iBytes);

	int Initialize(int iRows, int iCols, int iRowInc, int iBitsPerPixel);
	int Initialize(const GenericImage &giSource, int bCopy);

	// Borrows the caller's pixels; the caller keeps them alive.
	int InitializeSubImage(int iRows, int iCols, int iRowInc, int iBitsPerPixel, const unsigned char *pData);

	// PNM writer on an open stream (a FILE*).
	int WriteToFile(void *pFile, int bBinary) const;
	// Opens, writes binary PNM, closes.
	int WriteToFile(const char *pcFileName) const;

	int MirrorImage();
	int MirrorImageVertical();
	int ExchangeRowsCols();
	int ReverseColors();

	// Fields in this order; the header fields are read through the accessors
	// above and set by the initialisers and the reader.
	int m_iCols;
	int m_iRows;
	int m_iRowInc;
	int m_iBitsPerPixel;
	unsigned char *m_pData;
	int m_iDataSizeBytes; // owned bytes, 0 for borrowed pixels
};

// A byte buffer that is owned (count > 0) or borrowed (count 0).
class MemoryStore
{
  public:
	MemoryStore();
	~MemoryStore();

	MemoryStore(const MemoryStore &) = delete;
	MemoryStore &operator=(const MemoryStore &) = delete;

	int Delete();
	int Reallocate(int iBytes);
	int SetInternalData(int iExternalDataSize, const unsigned char *pcExternalData);
	int SetExternalData(const unsigned char *pcExternalData);

	int m_iDataSizeBytes;
	unsigned char *m_pcData;
};

#endif
