/*
 * Stores a matrix as one block of doubles plus a table of row pointers into it, and computes sums
 * over plain float arrays. Sized construction and assignment from a non-empty matrix allocate
 * through new_data, which first calls delete_data, so block, table and both counts change
 * together. Element access and arithmetic go through the row table, while assignment copies the
 * block whole. The float routines share no state with the class and build on vector_dot_product,
 * except for the squared distance.
 */
#include "matrix.h"

#include <assert.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "FileStreams.h"

matrix::matrix() : m_pdData(0), m_pdDataRows(0), m_iRows(0), m_iCols(0) {}

matrix::matrix(const int &iRows, const int &iCols) : m_pdData(0), m_pdDataRows(0), m_iRows(0), m_iCols(0)
{
	new_data(iRows, iCols);
}

matrix::~matrix() { delete_data(); }

int matrix::delete_data()
{
	if (m_pdData)
	{
		assert(m_pdDataRows);
		assert(m_iRows > 0);
		assert(m_iCols > 0);
		// Repeats the assertions for builds that define NDEBUG; on a mismatch nothing is freed.
		if (!m_pdDataRows || m_iRows <= 0 || m_iCols <= 0)
			return 0;
		delete[] m_pdData;
		delete[] m_pdDataRows;
		m_pdData = 0;
		m_pdDataRows = 0;
		m_iRows = 0;
		m_iCols = 0;
		return 1;
	}
	assert(m_pdDataRows == 0);
	assert(m_iRows == 0);
	assert(m_iCols == 0);
	return m_pdDataRows == 0 && m_iRows == 0 && m_iCols == 0 ? 1 : 0;
}

int matrix::new_data(const int &iRows, const int &iCols)
{
	// Empty sizes would break the invariant, negative ones the allocation.
	if (iRows < 1 || iCols < 1 || (long long)iRows * iCols > INT_MAX)
		return 0;
	// Old elements are dropped, not carried over, even when the size stays the same.
	if (!delete_data())
		return 0;
	m_iRows = iRows;
	m_iCols = iCols;
	m_pdData = new double[(size_t)iRows * iCols]();
	m_pdDataRows = new double *[iRows];
	assert(m_pdData && m_pdDataRows);
	// With 3 columns, row 2 starts at element 6 of the block.
	for (int r = 0; r < iRows; r++)
		m_pdDataRows[r] = m_pdData + (size_t)r * iCols;
	return 1;
}

double *matrix::RowPointer(const int &iRow) const
{
	// An empty matrix has no valid row, so even row 0 fails here.
	assert(iRow < m_iRows && iRow >= 0);
	return m_pdDataRows[iRow];
}

double &matrix::operator()(const int &iRow, const int &iCol)
{
	assert(iRow < m_iRows && iRow >= 0 && iCol < m_iCols && iCol >= 0);
	return m_pdDataRows[iRow][iCol];
}

double matrix::operator()(const int &iRow, const int &iCol) const
{
	assert(iRow < m_iRows && iRow >= 0 && iCol < m_iCols && iCol >= 0);
	return m_pdDataRows[iRow][iCol];
}

matrix &matrix::operator=(const matrix &other)
{
	// Without this test delete_data would free the very elements about to be copied.
	if (this == &other)
		return *this;
	delete_data();
	if (other.Rows() > 0)
	{
		new_data(other.Rows(), other.Cols());
		// One copy covers all rows because they lie back to back in the block.
		memcpy(RowPointer(0), other.RowPointer(0), sizeof(double) * (size_t)m_iRows * m_iCols);
	}
	return *this;
}

int matrix::multiply_scalar(const double &dScale)
{
	for (int r = 0; r < m_iRows; r++)
		for (int c = 0; c < m_iCols; c++)
			m_pdDataRows[r][c] *= dScale;
	return 1;
}

int matrix::add_matrix(const matrix &other)
{
	// Two empty matrices agree in size, so adding them succeeds and changes nothing.
	if (other.Rows() != m_iRows || other.Cols() != m_iCols)
	{
		assert(0);
		return 0;
	}
	for (int r = 0; r < m_iRows; r++)
		for (int c = 0; c < m_iCols; c++)
			m_pdDataRows[r][c] += other.m_pdDataRows[r][c];
	return 1;
}

double matrix::length() const
{
	double dSum = 0.0;
	for (int r = 0; r < m_iRows; r++)
		for (int c = 0; c < m_iCols; c++)
			dSum += m_pdDataRows[r][c] * m_pdDataRows[r][c];
	return sqrt(dSum);
}

int matrix::writeFile(const char *pcFileName) const
{
	if (!pcFileName)
		return 0;
	// An empty matrix yields an empty file; "%f" keeps six decimals, so smaller digits are lost.
	filestreams::OutputFile out(pcFileName, "wt");
	if (!out)
		return 0;
	FILE *outfile = out.get();
	for (int r = 0; r < m_iRows; r++)
	{
		for (int c = 0; c < m_iCols; c++)
			fprintf(outfile, "%f\t", m_pdDataRows[r][c]);
		fprintf(outfile, "\n");
	}
	return out.close() ? 1 : 0;
}

float vector_sqr_distance(const float *pf1, const float *pf2, int iLength)
{
	// No root is taken: (1, 2) and (4, 6) give 9 + 16 = 25.
	float fSum = 0.0f;
	for (int i = 0; i < iLength; i++)
	{
		float fDiff = pf1[i] - pf2[i];
		fSum += fDiff * fDiff;
	}
	return fSum;
}

float vector_dot_product(const float *pf1, const float *pf2, int iLength)
{
	float fSum = 0.0f;
	for (int i = 0; i < iLength; i++)
		fSum += pf2[i] * pf1[i];
	return fSum;
}

float vector_normalized_dot_product(const float *pf1, const float *pf2, int iLength)
{
	// For (3, 4) and (4, 3) this is 24 / sqrt(25 * 25) = 0.96.
	float fDot = vector_dot_product(pf1, pf2, iLength);
	float fProduct = vector_dot_product(pf2, pf2, iLength) * vector_dot_product(pf1, pf1, iLength);
	return (float)((double)fDot / sqrt((double)fProduct));
}

float vector_sqr_mag(const float *pf, int iLength) { return vector_dot_product(pf, pf, iLength); }
