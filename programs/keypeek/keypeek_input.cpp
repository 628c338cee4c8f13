#include "keypeek_input.h"
#include "FileStreams.h"

#include <ctype.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

namespace
{

bool blankLine(const char *pc)
{
	while (*pc && isspace((unsigned char)*pc))
		pc++;
	return *pc == 0;
}

bool finiteFeature(const Feature3DInfo &feat)
{
	return isfinite(feat.x) && isfinite(feat.y) && isfinite(feat.z) && isfinite(feat.scale);
}

// Opens a list: a regular file, or where bPipes a pipe or a FIFO, which the
// list is then read from to its end once, as volrecast's feature reader
// reads one. A pipe is opened by its name as any reader opens it (a FIFO
// then waits for its writer), and must still be a pipe or a file once
// opened, since the name may lead elsewhere by then. Null when it cannot be
// opened or is none of those; *pstrReason (when given) then says why,
// " (no such file or directory)" or " (is a directory)", or for a pipe
// where bPipes is false pcPipeReason, and is empty for what has no reason
// of its own (a device, a socket).
FILE *openList(const char *pcName, bool bPipes, const char *pcPipeReason, std::string *pstrReason)
{
	filestreams::InputKind kind;
	FILE *fp = filestreams::openRegularFile(pcName, "rt", &kind);
	if (!fp && kind == filestreams::InputKind::kPipe && bPipes)
	{
		fp = memguard::openFile(pcName, "rt");
		kind = filestreams::InputKind::kNone;
		struct stat st;
		if (fp && (fstat(fileno(fp), &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISREG(st.st_mode))))
		{
			fclose(fp);
			fp = 0;
			kind = filestreams::InputKind::kOther;
		}
	}
	if (fp || !pstrReason)
		return fp;
	char pcReason[128];
	const char *pcWhy = filestreams::openFailure(pcName, kind, errno, pcReason, sizeof(pcReason));
	if (kind == filestreams::InputKind::kPipe)
		*pstrReason = pcPipeReason;
	else if (pcWhy)
		*pstrReason = std::string(" (") + pcWhy + ")";
	return fp;
}

// A list read a line at a time: each line whole, without its line end (LF,
// CRLF or a CR alone), the byte-order mark of UTF-8 (Notepad's) taken off
// the first.
class ListLines
{
  public:
	explicit ListLines(FILE *fp) : m_fp(fp) {}
	// False at the end of the file; a file of the mark alone holds no line.
	bool next(std::string &strLine)
	{
		strLine.clear();
		int c = getc(m_fp);
		if (c == EOF)
			return false;
		for (; !filestreams::isLineEnd(c) && c != EOF; c = getc(m_fp))
			strLine.push_back((char)c);
		filestreams::passLineEnd(m_fp, c);
		if (m_llLine == 0 && strLine.compare(0, 3, filestreams::BYTE_ORDER_MARK) == 0)
		{
			strLine.erase(0, 3);
			if (strLine.empty() && c == EOF)
				return false;
		}
		m_llLine++;
		return true;
	}
	long long line() const { return m_llLine; }

  private:
	FILE *m_fp;
	long long m_llLine = 0;
};

int refused(std::string *pstrReason, long long llLine, const std::string &strWhy)
{
	if (pstrReason)
		*pstrReason = " (line " + std::to_string(llLine) + ": " + strWhy + ")";
	return -1;
}

// A list of no line, or of a byte-order mark alone.
int refusedEmpty(std::string *pstrReason)
{
	if (pstrReason)
		*pstrReason = " (empty)";
	return -1;
}

} // namespace

bool keypeekParseNumber(const char *pcText, float &fValue)
{
	char *pcEnd = 0;
	double d = strtod(pcText, &pcEnd);
	if (pcEnd == pcText)
		return false;
	while (*pcEnd && isspace((unsigned char)*pcEnd))
		pcEnd++;
	fValue = (float)d;
	return *pcEnd == 0 && isfinite(fValue);
}

