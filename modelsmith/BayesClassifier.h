#ifndef BAYESCLASSIFIER_H
#define BAYESCLASSIFIER_H

// Naive Bayes classifier over 0/1 occurrence rows: per feature a smoothed
// 2 x 2 table of joint probabilities P(label, value) and per label the number
// of rows holding the feature.

// Joint probabilities of one feature, cell label + 2 * value:
// 0 = (label 0, value 0), 1 = (1, 0), 2 = (0, 1), 3 = (1, 1).
struct BayesFeatureDistribution
{
	float pfProb[4];
};

class BayesClassifier
{
  public:
	BayesClassifier();
	~BayesClassifier();
	BayesClassifier(const BayesClassifier &) = delete;
	BayesClassifier &operator=(const BayesClassifier &) = delete;

	int m_iLabel1Rows;
	int m_iLabel0Rows;
	int m_iFeatures;
	BayesFeatureDistribution *m_pbfdDistributions; // m_iFeatures records
	int *m_piCounts[2];                            // [label][feature]: rows of that label with value 1
	float m_fBiasPresent;
	float m_fBiasAbsent;
	int m_iDirichletPrior;
};

#endif
