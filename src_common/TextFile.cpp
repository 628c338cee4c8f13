#include "TextFile.h"
#include "FileStreams.h"

#include <assert.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>

// The buffer is obtained with calloc: it comes zero-filled, and a large file
// of short lines does not touch the unused tails of its slots.

TextFile::TextFile() : m_iLines(0), m_iLineSize(0), m_pcLines(0) {}

TextFile::~TextFile() { Delete(); }

TextFile::TextFile(const TextFile &other) : m_iLines(other.m_iLines), m_iLineSize(other.m_iLineSize), m_pcLines(0)
{
	if (other.m_pcLines)
	{
		size_t iBytes = (size_t)m_iLines * (size_t)m_iLineSize;
		m_pcLines = (char *)malloc(iBytes);
		if (!m_pcLines)
			throw std::bad_alloc();
		memcpy(m_pcLines, other.m_pcLines, iBytes);
	}
}

TextFile &TextFile::operator=(const TextFile &other)
{
	if (this != &other)
	{
		TextFile tmp(other);
		Delete();
		m_iLines = tmp.m_iLines;
		m_iLineSize = tmp.m_iLineSize;
		m_pcLines = tmp.m_pcLines;
		tmp.m_pcLines = 0;
	}
	return *this;
}

int TextFile::Initialized() const { return m_iLines > 0 && m_iLineSize > 0 && m_pcLines ? 1 : 0; }

int TextFile::Delete()
{
	if (m_pcLines)
	{
		assert(m_iLines > 0 && m_iLineSize > 0);
		free(m_pcLines);
		m_pcLines = 0;
	}
	return 0;
}

int TextFile::Init(int iLines, int iLineSize)
{
	assert(iLines >= 1);
	assert(iLineSize >= 1);
	Delete();
	m_pcLines = (char *)calloc((size_t)iLines, (size_t)iLineSize);
	if (!m_pcLines)
		throw std::bad_alloc();
	m_iLines = iLines;
	m_iLineSize = iLineSize;
	return 0;
}

namespace
{
// A line is read in pieces of at most this many characters, its newline
// included, as into a 2000-byte line buffer; each piece is a row of its own.
const int MAX_PIECE_CHARS = 1999;

// Reads the next piece as fgets would into a buffer of iMaxChars + 1 bytes:
// up to iMaxChars characters, ending after a newline. Characters are stored
// into pcOut when it is given. Returns the number read, 0 at end of file.
// Counting the characters read (not the string length) keeps both passes on
// the same pieces when a line holds a zero byte.
int readPiece(FILE *infile, char *pcOut, int iMaxChars)
{
	int n = 0;
	int c;
	while (n < iMaxChars && (c = getc(infile)) != EOF)
	{
		if (pcOut)
			pcOut[n] = (char)c;
		n++;
		if (c == '\n')
			break;
	}
	return n;
}
} // namespace

