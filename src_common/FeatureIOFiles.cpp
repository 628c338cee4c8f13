// Volume files: the info-plus-raw-data pair and headerless raw volumes.
#include "FeatureIO.h"
#include "FileStreams.h"

#include <assert.h>
#include <ctype.h>
#include <stddef.h>
#include <errno.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <vector>

namespace
{
// Start of the file-name part of a path: after the last '/' or '\' (files
// written on either kind of system are read).
size_t fileNameStart(const std::string &strPath)
{
	const size_t i = strPath.find_last_of("/\\");
	return i == std::string::npos ? 0 : i + 1;
}

// One line without its end, of any length; false at the end of the file.
// Like the C string it would be read into, a line ends at a NUL byte.
bool readLine(FILE *infile, std::string &strLine)
{
	strLine.clear();
	int c = getc(infile);
	if (c == EOF)
		return false;
	bool bCut = false;
	for (; c != EOF && c != '\n'; c = getc(infile))
	{
		if (c == 0)
			bCut = true;
		if (!bCut)
			strLine += (char)c;
	}
	return true;
}

inline const char *skipBlanks(const char *pc)
{
	while (*pc == ' ' || *pc == '\t')
		pc++;
	return pc;
}

inline const char *skipSpace(const char *pc)
{
	while (*pc && isspace((unsigned char)*pc))
		pc++;
	return pc;
}

// The value of "<key>: %d": the key as written (case-sensitive), the colon,
// any white space, an optional sign and digits. A value beyond the int range
// is limited to it, so that it is refused later instead of wrapping into
// some other size. False (field unchanged) when there is no number.
bool parseIntKey(const char *pc, const char *pcKey, int &iValue)
{
	const size_t n = strlen(pcKey);
	if (strncmp(pc, pcKey, n) != 0 || pc[n] != ':')
		return false;
	const char *pcValue = skipSpace(pc + n + 1);
	char *pcEnd;
	errno = 0;
	const long long ll = strtoll(pcValue, &pcEnd, 10);
	if (pcEnd == pcValue)
		return false;
	iValue = ll > INT_MAX ? INT_MAX : (ll < INT_MIN ? INT_MIN : (int)ll);
	return true;
}

// The first word after "<key>:" (the word ends at white space).
bool parseWordKey(const char *pc, const char *pcKey, std::string &strWord)
{
	const size_t n = strlen(pcKey);
	if (strncmp(pc, pcKey, n) != 0 || pc[n] != ':')
		return false;
	const char *pcWord = skipSpace(pc + n + 1);
	const char *pcEnd = pcWord;
	while (*pcEnd && !isspace((unsigned char)*pcEnd))
		pcEnd++;
	if (pcEnd == pcWord)
		return false;
	strWord.assign(pcWord, pcEnd);
	return true;
}

// Data name of an info file without a data line: from the first '.' of the
// file's own name on, text that contains ".txt" becomes ".bin" (vol.txt and
// vol.a.txt give vol.bin); any other name is used unchanged.
std::string defaultDataName(const std::string &strInfo)
{
	const size_t iDot = strInfo.find('.', fileNameStart(strInfo));
	if (iDot != std::string::npos && strInfo.find(".txt", iDot) != std::string::npos)
		return strInfo.substr(0, iDot) + ".bin";
	return strInfo;
}

// Data name as the info file records it: the info file's name without
// directory, its extension replaced by "img" (appended when it has none).
std::string writtenDataName(const std::string &strInfo)
{
	std::string strName = strInfo.substr(fileNameStart(strInfo));
	const size_t iDot = strName.rfind('.');
	if (iDot == std::string::npos)
		return strName + ".img";
	return strName.substr(0, iDot + 1) + "img";
}

// A relative data name lies beside the volume's name. The separator kind is
// chosen as files written on either kind of system name it.
std::string besideName(const std::string &strName, const std::string &strData)
{
	const size_t iBack = strName.rfind('\\');
	if (iBack != std::string::npos && strData.find('\\') == std::string::npos)
		return strName.substr(0, iBack + 1) + strData;
	const size_t iSlash = strName.rfind('/');
	if (iSlash != std::string::npos && strData.find('/') == std::string::npos)
		return strName.substr(0, iSlash + 1) + strData;
	return strData;
}

// Bytes in the named file, -1 when it cannot be opened or measured.
long long dataFileBytes(const std::string &strName)
{
	FILE *infile = fopen(strName.c_str(), "rb");
	if (!infile)
		return -1;
	const long long iLength = filestreams::fileLength(infile);
	fclose(infile);
	return iLength;
}

// Element count of the volume when its buffer can hold it: 0 otherwise.
long long usableCount(const FEATUREIO &fio)
{
	const long long n = fioElementCount64(fio);
	if (n <= 0 || n > FIO_MAX_ELEMENTS || !fio.pfVectors)
		return 0;
	return n;
}

// The values after the first ':' of a means or variances line into pf.
bool readValues(const std::string &strLine, float *pf, int iCount)
{
	const char *pc = strchr(strLine.c_str(), ':') + 1;
	for (int i = 0; i < iCount; i++)
	{
		pc = skipBlanks(pc);
		char *pcEnd;
		const float f = strtof(pc, &pcEnd);
		if (pcEnd == pc)
			return false;
		pf[i] = f;
		pc = pcEnd;
		while (*pc && *pc != ' ' && *pc != '\t')
			pc++;
	}
	return true;
}
} // namespace

