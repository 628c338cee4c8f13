/*
 * Sums binomial terms, built from factorials, into the tail on the observed side of the
 * expectation.
 */
#include "Binomial.h"

#include <assert.h>
#include <math.h>

double factorial_150(int iN)
{
	assert(iN <= 150);
	double dProduct = 1.0;
	for (int i = 1; i <= iN; i++)
		dProduct *= i;
	return dProduct;
}

double combination_150(int iN, int iK)
{
	assert(iK >= 0);
	assert(iK <= iN);
	assert(iN <= 150);
	return factorial_150(iN) / (factorial_150(iK) * factorial_150(iN - iK));
}

static double binomial_term(double p, double q, int iN, int k)
{
	return (pow(p, k) * pow(q, iN - k)) * combination_150(iN, k);
}

double cumm_binomial_p_value(double p, double q, int iD0, int iD1)
{
	assert(iD0 >= 0);
	assert(iD1 >= 0);
	int iN = iD0 + iD1;
	assert(iN > 0);
	double dSum = 0.0;
	// With p = q = 0.5 the split 1 and 3 sums k = 0 and 1 to 5/16; equality takes the right tail.
	if (p > (double)iD0 / iN)
	{
		for (int k = 0; k <= iD0; k++)
			dSum += binomial_term(p, q, iN, k);
	}
	else
	{
		for (int k = iN; k >= iD0; k--)
			dSum += binomial_term(p, q, iN, k);
	}
	return dSum;
}
