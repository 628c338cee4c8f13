// Text and library feature files, and the two small list writers.

#include "MultiScale.h"
#include "FileStreams.h"

#include <assert.h>
#include <ctype.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

namespace
{

const int PATCH_VALUES = 11 * 11 * 11;
const int DESCRIPTOR_VALUES = 64;

const char *const TEXT_VERSION = "1.1";
// 152 bytes with the newline. The ninth title says "o32" again; the reader
// looks only for the first phrase.
const char *const TEXT_TITLE = "Scale-space location[x y z scale] orientation[o11 o12 o13 o21 o22 o23 o31 o32 o32] "
							   "2nd moment eigenvalues[e1 e2 e3] info flag[i1] descriptor[d1 .. d64]\n";
const char *const TEXT_TITLE_PHRASE = "Scale-space location[x y z scale]";

// The 32-bit build reads and writes feature text with the older reader and
// writer: the reader takes a file only when its title line is the whole
// title line, newline included, and the writer writes no comment lines.
#ifdef KEY_OLDER_FEATURE_TEXT
const bool OLDER_FEATURE_TEXT = true;
#else
const bool OLDER_FEATURE_TEXT = false;
#endif

// The fewest bytes a feature line can take: 81 values of one character, each
// followed by one white-space character (the last one's may be missing).
const long long TEXT_MIN_FEATURE_BYTES = 81 * 2;

// Without a file size to go by, reserve no more than this up front and let
// the list grow as features arrive.
const int RESERVE_UNKNOWN_SIZE = 4096;

const char LIBRARY_MAGIC[10] = "FEAT3D001";

// Descriptor values and patch presence of each library record size, and the
// number of field groups a whole record holds.
struct LibraryRecord
{
	int iSize;
	int iDescriptorValues;
	bool bPatch;
	int iGroups;
};
const LibraryRecord LIBRARY_RECORDS[] = {
	{68, 0, false, 7},   {260, 48, false, 8}, {324, 64, false, 8},
	{5392, 0, true, 8},  {5584, 48, true, 9}, {5648, 64, true, 9},
};

const LibraryRecord *libraryRecord(int iSize)
{
	for (const LibraryRecord &r : LIBRARY_RECORDS)
		if (r.iSize == iSize)
			return &r;
	return 0;
}

bool scanFloats(FILE *infile, float *pf, int n)
{
	for (int i = 0; i < n; i++)
		if (memguard::scanFile(infile, "%f", pf + i) != 1)
			return false;
	return true;
}

template <class T> bool readItems(FILE *infile, T *p, size_t n) { return fread(p, sizeof(T), n, infile) == n; }
template <class T> bool writeItems(FILE *outfile, const T *p, size_t n) { return fwrite(p, sizeof(T), n, outfile) == n; }

// Header lines taken from the stream without holding them.

// Consumes the rest of the line, its newline included.
void skipLine(FILE *infile)
{
	int c;
	while ((c = getc(infile)) != EOF && c != '\n')
		;
}

// The count line "Features: %d" from the start of a line, its characters
// taken from next() (EOF at the end): the prefix, any white space within the
// line, a sign and the digits of a count from 1 to INT_MAX. False as soon as
// it cannot be one; cAfter gets the first character after the digits.
template <class Next> bool scanCountLine(Next next, int &iCount, int &cAfter)
{
	for (const char *pc = "Features:"; *pc; pc++)
		if (next() != (unsigned char)*pc)
			return false;
	int c;
	while ((c = next()) != EOF && c != '\n' && isspace(c))
		;
	bool bNegative = c == '-';
	if (c == '+' || c == '-')
		c = next();
	long long llCount = 0;
	bool bDigits = false;
	for (; c != EOF && isdigit(c); c = next())
	{
		bDigits = true;
		llCount = llCount * 10 + (c - '0');
		if (llCount > INT_MAX)
			return false;
	}
	if (!bDigits || bNegative || llCount < 1)
		return false;
	iCount = (int)llCount;
	cAfter = c;
	return true;
}

// The count line read from the stream; the rest of the line is consumed only
// on success.
bool readCountLine(FILE *infile, int &iCount)
{
	int c;
	if (!scanCountLine([infile] { return getc(infile); }, iCount, c))
		return false;
	if (c != '\n' && c != EOF)
		skipLine(infile);
	return true;
}

// Consumes the rest of the line and tells whether it is the whole line
// pcLine, which ends in its newline.
bool lineIs(FILE *infile, const char *pcLine)
{
	const char *pc = pcLine;
	int c = 0;
	while (*pc && (c = getc(infile)) == (unsigned char)*pc)
		pc++;
	if (!*pc)
		return true;
	if (c != '\n' && c != EOF)
		skipLine(infile);
	return false;
}

// Consumes the rest of the line and tells whether the phrase (1 to 64
// characters) is in it.
bool lineHolds(FILE *infile, const char *pcPhrase)
{
	// The line's last characters in a window of twice the phrase's room;
	// when it is full, the last n - 1 characters move to its front.
	const size_t n = strlen(pcPhrase);
	char pcWindow[2 * 64];
	assert(n >= 1 && n <= 64);
	size_t iUsed = 0;
	bool bFound = false;
	int c;
	while ((c = getc(infile)) != EOF && c != '\n')
	{
		if (bFound)
			continue;
		if (iUsed == sizeof(pcWindow))
		{
			memmove(pcWindow, pcWindow + iUsed - (n - 1), n - 1);
			iUsed = n - 1;
		}
		pcWindow[iUsed++] = (char)c;
		bFound = iUsed >= n && memcmp(pcWindow + iUsed - n, pcPhrase, n) == 0;
	}
	return bFound;
}

} // namespace

