#ifndef BAYESCLASSIFIER_H
#define BAYESCLASSIFIER_H

// Naive Bayes classifier over 0/1 occurrence rows: per feature a smoothed
// 2 x 2 table of joint probabilities P(label, value) and per label the number
// of rows holding the feature.

#include <libsvm/svm.h>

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

	// Learns from the rows of the problem (labels +1.0 and -1.0, node values 0
	// and 1, every row as long as the first) with the Dirichlet prior added
	// to every cell; writes the per-row evidence to "bias_test.txt" (a file
	// that cannot be written fails the run at the program's last check).
	void LearnClassifier(svm_problem &prob, int iDirichletPrior);

	// The classify members need a learned classifier and a row of
	// m_iFeatures feature nodes; each returns +1.0 or -1.0.
	double Classify(const svm_node *pRow, double &dScore, float &fSum0, float &fSum1) const;
	double ClassifyBoosting(const svm_node *pRow, double *pdWeights, double &dScore, float &fSum0,
	                        float &fSum1) const;
	double ClassifyWeights(const svm_node *pRow, const svm_node *pWeightRow, double &dScore, float &fSum0,
	                       float &fSum1) const;
	double ClassifyRawSamples(const svm_node *pRow, double &dScore, float &fSum0, float &fSum1) const;

	// One line "%d\t%d\n" per feature: its label-0 and label-1 counts.
	int OutputCounts(const char *pcFileName) const;

	// True once LearnClassifier has filled the tables.
	bool Learned() const { return m_pbfdDistributions != 0; }
	// Releases the tables and the counts: the classifier is empty again.
	void ReleaseTables();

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
