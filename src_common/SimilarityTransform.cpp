#include "SimilarityTransform.h"

#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "FeatureCompatibility.h"
#include "MultiScale.h"
#include "Vector3D.h"

namespace
{

typedef float Mat3[3][3];

inline Mat3 &asMat3(float *p) { return *reinterpret_cast<Mat3 *>(p); }

// Side length as the fit needs it: the square root in double of the float
// sum of squares. Equal to vec3D_dist_3d for every number, but a
// not-a-number coordinate gives not-a-number instead of 0, so only a true
// zero-length side refuses the fit.
inline float sideLength(const float *a, const float *b)
{
	float dx = b[0] - a[0];
	float dy = b[1] - a[1];
	float dz = b[2] - a[2];
	return (float)sqrt((double)(dx * dx + dy * dy + dz * dz));
}

// One Hough or RANSAC hypothesis: p -> pfB + s * (R * (p - pfA)).
struct Hypothesis
{
	float pfRot[9];
	float fScale;
	float *pfA;
	float *pfB;
};

// The hypothesis of match h: the similarity between the three points of its
// feature A and those of its feature B.
bool fitMatchHypothesis(int h, float *pfPointsA, float *pfPointsB, float *pfScalesA, float *pfScalesB, float *pfOriA,
						float *pfOriB, Hypothesis &hyp)
{
	float pfA[9], pfB[9], pfFrameB[9];
	feature_to_three_points(pfPointsA + 3 * h, pfOriA + 9 * h, pfScalesA[h], pfA);
	feature_to_three_points(pfPointsB + 3 * h, pfOriB + 9 * h, pfScalesB[h], pfB);
	if (determine_similarity_transform_3point(pfA, pfA + 3, pfA + 6, pfB, pfB + 3, pfB + 6, hyp.pfRot, pfFrameB,
											  hyp.fScale) < 0)
		return false;
	hyp.pfA = pfPointsA + 3 * h;
	hyp.pfB = pfPointsB + 3 * h;
	return true;
}

// Records the voting tests fill per match; only location, scale and (for the
// orientation test) orientation change, flags stay 0. X0 and Y0 keep zero
// orientations for the location and scale test.
struct VoteRecords
{
	Feature3DInfo X0, Y0, X1, Y1;
};

inline void setLocation(Feature3DInfo &f, const float *p, float fScale)
{
	f.x = p[0];
	f.y = p[1];
	f.z = p[2];
	f.scale = fScale;
}

// Both Hough tests of match j under a hypothesis.
inline bool passesHoughTests(Hypothesis &hyp, int j, float *pfPointsA, float *pfPointsB, float *pfScalesA,
							 float *pfScalesB, float *pfOriA, float *pfOriB, VoteRecords &rec)
{
	float q[3];
	similarity_transform_3point(pfPointsA + 3 * j, q, hyp.pfA, hyp.pfB, hyp.pfRot, hyp.fScale);
	float fScaleY = hyp.fScale * pfScalesA[j];
	setLocation(rec.X0, pfPointsB + 3 * j, pfScalesB[j]);
	setLocation(rec.Y0, q, fScaleY);
	if (!compatible_features(rec.X0, rec.Y0, 1.0f, 2.0f, -1.0f))
		return false;

	setLocation(rec.X1, pfPointsB + 3 * j, pfScalesB[j]);
	setLocation(rec.Y1, q, fScaleY);
	memcpy(rec.X1.orientation, pfOriB + 9 * j, sizeof(rec.X1.orientation));
	const float *pfRowsA = pfOriA + 9 * j;
	for (int r = 0; r < 3; r++)
		mult_3x3<float, float>(asMat3(hyp.pfRot), pfRowsA + 3 * r, rec.Y1.orientation[r]);
	return compatible_features(rec.X1, rec.Y1, 1.0f, 2.0f, 0.7f) != 0;
}

// Writes a taken hypothesis in the caller's centre.
inline void writeHypothesis(Hypothesis &hyp, float *pfCenterA, float *pfCenterB, float *pfRot, float &fScale)
{
	similarity_transform_3point(pfCenterA, pfCenterB, hyp.pfA, hyp.pfB, hyp.pfRot, hyp.fScale);
	memcpy(pfRot, hyp.pfRot, sizeof(hyp.pfRot));
	fScale = hyp.fScale;
}

// The best-so-far state of a vote over hypotheses: a hypothesis is scored by
// the summed weights of the matches it passes, and one that beats the best
// score so far is written out with its pass marks as the inlier flags.
struct VoteBest
{
	float fScore = 0.0f;
	int iResult = -1;
};

template <class PASS>
void scoreHypothesis(Hypothesis &hyp, int iMatches, const float *pfWeights, int *piInliers,
					 std::vector<unsigned char> &vecPass, VoteBest &best, float *pfCenterA, float *pfCenterB,
					 float *pfRot, float &fScale, PASS passes)
{
	int iCount = 0;
	float fScore = 0.0f;
	for (int j = 0; j < iMatches; j++)
	{
		bool bPass = passes(j);
		if (bPass)
		{
			iCount++;
			fScore += pfWeights[j];
		}
		if (piInliers)
			vecPass[j] = bPass ? 1 : 0;
	}

	if (fScore > best.fScore)
	{
		best.fScore = fScore;
		best.iResult = iCount;
		if (piInliers)
			for (int j = 0; j < iMatches; j++)
				piInliers[j] = vecPass[j];
		writeHypothesis(hyp, pfCenterA, pfCenterB, pfRot, fScale);
	}
}

// A match index drawn as (int)(rand() / 2^31 * n) in single precision. The
// largest rand() values round the quotient to 1 (and a count above 2^24 is
// itself rounded), which would give an index past the list: such a draw is
// drawn again. Needs n >= 1.
inline int drawMatchIndex(int n)
{
	for (;;)
	{
		int i = (int)((float)rand() / 2147483648.0f * (float)n);
		if (i < n)
			return i;
	}
}

// Three pairwise different indices; needs n >= 3.
inline void drawTriple(int n, int &i1, int &i2, int &i3)
{
	do
	{
		i1 = drawMatchIndex(n);
		i2 = drawMatchIndex(n);
		i3 = drawMatchIndex(n);
	} while (i1 == i2 || i1 == i3 || i2 == i3);
}

bool fitTripleHypothesis(int i1, int i2, int i3, float *pfPointsA, float *pfPointsB, Hypothesis &hyp)
{
	float pfFrameB[9];
	if (determine_similarity_transform_3point(pfPointsA + 3 * i1, pfPointsA + 3 * i2, pfPointsA + 3 * i3,
											  pfPointsB + 3 * i1, pfPointsB + 3 * i2, pfPointsB + 3 * i3, hyp.pfRot,
											  pfFrameB, hyp.fScale) < 0)
		return false;
	hyp.pfA = pfPointsA + 3 * i1;
	hyp.pfB = pfPointsB + 3 * i1;
	return true;
}

// Truncation of a non-negative sum to int; a value the int cannot hold (or
// not a number) saturates instead of being an undefined conversion.
inline int truncateSum(float fSum)
{
	if (fSum >= 0.0f && fSum < 2147483648.0f)
		return (int)fSum;
	return INT_MAX;
}

} // namespace

