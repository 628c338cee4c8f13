// Text and library feature files, and the two small list writers.

#include "MultiScale.h"
#include "FileStreams.h"

#include <assert.h>
#include <ctype.h>
#include <errno.h>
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
// but the file's first after one that parts it from the value before (white
// space, or the sign or point that begins it).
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

// Scans n floats: 1, or the scanner's result for the first that failed (0
// for text that is no number, EOF at the end or a read error).
int scanFloats(FILE *infile, float *pf, int n)
{
	for (int i = 0; i < n; i++)
	{
		const int iScanned = memguard::scanFile(infile, "%f", pf + i);
		if (iScanned != 1)
			return iScanned;
	}
	return 1;
}

template <class T> bool readItems(FILE *infile, T *p, size_t n) { return fread(p, sizeof(T), n, infile) == n; }
template <class T> bool writeItems(FILE *outfile, const T *p, size_t n) { return fwrite(p, sizeof(T), n, outfile) == n; }

// Header lines taken from the stream without holding them. A line ends at
// LF, CRLF or a CR alone.

// Consumes the rest of the line and its end.
void skipLine(FILE *infile)
{
	int c;
	while ((c = getc(infile)) != EOF && !filestreams::isLineEnd(c))
		;
	filestreams::passLineEnd(infile, c);
}

// What a line read as the count line is.
enum class CountLine
{
	kCount,      // a count from 1 to INT_MAX
	kNone,       // no "Features:" line
	kZero,       // "Features: 0"
	kOutOfRange, // "Features:" and no count from 1 to INT_MAX
};

// The count line "Features: %d" from the start of a line, its characters
// taken from next() (EOF at the end): the prefix, any white space within the
// line, a sign and the digits of a count from 1 to INT_MAX. Says as soon as
// it cannot be one; on kCount, cAfter gets the first character after the
// digits.
template <class Next> CountLine scanCountLine(Next next, int &iCount, int &cAfter)
{
	for (const char *pc = "Features:"; *pc; pc++)
		if (next() != (unsigned char)*pc)
			return CountLine::kNone;
	int c;
	while ((c = next()) != EOF && !filestreams::isLineEnd(c) && isspace(c))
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
			return CountLine::kOutOfRange;
	}
	if (bDigits && !bNegative && llCount == 0)
		return CountLine::kZero;
	if (!bDigits || bNegative)
		return CountLine::kOutOfRange;
	iCount = (int)llCount;
	cAfter = c;
	return CountLine::kCount;
}

// The count line read from the stream; the rest of the line is consumed only
// for a count.
CountLine readCountLine(FILE *infile, int &iCount)
{
	int c;
	const CountLine line = scanCountLine([infile] { return getc(infile); }, iCount, c);
	if (line != CountLine::kCount)
		return line;
	if (filestreams::isLineEnd(c))
		filestreams::passLineEnd(infile, c);
	else if (c != EOF)
		skipLine(infile);
	return line;
}

// What a line read as the column-title line is.
struct TitleLine
{
	bool bPhrase = false; // it holds the phrase
	bool bWhole = false;  // it is the whole title line, whatever ends it
};

// Consumes the rest of the line and its end, and tells whether it holds the
// phrase (1 to 64 characters) and whether it is the whole line pcWhole (which
// ends in its newline: here any line end, or the end of the file).
TitleLine readTitleLine(FILE *infile, const char *pcPhrase, const char *pcWhole)
{
	// The line's last characters in a window of twice the phrase's room;
	// when it is full, the last n - 1 characters move to its front.
	const size_t n = strlen(pcPhrase);
	const size_t nWhole = strlen(pcWhole) - 1;
	char pcWindow[2 * 64];
	assert(n >= 1 && n <= 64);
	size_t iUsed = 0, iLength = 0;
	TitleLine line;
	bool bWholeSoFar = true;
	int c;
	while ((c = getc(infile)) != EOF && !filestreams::isLineEnd(c))
	{
		bWholeSoFar = bWholeSoFar && iLength < nWhole && c == (unsigned char)pcWhole[iLength];
		iLength++;
		if (line.bPhrase)
			continue;
		if (iUsed == sizeof(pcWindow))
		{
			memmove(pcWindow, pcWindow + iUsed - (n - 1), n - 1);
			iUsed = n - 1;
		}
		pcWindow[iUsed++] = (char)c;
		line.bPhrase = iUsed >= n && memcmp(pcWindow + iUsed - n, pcPhrase, n) == 0;
	}
	filestreams::passLineEnd(infile, c);
	line.bWhole = bWholeSoFar && iLength == nWhole;
	return line;
}

