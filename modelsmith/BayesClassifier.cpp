#include "BayesClassifier.h"

#include <assert.h>
#include <math.h>
#include <stdio.h>

#include <vector>

#include "FileStreams.h"
#include "MultiScale.h"

// The scalar fields get zeros so that an unlearned classifier reads as one
// trained on nothing.
BayesClassifier::BayesClassifier()
	: m_iLabel1Rows(0), m_iLabel0Rows(0), m_iFeatures(0), m_pbfdDistributions(0), m_fBiasPresent(0),
	  m_fBiasAbsent(0), m_iDirichletPrior(0)
{
	m_piCounts[0] = 0;
	m_piCounts[1] = 0;
}

BayesClassifier::~BayesClassifier() { ReleaseTables(); }

void BayesClassifier::ReleaseTables()
{
	delete[] m_pbfdDistributions;
	delete[] m_piCounts[0];
	delete[] m_piCounts[1];
	m_pbfdDistributions = 0;
	m_piCounts[0] = 0;
	m_piCounts[1] = 0;
	m_iFeatures = 0;
}

namespace
{

// The integer part of a node value: 0 or 1, or -1 for anything else (so the
// callers' assertions catch it without converting a value that has no int).
inline int nodeValue(double dValue)
{
	if (dValue >= 0.0 && dValue < 2.0)
		return (int)dValue;
	if (dValue > -1.0 && dValue < 0.0)
		return 0;
	return -1;
}

// The class of a training label: 1 for +1.0, 0 for -1.0, -1 otherwise.
inline int rowLabel(double dLabel) { return dLabel == 1.0 ? 1 : (dLabel == -1.0 ? 0 : -1); }

// ln(cell 3 / cell 2), the evidence of a present feature.
inline double presentEvidence(const BayesFeatureDistribution &bfd)
{
	return log((double)bfd.pfProb[3]) - log((double)bfd.pfProb[2]);
}

} // namespace

// Rows of one label only make that label's weight a division by zero: the
// empty label then gets weight 1, so its cells hold the prior alone and the
// table stays a distribution. A problem without rows leaves the classifier
// empty.
void BayesClassifier::LearnClassifier(svm_problem &prob, int iDirichletPrior)
{
	ReleaseTables();
	m_iDirichletPrior = iDirichletPrior;
	assert(m_iDirichletPrior >= 0);
	m_iLabel1Rows = m_iLabel0Rows = 0;
	m_fBiasPresent = m_fBiasAbsent = 0;
	if (prob.l < 1 || !prob.x || !prob.y)
	{
		printf("Warning: no training rows, the Bayes classifier is left empty.\n");
		return;
	}

	const svm_node *pFirst = prob.x[0];
	long long llLastIndex = -1, llNodes = 0;
	for (; pFirst[llNodes].index >= 0; llNodes++)
		llLastIndex = pFirst[llNodes].index;
	int iFeat = (int)llNodes;
	m_iFeatures = (int)(llLastIndex + 1);
	assert(iFeat == m_iFeatures);

	const int F = m_iFeatures;
	m_pbfdDistributions = new BayesFeatureDistribution[F];
	m_piCounts[0] = new int[F];
	m_piCounts[1] = new int[F];
	std::vector<float> vecPresent((size_t)F, 0.0f), vecAbsent((size_t)F, 0.0f);
	for (int j = 0; j < F; j++)
	{
		for (int c = 0; c < 4; c++)
			m_pbfdDistributions[j].pfProb[c] = 0.0f;
		m_piCounts[0][j] = m_piCounts[1][j] = 0;
	}
	float fPresentNodes = 0, fAbsentNodes = 0;

	for (int r = 0; r < prob.l; r++)
	{
		int iLabel = rowLabel(prob.y[r]);
		assert(iLabel == 0 || iLabel == 1);
		if (iLabel == 1)
			m_iLabel1Rows++;
		else
			m_iLabel0Rows++;
		const svm_node *pRow = prob.x[r];
		for (iFeat = 0; pRow[iFeat].index >= 0; iFeat++)
		{
			assert(iFeat < m_iFeatures);
			int iValue = nodeValue(pRow[iFeat].value);
			assert(iValue == 0 || iValue == 1);
			m_pbfdDistributions[iFeat].pfProb[iLabel + 2 * iValue] += 1.0f;
			if (iValue == 1)
			{
				m_piCounts[iLabel][iFeat]++;
				vecPresent[iFeat] += 1.0f;
				fPresentNodes += 1.0f;
			}
			else
			{
				vecAbsent[iFeat] += 1.0f;
				fAbsentNodes += 1.0f;
			}
		}
		assert(iFeat == m_iFeatures);
	}

	const float fTotal = (float)(m_iLabel1Rows + m_iLabel0Rows);
	const float fW1 = m_iLabel1Rows > 0 ? fTotal * 0.5f / (float)m_iLabel1Rows : 1.0f;
	const float fW0 = m_iLabel0Rows > 0 ? fTotal * 0.5f / (float)m_iLabel0Rows : 1.0f;
	const float fPrior = (float)m_iDirichletPrior;
	for (int j = 0; j < F; j++)
	{
		float *pf = m_pbfdDistributions[j].pfProb;
		pf[0] = fPrior + pf[0] * fW0;
		pf[1] = fPrior + pf[1] * fW1;
		pf[2] = fPrior + pf[2] * fW0;
		pf[3] = fPrior + pf[3] * fW1;
		float fSum = pf[0] + pf[1] + pf[2] + pf[3];
		for (int c = 0; c < 4; c++)
			pf[c] /= fSum;
	}

	// Means over the nodes: a feature without nodes of a value has no term
	// (its log ratio may be 0/0), and no nodes at all give 0.
	double dPresent = 0, dAbsent = 0;
	for (int j = 0; j < F; j++)
	{
		const float *pf = m_pbfdDistributions[j].pfProb;
		if (vecPresent[j] > 0)
			dPresent += vecPresent[j] * presentEvidence(m_pbfdDistributions[j]);
		if (vecAbsent[j] > 0)
			dAbsent += vecAbsent[j] * (log((double)pf[1]) - log((double)pf[0]));
	}
	m_fBiasPresent = fPresentNodes > 0 ? (float)(dPresent / fPresentNodes) : 0.0f;
	m_fBiasAbsent = fAbsentNodes > 0 ? (float)(dAbsent / fAbsentNodes) : 0.0f;

	// The classifier is learned whether or not its evidence can be written;
	// a file that cannot is left out with a warning and noted, and the
	// program's last check then ends the run with the failure status.
	filestreams::OutputFile out("bias_test.txt", "wt");
	if (!out)
	{
		printf("Warning: could not create file: bias_test.txt\n");
		return;
	}
	for (int r = 0; r < prob.l; r++)
	{
		const svm_node *pRow = prob.x[r];
		double dEvidence = 0;
		int iPresent = 0;
		for (iFeat = 0; pRow[iFeat].index >= 0; iFeat++)
		{
			if (nodeValue(pRow[iFeat].value) == 1)
			{
				dEvidence += vecPresent[iFeat] * presentEvidence(m_pbfdDistributions[iFeat]);
				iPresent++;
			}
		}
		fprintf(out.get(), "%d\t%d\t%f\t%d\n", r, prob.y[r] == 1.0 ? 1 : 0, dEvidence, iPresent);
	}
	if (!out.close())
		printf("Warning: could not write file: bias_test.txt\n");
}

