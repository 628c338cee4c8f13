#ifndef TEXTNUMBERS_H
#define TEXTNUMBERS_H

// Numbers of the classifiers' text files, read line by line as "%d" and "%f"
// read them (leading white space skipped, trailing text ignored), but with
// an int outside the int range refused instead of scanf's undefined result.

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "MultiScale.h"

namespace modeltext
{

inline bool parseInt(const char *&pc, int &iValue)
{
	char *pcEnd;
	errno = 0;
	long lValue = strtol(pc, &pcEnd, 10);
	if (pcEnd == pc || errno == ERANGE || lValue < INT_MIN || lValue > INT_MAX)
		return false;
	iValue = (int)lValue;
	pc = pcEnd;
	return true;
}

inline bool parseFloat(const char *&pc, float &fValue)
{
	char *pcEnd;
	fValue = strtof(pc, &pcEnd);
	if (pcEnd == pc)
		return false;
	pc = pcEnd;
	return true;
}

// The next line that holds more than white space; false at end of file.
// (The writers' "\n" is read as scanf's format reads it: blank lines are
// skipped.)
inline bool nextLine(FILE *infile, std::string &line)
{
	while (msfile::readLine(infile, line))
		for (char c : line)
			if (!isspace((unsigned char)c))
				return true;
	return false;
}

} // namespace modeltext

#endif
