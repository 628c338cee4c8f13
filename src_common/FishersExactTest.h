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

	// Both table operations take the table [[a11, a12], [a21, a22]]; counts
	// must be 0 or more (asserted). A table whose total exceeds the N given
	// to Init grows the log-factorial table to that total first, so every
	// index stays inside it and the result is that of Init(total).

	// Probability of exactly this table given its margins (hypergeometric).
	float ExactValue(int a11, int a12, int a21, int a22);

	// The smaller of the two one-sided p-values of the table (both tails
	// include the observed table).
	float OneSidedPValue(int a11, int a12, int a21, int a22);

	std::vector<float> m_vecLogFactorial;

  private:
	// Asserts the counts and makes the table cover their total.
	void PrepareTable(int a11, int a12, int a21, int a22);
	double TableProbability(int a11, int a12, int a21, int a22) const;
};

#endif