int write_info_file(FEATUREIO &fio, const char *pcFileName)
{
	filestreams::OutputFile out;
	if (!pcFileName || !out.open(pcFileName, "wt"))
		return 0;
	FILE *outfile = out.get();
	fprintf(outfile, "Features:\t%d\n", fio.iFeaturesPerVector);
	fprintf(outfile, "x:\t%d\n", fio.x);
	fprintf(outfile, "y:\t%d\n", fio.y);
	fprintf(outfile, "z:\t%d\n", fio.z);
	fprintf(outfile, "t:\t%d\n", fio.t);
	fprintf(outfile, "data:\t%s\n", writtenDataName(pcFileName).c_str());
	if (fio.pfMeans)
	{
		fprintf(outfile, "means:");
		for (int i = 0; i < fio.iFeaturesPerVector; i++)
			fprintf(outfile, " %f", fio.pfMeans[i]);
		fprintf(outfile, "\n");
	}
	if (fio.pfVarrs)
	{
		fprintf(outfile, "variances:");
		for (int i = 0; i < fio.iFeaturesPerVector; i++)
			fprintf(outfile, " %f", fio.pfVarrs[i]);
		fprintf(outfile, "\n");
	}
	return out.close() ? 1 : 0;
}

int read_info_file(FEATUREIO &fio, const char *pcFileName, std::string *pstrDataName)
{
	FILE *infile = pcFileName ? fopen(pcFileName, "rt") : 0;
	if (!infile)
		return 0;
	fio.t = 1; // no t line: one time point
	int bF = 0, bX = 0, bY = 0, bZ = 0, bD = 0;
	bool bDataNamed = false;
	std::string strLine;
	while (readLine(infile, strLine))
	{
		if (strLine.find(':') == std::string::npos)
			continue;
		const char *pc = skipBlanks(strLine.c_str());
		// The key's letter counts in either case; its value only as written.
		switch (*pc)
		{
		case 'D':
		case 'd':
			bD = 1;
			if (pstrDataName && (parseWordKey(pc, "data", *pstrDataName) || parseWordKey(pc, "Data", *pstrDataName)))
				bDataNamed = true;
			break;
		case 'F':
		case 'f':
			bF = 1;
			parseIntKey(pc, "Features", fio.iFeaturesPerVector);
			break;
		case 'T':
		case 't':
			parseIntKey(pc, "t", fio.t);
			break;
		case 'X':
		case 'x':
			bX = 1;
			parseIntKey(pc, "x", fio.x);
			break;
		case 'Y':
		case 'y':
			bY = 1;
			parseIntKey(pc, "y", fio.y);
			break;
		case 'Z':
		case 'z':
			bZ = 1;
			parseIntKey(pc, "z", fio.z);
			break;
		default:
			break;
		}
	}
	fclose(infile);
	// A data line without a name counts as none.
	if (pstrDataName && !bDataNamed)
		*pstrDataName = defaultDataName(pcFileName);
	return bF * 16 + bX * 8 + bY * 4 + bZ * 2 + bD;
}

