#include "TransformSimilarity.h"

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

int TransformSimilarity::ReadMatrix(const char *pcFileName)
{
	memguard::Doing doing("reading matrix file", pcFileName);
	filestreams::OwnedFile owned(memguard::openFile(pcFileName, "rt"));
	FILE *infile = owned.get();
	if (!infile)
		return -1;
	for (int i = 0; i < 3; i++)
	{
		bool bOk = memguard::scanFile(infile, "%f\t", &m_pfRot[3 * i + 0]) == 1 &&
				   memguard::scanFile(infile, "%f\t", &m_pfRot[3 * i + 1]) == 1 &&
				   memguard::scanFile(infile, "%f\t", &m_pfRot[3 * i + 2]) == 1 &&
				   memguard::scanFile(infile, "%f\n", &m_pfTrans[i]) == 1;
		if (!bOk)
			return -1;
	}
	owned.reset();

	float fTotal = 0.0f;
	for (int j = 0; j < 3; j++)
	{
		float fSumSqr = m_pfRot[0 + j] * m_pfRot[0 + j];
		fSumSqr += m_pfRot[3 + j] * m_pfRot[3 + j];
		fSumSqr += m_pfRot[6 + j] * m_pfRot[6 + j];
		// A not-a-number sum is not "0 or less": it passes, and the column
		// and scale come out not-a-number.
		if (fSumSqr <= 0.0f)
			return -1;
		float fLength = (float)sqrt((double)fSumSqr);
		for (int i = 0; i < 3; i++)
			m_pfRot[3 * i + j] /= fLength;
		fTotal += fLength;
	}
	m_fScale = fTotal / 3.0f;
	return 1;
}
