#ifndef VORELFEATURES_H
#define VORELFEATURES_H

// Lists of 2-D affine-region features: per feature five header values
// (column, row, cornerness, scale, a fifth value) and a descriptor.
//
// File: the descriptor length L, the feature count N, then per feature its
// L + 5 values, all separated by white space; written "%d\n", "%d\n" and one
// line of "%f " values per feature.

typedef struct _VORELFEATURES
{
	int iFeatureCount;
	int iRowLength; // descriptor length + 5
	float *pfRows;  // iFeatureCount rows, owned (array new)
} VORELFEATURES;

// 1 when read; 0, the list unchanged, when the file cannot be opened, lacks
// its two counts or announces more values than it has bytes. Reading stops at
// the first value that is missing or not a finite number; that value and the
// rest are 0.
int vfRead(char *pcFileName, VORELFEATURES &vf);
// 1 when written whole, 0 otherwise.
int vfWrite(char *pcFileName, VORELFEATURES &vf);
// Converts a list into the text keypoint format of 128 descriptor values:
// "%d %d\n" (count, 128), then per feature row, column, scale and the fifth
// value ("%f %f %f %f\n") and a line of 128 values ("%f " for format 'f',
// else "%d " truncated), longer descriptors cut and shorter ones filled with
// 0. Prints "Feature length not 128!!" for other lengths. 1 when converted;
// 0 when a file cannot be opened or written, or the input is refused as by
// vfRead.
int vfVorel2Tarn(char *pcFileNameIn, char *pcFileNameOut, char cFormat);

// Squared descriptor distance of a's row i and b's row j (lists of one
// descriptor length).
float vfMatchDistance(const VORELFEATURES &vf1, const VORELFEATURES &vf2, const int &iFeat1, const int &iFeat2);
// Squared distance of their (column, row).
float vfCoordinateDistance(const VORELFEATURES &vf1, const VORELFEATURES &vf2, const int &iFeat1, const int &iFeat2);
// The row of vf2 nearest to vf1's row iFeat1 in descriptor space (the first
// of equal distances) and its distance; vf2 needs a row.
float vfMatchVectorFeatures(const VORELFEATURES &vf1, const VORELFEATURES &vf2, const int &iFeat1, int &iBest);
// The nearest and second-nearest rows of vf2 with their distances; returns
// the nearest distance. vf2 needs two rows.
float vfMatchVectorFeatures2Best(const VORELFEATURES &vf1, const VORELFEATURES &vf2, const int &iFeat1, int &iBest1,
								 int &iBest2, float &fMinDist1, float &fMinDist2);
// The row of vf2 nearest in position; returns 1.
int vfMatchVectorCoordinates(const VORELFEATURES &vf1, const VORELFEATURES &vf2, const int &iFeat1, int &iBest);

float vfCol(const VORELFEATURES &vf, const int &iFeat);
float vfRow(const VORELFEATURES &vf, const int &iFeat);
float vfCornerness(const VORELFEATURES &vf, const int &iFeat);
float vfScale(const VORELFEATURES &vf, const int &iFeat);

#endif
