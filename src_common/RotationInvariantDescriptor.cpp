/*
 * Gathers weighted angle votes into two 64-bin histograms laid end to end in the caller's buffer,
 * and exports them as text or as a float image. InitBins has to bind a buffer first, because
 * voting and both exports assert the bound pointers. Binding also clears, so calling it again on
 * the same buffer discards the votes.
 */
#include "RotationInvariantDescriptor.h"

#include <assert.h>
#include <stdio.h>
#include <string.h>

#include "FileStreams.h"

static const int RID_BINS = 64;

RotationInvariantDescriptor::RotationInvariantDescriptor() { m_pfHistograms[0] = m_pfHistograms[1] = 0; }

RotationInvariantDescriptor::~RotationInvariantDescriptor() {}

int RotationInvariantDescriptor::InitBins(float *pfBuffer)
{
	if (!pfBuffer)
	{
		m_pfHistograms[0] = m_pfHistograms[1] = 0;
		return 0;
	}
	m_pfHistograms[0] = pfBuffer;
	m_pfHistograms[1] = pfBuffer + RID_BINS;
	memset(pfBuffer, 0, 2 * RID_BINS * sizeof(float));
	return 0;
}

float *RotationInvariantDescriptor::GetBins() { return m_pfHistograms[0]; }

// An angle of 1.5708 is a quarter turn, 0.25 * 64 = 16, so both weights go to bin 16.
int RotationInvariantDescriptor::AddVote(float fAngle, float fWeight0, float fWeight1)
{
	assert(m_pfHistograms[0] && m_pfHistograms[1]);
	// The bin is bounded before the conversion to int, so huge angles land
	// in the last bin and not-a-number fails the assertion below.
	double dBin = (double)fAngle / 6.2831853072 * 64.0;
	int iRadBin;
	// The cast truncates toward zero, so a slightly negative angle still counts: -0.05 gives about
	// -0.51 and lands in bin 0.
	if (dBin >= RID_BINS)
		iRadBin = RID_BINS - 1;
	else if (dBin > -1.0)
		iRadBin = (int)dBin;
	else
		iRadBin = -1;
	assert(iRadBin >= 0);
	m_pfHistograms[0][iRadBin] += fWeight0;
	m_pfHistograms[1][iRadBin] += fWeight1;
	return 0;
}

int RotationInvariantDescriptor::OutputToTextFile(const char *pcFileName)
{
	assert(m_pfHistograms[0] && m_pfHistograms[1]);
	filestreams::OutputFile out(pcFileName, "wt");
	if (!out)
		return -1;
	FILE *outfile = out.get();
	for (int h = 0; h < 2; h++)
	{
		for (int i = 0; i < RID_BINS; i++)
			fprintf(outfile, "%f\t", (double)m_pfHistograms[h][i]);
		fprintf(outfile, "\n");
	}
	// A file that could not be written whole is not reported as written.
	return out.close() ? 0 : -1;
}

int RotationInvariantDescriptor::OutputToImage(PpImage &ppImg)
{
	assert(m_pfHistograms[0] && m_pfHistograms[1]);
	ppImg.Initialize(2, RID_BINS, RID_BINS * (int)sizeof(float), 32);
	memset(ppImg.ImageRow(0), 0, (size_t)ppImg.Rows() * ppImg.RowInc());
	// The rows are copies, so later votes do not show in the image.
	for (int h = 0; h < 2; h++)
		memcpy(ppImg.ImageRow(h), m_pfHistograms[h], RID_BINS * sizeof(float));
	return 0;
}
