#ifndef KEY_READ_NUMBERS_H
#define KEY_READ_NUMBERS_H

// A stream's numbers read as the feature reader reads them, through scanf
// ("%f" fields, or "%lld"), until a field is not read: each number's bits in
// hexadecimal, one a line, then "end" and what the last call returned. And
// a stream of cases, one a line, each read once by one of the readers'
// formats: what scanf returned, the bits it left in each argument and how
// many characters it took. The Windows helper readnumbers prints them
// through the Windows build's scanf, and the test that runs it makes them
// through glibc's.

#include <stdio.h>
#include <string.h>

#include <string>

inline std::string readNumbers(FILE *fp, bool bFloats)
{
	std::string out;
	int iLast;
	char pc[32];
	for (;;)
	{
		unsigned long long u = 0;
		if (bFloats)
		{
			float f;
			if ((iLast = fscanf(fp, "%f", &f)) != 1)
				break;
			unsigned int uBits;
			memcpy(&uBits, &f, sizeof(uBits));
			u = uBits;
		}
		else
		{
			long long ll;
			if ((iLast = fscanf(fp, "%lld", &ll)) != 1)
				break;
			u = (unsigned long long)ll;
		}
		snprintf(pc, sizeof(pc), "%llx\n", u);
		out += pc;
	}
	snprintf(pc, sizeof(pc), "end %d\n", iLast);
	return out + pc;
}

// The readers' formats by a name a command line holds: "f" and "d" the
// feature reader's fields, "ft" and "fn" the matrix reader's, "fff" a
// point list's line; through sscanf, "s1" a single "%f" and "s16" the
// NIfTI library's reading of a text header's sto_xyz_matrix.
inline const char *readerFormat(const char *pcName)
{
	const char *const kFormats[][2] = {
		{"f", "%f"},
		{"d", "%lld"},
		{"ft", "%f\t"},
		{"fn", "%f\n"},
		{"fff", "%f %f %f\n"},
		{"s1", "%f"},
		{"s16", "%f %f %f %f %f %f %f %f %f %f %f %f %f %f %f %f"}};
	for (const auto &f : kFormats)
		if (strcmp(pcName, f[0]) == 0)
			return f[1];
	return 0;
}

// The line (its newline left out) read by sscanf with a format of "%f"
// conversions: "<returned> <argument bits>...", as many as the format has.
inline std::string stringCase(const std::string &line, const char *pcFormat)
{
	float pf[16];
	const unsigned uUnassigned = 0xdeadbeefu;
	for (float &f : pf)
		memcpy(&f, &uUnassigned, sizeof(f));
	const int iReturned = sscanf(line.c_str(), pcFormat, &pf[0], &pf[1], &pf[2], &pf[3], &pf[4], &pf[5], &pf[6],
								 &pf[7], &pf[8], &pf[9], &pf[10], &pf[11], &pf[12], &pf[13], &pf[14], &pf[15]);
	std::string out = std::to_string(iReturned);
	int i = 0;
	for (const char *pcConversion = strchr(pcFormat, '%'); pcConversion && i < 16;
		 pcConversion = strchr(pcConversion + 1, '%'), i++)
	{
		unsigned u;
		memcpy(&u, &pf[i], sizeof(u));
		char pc[16];
		snprintf(pc, sizeof(pc), " %x", u);
		out += pc;
	}
	return out + "\n";
}

// Each line of the stream read from its start by the format: "<returned>
// <argument bits>... <characters taken>" (for the sscanf formats, no
// characters taken: the string is the line). The arguments start as bits
// no conversion gives, so that one that is not assigned shows.
inline std::string readCases(FILE *fp, const char *pcFormatName)
{
	const char *pcFormat = readerFormat(pcFormatName);
	std::string out;
	char pc[96];
	if (pcFormatName[0] == 's')
	{
		std::string line;
		for (int c; (c = getc(fp)) != EOF;)
			if (c != '\n')
				line += (char)c;
			else
			{
				out += stringCase(line, pcFormat);
				line.clear();
			}
		return out;
	}
	for (;;)
	{
		const long iStart = ftell(fp);
		int c = getc(fp);
		if (c == EOF)
			break;
		ungetc(c, fp);
		unsigned int pu[3] = {0xdeadbeefu, 0xdeadbeefu, 0xdeadbeefu};
		long long ll = 0x5eed5eed5eedll;
		float pf[3];
		memcpy(pf, pu, sizeof(pf));
		int iReturned;
		if (strcmp(pcFormatName, "d") == 0)
			iReturned = fscanf(fp, pcFormat, &ll);
		else
			iReturned = fscanf(fp, pcFormat, &pf[0], &pf[1], &pf[2]);
		const long iTaken = ftell(fp) - iStart;
		memcpy(pu, pf, sizeof(pu));
		if (strcmp(pcFormatName, "d") == 0)
			snprintf(pc, sizeof(pc), "%d %llx %ld\n", iReturned, (unsigned long long)ll, iTaken);
		else if (strcmp(pcFormatName, "fff") == 0)
			snprintf(pc, sizeof(pc), "%d %x %x %x %ld\n", iReturned, pu[0], pu[1], pu[2], iTaken);
		else
			snprintf(pc, sizeof(pc), "%d %x %ld\n", iReturned, pu[0], iTaken);
		out += pc;
		// On to the next line.
		clearerr(fp);
		if (fseek(fp, iStart, SEEK_SET) != 0)
			break;
		while ((c = getc(fp)) != EOF && c != '\n')
			;
	}
	return out;
}

#endif
