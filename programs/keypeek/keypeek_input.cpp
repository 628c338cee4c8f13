#include "keypeek_input.h"
#include "FileStreams.h"

#include <ctype.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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

// Reads a line whole, after the white space that begins it, into strLine.
// A line ends at LF, CRLF or a CR alone, so that a list whose lines end in
// CR is read line by line as any other. Returns false at the end of the
// file.
bool readLine(FILE *fp, std::string &strLine)
{
	strLine.clear();
	int c = getc(fp);
	if (c == EOF)
		return false;
	while (!filestreams::isLineEnd(c) && c != EOF && isspace(c))
		c = getc(fp);
	for (; !filestreams::isLineEnd(c) && c != EOF; c = getc(fp))
		strLine.push_back((char)c);
	filestreams::passLineEnd(fp, c);
	return true;
}

int refused(std::string *pstrReason, long long llLine, const std::string &strWhy)
{
	if (pstrReason)
		*pstrReason = " (line " + std::to_string(llLine) + ": " + strWhy + ")";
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
							 std::vector<std::string> &vecCodes, TextFile &tfCommands)
{
	vecFeats.clear();
	const int iFields = 6;
	for (int iLine = 0; iLine < tfCommands.Lines(); iLine++)
	{
		const char *pcLine = tfCommands.GetLine(iLine);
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
			fprintf(stderr, "Warning: command file line %d: %d of 6 tab-separated fields, line skipped.\n",
					iLine + 1, (int)vecField.size());
			continue;
		}

		Feature3DInfo feat;
		float *pfValues[4] = {&feat.x, &feat.y, &feat.z, &feat.scale};
		bool bOk = true;
		for (int i = 0; i < 4 && bOk; i++)
		{
			bOk = keypeekParseNumber(vecField[1 + i].c_str(), *pfValues[i]);
			if (!bOk)
				fprintf(stderr, "Warning: command file line %d: not a number: %s, line skipped.\n", iLine + 1,
						vecField[1 + i].c_str());
		}
		if (!bOk)
			continue;
		vecNames.push_back(vecField[0]);
		vecFeats.push_back(feat);
		vecCodes.push_back(vecField[5]);
	}
	return (int)vecFeats.size();
}

int readInputTextCoordinates(std::vector<Feature3DInfo> &vecFeats, const char *pcFileName, std::string *pstrReason)
{
	if (pstrReason)
		pstrReason->clear();
	// Every line of the file is read: a device or a pipe, which may never
	// end, is refused as a file that cannot be opened.
	filestreams::OwnedFile owned(filestreams::openRegularFile(pcFileName, "rt"));
	FILE *infile = owned.get();
	if (!infile)
		return -1;
	vecFeats.clear();
	std::string strLine;
	long long llLine = 0;
	long long llAnnounced = -1; // the count line's, -1 without one
	while (readLine(infile, strLine))
	{
		llLine++;
		if (strLine.empty() || strLine[0] == '#')
			continue;
		const char *pcLine = strLine.c_str();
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
	return (int)vecFeats.size();
}
