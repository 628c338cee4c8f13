#ifndef ROTATIONINVARIANTDESCRIPTOR_H
#define ROTATIONINVARIANTDESCRIPTOR_H

// Two angular histograms of 64 bins over [0, 2 pi) that live in a caller's
// buffer of 128 floats (histogram 0 in elements 0..63, histogram 1 in
// 64..127), so that the caller's sample plane is itself the descriptor. The
// descriptor never allocates or frees; the buffer must outlive the binding.

#include "PpImage.h"

class RotationInvariantDescriptor
{
  public:
	// Both histograms unbound (null).
	RotationInvariantDescriptor();
	// Nothing to release: the bins belong to the caller.
	~RotationInvariantDescriptor();

	// Binds the histograms to pfBuffer (at least 128 floats) and zeroes all
	// 128; a null buffer unbinds them. Returns 0.
	int InitBins(float *pfBuffer);

	// Histogram 0, the start of the bound buffer.
	float *GetBins();

	// Adds fWeight0 to histogram 0 and fWeight1 to histogram 1 in the bin
	// (int)(fAngle / 2 pi * 64); angles of 2 pi and more vote into bin 63.
	// Asserts a bin >= 0 (angles of -2 pi / 64 or less, or not a number).
	// Returns 0.
	int AddVote(float fAngle, float fWeight0, float fWeight1);

	// Two lines of 64 "%f\t" values, histogram 0 first. Returns 0, or -1
	// when the file cannot be created or written whole.
	int OutputToTextFile(const char *pcFileName);

	// Makes the image 2 rows x 64 float columns holding histogram 0 and 1.
	// Returns 0.
	int OutputToImage(PpImage &ppImg);

	float *m_pfHistograms[2];
};

#endif
