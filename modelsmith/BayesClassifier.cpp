#include "BayesClassifier.h"

// The scalar fields get zeros so that an unlearned classifier reads as one
// trained on nothing.
BayesClassifier::BayesClassifier()
	: m_iLabel1Rows(0), m_iLabel0Rows(0), m_iFeatures(0), m_pbfdDistributions(0), m_fBiasPresent(0),
	  m_fBiasAbsent(0), m_iDirichletPrior(0)
{
	m_piCounts[0] = 0;
	m_piCounts[1] = 0;
}

BayesClassifier::~BayesClassifier()
{
	delete[] m_pbfdDistributions;
	delete[] m_piCounts[0];
	delete[] m_piCounts[1];
}
