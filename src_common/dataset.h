#ifndef DATASET_H
#define DATASET_H

// A set of equal-length double vectors and its plain text file.
//
// File: a vector line is any line holding a '.'; every other line is
// ignored. The first vector line fixes the vector length (its spaces + 1).
// Values are separated by single spaces and scanned as floats (infinities
// and NaNs included); a trailing space repeats the value before it. Values
// are stored one after another across lines. Written with "%.4f", further
// values " %.4f", one line per vector.

typedef struct _DATASET
{
	double *pfVectors; // iVectorCount vectors of iFeaturesPerVector values
	int iFeaturesPerVector;
	int iVectorCount;
} DATASET;

// 1 when read; 0 when the file cannot be opened, holds no vector line, its
// vectors could not be indexed by an int, or there is no memory for them
// (the data set is then left empty).
int dsReadDataset(char *pcFileName, DATASET &ds);
// 1 when written whole; 0 otherwise.
int dsWriteDataset(char *pcFileName, DATASET &ds);
int dsDeleteDataset(DATASET &ds);

#endif
