#include "ClassificationEvaluation.h"

#include <assert.h>
#include <math.h>

#include <algorithm>
#include <string>

#include "TextNumbers.h"

bool scoreGreater(const ClassificationEvaluation::LabelScore &a, const ClassificationEvaluation::LabelScore &b)
{
	if (isnan(a.fScore))
		return !isnan(b.fScore);
	if (isnan(b.fScore))
		return false;
	return a.fScore < b.fScore;
}

int ClassificationEvaluation::Clear()
{
	m_vecLabelScores.clear();
	return 0;
}

int ClassificationEvaluation::AddLabelScore(int iLabel, float fScore, int iSample)
{
	assert(iLabel == 0 || iLabel == 1);
	m_vecLabelScores.push_back(LabelScore(iLabel, fScore, iSample));
	return 0;
}

namespace
{

// A share of a label's samples; not a number when the label has none.
inline float rate(int iCount, int iTotal) { return iTotal > 0 ? (float)iCount / (float)iTotal : NAN; }

} // namespace

// The threshold interpolates between the scores of the samples on either
// side of the crossing. With the crossing before the second cut (m = 1)
// there is no sample below, and a lower score that is not finite (a Bayes
// score of minus infinity) cannot be interpolated from: the threshold is
// then the score above, which keeps that sample at or below it, as the cut
// does.
float ClassificationEvaluation::CalculateEER(FILE *dump, float *pfThreshold, std::vector<int> *pvecCorrect,
                                             std::vector<int> *pvecError)
{
	const int n = (int)m_vecLabelScores.size();
	if (n <= 2)
		return -1.0f;
	std::stable_sort(m_vecLabelScores.begin(), m_vecLabelScores.end(), scoreGreater);
	int N0 = 0, N1 = 0;
	for (const LabelScore &ls : m_vecLabelScores)
		(ls.iLabel == 0 ? N0 : N1)++;

	// A: label-0 share below cut k; B: label-1 share above it.
	std::vector<float> vecA((size_t)n + 1), vecB((size_t)n + 1);
	int iZerosBelow = 0, iOnesBelow = 0;
	for (int k = 0; k <= n; k++)
	{
		if (k > 0)
			(m_vecLabelScores[k - 1].iLabel == 0 ? iZerosBelow : iOnesBelow)++;
		vecA[k] = rate(iZerosBelow, N0);
		vecB[k] = rate(N1 - iOnesBelow, N1);
	}

	if (dump)
		for (int j = 0; j < n; j++)
		{
			const LabelScore &ls = m_vecLabelScores[j];
			fprintf(dump, "%d\t%d\t%f\t%f\t%f\n", ls.iSample, ls.iLabel, ls.fScore, vecA[j + 1], vecB[j + 1]);
		}

	int m = 0;
	while (m <= n && vecB[m] > vecA[m])
		m++;

	// Samples without a slot in the count vectors (numbered -1 when read
	// from a file) are not counted.
	if (pvecCorrect && pvecError)
		for (int p = 0; p < n; p++)
		{
			const LabelScore &ls = m_vecLabelScores[p];
			int iClass = p < m ? 0 : 1;
			std::vector<int> &vec = ls.iLabel == iClass ? *pvecCorrect : *pvecError;
			if (ls.iSample >= 0 && ls.iSample < (int)vec.size())
				vec[ls.iSample]++;
		}

	if (m == 0 || m >= n)
	{
		if (pfThreshold)
			*pfThreshold = -10000.0f;
		return 0.0f;
	}

	float a0 = vecA[m - 1], b0 = vecB[m - 1], a1 = vecA[m], b1 = vecB[m];
	float dA = a1 - a0, dB = b1 - b0;
	assert(dA != dB && "m1 != m0");
	float t = (a0 - b0) / (dB - dA);
	float fResult = b0 + t * dB;
	if (pfThreshold)
	{
		float fUpper = m_vecLabelScores[m - 1].fScore;
		float fLower = m >= 2 ? m_vecLabelScores[m - 2].fScore : fUpper;
		if (!isfinite(fLower))
			fLower = fUpper;
		*pfThreshold = fLower + t * (fUpper - fLower);
	}
	return fResult;
}

// With 2 samples or fewer there is no crossing: the threshold is then the
// one of a list without crossing, -10000.0. A score that is not a number
// takes class 0, as it sorts below every number.
int ClassificationEvaluation::OptimalEERClassification(std::map<int, int> &mapClasses)
{
	float fThreshold = -10000.0f;
	CalculateEER(0, &fThreshold, 0, 0);
	mapClasses.clear();
	for (const LabelScore &ls : m_vecLabelScores)
		mapClasses.insert(std::make_pair(ls.iSample, ls.fScore > fThreshold ? 1 : 0));
	return 0;
}

int ClassificationEvaluation::WriteToFile(FILE *outfile) const
{
	if (!outfile)
		return -1;
	for (const LabelScore &ls : m_vecLabelScores)
		fprintf(outfile, "%d\t%f\n", ls.iLabel, ls.fScore);
	return ferror(outfile) ? -1 : 0;
}

// Reading stops at the first line that is not a label and a score; a line
// whose label is neither 0 nor 1 is skipped.
int ClassificationEvaluation::ReadFromFile(FILE *infile)
{
	if (!infile)
		return -1;
	Clear();
	std::string line;
	while (modeltext::nextLine(infile, line))
	{
		const char *pc = line.c_str();
		int iLabel;
		float fScore;
		if (!modeltext::parseInt(pc, iLabel) || !modeltext::parseFloat(pc, fScore))
			break;
		if (iLabel != 0 && iLabel != 1)
			continue;
		m_vecLabelScores.push_back(LabelScore(iLabel, fScore, -1));
	}
	return 0;
}
