#ifndef FISHERSEXACTTEST_H
#define FISHERSEXACTTEST_H

// Fisher's exact test on 2 x 2 contingency tables over a table of
// log-factorials.

#include <vector>

class FishersExactTest
{
  public:
	FishersExactTest() {}
	~FishersExactTest() {}

	// Table of ln n! for n = 0..N, accumulated in single precision; returns 1.
	int Init(int N);

	// The smaller of the two one-sided p-values of the table
	// [[a11, a12], [a21, a22]] (both tails include the observed table).
	// Counts must be 0 or more. A table whose total exceeds the N given to
	// Init grows the log-factorial table to that total first.
	float OneSidedPValue(int a11, int a12, int a21, int a22);

	std::vector<float> m_vecLogFactorial;

  private:
	double TableProbability(int a11, int a12, int a21, int a22) const;
};

#endif