// --- helpers of the text feature file templates ------------------------------

namespace msfile
{

int descriptorByte(float fValue)
{
	// Within the int range this is (int)fValue & 0xFF. Any float of larger
	// magnitude is a multiple of 256, so its low byte is 0; non-finite values
	// have none and also give 0.
	if (fValue > -2147483648.0f && fValue < 2147483648.0f)
		return (int)fValue & 0xFF;
	return 0;
}

bool keyListWriteLine(FILE *outfile, float y, float x, float scale, float o, const float *pfValues)
{
	fprintf(outfile, "%f\t%f\t%f\t%f\t", y, x, scale, o);
	if (pfValues)
		for (int j = 0; j < 128; j++)
			fprintf(outfile, "%d ", pfValues[j] > 255.0f ? 255 : descriptorByte(pfValues[j]));
	fputc('\n', outfile);
	return ferror(outfile) == 0;
}

bool readLine(FILE *infile, std::string &line)
{
	line.clear();
	int c;
	while ((c = getc(infile)) != EOF)
	{
		line.push_back((char)c);
		if (c == '\n')
			break;
	}
	return !line.empty();
}

bool parseCountLine(const std::string &line, int &iCount)
{
	size_t i = 0;
	int c;
	return scanCountLine([&] { return i < line.size() ? (int)(unsigned char)line[i++] : EOF; }, iCount, c);
}

bool remainingBytes(FILE *infile, long long &llRemaining)
{
	llRemaining = -1;
	const off_t iPos = ftello(infile);
	if (iPos < 0)
		return true;
	if (fseeko(infile, 0, SEEK_END) != 0)
		return fseeko(infile, iPos, SEEK_SET) == 0;
	const off_t iEnd = ftello(infile);
	if (fseeko(infile, iPos, SEEK_SET) != 0)
		return false;
	if (iEnd >= iPos)
		llRemaining = (long long)(iEnd - iPos);
	return true;
}

bool textOpenWrite(filestreams::OutputFile &out, const char *pcFileName, int iFeatureCount, int iCommentCount,
				   const char *const *ppcComments)
{
	assert(iCommentCount <= 0 || ppcComments);
	if (!out.open(pcFileName, "wt"))
		return false;
	FILE *outfile = out.get();
	fprintf(outfile, "# keydrill %s\n", TEXT_VERSION);
	for (int i = 0; !OLDER_FEATURE_TEXT && i < iCommentCount; i++)
	{
		assert(ppcComments[i]);
		fprintf(outfile, "# %s\n", ppcComments[i]);
	}
	fprintf(outfile, "Features: %d\n", iFeatureCount);
	fputs(TEXT_TITLE, outfile);
	return true;
}

bool textWriteFeature(FILE *outfile, const Feature3DInfo &feat)
{
	const float(&o)[3][3] = feat.orientation;
	const float *e = feat.eigenvalues;
	fprintf(outfile,
			"%f\t%f\t%f\t%f\t"
			"%f\t%f\t%f\t%f\t%f\t%f\t%f\t%f\t%f\t"
			"%f\t%f\t%f\t"
			"%d\t",
			feat.x, feat.y, feat.z, feat.scale, o[0][0], o[0][1], o[0][2], o[1][0], o[1][1], o[1][2], o[2][0], o[2][1],
			o[2][2], e[0], e[1], e[2], (int)feat.info);

	// The descriptor bytes as "%i\t" each: at most three digits and a tab.
	char pcLine[DESCRIPTOR_VALUES * 4 + 1];
	char *pc = pcLine;
	for (int i = 0; i < DESCRIPTOR_VALUES; i++)
	{
		int v = descriptorByte(feat.descriptor[i]);
		if (v >= 100)
			*pc++ = (char)('0' + v / 100);
		if (v >= 10)
			*pc++ = (char)('0' + v / 10 % 10);
		*pc++ = (char)('0' + v % 10);
		*pc++ = '\t';
	}
	*pc++ = '\n';
	fwrite(pcLine, 1, pc - pcLine, outfile);
	return ferror(outfile) == 0;
}

FILE *textOpenRead(const char *pcFileName, int &iCount, int &iReserve)
{
	FILE *infile = memguard::openFile(pcFileName, "rt");
	if (!infile)
		return 0;

	// The header lines are looked at as they stream by, so memory stays
	// bounded whatever their length, and an input whose first line cannot
	// begin a header (a device of zeros, a binary file) is given up at once.
	// Comment lines are skipped whole, however long.
	int c;
	while ((c = getc(infile)) == '#')
		skipLine(infile);
	bool bOk = c != EOF && ungetc(c, infile) != EOF;
	bOk = bOk && readCountLine(infile, iCount);
	bOk = bOk && (OLDER_FEATURE_TEXT ? lineIs(infile, TEXT_TITLE) : lineHolds(infile, TEXT_TITLE_PHRASE));

	// The count comes from the file: check it against what the file can hold
	// before reserving for it. A count the file cannot hold would end in a
	// truncated read anyway.
	long long llRemaining = -1;
	bOk = bOk && remainingBytes(infile, llRemaining);
	if (bOk && llRemaining >= 0)
	{
		const long long llMaxFeatures = (llRemaining + 1) / TEXT_MIN_FEATURE_BYTES;
		bOk = iCount <= llMaxFeatures;
		iReserve = iCount;
	}
	else
		iReserve = iCount < RESERVE_UNKNOWN_SIZE ? iCount : RESERVE_UNKNOWN_SIZE;

	if (!bOk)
	{
		fclose(infile);
		return 0;
	}
	return infile;
}

bool textReadFeature(FILE *infile, Feature3DInfo &feat)
{
	if (!scanFloats(infile, &feat.x, 1) || !scanFloats(infile, &feat.y, 1) || !scanFloats(infile, &feat.z, 1) ||
		!scanFloats(infile, &feat.scale, 1) || !scanFloats(infile, &feat.orientation[0][0], 9) ||
		!scanFloats(infile, feat.eigenvalues, 3))
		return false;
	// Written as a signed int; taken back as the same 32 bits, in a long long
	// (a 32-bit build's long holds nothing above INT_MAX).
	long long llInfo;
	if (memguard::scanFile(infile, "%lld", &llInfo) != 1 || llInfo < INT_MIN || llInfo > (long long)UINT32_MAX)
		return false;
	feat.info = (uint32_t)llInfo;
	return scanFloats(infile, feat.descriptor, DESCRIPTOR_VALUES);
}

} // namespace msfile