int read_info_file_data(FEATUREIO &fio, const char *pcFileName)
{
	FILE *infile = pcFileName ? fopen(pcFileName, "rt") : 0;
	if (!infile)
		return 0;
	int iResult = 1;
	std::string strLine;
	while (readLine(infile, strLine))
	{
		if (strLine.find(':') == std::string::npos)
			continue;
		const char c = strLine[0];
		float *pf = (c == 'M' || c == 'm') ? fio.pfMeans : ((c == 'V' || c == 'v') ? fio.pfVarrs : 0);
		if (pf && !readValues(strLine, pf, fio.iFeaturesPerVector))
			iResult = 0;
	}
	fclose(infile);
	return iResult;
}

int write_data_file(FEATUREIO &fio, const char *pcFileName)
{
	const long long n = usableCount(fio);
	filestreams::OutputFile out;
	if (n <= 0 || !pcFileName || !out.open(pcFileName, "wb"))
		return 0;
	if (fwrite(fio.pfVectors, sizeof(float), (size_t)n, out.get()) != (size_t)n)
		return 0;
	return out.close() ? 1 : 0;
}

int read_data_file(FEATUREIO &fio, const char *pcFileName)
{
	const long long n = usableCount(fio);
	FILE *infile = (n > 0 && pcFileName) ? fopen(pcFileName, "rb") : 0;
	if (!infile)
		return 0;
	const size_t nRead = fread(fio.pfVectors, sizeof(float), (size_t)n, infile);
	fclose(infile);
	// A short file is a failure, never a volume padded with what was there.
	return nRead == (size_t)n ? 1 : 0;
}

int fioWrite(FEATUREIO &fio, const char *pcName)
{
	if (!pcName || usableCount(fio) == 0)
		return 0;
	const std::string strName = pcName;
	if (!write_info_file(fio, (strName + ".txt").c_str()))
		return 0;
	return write_data_file(fio, (strName + ".img").c_str());
}

int fioRead(FEATUREIO &fio, const char *pcName)
{
	if (!pcName)
		return 0;
	const std::string strName = pcName;
	std::string strData;
	if (read_info_file(fio, pcName, &strData) == 0 && read_info_file(fio, (strName + ".txt").c_str(), &strData) == 0)
		return 0;

	// A data name with a directory of its own (even an absolute one) is
	// opened as given: naming the data file is the info file's job.
	strData = besideName(strName, strData);

	// A ".bin" data name falls back to ".img" (the rest of the name stays).
	std::string strFallback;
	const size_t iDot = strData.rfind('.');
	if (iDot != std::string::npos && iDot >= fileNameStart(strData) && strData.compare(iDot, 4, ".bin") == 0)
		strFallback = std::string(strData).replace(iDot + 1, 3, "img");

	// The sizes come from a text file: nothing is allocated unless one of the
	// data files can hold them, so a few bytes never claim gigabytes.
	const long long n = fioElementCount64(fio);
	if (n <= 0 || n > FIO_MAX_ELEMENTS)
		return 0;
	const long long iBytes = n * (long long)sizeof(float);
	if (dataFileBytes(strData) < iBytes && (strFallback.empty() || dataFileBytes(strFallback) < iBytes))
	{
		fio.pfVectors = fio.pfMeans = fio.pfVarrs = 0;
		return 0;
	}

	// fioAllocate refuses sizes that are not positive.
	if (!fioAllocate(fio))
		return 0;
	if (read_data_file(fio, strData.c_str()))
		return 1;
	return !strFallback.empty() && read_data_file(fio, strFallback.c_str()) ? 1 : 0;
}

