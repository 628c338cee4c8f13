#ifndef MATRIX_H
#define MATRIX_H

// A dense row-major matrix of doubles with row pointers, and four routines
// over float vectors.

class matrix
{
  public:
	matrix();
	// Empty when rows or cols is below 1.
	matrix(const int &iRows, const int &iCols);
	~matrix();
	// Copying is by operator= only.
	matrix(const matrix &) = delete;

	// Releases the data; 1, or 0 when the matrix breaks its invariant.
	int delete_data();
	// rows x cols zeros; 0 (the matrix unchanged) when a size is below 1 or
	// the element count does not fit an int.
	int new_data(const int &iRows, const int &iCols);

	int Rows() const { return m_iRows; }
	int Cols() const { return m_iCols; }
	double **RowPointers() const { return m_pdDataRows; }
	double *RowPointer(const int &iRow) const;

	double &operator()(const int &iRow, const int &iCol);
	double operator()(const int &iRow, const int &iCol) const;

	// A copy of other's size and elements; an empty other empties this one.
	matrix &operator=(const matrix &other);

	int multiply_scalar(const double &dScale);
	// Element by element; the sizes must agree.
	int add_matrix(const matrix &other);
	// Frobenius length: sqrt of the sum of squared elements.
	double length() const;
	// One line per row, each element "%f\t"; 0 for a null name or a file that
	// cannot be written whole.
	int writeFile(const char *pcFileName) const;

  private:
	// Either empty (null pointers, zero counts) or holding data (both
	// pointers set, both counts at least 1).
	double *m_pdData;
	double **m_pdDataRows;
	int m_iRows;
	int m_iCols;
};

// Sums formed in float, element by element from the first.
float vector_sqr_distance(const float *pf1, const float *pf2, int iLength);
float vector_dot_product(const float *pf1, const float *pf2, int iLength);
// dot(a, b) / sqrt(dot(b, b) * dot(a, a)), the root and the quotient in
// double; not a number for a zero vector.
float vector_normalized_dot_product(const float *pf1, const float *pf2, int iLength);
float vector_sqr_mag(const float *pf, int iLength);

#endif
