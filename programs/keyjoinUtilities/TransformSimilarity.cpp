#include "TransformSimilarity.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>

#include "FileStreams.h"
#include "MemoryGuard.h"
#include "SimilarityTransform.h"

TransformSimilarity::TransformSimilarity() { Identity(); }

TransformSimilarity::~TransformSimilarity() {}

void TransformSimilarity::Identity()
{
	m_fScale = 1.0f;
	for (int i = 0; i < 3; i++)
	{
		for (int j = 0; j < 3; j++)
			m_pfRot[3 * i + j] = 0.0f;
		m_pfRot[3 * i + i] = 1.0f;
		m_pfTrans[i] = 0.0f;
	}
}

void TransformSimilarity::Invert()
{
	float pfCenter[3] = {0.0f, 0.0f, 0.0f};
	similarity_transform_invert(pfCenter, m_pfTrans, m_pfRot, m_fScale);
	float pfOrigin[3] = {0.0f, 0.0f, 0.0f};
	float pfOut[3];
	similarity_transform_3point(pfOrigin, pfOut, pfCenter, m_pfTrans, m_pfRot, m_fScale);
	for (int i = 0; i < 3; i++)
		m_pfTrans[i] = pfOut[i];
}

int TransformSimilarity::WriteMatrix(const char *pcFileName)
{
	memguard::Doing doing("writing matrix file", pcFileName);
	filestreams::OutputFile out(pcFileName, "wt");
	FILE *outfile = out.get();
	if (!outfile)
		return -1;
	// The caller learns of a short write (a full disk, say), and no matrix
	// file is left that reads back as a different transform.
	for (int i = 0; i < 3; i++)
	{
		for (int j = 0; j < 3; j++)
			fprintf(outfile, "%f\t", m_pfRot[3 * i + j] * m_fScale);
		fprintf(outfile, "%f\n", m_pfTrans[i]);
	}
	fprintf(outfile, "0.0\t0.0\t0.0\t1.0\n");
	return out.close() ? 1 : -1;
}

namespace
{

// What keyweave writes in place of the matrices of a file it did not align.
const char NOT_ALIGNED_NOTE[] = "# not aligned: ";

// A refusal of the kind given, or, where a read failed, of that.
int refuse(FILE *infile, MatrixRefusal &why, MatrixRefusal::Kind kind, int iNumber = 0)
{
	why.kind = kind;
	why.iNumber = iNumber;
	if (infile && ferror(infile))
	{
		why.kind = MatrixRefusal::kUnreadable;
		why.iErrno = errno;
	}
	return -1;
}

// A file that begins with '#', read already: keyweave's note, whose words
// up to its line end say why there is no matrix, or else text in place of
// the first number.
int refuseComment(FILE *infile, MatrixRefusal &why)
{
	const char *pcNote = NOT_ALIGNED_NOTE + 1;
	int c;
	while (*pcNote && (c = getc(infile)) == (unsigned char)*pcNote)
		pcNote++;
	if (*pcNote)
		return refuse(infile, why, MatrixRefusal::kNotNumber, 1);
	why.strNote = "not aligned: ";
	while ((c = getc(infile)) != EOF && !filestreams::isLineEnd(c))
		why.strNote.push_back((char)c);
	return refuse(infile, why, MatrixRefusal::kNotAligned);
}

} // namespace

std::string MatrixRefusal::text() const
{
	char pc[128];
	switch (kind)
	{
	case kNone:
		return "";
	case kNotOpened:
	case kUnreadable:
		return filestreams::systemReason(iErrno, pc, sizeof(pc));
	case kEmpty:
		return "empty";
	case kNotAligned:
		return strNote;
	case kCut:
		return "the file ends after " + std::to_string(iNumber) + " of its 12 numbers";
	case kNotNumber:
		return "number " + std::to_string(iNumber) + ": not a number";
	case kNotFinite:
		return "number " + std::to_string(iNumber) + ": not a finite number";
	case kZeroColumn:
		return "no transform: a rotation column of length 0";
	case kInfiniteScale:
		return "no transform: a scale too large for a float";
	}
	return "";
}

int TransformSimilarity::ReadMatrix(const char *pcFileName, MatrixRefusal *pWhy)
{
	MatrixRefusal whyHere;
	MatrixRefusal &why = pWhy ? *pWhy : whyHere;
	why = MatrixRefusal();
	memguard::Doing doing("reading matrix file", pcFileName);
	filestreams::OwnedFile owned(filestreams::openReadable(pcFileName, "rt"));
	FILE *infile = owned.get();
	if (!infile)
	{
		why.iErrno = errno;
		return refuse(0, why, MatrixRefusal::kNotOpened);
	}
	// A mark an editor put before the first number is read past, as the
	// other readers of text read past it.
	if (!filestreams::passByteOrderMark(infile))
		return refuse(infile, why, MatrixRefusal::kNotNumber, 1);
	const int c = getc(infile);
	if (c == EOF)
		return refuse(infile, why, MatrixRefusal::kEmpty);
	if (c == '#')
		return refuseComment(infile, why);
	ungetc(c, infile);
	float *const pfNumbers[12] = {&m_pfRot[0], &m_pfRot[1], &m_pfRot[2], &m_pfTrans[0],
								  &m_pfRot[3], &m_pfRot[4], &m_pfRot[5], &m_pfTrans[1],
								  &m_pfRot[6], &m_pfRot[7], &m_pfRot[8], &m_pfTrans[2]};
	for (int i = 0; i < 12; i++)
	{
		const int iScanned = memguard::scanFile(infile, "%f", pfNumbers[i]);
		if (iScanned == EOF)
			return refuse(infile, why, MatrixRefusal::kCut, i);
		if (iScanned != 1)
			return refuse(infile, why, MatrixRefusal::kNotNumber, i + 1);
		if (!isfinite(*pfNumbers[i]))
			return refuse(infile, why, MatrixRefusal::kNotFinite, i + 1);
	}
	owned.reset();

	float fTotal = 0.0f;
	for (int j = 0; j < 3; j++)
	{
		float fSumSqr = m_pfRot[0 + j] * m_pfRot[0 + j];
		fSumSqr += m_pfRot[3 + j] * m_pfRot[3 + j];
		fSumSqr += m_pfRot[6 + j] * m_pfRot[6 + j];
		if (fSumSqr <= 0.0f)
			return refuse(0, why, MatrixRefusal::kZeroColumn);
		float fLength = (float)sqrt((double)fSumSqr);
		for (int i = 0; i < 3; i++)
			m_pfRot[3 * i + j] /= fLength;
		fTotal += fLength;
	}
	m_fScale = fTotal / 3.0f;
	// Finite numbers whose squares or sum are past a float.
	if (!isfinite(m_fScale))
		return refuse(0, why, MatrixRefusal::kInfiniteScale);
	return 1;
}
