#ifndef CLASSIFYGEOMETRYSXYZ_H
#define CLASSIFYGEOMETRYSXYZ_H

// A one-dimensional two-class threshold classifier: the threshold on s that
// splits the samples into a group below and a group above with the fewest
// labelling errors, and the label counts of both groups. Each sample carries
// a position that is only stored and written.

#include <vector>

class ClassifyGeometrySXYZ
{
  public:
	class SXYZ
	{
	  public:
		SXYZ() : label(0), s(0), x(0), y(0), z(0) {}
		SXYZ(int iLabel, float fS, float fX, float fY, float fZ) : label(iLabel), s(fS), x(fX), y(fY), z(fZ) {}
		int label; // 0 or 1
		float s;
		float x;
		float y;
		float z;
	};

	ClassifyGeometrySXYZ();
	~ClassifyGeometrySXYZ() {}

	int Clear();
	int AddSample(int iLabel, float fS, float fX, float fY, float fZ);
	// Sorts the samples by s; returns the threshold and keeps the group
	// counts. No samples give threshold 0 and counts 0.
	float ComputeOptimalClassificationThreshold(int iPrior);
	// The counts of the group below when s is below the threshold, else of
	// the group above.
	int ClassifySample(float fS, float fX, float fY, float fZ, float &fCount0, float &fCount1) const;

	// Text file: the threshold record, the four counts, one line per sample.
	int WriteToFile(const char *pcFileName) const;
	// 0, or -1 (the classifier unchanged) when the file cannot be opened or
	// its first two lines are not complete; samples are appended.
	int ReadFromFile(const char *pcFileName);

	SXYZ m_sxyzThreshold;
	float m_fBelow0;
	float m_fBelow1;
	float m_fAbove0;
	float m_fAbove1;
	std::vector<SXYZ> m_vecSXYZ;
};

// Ascending s; a value that is not a number comes after every number.
bool pairSXYZLeastToGreatestScale(const ClassifyGeometrySXYZ::SXYZ &a, const ClassifyGeometrySXYZ::SXYZ &b);

#endif