// --- Feature3D records of the library feature file -----------------------------

int Feature3D::ToFileBin(FILE *outfile, int bWriteData) const
{
	int n = 0;
	if (!writeItems(outfile, &info, 1))
		return n;
	n++;
	const float *pfSingles[] = {&x, &y, &z, &scale};
	for (const float *pf : pfSingles)
	{
		if (!writeItems(outfile, pf, 1))
			return n;
		n++;
	}
	if (!writeItems(outfile, &orientation[0][0], 9))
		return n;
	n++;
	if (!writeItems(outfile, eigenvalues, 3))
		return n;
	n++;
	if (!writeItems(outfile, descriptor, DESCRIPTOR_VALUES))
		return n;
	n++;
	if (bWriteData)
	{
		if (!writeItems(outfile, &patch[0][0][0], PATCH_VALUES))
			return n;
		n++;
	}
	return n;
}

namespace
{
// Reads x, y, z, scale, the orientation and the eigenvalues of a record,
// counting each item read into n; false at the first short read.
bool readGeometry(FILE *infile, Feature3D &f, int &n)
{
	float *pfSingles[] = {&f.x, &f.y, &f.z, &f.scale};
	for (float *pf : pfSingles)
	{
		if (!readItems(infile, pf, 1))
			return false;
		n++;
	}
	if (!readItems(infile, &f.orientation[0][0], 9))
		return false;
	n++;
	if (!readItems(infile, f.eigenvalues, 3))
		return false;
	n++;
	return true;
}
} // namespace

int Feature3D::FromFileBin(FILE *infile, int iFeatureSize)
{
	const LibraryRecord *pRecord = libraryRecord(iFeatureSize);
	if (!pRecord)
		return -1;
	int n = 0;
	if (!readItems(infile, &info, 1))
		return n;
	n++;
	if (!readGeometry(infile, *this, n))
		return n;
	// Values the record does not hold are zero, also for records without
	// any descriptor, so no feature carries over the previous one's.
	if (pRecord->iDescriptorValues < DESCRIPTOR_VALUES)
		memset(descriptor, 0, sizeof(descriptor));
	if (pRecord->iDescriptorValues > 0)
	{
		if (!readItems(infile, descriptor, pRecord->iDescriptorValues))
			return n;
		n++;
	}
	if (pRecord->bPatch)
	{
		if (!readItems(infile, &patch[0][0][0], PATCH_VALUES))
			return n;
		n++;
	}
	return n;
}

