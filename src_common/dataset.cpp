#include "dataset.h"

#include <ctype.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "FileStreams.h"

namespace
{

// Lines longer than this are read in pieces, each taken as a line of its own.
const int LINE_BUFFER = 1000;

bool onlySpace(const char *pc)
{
	for (; *pc; pc++)
		if (!isspace((unsigned char)*pc))
			return false;
	return true;
}

int countSpaces(const char *pc)
{
	int n = 0;
	for (; *pc; pc++)
		n += *pc == ' ';
	return n;
}

// Stores the values of one vector line at pfOut, at most iRoom of them;
// returns how many were stored. A value is taken as the float it reads as,
// an infinity or NaN (or one beyond the float range) included.
int scanLine(const char *pcLine, double *pfOut, long long iRoom)
{
	int iStored = 0;
	float fValue = 0.0f;
	const char *pc = pcLine;
	while (iStored < iRoom)
	{
		char *pcEnd;
		float f = strtof(pc, &pcEnd);
		if (pcEnd != pc)
			fValue = f;
		else if (pc == pcLine || !onlySpace(pc))
			break; // no number: the line ends early
		// else a trailing space: the previous value once more
		pfOut[iStored++] = fValue;
		pc = strchr(pc, ' ');
		if (!pc)
			break;
		pc++;
	}
	return iStored;
}

} // namespace

int dsReadDataset(char *pcFileName, DATASET &ds)
{
	ds.pfVectors = 0;
	ds.iFeaturesPerVector = 0;
	ds.iVectorCount = 0;
	FILE *infile = fopen(pcFileName, "rt");
	if (!infile)
		return 0;
	char pcLine[LINE_BUFFER];

	int iFeatures = 0;
	long long iVectors = 0;
	while (fgets(pcLine, LINE_BUFFER, infile))
	{
		if (!strchr(pcLine, '.'))
			continue;
		if (iVectors++ == 0)
			iFeatures = countSpaces(pcLine) + 1;
	}
	long long iValues = iFeatures * iVectors;
	if (iVectors == 0 || iVectors > INT_MAX || iValues > INT_MAX || fseek(infile, 0, SEEK_SET) != 0)
	{
		fclose(infile);
		return 0;
	}

	// Zero-filled, so values that short lines leave out read as 0. A few
	// bytes a line can declare gigabytes of values: memory that cannot be had
	// fails the read.
	double *pfVectors = new (std::nothrow) double[iValues]();
	if (!pfVectors)
	{
		fprintf(stderr, "Insufficient memory for the %lld values of %s\n", iValues, pcFileName);
		fclose(infile);
		return 0;
	}
	long long iStored = 0;
	while (iStored < iValues && fgets(pcLine, LINE_BUFFER, infile))
	{
		if (!strchr(pcLine, '.'))
			continue;
		iStored += scanLine(pcLine, pfVectors + iStored, iValues - iStored);
	}
	fclose(infile);

	ds.pfVectors = pfVectors;
	ds.iFeaturesPerVector = iFeatures;
	ds.iVectorCount = (int)iVectors;
	return 1;
}

int dsWriteDataset(char *pcFileName, DATASET &ds)
{
	filestreams::OutputFile out(pcFileName, "wt");
	if (!out)
		return 0;
	FILE *outfile = out.get();
	for (int j = 0; j < ds.iVectorCount; j++)
	{
		const double *pf = ds.pfVectors + (long long)j * ds.iFeaturesPerVector;
		for (int k = 0; k < ds.iFeaturesPerVector; k++)
			fprintf(outfile, k == 0 ? "%.4f" : " %.4f", pf[k]);
		fprintf(outfile, "\n");
	}
	return out.close() ? 1 : 0;
}

int dsDeleteDataset(DATASET &ds)
{
	if (ds.pfVectors)
		delete[] ds.pfVectors;
	ds.pfVectors = 0;
	ds.iFeaturesPerVector = 0;
	ds.iVectorCount = 0;
	return 1;
}
