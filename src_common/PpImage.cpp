#include "PpImage.h"
#include "FileStreams.h"

#include <limits.h>
#include <stdio.h>

PpImage::PpImage() : GenericImage(), m_iMaxGreyValue(0), m_cFormatDigit(0) {}

PpImage::~PpImage() {}

namespace
{

// Header lines are short; only their first part is kept for parsing, but a
// line is always consumed up to its end, so a long comment is skipped whole
// instead of being read in pieces that no longer carry the '#'.
const int PNM_LINE_KEEP = 500;

struct PnmLine
{
	char pc[PNM_LINE_KEEP];
	bool bHash;
};

// False when the file has no further line.
bool readPnmLine(FILE *infile, PnmLine &line)
{
	int n = 0;
	int c;
	bool bAny = false;
	line.bHash = false;
	while ((c = getc(infile)) != EOF)
	{
		bAny = true;
		if (c == '\n')
			break;
		if (c == '#')
			line.bHash = true;
		if (n < PNM_LINE_KEEP - 1)
			line.pc[n++] = (char)c;
	}
	line.pc[n] = 0;
	return bAny;
}

inline bool isPnmSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// One decimal number of the plain formats; its low 8 bits are kept (the
// value wraps instead of overflowing on absurd digit strings).
bool readPlainValue(FILE *infile, unsigned char &ucValue)
{
	int c = getc(infile);
	while (c != EOF && isPnmSpace(c))
		c = getc(infile);
	bool bNegative = false;
	if (c == '-' || c == '+')
	{
		bNegative = c == '-';
		c = getc(infile);
	}
	if (c < '0' || c > '9')
		return false;
	unsigned int uValue = 0;
	while (c >= '0' && c <= '9')
	{
		uValue = uValue * 10u + (unsigned int)(c - '0');
		c = getc(infile);
	}
	if (c != EOF)
		ungetc(c, infile);
	if (bNegative)
		uValue = 0u - uValue;
	ucValue = (unsigned char)(uValue & 0xFFu);
	return true;
}

} // namespace

int PpImage::InitFromStream(const char *pcFileName)
{
	if (!pcFileName)
		return 0;
	// Closed also when memory for the pixels runs short.
	filestreams::OwnedFile owned(memguard::openFile(pcFileName, "rb"));
	FILE *infile = owned.get();
	if (!infile)
		return 0;

	int iResult = 0;
	PnmLine line;
	int iBits = 0;
	int iCols = 0;
	int iRows = 0;
	int iMax = 0;
	long long llRowInc = 0;
	long long llBytes = 0;

	do
	{
		if (!readPnmLine(infile, line) || line.pc[0] != 'P')
			break;
		m_cFormatDigit = line.pc[1];
		if (m_cFormatDigit == '2' || m_cFormatDigit == '5')
			iBits = 8;
		else if (m_cFormatDigit == '3' || m_cFormatDigit == '6')
			iBits = 24;
		else if (m_cFormatDigit == '8')
			iBits = 32;
		else
			break;

		bool bLine;
		while ((bLine = readPnmLine(infile, line)) && line.bHash)
		{
		}
		if (!bLine || sscanf(line.pc, " %d %d", &iCols, &iRows) != 2)
			break;
		// The sizes come from the file: they must describe a buffer whose byte
		// count fits the int storage count before anything is allocated.
		if (iCols <= 0 || iRows <= 0)
			break;
		llRowInc = (long long)iCols * iBits / 8;
		llBytes = llRowInc * iRows;
		if (llBytes > INT_MAX)
			break;

		if (!readPnmLine(infile, line) || sscanf(line.pc, " %d", &iMax) != 1)
			break;
		m_iMaxGreyValue = iMax;
		// 16-bit files have no reader; a negative maximum is no PNM header.
		if (iMax >= 256 || iMax < 0)
			break;

		if (!Reallocate((int)llBytes))
			break;
		// The header is taken only with storage that holds it, so a failed read
		// never leaves sizes that overrun the buffer.
		m_iCols = iCols;
		m_iRows = iRows;
		m_iRowInc = (int)llRowInc;
		m_iBitsPerPixel = iBits;

		bool bPixels = true;
		if (m_cFormatDigit == '5' || m_cFormatDigit == '6')
		{
			bPixels = fread(m_pData, 1, (size_t)llBytes, infile) == (size_t)llBytes;
		}
		else if (m_cFormatDigit == '2' || m_cFormatDigit == '3')
		{
			for (long long i = 0; i < llBytes && bPixels; i++)
				bPixels = readPlainValue(infile, m_pData[i]);
		}
		else
		{
			size_t nRowBytes = (size_t)llRowInc;
			for (int r = 0; r < m_iRows && bPixels; r++)
				bPixels = fread(ImageRow(r), 1, nRowBytes, infile) == nRowBytes;
		}
		if (!bPixels)
			break;
		iResult = 1;
	} while (false);
	return iResult;
}
