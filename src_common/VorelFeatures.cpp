/*
 * Reads, writes and converts text lists of 2-D features, and searches one list for the rows
 * closest to a row of another. Input first passes openList, which checks the announced size
 * against the file, and then ValueReader, which yields zeros once a value is bad, so a short list
 * still fills its rows. In memory the rows lie one after another in a single float array, and
 * row() turns an index into a pointer. The searches run a distance function over the second list
 * and hand back indexes into it.
 */
#include "VorelFeatures.h"

#include <assert.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>

#include "FileStreams.h"
#include "matrix.h"

namespace
{

const int HEADER_VALUES = 5;
const int TARN_LENGTH = 128;

// Reads the values of a list one by one; after the first value that is
// missing or not a finite number every further value is 0.
class ValueReader
{
  public:
	explicit ValueReader(FILE *infile) : m_infile(infile), m_bOk(true) {}
	float next()
	{
		float f = 0.0f;
		// m_bOk is tested first, so after a failure the file is not read again and no later value
		// can slip into an earlier one's place.
		if (m_bOk && (fscanf(m_infile, "%f", &f) != 1 || !isfinite(f)))
			m_bOk = false;
		return m_bOk ? f : 0.0f;
	}

  private:
	FILE *m_infile;
	bool m_bOk;
};

// Opens a list and scans its descriptor length and feature count; null (the
// file closed) when they are missing, negative, or announce more values than
// the file has bytes (each value takes at least one).
FILE *openList(const char *pcFileName, int &iLength, int &iCount)
{
	FILE *infile = fopen(pcFileName, "rt");
	if (!infile)
		return 0;
	const long long llBytes = filestreams::fileLength(infile);
	// The upper limit on iLength keeps iLength + HEADER_VALUES within int, both below and in
	// vfRead, which repeats the sum.
	bool bOk = fscanf(infile, "%d", &iLength) == 1 && fscanf(infile, "%d", &iCount) == 1 && iLength >= 0 &&
			   iCount >= 0 && iLength <= INT_MAX - HEADER_VALUES;
	// Widened before multiplying, so the product cannot overflow. Length 128 and count 10 announce
	// 10 * 133 = 1330 values, and a file of 1000 bytes is refused before memory is sized by its
	// counts.
	long long llValues = bOk ? (long long)iCount * (iLength + HEADER_VALUES) : 0;
	if (!bOk || llValues > llBytes || llValues > INT_MAX)
	{
		fclose(infile);
		return 0;
	}
	return infile;
}

int truncated(float f)
{
	// Casting a float outside the int range is undefined, so the range is tested first: -7.9 gives
	// -7, 3e9 gives INT_MAX. NaN fails both comparisons and ends as 0.
	if (f > -2147483648.0f && f < 2147483648.0f)
		return (int)f;
	return isnan(f) ? 0 : (f > 0 ? INT_MAX : INT_MIN);
}

// No range check: i must lie in 0 to iFeatureCount - 1. The cast makes the offset a size_t
// product.
const float *row(const VORELFEATURES &vf, int i) { return vf.pfRows + (size_t)i * vf.iRowLength; }

} // namespace

int vfRead(char *pcFileName, VORELFEATURES &vf)
{
	int iLength, iCount;
	FILE *infile = openList(pcFileName, iLength, iCount);
	if (!infile)
		return 0;
	const int iRowLength = iLength + HEADER_VALUES;
	const size_t iValues = (size_t)iCount * iRowLength;
	float *pfRows = new float[iValues > 0 ? iValues : 1];
	ValueReader reader(infile);
	for (size_t i = 0; i < iValues; i++)
		pfRows[i] = reader.next();
	fclose(infile);
	// vf is filled in only after the rows are complete. Its former pfRows is neither read nor
	// freed here.
	vf.iFeatureCount = iCount;
	vf.iRowLength = iRowLength;
	vf.pfRows = pfRows;
	return 1;
}

int vfWrite(char *pcFileName, VORELFEATURES &vf)
{
	filestreams::OutputFile out(pcFileName, "wt");
	if (!out)
		return 0;
	FILE *outfile = out.get();
	fprintf(outfile, "%d\n", vf.iRowLength - HEADER_VALUES);
	fprintf(outfile, "%d\n", vf.iFeatureCount);
	for (int i = 0; i < vf.iFeatureCount; i++)
	{
		const float *pf = row(vf, i);
		// "%f" keeps six decimals, so 0.0000004 is written as 0.000000 and reads back as 0.
		for (int k = 0; k < vf.iRowLength; k++)
			fprintf(outfile, "%f ", pf[k]);
		fprintf(outfile, "\n");
	}
	return out.close() ? 1 : 0;
}

