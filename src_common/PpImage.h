#ifndef PPIMAGE_H
#define PPIMAGE_H

#include "GenericImage.h"

// A raster that also reads PNM files (P2, P3, P5, P6 and the float format P8).
// A 32-bit image holds one float per pixel; with one row it is a 1-D filter
// kernel.
class PpImage : public GenericImage
{
  public:
	PpImage();
	~PpImage();

	// Reads a PNM file: 1 on success, 0 on any failure.
	int InitFromStream(const char *pcFileName);

	// Maximum grey value of the last file read.
	int m_iMaxGreyValue;
	// '2', '3', '5', '6' or '8' from the magic of the last file read; 0 for an
	// image built in memory.
	char m_cFormatDigit;
};

#endif