int TextFile::Read(char *pcFileName)
{
	// The file is read twice, so it must stay the same and come to an end:
	// a device or a pipe is refused as a file whose lines cannot be held.
	filestreams::InputKind kind;
	FILE *infile = filestreams::openRegularFile(pcFileName, "rt", &kind);
	if (!infile)
		return kind != filestreams::InputKind::kNone ? -1 : -2;

	// First pass: the number of pieces and the longest one, its newline
	// included. Slots are thus at most MAX_PIECE_CHARS + 1 bytes, and the
	// memory follows the file's size, whatever the length of its lines.
	long long iLines = 0;
	int iLongest = 0;
	int iChars;
	while ((iChars = readPiece(infile, 0, MAX_PIECE_CHARS)) > 0)
	{
		iLines++;
		if (iChars > iLongest)
			iLongest = iChars;
	}
	if (iLines == 0)
	{
		fclose(infile);
		return -1;
	}

	// The line count is an int: a file beyond it cannot be held. Slots that
	// do not fit in memory raise the allocation exception, so a file memory
	// cannot take is not reported as one without lines.
	const int iLineSize = iLongest + 1;
	if (iLines > INT_MAX)
	{
		fclose(infile);
		return -1;
	}
	char *pcLines = (char *)calloc((size_t)iLines, (size_t)iLineSize);
	if (!pcLines)
	{
		fclose(infile);
		memguard::raise();
	}

	// Second pass: each piece into its slot without the newline. A slot takes
	// at most iLineSize - 1 characters, so a file that changed between the
	// passes is cut rather than written past its slots.
	rewind(infile);
	for (long long i = 0; i < iLines; i++)
	{
		char *pcLine = pcLines + (size_t)i * (size_t)iLineSize;
		iChars = readPiece(infile, pcLine, iLineSize - 1);
		if (iChars == 0)
			break;
		if (pcLine[iChars - 1] == '\n')
			pcLine[iChars - 1] = 0;
	}
	fclose(infile);

	Delete();
	m_iLines = (int)iLines;
	m_iLineSize = iLineSize;
	m_pcLines = pcLines;
	return 0;
}

int TextFile::Write(char *pcFileName)
{
	assert(pcFileName);
	if (!Initialized())
		return -1;
	filestreams::OutputFile out(pcFileName, "wt");
	if (!out)
		return -2;
	for (int i = 0; i < m_iLines; i++)
	{
		fputs(GetLine(i), out.get());
		fputc('\n', out.get());
	}
	// A file that could not be written completely is not reported as
	// written, nor left.
	return out.close() ? 0 : -2;
}

int TextFile::Validate() { return 1; }

char *TextFile::GetLine(int iLine)
{
	assert(Initialized());
	assert(iLine >= 0);
	assert(iLine < m_iLines);
	return m_pcLines + (size_t)iLine * (size_t)m_iLineSize;
}

char *TextFile::GetFileName(char *pcPathFile)
{
	assert(pcPathFile);
	char *pc = strrchr(pcPathFile, '\\');
	if (!pc)
		pc = strrchr(pcPathFile, '/');
	return pc ? pc + 1 : pcPathFile;
}

int TextFile::SetDirectory(char *pcDir)
{
	if (!pcDir)
		return -1;
	// Nothing to rewrite on an object without lines.
	if (!Initialized())
		return -1;

	size_t iDirLen = strlen(pcDir);
	size_t iSep = (iDirLen > 0 && pcDir[iDirLen - 1] == '\\') ? 0 : 1;
	size_t iLongestName = 0;
	for (int i = 0; i < m_iLines; i++)
	{
		size_t iLen = strlen(GetFileName(GetLine(i)));
		if (iLen > iLongestName)
			iLongestName = iLen;
	}
	size_t iLineSize = iDirLen + iSep + iLongestName + 1;
	if (iLineSize > INT_MAX || iLineSize < iDirLen)
		return -1;
	char *pcLines = (char *)calloc((size_t)m_iLines, iLineSize);
	if (!pcLines)
		return -1;

	for (int i = 0; i < m_iLines; i++)
	{
		char *pcNew = pcLines + (size_t)i * iLineSize;
		const char *pcName = GetFileName(GetLine(i));
		memcpy(pcNew, pcDir, iDirLen);
		if (iSep)
			pcNew[iDirLen] = '\\';
		memcpy(pcNew + iDirLen + iSep, pcName, strlen(pcName));
	}

	free(m_pcLines);
	m_iLineSize = (int)iLineSize;
	m_pcLines = pcLines;
	return 0;
}

int TextFile::InitLinePointers(int &iCount, char **ppcLines)
{
	iCount = 0;
	if (!Initialized())
		return 0;
	for (int i = 0; i < m_iLines; i++)
	{
		char *pcLine = GetLine(i);
		if (pcLine[0] != 0)
			ppcLines[iCount++] = pcLine;
	}
	return 0;
}