int fioReadRaw(FEATUREIO &fio, const char *pcFileName)
{
	FILE *infile = pcFileName ? fopen(pcFileName, "rb") : 0;
	if (!infile)
		return -1;
	// The length in 64 bits: a file of 8 GiB or more must not wrap into a
	// small count.
	const long long iLength = filestreams::fileLength(infile);
	if (iLength < 0)
	{
		fclose(infile);
		return -3;
	}
	const long long n = iLength / (long long)sizeof(float);
	if (n > FIO_MAX_ELEMENTS)
	{
		fclose(infile);
		return -2;
	}
	// Whole floats for the file's bytes, a trailing part included.
	const size_t nFloats = ((size_t)iLength + sizeof(float) - 1) / sizeof(float);
	float *pfData = new (std::nothrow) float[nFloats > 0 ? nFloats : 1];
	if (!pfData)
	{
		fclose(infile);
		return -2;
	}
	const size_t nRead = iLength > 0 ? fread(pfData, 1, (size_t)iLength, infile) : 0;
	fclose(infile);
	if (nRead != (size_t)iLength)
	{
		delete[] pfData;
		return -3;
	}

	int piDims[5] = {1, 1, 1, 1, 1};
	const int iResult = get_image_dimensions(pfData, (int)n, piDims);
	if (iResult < 0)
	{
		fioZero(fio);
		delete[] pfData;
		return iResult;
	}
	fio.pfVectors = pfData;
	fio.x = piDims[0];
	fio.y = piDims[1];
	fio.z = piDims[2];
	fio.t = piDims[3];
	fio.iFeaturesPerVector = 1;
	fio.pfMeans = new float[1]();
	fio.pfVarrs = new float[1]();
	return iResult;
}

// ---------------------------------------------------------------------------
// Dimension guessing. A row of a volume resembles the next one: for shifts
// that are multiples of the row length, windows of the data differ least
// from the data that far before and after them.

bool _sortIndexFloatAscendingValue(const std::pair<int, float> &a, const std::pair<int, float> &b)
{
	return a.second < b.second;
}

bool _sortIndexFloatAscendingIndex(const std::pair<int, float> &a, const std::pair<int, float> &b)
{
	return a.first < b.first;
}

template <class T> int _correlate_diff_two(T *pA, int na, T *pB, int iStep, float *pfScores, int nScores)
{
	for (int i = 0; i < nScores; i++)
	{
		const T *pBefore = pB - (ptrdiff_t)iStep * i;
		const T *pAfter = pB + (ptrdiff_t)iStep * i;
		float fBefore = 0, fAfter = 0;
		for (int j = 0; j < na; j++)
			fBefore += (float)fabs((float)(pA[j] - pBefore[j]));
		for (int j = 0; j < na; j++)
			fAfter += (float)fabs((float)(pA[j] - pAfter[j]));
		pfScores[i] += fBefore;
		pfScores[i] += fAfter;
	}
	return 1;
}

