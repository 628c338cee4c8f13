/*
 * Samples gather in one list, through AddSample or ReadFromFile.
 * ComputeOptimalClassificationThreshold sorts that list in place and leaves the threshold and four
 * label counts, which ClassifySample looks up and WriteToFile saves. Adding or clearing samples
 * does not touch that result; it changes only with the next training or a successful read.
 */
#include "ClassifyGeometrySXYZ.h"

#include <assert.h>
#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <string>

#include "FileStreams.h"
#include "TextNumbers.h"

bool pairSXYZLeastToGreatestScale(const ClassifyGeometrySXYZ::SXYZ &a, const ClassifyGeometrySXYZ::SXYZ &b)
{
	// With a plain < a NaN would tie with every number, which is no strict weak order, and the
	// sort needs one.
	if (isnan(b.s))
		return !isnan(a.s);
	return a.s < b.s;
}

// The threshold record's label and position are set only by a file; they
// start at 0 like the threshold and the counts.
ClassifyGeometrySXYZ::ClassifyGeometrySXYZ()
	: m_sxyzThreshold(0, 0, 0, 0, 0), m_fBelow0(0), m_fBelow1(0), m_fAbove0(0), m_fAbove1(0)
{
}

int ClassifyGeometrySXYZ::Clear()
{
	m_vecSXYZ.clear();
	return 0;
}

// The label is stored unchecked, but training uses it as an array index, so it must be 0 or 1.
int ClassifyGeometrySXYZ::AddSample(int iLabel, float fS, float fX, float fY, float fZ)
{
	m_vecSXYZ.push_back(SXYZ(iLabel, fS, fX, fY, fZ));
	return 0;
}

float ClassifyGeometrySXYZ::ComputeOptimalClassificationThreshold(int iPrior)
{
	const size_t n = m_vecSXYZ.size();
	if (n == 0)
	{
		m_sxyzThreshold.s = 0;
		m_fBelow0 = m_fBelow1 = m_fAbove0 = m_fAbove1 = 0;
		return 0;
	}
	std::stable_sort(m_vecSXYZ.begin(), m_vecSXYZ.end(), pairSXYZLeastToGreatestScale);
	int N0 = 0, N1 = 0;
	for (const SXYZ &sx : m_vecSXYZ)
	{
		assert(sx.label == 1 || sx.label == 0);
		(sx.label == 0 ? N0 : N1)++;
	}
	// Each of the four label/side cells gets iPrior added, hence 4 * iPrior here and 2 * iPrior in
	// an error, which sums two cells.
	const float fTotal = (float)(N0 + N1 + 4 * iPrior);
	int piBelow[2] = {0, 0}, piAbove[2] = {N0, N1};

	// The start puts all samples above and carries iPrior once, so a split must save more than
	// iPrior errors to replace it. Labels 0,0,1,1 in order of s with iPrior 1 start at (2+1)/8 =
	// 0.375; the split after the second gives (0+2)/8 = 0.25 and wins.
	float fBestError = (float)((N0 < N1 ? N0 : N1) + iPrior) / fTotal;
	float fThreshold = m_vecSXYZ[0].s - 1.0f;
	auto keep = [&]() {
		m_fBelow0 = (float)piBelow[0];
		m_fBelow1 = (float)piBelow[1];
		m_fAbove0 = (float)piAbove[0];
		m_fAbove1 = (float)piAbove[1];
	};
	keep();

	// Runs of equal s move together (values that are not numbers form one
	// run, the last, which never beats the start).
	for (size_t i = 0; i < n;)
	{
		size_t iEnd = i;
		while (iEnd < n && !pairSXYZLeastToGreatestScale(m_vecSXYZ[i], m_vecSXYZ[iEnd]))
		{
			int iLabel = m_vecSXYZ[iEnd].label;
			assert(m_vecSXYZ[iEnd].label == 1 || m_vecSXYZ[iEnd].label == 0);
			piAbove[iLabel]--;
			piBelow[iLabel]++;
			iEnd++;
		}
		float e1 = (float)(piBelow[1] + piAbove[0] + 2 * iPrior) / fTotal;
		float e2 = (float)(piBelow[0] + piAbove[1] + 2 * iPrior) / fTotal;
		// Either side may stand for label 1: e1 takes the group above as label 1, e2 the group
		// below. The smaller error counts.
		float e = e2 > e1 ? e1 : e2;
		// Strict, so among equally good splits the one at the lowest s stays.
		if (fBestError > e)
		{
			fBestError = e;
			fThreshold = m_vecSXYZ[i].s;
			keep();
		}
		i = iEnd;
	}
	m_sxyzThreshold.s = fThreshold;
	return fThreshold;
}