// A refusal of the kind given, or, where a read failed, of that.
bool refuse(FILE *infile, FeatureFileRefusal &why, FeatureFileRefusal::Kind kind)
{
	why.kind = ferror(infile) ? FeatureFileRefusal::kUnreadable : kind;
	why.iErrno = why.kind == FeatureFileRefusal::kUnreadable ? errno : 0;
	return false;
}

// Opens a feature file for reading, a folder refused as one that cannot be
// opened (filestreams::openReadable). Null, why said, when it cannot be
// opened; the allocation exception when memory ran short.
FILE *openFeatureFile(const char *pcFileName, const char *pcMode, FeatureFileRefusal &why)
{
	FILE *infile = filestreams::openReadable(pcFileName, pcMode);
	if (!infile)
	{
		why.kind = FeatureFileRefusal::kNotOpened;
		why.iErrno = errno;
	}
	return infile;
}

// The lines before the first feature: comment lines, the count line and the
// column-title line. True when the reader takes them (iCount the count);
// otherwise false, why said. Memory stays bounded whatever their length, and
// an input whose first line cannot begin a header (a device of zeros, a
// binary file) is given up at once. Comment lines are skipped whole,
// however long.
bool readTextHeader(FILE *infile, int &iCount, FeatureFileRefusal &why)
{
	// A mark an editor put before the first line is read past, as keypeek's
	// lists read past it.
	if (!filestreams::passByteOrderMark(infile))
		return refuse(infile, why, FeatureFileRefusal::kNotFeatureFile);
	int c = getc(infile);
	if (c == EOF)
		return refuse(infile, why, FeatureFileRefusal::kEmpty);
	for (; c == '#'; c = getc(infile))
		skipLine(infile);
	if (c == EOF || ungetc(c, infile) == EOF)
		return refuse(infile, why, FeatureFileRefusal::kNotFeatureFile);
	switch (readCountLine(infile, iCount))
	{
	case CountLine::kCount:
		break;
	case CountLine::kNone:
		return refuse(infile, why, FeatureFileRefusal::kNotFeatureFile);
	case CountLine::kZero:
		return refuse(infile, why, FeatureFileRefusal::kNoFeatures);
	case CountLine::kOutOfRange:
		return refuse(infile, why, FeatureFileRefusal::kBadCount);
	}
	const TitleLine title = readTitleLine(infile, TEXT_TITLE_PHRASE, TEXT_TITLE);
	if (!title.bPhrase)
		return refuse(infile, why, FeatureFileRefusal::kNoTitle);
	if (OLDER_FEATURE_TEXT && !title.bWhole)
		return refuse(infile, why, FeatureFileRefusal::kOtherTitle);
	return true;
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
	return scanCountLine([&] { return i < line.size() ? (int)(unsigned char)line[i++] : EOF; }, iCount, c) ==
		   CountLine::kCount;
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

FILE *textOpenRead(const char *pcFileName, int &iCount, int &iReserve, FeatureFileRefusal &why)
{
	filestreams::OwnedFile owned(openFeatureFile(pcFileName, "rt", why));
	FILE *infile = owned.get();
	if (!infile || !readTextHeader(infile, iCount, why))
		return 0;

	// The count comes from the file: check it against what the file can hold
	// before reserving for it.
	long long llRemaining = -1;
	if (!remainingBytes(infile, llRemaining))
	{
		refuse(infile, why, FeatureFileRefusal::kUnreadable);
		return 0;
	}
	if (llRemaining < 0)
	{
		iReserve = iCount < RESERVE_UNKNOWN_SIZE ? iCount : RESERVE_UNKNOWN_SIZE;
		return owned.release();
	}
	const long long llMaxFeatures = (llRemaining + 1) / TEXT_MIN_FEATURE_BYTES;
	iReserve = iCount;
	if (iCount <= llMaxFeatures)
		return owned.release();

	// A count the file cannot hold: its features are read into one record,
	// none kept, only to say where the file gives out. It does before the
	// count, by the bound; a file that did not would be refused all the same.
	Feature3DInfo feat;
	int i = 0;
	while (i < iCount && textReadFeature(infile, feat, i, iCount, why))
		i++;
	if (i == iCount)
	{
		why.kind = FeatureFileRefusal::kCutShort;
		why.llFeature = i;
	}
	return 0;
}

bool textReadFeature(FILE *infile, Feature3DInfo &feat, int iFeature, int iCount, FeatureFileRefusal &why)
{
	int iScanned = scanFloats(infile, &feat.x, 1);
	float *const pfGroups[] = {&feat.y, &feat.z, &feat.scale, &feat.orientation[0][0], feat.eigenvalues};
	const int piGroupSizes[] = {1, 1, 1, 9, 3};
	for (int g = 0; iScanned == 1 && g < 5; g++)
		iScanned = scanFloats(infile, pfGroups[g], piGroupSizes[g]);
	// Written as a signed int; taken back as the same 32 bits, in a long long
	// (a 32-bit build's long holds nothing above INT_MAX).
	long long llInfo = 0;
	if (iScanned == 1)
		iScanned = memguard::scanFile(infile, "%lld", &llInfo);
	const bool bFlags = iScanned == 1 && llInfo >= INT_MIN && llInfo <= (long long)UINT32_MAX;
	if (bFlags)
	{
		feat.info = (uint32_t)llInfo;
		iScanned = scanFloats(infile, feat.descriptor, DESCRIPTOR_VALUES);
		if (iScanned == 1)
			return true;
	}
	// At the end of the file the features before this one are whole.
	why.llCount = iCount;
	why.llFeature = iScanned == EOF ? iFeature : iFeature + 1;
	return refuse(infile, why,
				  iScanned == EOF ? FeatureFileRefusal::kCutShort
				  : iScanned == 1 ? FeatureFileRefusal::kFlagsRange
								  : FeatureFileRefusal::kNotNumber);
}

} // namespace msfile