int Feature3D::FromFileBinOld(FILE *infile)
{
	int n = 0;
	if (!readGeometry(infile, *this, n))
		return n;
	if (!readItems(infile, &patch[0][0][0], PATCH_VALUES))
		return n;
	n++;
	return n;
}

// --- library feature file ------------------------------------------------------

int msFeature3DVectorOutput(const std::vector<Feature3D> &vecFeats, const char *pcFileName, int bWriteData)
{
	filestreams::OutputFile out(pcFileName, "wb");
	FILE *outfile = out.get();
	if (!outfile)
		return -1;
	// The count field is an int32; a longer list cannot be described.
	bool bOk = vecFeats.size() <= (size_t)INT32_MAX;
	int32_t iCount = (int32_t)vecFeats.size();
	int32_t iSize = bWriteData ? (int32_t)sizeof(Feature3D) : (int32_t)sizeof(Feature3DInfo);
	int iGroups = bWriteData ? 9 : 8;
	bOk = bOk && writeItems(outfile, LIBRARY_MAGIC, sizeof(LIBRARY_MAGIC)) && writeItems(outfile, &iCount, 1) &&
		  writeItems(outfile, &iSize, 1);
	for (size_t i = 0; bOk && i < vecFeats.size(); i++)
		bOk = vecFeats[i].ToFileBin(outfile, bWriteData) == iGroups;
	if (!bOk || !out.close())
		return -1;
	return iCount;
}

int msFeature3DVectorInput(std::vector<Feature3D> &vecFeats, const char *pcFileName, float fEigThres)
{
	memguard::Doing doing("reading feature file", pcFileName);
	filestreams::OwnedFile owned(memguard::openFile(pcFileName, "rb"));
	FILE *infile = owned.get();
	if (!infile)
		return -1;
	char pcMagic[sizeof(LIBRARY_MAGIC)];
	int32_t iCount, iSize;
	// Only "FEAT3D" is checked; the version digits may differ.
	if (!readItems(infile, pcMagic, sizeof(pcMagic)) || memcmp(pcMagic, LIBRARY_MAGIC, 6) != 0 ||
		!readItems(infile, &iCount, 1) || !readItems(infile, &iSize, 1))
		return -1;
	const LibraryRecord *pRecord = libraryRecord(iSize);
	if (!pRecord)
	{
		puts("Error: invalid feature 3D size.");
		return -1;
	}

	// The stored count is not relied on: records are read to the end of the
	// file, and the file's size bounds what is reserved for them.
	const size_t iOld = vecFeats.size();
	long long llRemaining;
	if (!msfile::remainingBytes(infile, llRemaining))
		return -1;
	if (llRemaining > 0)
	{
		// More records than one block holds is memory the run cannot have.
		const unsigned long long llRecords = iOld + (unsigned long long)(llRemaining / iSize);
		if (!memguard::canHold(llRecords, sizeof(Feature3D)))
			memguard::raise();
		vecFeats.reserve((size_t)llRecords);
	}

	Feature3D feat;
	feat.ZeroData();
	// A record cut short means the file is damaged.
	return msfile::readRecordsToEnd(
		owned.release(), vecFeats, feat, [&](Feature3D &f) { return f.FromFileBin(infile, iSize) == pRecord->iGroups; },
		[&](const Feature3D &f) { return (f.info & INFO_FLAG_LINE) || msEigenvalueRatioPasses(f, fEigThres); });
}

// --- small list writers --------------------------------------------------------

int msFeature3DVectorOutputKeyListFormat(const std::vector<Feature3D> &vecFeats, const char *pcFileName,
										 int bWriteValues)
{
	filestreams::OutputFile out(pcFileName, "wt");
	FILE *outfile = out.get();
	if (!outfile)
		return -1;
	fprintf(outfile, "%d\t128\n", (int)vecFeats.size());
	for (size_t i = 0; i < vecFeats.size(); i++)
	{
		const Feature3D &feat = vecFeats[i];
		if (!msfile::keyListWriteLine(outfile, feat.y, feat.x, feat.scale, -feat.orientation[0][0],
									  bWriteValues ? &feat.patch[0][0][0] : 0))
			break;
	}
	if (!out.close())
		return -1;
	return (int)vecFeats.size();
}

int outputIntVector(const std::vector<int> &vecValues, const char *pcFileName)
{
	filestreams::OutputFile out(pcFileName, "wt");
	if (!out)
		return 0;
	for (size_t i = 0; i < vecValues.size(); i++)
		fprintf(out.get(), "%d\t%d\n", (int)i, vecValues[i]);
	return out.close() ? 1 : 0;
}