int vfVorel2Tarn(char *pcFileNameIn, char *pcFileNameOut, char cFormat)
{
	int iLength, iCount;
	FILE *infile = openList(pcFileNameIn, iLength, iCount);
	if (!infile)
		return 0;
	if (iLength != TARN_LENGTH)
		printf("Feature length not 128!!\n");
	// Opened after the input has been accepted, so a refused input does not touch the output file.
	filestreams::OutputFile out(pcFileNameOut, "wt");
	if (!out)
	{
		fclose(infile);
		return 0;
	}
	FILE *outfile = out.get();
	fprintf(outfile, "%d %d\n", iCount, TARN_LENGTH);
	ValueReader reader(infile);
	float pfHeader[HEADER_VALUES], pfDescriptor[TARN_LENGTH];
	for (int i = 0; i < iCount; i++)
	{
		for (float &f : pfHeader)
			f = reader.next();
		// Runs to the larger of the two lengths. With length 130 the last two values are read and
		// dropped, so that the next feature starts at its own header; with length 64 the remaining
		// 64 are zeros and nothing is read for them.
		for (int k = 0; k < iLength || k < TARN_LENGTH; k++)
		{
			float f = k < iLength ? reader.next() : 0.0f;
			if (k < TARN_LENGTH)
				pfDescriptor[k] = f;
		}
		// Row goes before column here, the reverse of the list's order, and the cornerness at
		// index 2 is left out.
		fprintf(outfile, "%f %f %f %f\n", pfHeader[1], pfHeader[0], pfHeader[3], pfHeader[4]);
		for (float f : pfDescriptor)
		{
			if (cFormat == 'f')
				fprintf(outfile, "%f ", f);
			else
				fprintf(outfile, "%d ", truncated(f));
		}
		fprintf(outfile, "\n");
	}
	fclose(infile);
	return out.close() ? 1 : 0;
}

float vfMatchDistance(const VORELFEATURES &vf1, const VORELFEATURES &vf2, const int &iFeat1, const int &iFeat2)
{
	// The length comes from vf1 alone, so vf2's rows must be at least as long.
	return vector_sqr_distance(row(vf1, iFeat1) + HEADER_VALUES, row(vf2, iFeat2) + HEADER_VALUES,
							   vf1.iRowLength - HEADER_VALUES);
}

float vfCoordinateDistance(const VORELFEATURES &vf1, const VORELFEATURES &vf2, const int &iFeat1, const int &iFeat2)
{
	return vector_sqr_distance(row(vf1, iFeat1), row(vf2, iFeat2), 2);
}

namespace
{

// The row of vf2 nearest to vf1's row iFeat1 by dist, the first of equals.
template <class Dist>
float nearest(const VORELFEATURES &vf1, const VORELFEATURES &vf2, int iFeat1, int &iBest, Dist dist)
{
	assert(vf2.iFeatureCount >= 1);
	assert(iFeat1 >= 0 && iFeat1 < vf1.iFeatureCount);
	iBest = 0;
	float fMin = dist(vf1, vf2, iFeat1, 0);
	for (int j = 1; j < vf2.iFeatureCount; j++)
	{
		float d = dist(vf1, vf2, iFeat1, j);
		// Strictly less, so a later row at the same distance does not replace an earlier one.
		if (d < fMin)
		{
			fMin = d;
			iBest = j;
		}
	}
	return fMin;
}

} // namespace

float vfMatchVectorFeatures(const VORELFEATURES &vf1, const VORELFEATURES &vf2, const int &iFeat1, int &iBest)
{
	return nearest(vf1, vf2, iFeat1, iBest, vfMatchDistance);
}

float vfMatchVectorFeatures2Best(const VORELFEATURES &vf1, const VORELFEATURES &vf2, const int &iFeat1, int &iBest1,
								 int &iBest2, float &fMinDist1, float &fMinDist2)
{
	assert(vf2.iFeatureCount >= 2);
	assert(iFeat1 >= 0 && iFeat1 < vf1.iFeatureCount);
	iBest1 = 0;
	fMinDist1 = vfMatchDistance(vf1, vf2, iFeat1, 0);
	iBest2 = 1;
	fMinDist2 = vfMatchDistance(vf1, vf2, iFeat1, 1);
	// Puts the first two rows in order, which the loop below relies on; equal distances leave row
	// 0 as the best.
	if (fMinDist2 < fMinDist1)
	{
		iBest1 = 1;
		iBest2 = 0;
		float f = fMinDist1;
		fMinDist1 = fMinDist2;
		fMinDist2 = f;
	}
	for (int j = 2; j < vf2.iFeatureCount; j++)
	{
		assert(fMinDist1 <= fMinDist2);
		float d = vfMatchDistance(vf1, vf2, iFeat1, j);
		if (d < fMinDist2)
		{
			// Distances 5, 3, 4, 1 start as best 3 and second 5; the 4 replaces the second, then
			// the 1 pushes the 3 down to second. The old best must be copied before it is
			// overwritten.
			if (d < fMinDist1)
			{
				iBest2 = iBest1;
				fMinDist2 = fMinDist1;
				iBest1 = j;
				fMinDist1 = d;
			}
			else
			{
				iBest2 = j;
				fMinDist2 = d;
			}
		}
	}
	return fMinDist1;
}

int vfMatchVectorCoordinates(const VORELFEATURES &vf1, const VORELFEATURES &vf2, const int &iFeat1, int &iBest)
{
	nearest(vf1, vf2, iFeat1, iBest, vfCoordinateDistance);
	return 1;
}

float vfCol(const VORELFEATURES &vf, const int &iFeat) { return row(vf, iFeat)[0]; }
float vfRow(const VORELFEATURES &vf, const int &iFeat) { return row(vf, iFeat)[1]; }
float vfCornerness(const VORELFEATURES &vf, const int &iFeat) { return row(vf, iFeat)[2]; }
float vfScale(const VORELFEATURES &vf, const int &iFeat) { return row(vf, iFeat)[3]; }