// --- why a reader refused a file -------------------------------------------------

const char *FeatureFileRefusal::text() const
{
	char *pc = m_pcText;
	const size_t n = sizeof(m_pcText);
	pc[0] = 0;
	switch (kind)
	{
	case kNone:
		return pc;
	case kNotOpened:
	case kUnreadable:
		return filestreams::systemReason(iErrno, pc, n);
	case kEmpty:
		return "empty";
	case kNotFeatureFile:
		return "not a feature file";
	case kTextFeatureFile:
		return "a text feature file";
	case kNoFeatures:
		return "no features";
	case kNoneKept:
		return "no feature passes the eigenvalue test";
	case kBadCount:
		return "a feature count that is not a number from 1 to 2147483647";
	case kNoTitle:
		return "no column-title line";
	case kOtherTitle:
		return "a column-title line other than keydrill's";
	case kHeaderCut:
		return "the file ends inside its header";
	case kRecordSize:
		snprintf(pc, n, "an unknown record size of %lld bytes", llCount);
		return pc;
	case kCutShort:
		snprintf(pc, n, "the file ends after %lld of its %lld feature%s", llFeature, llCount, llCount == 1 ? "" : "s");
		return pc;
	case kRecordCut:
		snprintf(pc, n, "the file ends inside feature %lld", llFeature);
		return pc;
	case kNotNumber:
		snprintf(pc, n, "feature %lld: not a number", llFeature);
		return pc;
	case kFlagsRange:
		snprintf(pc, n, "feature %lld: flags out of range", llFeature);
		return pc;
	}
	return pc;
}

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