// --- three-point fits -----------------------------------------------------------

int determine_rotation_3point(float *p1, float *p2, float *p3, float *pfRot)
{
	float *u = pfRot;
	float *w = pfRot + 3;
	float *c = pfRot + 6;
	float v[3];
	vec3D_diff_3d(p1, p2, u);
	vec3D_norm_3d(u);
	vec3D_diff_3d(p1, p3, v);
	vec3D_norm_3d(v);
	vec3D_cross_3d(u, v, c);
	vec3D_norm_3d(c);
	vec3D_cross_3d(c, u, w);
	vec3D_norm_3d(w);
	return 1;
}

int determine_rotation_3point(float *pA1, float *pA2, float *pA3, float *pB1, float *pB2, float *pB3, float *pfRot)
{
	float pfFrameA[9], pfFrameB[9];
	determine_rotation_3point(pA1, pA2, pA3, pfFrameA);
	determine_rotation_3point(pB1, pB2, pB3, pfFrameB);
	vec3D_euler_rotation(pfFrameA, pfFrameA + 3, pfFrameA + 6, pfFrameB, pfFrameB + 3, pfFrameB + 6, pfRot);
	return 1;
}

int determine_similarity_transform_3point(float *pA1, float *pA2, float *pA3, float *pB1, float *pB2, float *pB3,
										  float *pfRot, float *pfFrameB, float &fScale)
{
	float fA21 = sideLength(pA1, pA2);
	float fA31 = sideLength(pA1, pA3);
	float fA32 = sideLength(pA2, pA3);
	float fB21 = sideLength(pB1, pB2);
	float fB31 = sideLength(pB1, pB3);
	float fB32 = sideLength(pB2, pB3);
	if (fA21 == 0 || fA31 == 0 || fA32 == 0 || fB21 == 0 || fB31 == 0 || fB32 == 0)
		return -1;

	fScale = (fB21 + fB31 + fB32) / (fA21 + fA31 + fA32);

	float pfFrameA[9];
	determine_rotation_3point(pA1, pA2, pA3, pfFrameA);
	determine_rotation_3point(pB1, pB2, pB3, pfFrameB);
	float pfFrameBT[3][3];
	transpose_3x3<float, float>(asMat3(pfFrameB), pfFrameBT);
	mult_3x3_matrix<float, float>(pfFrameBT, asMat3(pfFrameA), asMat3(pfRot));
	return 1;
}

