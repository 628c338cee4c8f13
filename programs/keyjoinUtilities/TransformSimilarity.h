#ifndef TRANSFORMSIMILARITY_H
#define TRANSFORMSIMILARITY_H

// The similarity p -> s * R * p + T as keyweave writes it and volrecast reads
// it. Matrix file: three lines "%f\t%f\t%f\t%f\n" holding row i of s * R and
// T(i), then the line "0.0\t0.0\t0.0\t1.0\n".

class TransformSimilarity
{
  public:
	TransformSimilarity();
	~TransformSimilarity();

	// s = 1, R = identity, T = 0.
	void Identity();

	// Replaces the transform by its inverse: 1 / s, R^T, -(1 / s) R^T T.
	void Invert();

	// Writes the matrix file. Returns 1, or -1 when the file cannot be
	// created or not every byte reached it (what was written stays).
	int WriteMatrix(const char *pcFileName);

	// Reads the first twelve numbers of a matrix file (any white space
	// between them), then takes s as the mean column length of the 3 x 3 and
	// normalises its columns. Returns 1, or -1 when the file cannot be
	// opened, a number is missing or unreadable, or a column has zero length;
	// after -1 the members may be partly overwritten and must not be used.
	int ReadMatrix(const char *pcFileName);

	float m_fScale;
	float m_pfRot[9]; // row-major
	float m_pfTrans[3];
};

#endif