namespace
{

// Walks the feature nodes of a sample row, checking its length and values.
template <class Visit> void forEachNode(const svm_node *pRow, int iFeatures, Visit visit)
{
	int iFeat = 0;
	for (; pRow[iFeat].index >= 0; iFeat++)
	{
		assert(iFeat < iFeatures);
		int iValue = nodeValue(pRow[iFeat].value);
		assert(iValue == 0 || iValue == 1);
		visit(iFeat, iValue);
	}
	assert(iFeat == iFeatures);
}

// Adds a log in double precision and keeps the sum in single precision.
inline void addLog(float &fSum, float fValue) { fSum = (float)((double)fSum + log((double)fValue)); }

} // namespace

double BayesClassifier::Classify(const svm_node *pRow, double &dScore, float &fSum0, float &fSum1) const
{
	assert(Learned());
	fSum0 = fSum1 = 0;
	forEachNode(pRow, m_iFeatures, [&](int j, int iValue) {
		if (iValue != 1)
			return;
		addLog(fSum1, m_pbfdDistributions[j].pfProb[3]);
		addLog(fSum0, m_pbfdDistributions[j].pfProb[2]);
	});
	float d = fSum1 - fSum0;
	dScore = d;
	return d > 0 ? 1.0 : -1.0;
}

double BayesClassifier::ClassifyBoosting(const svm_node *pRow, double *pdWeights, double &dScore, float &fSum0,
                                         float &fSum1) const
{
	assert(Learned());
	fSum0 = fSum1 = 0;
	dScore = 0;
	double dTotal = 0;
	forEachNode(pRow, m_iFeatures, [&](int j, int iValue) {
		const float *pf = m_pbfdDistributions[j].pfProb;
		dTotal += pdWeights[j];
		if (pf[1 + 2 * iValue] >= pf[2 * iValue])
			dScore += pdWeights[j];
	});
	return dScore >= 0.5 * dTotal ? 1.0 : -1.0;
}

double BayesClassifier::ClassifyWeights(const svm_node *pRow, const svm_node *pWeightRow, double &dScore,
                                        float &fSum0, float &fSum1) const
{
	assert(Learned());
	fSum0 = fSum1 = 0;
	forEachNode(pRow, m_iFeatures, [&](int j, int iValue) {
		assert(pWeightRow[j].index >= 0); // the weight row is at least as long
		if (iValue != 1)
			return;
		const float *pf = m_pbfdDistributions[j].pfProb;
		float w = (float)pWeightRow[j].value;
		addLog(fSum1, (pf[3] - 1.0f) * w + 1.0f);
		addLog(fSum0, (pf[2] - 1.0f) * w + 1.0f);
	});
	float d = fSum1 - fSum0;
	dScore = d;
	return d > 0 ? 1.0 : -1.0;
}

double BayesClassifier::ClassifyRawSamples(const svm_node *pRow, double &dScore, float &fSum0, float &fSum1) const
{
	(void)fSum0;
	(void)fSum1;
	assert(Learned());
	long long llSum = 0;
	forEachNode(pRow, m_iFeatures, [&](int j, int iValue) {
		if (iValue != 1)
			return;
		long long c1 = m_piCounts[1][j], c0 = m_piCounts[0][j];
		llSum += (c1 - c0) * (c1 + c0);
	});
	dScore = (double)llSum;
	return llSum > 0 ? 1.0 : -1.0;
}

int BayesClassifier::OutputCounts(const char *pcFileName) const
{
	filestreams::OutputFile out(pcFileName, "wt");
	if (!out)
		return -1;
	for (int j = 0; j < m_iFeatures && Learned(); j++)
		fprintf(out.get(), "%d\t%d\n", m_piCounts[0][j], m_piCounts[1][j]);
	return out.close() ? 0 : -1;
}