// --- applying and inverting ---------------------------------------------------------

void similarity_transform_invert(float *pfCenterA, float *pfCenterB, float *pfRot, float &fScale)
{
	for (int i = 0; i < 3; i++)
	{
		float t = pfCenterA[i];
		pfCenterA[i] = pfCenterB[i];
		pfCenterB[i] = t;
	}
	fScale = 1.0f / fScale;
	for (int i = 0; i < 3; i++)
		for (int j = i + 1; j < 3; j++)
		{
			float t = pfRot[3 * i + j];
			pfRot[3 * i + j] = pfRot[3 * j + i];
			pfRot[3 * j + i] = t;
		}
}

int similarity_transform_3point(float *pIn, float *pOut, float *pfCenterA, float *pfCenterB, float *pfRot, float fScale)
{
	float d[3], r[3];
	vec3D_diff_3d(pfCenterA, pIn, d);
	mult_3x3<float, float>(asMat3(pfRot), d, r);
	for (int i = 0; i < 3; i++)
		pOut[i] = pfCenterB[i] + fScale * r[i];
	return 0;
}

int similarity_transform_feature_list(float *pfCenterA, float *pfCenterB, float *pfRot, float fScale,
									  float *pfPointsOut, float *pfPointsIn, float *pfScalesOut, float *pfScalesIn,
									  int iCount)
{
	float pfInvA[3], pfInvB[3], pfInvRot[9];
	memcpy(pfInvA, pfCenterA, sizeof(pfInvA));
	memcpy(pfInvB, pfCenterB, sizeof(pfInvB));
	memcpy(pfInvRot, pfRot, sizeof(pfInvRot));
	float fInvScale = fScale;
	similarity_transform_invert(pfInvA, pfInvB, pfInvRot, fInvScale);
	for (int i = 0; i < iCount; i++)
	{
		similarity_transform_3point(pfPointsIn + 3 * i, pfPointsOut + 3 * i, pfInvA, pfInvB, pfInvRot, fInvScale);
		pfScalesOut[i] = pfScalesIn[i] / fScale;
	}
	return 1;
}

int feature_to_three_points(float *pfLocation, float *pfOrientation, float fScale, float *pfPoints)
{
	for (int k = 0; k < 3; k++)
		for (int i = 0; i < 3; i++)
			pfPoints[3 * k + i] = pfLocation[i] + fScale * pfOrientation[3 * k + i];
	return 1;
}

// --- volumes ----------------------------------------------------------------------