int ClassifyGeometrySXYZ::ClassifySample(float fS, float fX, float fY, float fZ, float &fCount0,
                                         float &fCount1) const
{
	(void)fX;
	(void)fY;
	(void)fZ;
	// A NaN fS fails this comparison and gets the counts of the group above.
	if (fS < m_sxyzThreshold.s)
	{
		fCount0 = m_fBelow0;
		fCount1 = m_fBelow1;
	}
	else
	{
		fCount0 = m_fAbove0;
		fCount1 = m_fAbove1;
	}
	return 0;
}

namespace
{

// %f keeps six decimals, so a value such as 0.0000004 reads back as 0.
const char *SAMPLE_FORMAT = "%d\t%f\t%f\t%f\t%f\n";

void writeSample(FILE *outfile, const ClassifyGeometrySXYZ::SXYZ &sx)
{
	fprintf(outfile, SAMPLE_FORMAT, sx.label, sx.s, sx.x, sx.y, sx.z);
}

bool parseSample(const std::string &line, ClassifyGeometrySXYZ::SXYZ &sx)
{
	const char *pc = line.c_str();
	// The order must match SAMPLE_FORMAT. Parsing stops at the first failure and can leave sx
	// partly filled.
	return modeltext::parseInt(pc, sx.label) && modeltext::parseFloat(pc, sx.s) &&
	       modeltext::parseFloat(pc, sx.x) && modeltext::parseFloat(pc, sx.y) && modeltext::parseFloat(pc, sx.z);
}

} // namespace

int ClassifyGeometrySXYZ::WriteToFile(const char *pcFileName) const
{
	filestreams::OutputFile out(pcFileName, "wt");
	if (!out)
		return -1;
	FILE *outfile = out.get();
	writeSample(outfile, m_sxyzThreshold);
	fprintf(outfile, "%f\t%f\t%f\t%f\n", m_fBelow0, m_fBelow1, m_fAbove0, m_fAbove1);
	for (const SXYZ &sx : m_vecSXYZ)
		writeSample(outfile, sx);
	return out.close() ? 0 : -1;
}

// Sample lines are read up to the first one that does not hold all five
// values; those with a label other than 0 or 1 are skipped, so that training
// on what was read stays within its two labels.
int ClassifyGeometrySXYZ::ReadFromFile(const char *pcFileName)
{
	FILE *infile = fopen(pcFileName, "rt");
	if (!infile)
		return -1;
	std::string line;
	SXYZ sxThreshold;
	float pfCounts[4];
	bool bOk = modeltext::nextLine(infile, line) && parseSample(line, sxThreshold) &&
	           modeltext::nextLine(infile, line);
	if (bOk)
	{
		const char *pc = line.c_str();
		for (int k = 0; k < 4 && bOk; k++)
			bOk = modeltext::parseFloat(pc, pfCounts[k]);
	}
	if (!bOk)
	{
		fclose(infile);
		return -1;
	}
	std::vector<SXYZ> vecRead;
	SXYZ sx;
	while (modeltext::nextLine(infile, line) && parseSample(line, sx))
		if (sx.label == 0 || sx.label == 1)
			vecRead.push_back(sx);
	fclose(infile);

	// Nothing was assigned before this point, so a failed read leaves the object as it was.
	// Samples already held stay in the list but are not part of the counts just read.
	m_sxyzThreshold = sxThreshold;
	m_fBelow0 = pfCounts[0];
	m_fBelow1 = pfCounts[1];
	m_fAbove0 = pfCounts[2];
	m_fAbove1 = pfCounts[3];
	m_vecSXYZ.insert(m_vecSXYZ.end(), vecRead.begin(), vecRead.end());
	return 0;
}
