#ifndef TRANSFORMSIMILARITY_H
#define TRANSFORMSIMILARITY_H

// The similarity p -> s * R * p + T as keyweave writes it and volrecast reads
// it. Matrix file: three lines "%f\t%f\t%f\t%f\n" holding row i of s * R and
// T(i), then the line "0.0\t0.0\t0.0\t1.0\n".

#include <string>

// Why ReadMatrix refused a matrix file.
struct MatrixRefusal
{
	enum Kind
	{
		kNone,           // read
		kNotOpened,      // iErrno says why; EISDIR for a folder
		kUnreadable,     // a read of it failed: iErrno says why
		kEmpty,          // not one byte
		kNotAligned,     // keyweave's note of a file it did not align: strNote its words
		kCut,            // the file ends after iNumber of the twelve numbers
		kNotNumber,      // text in place of number iNumber (from 1)
		kNotFinite,      // number iNumber is not finite ("nan", "inf", "1e39")
		kZeroColumn,     // a column of the 3 x 3 of length 0
		kInfiniteScale,  // columns too long for a float to hold the scale
	};
	Kind kind = kNone;
	int iErrno = 0;
	int iNumber = 0;
	std::string strNote;

	// The reason, short and in lower case ("number 5: not a number", the
	// system's own for a file not opened).
	std::string text() const;
};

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

	// Reads the first twelve numbers of a matrix file ("%f" each, any white
	// space between them; a UTF-8 byte-order mark before them is passed
	// over), then takes s as the mean column length of the 3 x 3 and
	// normalises its columns. Returns 1, or -1, with why in *pWhy (when
	// given), when the file cannot be opened (a folder neither) or read, is
	// keyweave's note of a file it did not align, ends before its twelfth
	// number, holds text in place of one or a number that is not finite, or
	// gives no transform: a column of zero length, or a scale past a float.
	// After -1 the members may be partly overwritten and must not be used.
	int ReadMatrix(const char *pcFileName, MatrixRefusal *pWhy = 0);

	float m_fScale;
	float m_pfRot[9]; // row-major
	float m_pfTrans[3];
};

#endif