int similarity_transform_image(FEATUREIO &fioOut, FEATUREIO &fioIn, float *pfCenterA, float *pfCenterB, float *pfRot,
							   float fScale, float fFill)
{
	if (fioOut.x <= 0 || fioOut.y <= 0 || fioOut.z <= 0 || !fioOut.pfVectors)
		return 0;
	if (fioIn.x <= 0 || fioIn.y <= 0 || fioIn.z <= 0 || !fioIn.pfVectors)
		return 0;

	// R * (p - A) is ((R0 d0 + R1 d1) + R2 d2) per row: the three products
	// depend on one axis each, so they are formed once per axis; summing
	// them per voxel in the same order gives the same floats as mapping
	// every voxel from scratch.
	const int X = fioOut.x, Y = fioOut.y, Z = fioOut.z;
	std::vector<float> vecProducts(3 * ((size_t)X + Y + Z));
	float *pfPx = vecProducts.data();
	float *pfPy = pfPx + 3 * (size_t)X;
	float *pfPz = pfPy + 3 * (size_t)Y;
	for (int x = 0; x < X; x++)
	{
		float d = (float)x - pfCenterA[0];
		for (int i = 0; i < 3; i++)
			pfPx[3 * x + i] = pfRot[3 * i + 0] * d;
	}
	for (int y = 0; y < Y; y++)
	{
		float d = (float)y - pfCenterA[1];
		for (int i = 0; i < 3; i++)
			pfPy[3 * y + i] = pfRot[3 * i + 1] * d;
	}
	for (int z = 0; z < Z; z++)
	{
		float d = (float)z - pfCenterA[2];
		for (int i = 0; i < 3; i++)
			pfPz[3 * z + i] = pfRot[3 * i + 2] * d;
	}

	const float fMaxX = (float)fioIn.x, fMaxY = (float)fioIn.y, fMaxZ = (float)fioIn.z;
	const float b0 = pfCenterB[0], b1 = pfCenterB[1], b2 = pfCenterB[2];
	const int F = fioOut.iFeaturesPerVector;
	float *pfOut = fioOut.pfVectors;
	for (int z = 0; z < Z; z++)
	{
		const float *pz = pfPz + 3 * z;
		for (int y = 0; y < Y; y++)
		{
			const float *py = pfPy + 3 * y;
			for (int x = 0; x < X; x++, pfOut += F)
			{
				const float *px = pfPx + 3 * x;
				float q0 = b0 + fScale * ((px[0] + py[0]) + pz[0]);
				float q1 = b1 + fScale * ((px[1] + py[1]) + pz[1]);
				float q2 = b2 + fScale * ((px[2] + py[2]) + pz[2]);
				// Written so that a not-a-number coordinate is outside.
				if (q0 >= 0.0f && q0 <= fMaxX && q1 >= 0.0f && q1 <= fMaxY && q2 >= 0.0f && q2 <= fMaxZ)
					*pfOut = fioGetPixelTrilinearInterp(fioIn, q0 + 0.5f, q1 + 0.5f, q2 + 0.5f);
				else
					*pfOut = fFill;
			}
		}
	}
	return 1;
}

// --- estimation ---------------------------------------------------------------------

int determine_similarity_transform_hough(float *pfPointsA, float *pfPointsB, float *pfScalesA, float *pfScalesB,
										 float *pfOriA, float *pfOriB, float *pfWeights, int iMatches, int iUnused,
										 float *pfCenterA, float *pfCenterB, float *pfRot, float &fScale, int *piInliers)
{
	(void)iUnused;
	if (iMatches <= 0)
		return -1;

	// Per-hypothesis pass marks, so that the flags change only when a
	// hypothesis wins; allocated once, outside the voting loops.
	std::vector<unsigned char> vecPass(piInliers ? iMatches : 0);
	VoteRecords rec;
	VoteBest best;

	for (int h = 0; h < iMatches; h++)
	{
		Hypothesis hyp;
		if (!fitMatchHypothesis(h, pfPointsA, pfPointsB, pfScalesA, pfScalesB, pfOriA, pfOriB, hyp))
			continue;

		scoreHypothesis(hyp, iMatches, pfWeights, piInliers, vecPass, best, pfCenterA, pfCenterB, pfRot, fScale,
						[&](int j) {
							return passesHoughTests(hyp, j, pfPointsA, pfPointsB, pfScalesA, pfScalesB, pfOriA,
													pfOriB, rec);
						});
	}
	return best.iResult;
}

int determine_similarity_transform_hough_expanded(float *pfPointsA, float *pfPointsB, float *pfScalesA,
												  float *pfScalesB, float *pfOriA, float *pfOriB, float *pfWeights,
												  int iMatches, int iUnused, float *pfCenterA, float *pfCenterB,
												  float *pfRot, float &fScale, int *piInliers)
{
	(void)pfWeights;
	(void)iUnused;
	(void)pfCenterA;
	(void)pfCenterB;
	(void)pfRot;
	(void)fScale;
	if (!piInliers || iMatches <= 0)
		return 0;

	// The hypotheses are those flagged on entry, not the ones added here.
	std::vector<int> vecEntry(piInliers, piInliers + iMatches);
	VoteRecords rec;
	for (int h = 0; h < iMatches; h++)
	{
		if (vecEntry[h] <= 0)
			continue;
		Hypothesis hyp;
		if (!fitMatchHypothesis(h, pfPointsA, pfPointsB, pfScalesA, pfScalesB, pfOriA, pfOriB, hyp))
			continue;
		for (int j = 0; j < iMatches; j++)
			if (passesHoughTests(hyp, j, pfPointsA, pfPointsB, pfScalesA, pfScalesB, pfOriA, pfOriB, rec))
				piInliers[j] = 1;
	}

	int iCount = 0;
	for (int j = 0; j < iMatches; j++)
		if (piInliers[j] > 0)
			iCount++;
	return iCount;
}