namespace
{
const int DIM_SHIFTS = 2048;     // candidate shifts P
const int DIM_WINDOW = 5;        // values per comparison window W
const int DIM_WINDOWS = 300;     // windows per pass
const int DIM_ATTEMPTS = 20;     // failed attempts before giving up
const int DIM_PERIODS = 4;       // periods an attempt may record
// Window positions are drawn until one is admissible. When admissible
// positions are rare (or, as the draw is quantised in single precision,
// never drawn), the pass gives up after this many draws and its attempt
// fails, so the guess always ends.
const long long DIM_DRAWS_PER_PASS = (long long)DIM_WINDOWS * 4096;

// Each score becomes the mean of itself and the scores at its multiples
// (every q-th of them for short shifts), in increasing order of shift.
void smoothHarmonics(float *pfS)
{
	for (int l = 1; l < DIM_SHIFTS / 2; l++)
	{
		int q = (DIM_SHIFTS / l) / 27;
		if (q < 1)
			q = 1;
		float fSum = 0;
		int iCount = 0;
		for (int m = l; m < DIM_SHIFTS; m += l * q)
		{
			fSum += pfS[m];
			iCount++;
		}
		pfS[l] = fSum / (float)iCount;
	}
}

// The period of one pass: the smallest shift among the best-scoring local
// minima (those before the largest gap in the sorted scores); 0 when there
// are fewer than two minima.
int passPeriod(const float *pfS)
{
	std::vector<std::pair<int, float>> vecMin;
	for (int i = 1; i <= DIM_SHIFTS / 2 - 2; i++)
		if (pfS[i] < pfS[i - 1] && pfS[i] < pfS[i + 1])
			vecMin.push_back(std::pair<int, float>(i, pfS[i]));
	if (vecMin.size() < 2)
		return 0;
	std::stable_sort(vecMin.begin(), vecMin.end(), _sortIndexFloatAscendingValue);
	size_t iBest = 1;
	float fGap = fabsf(vecMin[0].second - vecMin[1].second);
	for (size_t m = 0; m + 1 < vecMin.size(); m++)
	{
		const float fDiff = fabsf(vecMin[m].second - vecMin[m + 1].second);
		if (fDiff > fGap)
		{
			iBest = m + 1;
			fGap = fDiff;
		}
	}
	vecMin.resize(iBest);
	std::sort(vecMin.begin(), vecMin.end(), _sortIndexFloatAscendingIndex);
	return vecMin[0].first;
}

// One pass of windows at stride s into pfS; false when no admissible
// window position was found.
template <class T> bool scorePass(T *pData, int n, long long s, float *pfS)
{
	for (int i = 0; i < DIM_SHIFTS; i++)
		pfS[i] = 0;
	const long long iLow = DIM_SHIFTS * s + DIM_WINDOW; // first admissible position
	const long long iHigh = n - DIM_SHIFTS * s - DIM_WINDOW; // first one past them
	if (iLow >= iHigh)
		return false;
	long long iDraws = 0;
	for (int w = 0; w < DIM_WINDOWS; w++)
	{
		int iPos;
		do
		{
			if (++iDraws > DIM_DRAWS_PER_PASS)
				return false;
			const float fRand = (float)rand() / 2147483648.0f;
			iPos = (int)((double)n * fRand);
		} while (!(iLow <= iPos && iPos < iHigh));
		_correlate_diff_two(pData + iPos, DIM_WINDOW, pData + iPos, (int)s, pfS, DIM_SHIFTS);
	}
	return true;
}
} // namespace

template <class T> int get_image_dimensions(T *pData, int n, int *piDims)
{
	if (n < DIM_SHIFTS)
		return -1;
	std::vector<float> vecS(DIM_SHIFTS);
	float *pfS = vecS.data();
	long long s = 1;
	int k = 0;
	int iFailed = 0;
	for (int i = 0; i < 5; i++)
		piDims[i] = 1;
	auto failAttempt = [&]() {
		s = 1;
		k = 0;
		for (int i = 0; i < 5; i++)
			piDims[i] = 1;
		iFailed++;
	};
	while (s < n && iFailed < DIM_ATTEMPTS)
	{
		if (!scorePass(pData, n, s, pfS))
		{
			failAttempt();
			continue;
		}
		smoothHarmonics(pfS);
		const int iPeriod = passPeriod(pfS);
		if (iPeriod == 0)
			return -1;
		if (k == DIM_PERIODS)
		{
			// No slot for a fifth period.
			failAttempt();
			continue;
		}
		piDims[k++] = iPeriod;
		s *= iPeriod;
		if (n / s >= DIM_SHIFTS / 2)
			continue;
		if (n % s == 0)
		{
			piDims[k] = (int)(n / s);
			return 1;
		}
		failAttempt();
	}
	return -1;
}

template int get_image_dimensions<float>(float *pData, int n, int *piDims);
template int _correlate_diff_two<float>(float *pA, int na, float *pB, int iStep, float *pfScores, int nScores);
