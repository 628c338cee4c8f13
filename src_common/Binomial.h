#ifndef BINOMIAL_H
#define BINOMIAL_H

// Factorials, binomial coefficients and one-sided binomial tails for counts up
// to 150 (150! is about 5.7e262, still a finite double).

// iN! as a double (1 for iN <= 0). Asserts iN <= 150.
double factorial_150(int iN);

// iN! / (iK! * (iN - iK)!). Asserts 0 <= iK <= iN <= 150.
double combination_150(int iN, int iK);

// One-sided tail of the split (iD0 outcomes of the first kind, iD1 of the
// second) when the first kind has probability p and the second q (q is used
// as given). Below expectation (p > iD0 / iN) the left tail k = 0..iD0, else
// the right tail k = iN..iD0; both include the observed count. Asserts
// iD0 >= 0, iD1 >= 0 and 0 < iD0 + iD1 <= 150.
double cumm_binomial_p_value(double p, double q, int iD0, int iD1);

#endif