int determine_similarity_transform_ransac(float *pfPointsA, float *pfPointsB, float *pfScalesA, float *pfScalesB,
										  float *pfWeights, int iMatches, float fTolLogScale, float fTolDist,
										  float fTolOri, int iIterations, float *pfCenterA, float *pfCenterB,
										  float *pfRot, float &fScale, int *piInliers)
{
	// Fewer than three matches hold no triple of distinct indices: drawing
	// one would never end.
	if (iMatches < 3)
		return -1;

	std::vector<unsigned char> vecPass(piInliers ? iMatches : 0);
	Feature3DInfo X, Y;
	VoteBest best;

	for (int it = 0; it < iIterations; it++)
	{
		int i1, i2, i3;
		drawTriple(iMatches, i1, i2, i3);
		Hypothesis hyp;
		if (!fitTripleHypothesis(i1, i2, i3, pfPointsA, pfPointsB, hyp))
			continue;

		scoreHypothesis(hyp, iMatches, pfWeights, piInliers, vecPass, best, pfCenterA, pfCenterB, pfRot, fScale,
						[&](int j) {
							float q[3];
							similarity_transform_3point(pfPointsA + 3 * j, q, hyp.pfA, hyp.pfB, hyp.pfRot,
														hyp.fScale);
							setLocation(X, pfPointsB + 3 * j, pfScalesB[j]);
							setLocation(Y, q, hyp.fScale * pfScalesA[j]);
							return compatible_features(X, Y, fTolLogScale, fTolDist, fTolOri) != 0;
						});
	}
	return best.iResult;
}

int refine_similarity_transform_ransac(float *pfPointsA, float *pfPointsB, float *pfScalesA, float *pfScalesB,
									   float *pfWeights, int iMatches, float fTolLogScale, float fTolDist,
									   float fTolOri, int iIterations, float *pfCenterA, float *pfCenterB,
									   float *pfRot, float &fScale, int *piInliers)
{
	(void)pfScalesA;
	(void)pfScalesB;
	(void)pfWeights;
	(void)fTolLogScale;
	(void)fTolDist;
	(void)fTolOri;
	(void)piInliers;
	if (iMatches < 3)
		return -1;

	float fBestError = -1.0f;
	int iResult = -1;
	for (int it = 0; it < iIterations; it++)
	{
		int i1, i2, i3;
		drawTriple(iMatches, i1, i2, i3);
		Hypothesis hyp;
		if (!fitTripleHypothesis(i1, i2, i3, pfPointsA, pfPointsB, hyp))
			continue;

		float fSum = 0.0f;
		for (int j = 0; j < iMatches; j++)
		{
			float q[3];
			similarity_transform_3point(pfPointsA + 3 * j, q, hyp.pfA, hyp.pfB, hyp.pfRot, hyp.fScale);
			fSum += vec3D_dist_3d(pfPointsB + 3 * j, q);
		}

		if (fBestError < 0.0f || (fBestError > 0.0f && fBestError > fSum))
		{
			fBestError = fSum;
			iResult = truncateSum(fSum);
			writeHypothesis(hyp, pfCenterA, pfCenterB, pfRot, fScale);
		}
	}
	return iResult;
}

// --- moving features ------------------------------------------------------------------

void Feature3DInfo::SimilarityTransform(float *pfCenterA, float *pfCenterB, float *pfRot, float fScale)
{
	float p[3] = {x, y, z};
	similarity_transform_3point(p, p, pfCenterA, pfCenterB, pfRot, fScale);
	x = p[0];
	y = p[1];
	z = p[2];
	scale *= fScale;
	for (int r = 0; r < 3; r++)
	{
		float pfRow[3] = {orientation[r][0], orientation[r][1], orientation[r][2]};
		mult_3x3<float, float>(asMat3(pfRot), pfRow, orientation[r]);
	}
}

void Feature3DInfo::SimilarityTransform(float *pfMat4x4)
{
	float pfIn[4] = {x, y, z, 1.0f};
	float pfOut[4];
	mult_4x4_vector(pfMat4x4, pfIn, pfOut);
	x = pfOut[0];
	y = pfOut[1];
	z = pfOut[2];

	float pfRows[3][3];
	float fSum = 0.0f;
	for (int i = 0; i < 3; i++)
	{
		for (int j = 0; j < 3; j++)
			pfRows[i][j] = pfMat4x4[4 * i + j];
		fSum += vec3D_mag(pfRows[i]);
		vec3D_norm_3d(pfRows[i]);
	}
	scale *= fSum / 3.0f;
	for (int r = 0; r < 3; r++)
	{
		float pfRow[3] = {orientation[r][0], orientation[r][1], orientation[r][2]};
		mult_3x3<float, float>(pfRows, pfRow, orientation[r]);
	}
}
