#ifndef CLASSIFICATIONEVALUATION_H
#define CLASSIFICATIONEVALUATION_H

// Scores of a two-class classifier over labelled samples (higher scores
// stand for label 1) and their equal-error operating point: the threshold
// at which the share of label-0 samples at or below it equals the share of
// label-1 samples above it.

#include <stdio.h>

#include <map>
#include <vector>

class ClassificationEvaluation
{
  public:
	class LabelScore
	{
	  public:
		LabelScore(int label, float score, int sample) : iSample(sample), iLabel(label), fScore(score) {}
		int iSample; // the caller's sample number; -1 for samples read from a file
		int iLabel;  // 0 or 1
		float fScore;
	};

	ClassificationEvaluation() {}
	~ClassificationEvaluation() {}

	int Clear();
	int AddLabelScore(int iLabel, float fScore, int iSample);

	// The rate at the crossing of the two rate curves (1.0 for a perfect
	// separation), or -1.0 with 2 samples or fewer. Sorts the list by score.
	// The dump gets one line per sorted sample; the count vectors, when both
	// are given, one correct or error count per sample number.
	float CalculateEER(FILE *dump, float *pfThreshold, std::vector<int> *pvecCorrect, std::vector<int> *pvecError);

	// Sample number -> class (0 at or below the equal-error threshold, else
	// 1); the first sample of a number wins.
	int OptimalEERClassification(std::map<int, int> &mapClasses);

	// Lines "%d\t%f\n": label, score. The files belong to the caller.
	int WriteToFile(FILE *outfile) const;
	int ReadFromFile(FILE *infile);

	std::vector<LabelScore> m_vecLabelScores;
};

// Order of the list: ascending score. A score that is not a number comes
// before every number (a Bayes score of 0/0 evidence classifies as label 0),
// so the order stays strict and weak with such scores in the list.
bool scoreGreater(const ClassificationEvaluation::LabelScore &a, const ClassificationEvaluation::LabelScore &b);

#endif