int readInputTextCoordinates(std::vector<std::string> &vecNames, std::vector<Feature3DInfo> &vecFeats,
							 std::vector<std::string> &vecCodes, const char *pcFileName, int &iSkipped,
							 std::string *pstrReason)
{
	if (pstrReason)
		pstrReason->clear();
	// The command file must be a file: a FIFO without a writer would hold
	// the run, where a file that cannot be read fails it at once.
	filestreams::OwnedFile owned(
		openList(pcFileName, false, " (a command file is read from a file, not a pipe)", pstrReason));
	if (!owned)
		return -1;
	vecFeats.clear();
	iSkipped = 0;
	const int iFields = 6;
	ListLines lines(owned.get());
	std::string strLine;
	while (lines.next(strLine))
	{
		const long long llLine = lines.line();
		const char *pcLine = strLine.c_str();
		if (pcLine[0] == '#' || blankLine(pcLine))
			continue;

		// Six fields are used; whatever follows a sixth tab is ignored.
		std::vector<std::string> vecField;
		const char *pc = pcLine;
		while ((int)vecField.size() < iFields)
		{
			const char *pcTab = strchr(pc, '\t');
			if (!pcTab)
			{
				vecField.emplace_back(pc);
				break;
			}
			vecField.emplace_back(pc, pcTab);
			pc = pcTab + 1;
		}
		if ((int)vecField.size() < iFields)
		{
			fprintf(stderr, "Warning: command file line %lld: %d of 6 tab-separated fields, line skipped.\n", llLine,
					(int)vecField.size());
			iSkipped++;
			continue;
		}

		Feature3DInfo feat;
		float *pfValues[4] = {&feat.x, &feat.y, &feat.z, &feat.scale};
		bool bOk = true;
		for (int i = 0; i < 4 && bOk; i++)
		{
			bOk = keypeekParseNumber(vecField[1 + i].c_str(), *pfValues[i]);
			if (!bOk)
				fprintf(stderr, "Warning: command file line %lld: not a number: %s, line skipped.\n", llLine,
						vecField[1 + i].c_str());
		}
		if (!bOk)
		{
			iSkipped++;
			continue;
		}
		vecNames.push_back(vecField[0]);
		vecFeats.push_back(feat);
		vecCodes.push_back(vecField[5]);
	}
	// A read that fails is no command file of fewer lines; one of no line
	// at all is refused as the empty file it is.
	if (ferror(owned.get()))
		return -1;
	if (lines.line() == 0)
		return refusedEmpty(pstrReason);
	return (int)vecFeats.size();
}

int readInputTextCoordinates(std::vector<Feature3DInfo> &vecFeats, const char *pcFileName, std::string *pstrReason)
{
	if (pstrReason)
		pstrReason->clear();
	filestreams::OwnedFile owned(openList(pcFileName, true, "", pstrReason));
	FILE *infile = owned.get();
	if (!infile)
		return -1;
	vecFeats.clear();
	ListLines lines(infile);
	std::string strLine;
	long long llLine = 0;
	long long llAnnounced = -1; // the count line's, -1 without one
	while (lines.next(strLine))
	{
		llLine = lines.line();
		// A line is judged from its first character that is no white space;
		// a zero byte is none, and no blank.
		size_t iStart = 0;
		while (iStart < strLine.size() && isspace((unsigned char)strLine[iStart]))
			iStart++;
		if (iStart == strLine.size() || strLine[iStart] == '#')
			continue;
		const char *pcLine = strLine.c_str() + iStart;
		Feature3DInfo feat;
		if (memguard::scanText(pcLine, "%f\t%f\t%f\t%f", &feat.x, &feat.y, &feat.z, &feat.scale) == 4 &&
			finiteFeature(feat))
		{
			if (llAnnounced >= 0 && (long long)vecFeats.size() == llAnnounced)
				return refused(pstrReason, llLine,
							   "more features than the " + std::to_string(llAnnounced) + " the list announces");
			vecFeats.push_back(feat);
			continue;
		}
		long long llCount;
		if (vecFeats.empty() && strstr(pcLine, "Scale-space location[x y z scale]"))
			continue;
		if (vecFeats.empty() && memguard::scanText(pcLine, "Features: %lld", &llCount) == 1 && llCount >= 0)
		{
			llAnnounced = llCount;
			continue;
		}
		return refused(pstrReason, llLine, "not a feature");
	}
	// A read that fails is no list without features.
	if (ferror(infile))
		return -1;
	if ((long long)vecFeats.size() < llAnnounced)
		return refused(pstrReason, llLine,
					   "the list ends after " + std::to_string(vecFeats.size()) + " of its " +
						   std::to_string(llAnnounced) + " features");
	if (llLine == 0)
		return refusedEmpty(pstrReason);
	if (vecFeats.empty() && pstrReason)
		*pstrReason = " (no features)";
	return (int)vecFeats.size();
}
