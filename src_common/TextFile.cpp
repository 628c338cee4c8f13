#include "TextFile.h"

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

int TextFile::Read(char *pcFileName)
{
	FILE *infile = fopen(pcFileName, "rt");
	if (!infile)
		return -2;

	// First pass: the number of lines and the longest one, its newline
	// included. Lines of any length are taken whole.
	long long iLines = 0;
	long long iLongest = 0;
	long long iCurrent = 0;
	int c;
	while ((c = getc(infile)) != EOF)
	{
		iCurrent++;
		if (c == '\n')
		{
			iLines++;
			if (iCurrent > iLongest)
				iLongest = iCurrent;
			iCurrent = 0;
		}
	}
	if (iCurrent > 0)
	{
		// A last line without a newline is kept whole.
		iLines++;
		if (iCurrent > iLongest)
			iLongest = iCurrent;
	}
	if (iLines == 0)
	{
		fclose(infile);
		return -1;
	}

	// Counts and slot size are ints; a file beyond them, or whose slots do
	// not fit in memory, cannot be held.
	long long iLineSize = iLongest + 1;
	char *pcLines = 0;
	if (iLines <= INT_MAX && iLineSize <= INT_MAX && (unsigned long long)iLines <= (size_t)-1 / (size_t)iLineSize)
		pcLines = (char *)calloc((size_t)iLines, (size_t)iLineSize);
	if (!pcLines)
	{
		fclose(infile);
		return -1;
	}

	// Second pass: each line into its slot without the newline. A slot takes
	// at most iLineSize - 1 characters, so a file that grew between the
	// passes is cut rather than written past its slots.
	rewind(infile);
	size_t iMaxChars = (size_t)iLineSize - 1;
	for (long long i = 0; i < iLines; i++)
	{
		char *pcLine = pcLines + (size_t)i * (size_t)iLineSize;
		size_t iChars = 0;
		while ((c = getc(infile)) != EOF && c != '\n')
		{
			if (iChars < iMaxChars)
				pcLine[iChars++] = (char)c;
		}
		if (c == EOF)
			break;
	}
	fclose(infile);

	Delete();
	m_iLines = (int)iLines;
	m_iLineSize = (int)iLineSize;
	m_pcLines = pcLines;
	return 0;
}

int TextFile::Write(char *pcFileName)
{
	assert(pcFileName);
	if (!Initialized())
		return -1;
	FILE *outfile = fopen(pcFileName, "wt");
	if (!outfile)
		return -2;
	for (int i = 0; i < m_iLines; i++)
	{
		fputs(GetLine(i), outfile);
		fputc('\n', outfile);
	}
	// A file that could not be written completely is not reported as written.
	int bError = ferror(outfile);
	if (fclose(outfile) != 0)
		bError = 1;
	return bError ? -2 : 0;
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