namespace
{
// What a file that is no library feature file is: a text feature file (whose
// header the text reader takes, or which announces no feature) or none.
FeatureFileRefusal::Kind notLibraryFile(FILE *infile)
{
	FeatureFileRefusal whyText;
	int iCount;
	if (fseeko(infile, 0, SEEK_SET) != 0)
		return FeatureFileRefusal::kNotFeatureFile;
	clearerr(infile);
	const bool bText = readTextHeader(infile, iCount, whyText) || whyText.kind == FeatureFileRefusal::kNoFeatures;
	return bText ? FeatureFileRefusal::kTextFeatureFile : FeatureFileRefusal::kNotFeatureFile;
}

// Reads the header of a library feature file; false, why said, when it is
// none.
bool readLibraryHeader(FILE *infile, int32_t &iSize, FeatureFileRefusal &why)
{
	char pcMagic[sizeof(LIBRARY_MAGIC)];
	const size_t nMagic = fread(pcMagic, 1, sizeof(pcMagic), infile);
	// Only "FEAT3D" is checked; the version digits may differ.
	const size_t nChecked = nMagic < 6 ? nMagic : 6;
	if (nMagic == 0)
		return refuse(infile, why, FeatureFileRefusal::kEmpty);
	if (memcmp(pcMagic, LIBRARY_MAGIC, nChecked) != 0)
	{
		if (ferror(infile))
			return refuse(infile, why, FeatureFileRefusal::kUnreadable);
		why.kind = notLibraryFile(infile);
		return false;
	}
	int32_t iCount;
	if (nMagic < sizeof(pcMagic) || !readItems(infile, &iCount, 1) || !readItems(infile, &iSize, 1))
		return refuse(infile, why, FeatureFileRefusal::kHeaderCut);
	if (!libraryRecord(iSize))
	{
		why.kind = FeatureFileRefusal::kRecordSize;
		why.llCount = iSize;
		return false;
	}
	return true;
}

// msFeature3DVectorInput's reading, why said.
int readLibraryFile(std::vector<Feature3D> &vecFeats, const char *pcFileName, float fEigThres,
					FeatureFileRefusal &why)
{
	filestreams::OwnedFile owned(openFeatureFile(pcFileName, "rb", why));
	FILE *infile = owned.get();
	int32_t iSize;
	if (!infile || !readLibraryHeader(infile, iSize, why))
		return -1;
	const LibraryRecord *pRecord = libraryRecord(iSize);

	// The stored count is not relied on: records are read to the end of the
	// file, and the file's size bounds what is reserved for them.
	const size_t iOld = vecFeats.size();
	long long llRemaining;
	if (!msfile::remainingBytes(infile, llRemaining))
	{
		refuse(infile, why, FeatureFileRefusal::kUnreadable);
		return -1;
	}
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
	long long llRecords = 0;
	auto readOne = [&](Feature3D &f) {
		if (f.FromFileBin(infile, iSize) != pRecord->iGroups)
		{
			why.llFeature = llRecords + 1;
			return refuse(infile, why, FeatureFileRefusal::kRecordCut);
		}
		llRecords++;
		return true;
	};
	const int n = msfile::readRecordsToEnd(owned.release(), vecFeats, feat, readOne, [&](const Feature3D &f) {
		return (f.info & INFO_FLAG_LINE) || msEigenvalueRatioPasses(f, fEigThres);
	});
	if (n < 0 && why.kind == FeatureFileRefusal::kNone)
	{
		// Every record was whole, but a read failed.
		why.kind = FeatureFileRefusal::kUnreadable;
		why.iErrno = errno;
	}
	else if (n >= 0 && (size_t)n == iOld)
		why.kind = llRecords ? FeatureFileRefusal::kNoneKept : FeatureFileRefusal::kNoFeatures;
	return n;
}
} // namespace

int msFeature3DVectorInput(std::vector<Feature3D> &vecFeats, const char *pcFileName, float fEigThres,
						   FeatureFileRefusal *pWhy)
{
	memguard::Doing doing("reading feature file", pcFileName);
	FeatureFileRefusal why;
	const int iResult = readLibraryFile(vecFeats, pcFileName, fEigThres, why);
	if (pWhy)
		*pWhy = why;
	return iResult;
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
