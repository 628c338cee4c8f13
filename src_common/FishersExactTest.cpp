/*
 * Computes exact probabilities of 2 x 2 tables from cached log-factorials, so no large factorial
 * is ever formed. Each table operation first has PrepareTable extend the cache to the table's
 * total, then returns or sums results of TableProbability, which indexes the cache unchecked.
 */
#include "FishersExactTest.h"

#include <assert.h>
#include <math.h>

int FishersExactTest::Init(int N)
{
	if (N < 0)
		N = 0;
	m_vecLogFactorial.resize((size_t)N + 1);
	m_vecLogFactorial[0] = 0.0f;
	for (int n = 1; n <= N; n++)
		m_vecLogFactorial[n] = (float)((double)m_vecLogFactorial[n - 1] + log((double)n));
	return 1;
}

double FishersExactTest::TableProbability(int a11, int a12, int a21, int a22) const
{
	const float *L = m_vecLogFactorial.data();
	int r1 = a11 + a12, r2 = a21 + a22, c1 = a11 + a21, c2 = a12 + a22;
	int N = r1 + r2;
	// Margin factorials over cell and total factorials, as logs: [[1, 1], [1, 1]] gives exp(4 ln 2
	// - ln 24) = 16/24.
	float s1 = ((L[r1] + L[r2]) + L[c1]) + L[c2];
	float s2 = (((L[a11] + L[a12]) + L[a21]) + L[a22]) + L[N];
	float d = s1 - s2;
	return exp((double)d);
}

void FishersExactTest::PrepareTable(int a11, int a12, int a21, int a22)
{
	assert(a11 >= 0);
	assert(a12 >= 0);
	assert(a21 >= 0);
	assert(a22 >= 0);
	long long llTotal = (long long)a11 + a12 + a21 + a22;
	assert(llTotal < (1LL << 30));
	int iTotal = (int)llTotal;
	if (m_vecLogFactorial.empty() || (int)m_vecLogFactorial.size() <= iTotal)
		Init(iTotal);
}

float FishersExactTest::ExactValue(int a11, int a12, int a21, int a22)
{
	PrepareTable(a11, a12, a21, a22);
	return (float)TableProbability(a11, a12, a21, a22);
}

float FishersExactTest::OneSidedPValue(int a11, int a12, int a21, int a22)
{
	PrepareTable(a11, a12, a21, a22);

	float fPos = 0.0f;
	// Each step keeps the margins and the loop ends before a cell turns negative; [[3, 1], [1, 3]]
	// sums 16/70 + 1/70 here.
	for (int t = 0; t <= (a12 < a21 ? a12 : a21); t++)
		fPos = (float)((double)fPos + TableProbability(a11 + t, a12 - t, a21 - t, a22 + t));
	float fNeg = 0.0f;
	for (int t = 0; t <= (a11 < a22 ? a11 : a22); t++)
		fNeg = (float)((double)fNeg + TableProbability(a11 - t, a12 + t, a21 + t, a22 - t));
	return fPos < fNeg ? fPos : fNeg;
}
