// Dominant directions of a patch from votes into a direction cube: an
// 11 x 11 x 11 volume in which voxel 5 + 5u (rounded) stands for the unit
// vector u.

#include <math.h>
#include <string.h>

#include <vector>

#include "GaussBlur3D.h"
#include "LocationValue.h"
#include "MultiScale.h"
#include "MultiScaleExtrema.h"
#include "Orientation3D.h"
#include "SimilarityTransform.h"
#include "Vector3D.h"

namespace
{

const int PATCH_SIZE = 11;
const int PATCH_VALUES = PATCH_SIZE * PATCH_SIZE * PATCH_SIZE;
const int MAX_DIRECTIONS = 11;
const float CUBE_BLUR_SIGMA = 1.0f;
const float CUBE_BLUR_TOLERANCE = 0.01f;
// Width of the intensity votes: exp(-(c - v)^2 / 0.005).
const float INTENSITY_WIDTH = 0.005f;

inline int linearIndex(int x, int y, int z) { return z * PATCH_SIZE * PATCH_SIZE + y * PATCH_SIZE + x; }

// Unit vectors with weights, voted into cubes.
struct DirectionVotes
{
	int iCount;
	float pfWeight[PATCH_VALUES];
	float pfUnit[PATCH_VALUES][3];
};

// The ball's gradients: unit direction and length of each non-zero one.
void gradientVotes(Feature3DData &data, DirectionVotes &votes)
{
	PatchGradients3D grad;
	computePatchGradients3D(data, grad);
	int iBall;
	const short *piBall = patchSphereVoxels(iBall);
	int n = 0;
	for (int s = 0; s < iBall; s++)
	{
		const int i = piBall[s];
		const float g[3] = {grad.pfGx[i], grad.pfGy[i], grad.pfGz[i]};
		const float fMag = (float)sqrt((double)vec3D_dot_3d(g, g));
		// A gradient that is not finite has no direction to vote for.
		if (!(fMag > 0) || !isfinite(fMag))
			continue;
		votes.pfWeight[n] = fMag;
		for (int c = 0; c < 3; c++)
			votes.pfUnit[n][c] = g[c] / fMag;
		n++;
	}
	votes.iCount = n;
}

// The ball's offsets from the centre, weighted by how close the voxel's
// value is to the centre value.
void intensityVotes(Feature3DData &data, DirectionVotes &votes)
{
	const float *pf = &data.patch[0][0][0];
	const float fCentre = data.patch[5][5][5];
	int iBall;
	const short *piBall = patchSphereVoxels(iBall);
	int n = 0;
	for (int s = 0; s < iBall; s++)
	{
		const int i = piBall[s];
		const int dx = i % PATCH_SIZE - 5, dy = (i / PATCH_SIZE) % PATCH_SIZE - 5, dz = i / (PATCH_SIZE * PATCH_SIZE) - 5;
		if (dx == 0 && dy == 0 && dz == 0)
			continue;
		const float d = fCentre - pf[i];
		const float fArg = -(d * d) / INTENSITY_WIDTH;
		const float fLen = (float)sqrt((double)(dx * dx + dy * dy + dz * dz));
		votes.pfWeight[n] = (float)exp((double)fArg);
		votes.pfUnit[n][0] = (float)dx / fLen;
		votes.pfUnit[n][1] = (float)dy / fLen;
		votes.pfUnit[n][2] = (float)dz / fLen;
		n++;
	}
	votes.iCount = n;
}

// The cube voxel of one coordinate of a unit vector (held inside the cube
// should rounding carry a component past 1).
inline int cubeIndex(float u)
{
	const float f = (5.0f + 5.0f * u) + 0.5f;
	if (!(f > 0))
		return 0;
	return f >= (float)(PATCH_SIZE - 1) ? PATCH_SIZE - 1 : (int)f;
}

inline void vote(float *pfCube, const float *u, float fWeight)
{
	pfCube[linearIndex(cubeIndex(u[0]), cubeIndex(u[1]), cubeIndex(u[2]))] += fWeight;
}

// A cube holding every vote.
void voteAll(float *pfCube, const DirectionVotes &votes)
{
	memset(pfCube, 0, sizeof(float) * PATCH_VALUES);
	for (int n = 0; n < votes.iCount; n++)
		vote(pfCube, votes.pfUnit[n], votes.pfWeight[n]);
}

// Peaks of a cube: blurred, strict interior maxima, strongest first.
void cubePeaks(float *pfCube, std::vector<LOCATION_VALUE_XYZ> &vecPeaks)
{
	float pfTemp[PATCH_VALUES], pfBlurred[PATCH_VALUES];
	FEATUREIO fioCube = patchVolume(pfCube), fioTemp = patchVolume(pfTemp), fioBlurred = patchVolume(pfBlurred);
	gb3d_blur3d(fioCube, fioTemp, fioBlurred, CUBE_BLUR_SIGMA, CUBE_BLUR_TOLERANCE);
	regFindFEATUREIOPeaks(vecPeaks, fioBlurred);
	LOCATION_VALUE_XYZ_ARRAY lva = lvArrayView(vecPeaks);
	lvSortHighLow(lva);
}

inline void peakDirection(const LOCATION_VALUE_XYZ &lv, float *pfDir)
{
	pfDir[0] = (float)(lv.x - 5);
	pfDir[1] = (float)(lv.y - 5);
	pfDir[2] = (float)(lv.z - 5);
	vec3D_norm_3d(pfDir);
}

// Frame of the two strongest peaks, the patch resampled through it and the
// code of the two peaks. Fewer than two peaks fix no frame: nothing changes.
void orientByTwoPeaks(Feature3DData &data, const DirectionVotes &votes, int &iCode, float *pfRot)
{
	float pfCube[PATCH_VALUES];
	voteAll(pfCube, votes);
	std::vector<LOCATION_VALUE_XYZ> vecPeaks;
	cubePeaks(pfCube, vecPeaks);
	if (vecPeaks.size() < 2)
		return;

	float a[3], b[3], c[3], bOrtho[3];
	peakDirection(vecPeaks[0], a);
	peakDirection(vecPeaks[1], b);
	vec3D_cross_3d(a, b, c);
	vec3D_norm_3d(c);
	vec3D_cross_3d(c, a, bOrtho);
	vec3D_norm_3d(bOrtho);
	determine_rotation_3point(c, bOrtho, a, pfRot);

	// New voxel v takes the old patch at R^T (v - centre) + centre. Voxel
	// centres lie at integer + 0.5 for the interpolation, so the centre voxel
	// sits at 5.5: rotating about it keeps that voxel in place.
	float R[3][3], Rt[3][3];
	memcpy(R, pfRot, sizeof(R));
	transpose_3x3<float, float>(R, Rt);
	FEATUREIO fioOld = patchVolume(&data.patch[0][0][0]);
	float pfNew[PATCH_VALUES];
	for (int z = 0; z < PATCH_SIZE; z++)
		for (int y = 0; y < PATCH_SIZE; y++)
			for (int x = 0; x < PATCH_SIZE; x++)
			{
				const float v[3] = {(float)(x - 5), (float)(y - 5), (float)(z - 5)};
				float q[3];
				mult_3x3<float, float>(Rt, v, q);
				pfNew[linearIndex(x, y, z)] = fioGetPixelTrilinearInterp(fioOld, q[0] + 5.5f, q[1] + 5.5f, q[2] + 5.5f);
			}
	memcpy(data.patch, pfNew, sizeof(pfNew));

	const LOCATION_VALUE_XYZ &p0 = vecPeaks[0], &p1 = vecPeaks[1];
	iCode = linearIndex(p0.x, p0.y, p0.z) * linearIndex(p1.x, p1.y, p1.z);
}

} // namespace

void Feature3DData::DeterminePartialOrientationCube(int &, float *)
{
	DirectionVotes votes;
	gradientVotes(*this, votes);
	float pfCube[PATCH_VALUES];
	voteAll(pfCube, votes);
	std::vector<LOCATION_VALUE_XYZ> vecPeaks, vecSecondary;
	cubePeaks(pfCube, vecPeaks);

	float *pfOut = &patch[0][0][0];
	memset(pfOut, 0, sizeof(patch));
	for (int k = 0; k < (int)vecPeaks.size() && k < MAX_DIRECTIONS; k++)
	{
		float p[3];
		peakDirection(vecPeaks[k], p);
		memcpy(pfOut + k * PATCH_SIZE, p, sizeof(p));

		// The parts of the votes orthogonal to p.
		memset(pfCube, 0, sizeof(pfCube));
		for (int n = 0; n < votes.iCount; n++)
		{
			const float *u = votes.pfUnit[n];
			const float d = vec3D_dot_3d(p, u);
			float q[3] = {u[0] - d * p[0], u[1] - d * p[1], u[2] - d * p[2]};
			vec3D_norm_3d(q);
			vote(pfCube, q, votes.pfWeight[n]);
		}
		cubePeaks(pfCube, vecSecondary);
		float s[3] = {0, 0, 0};
		if (!vecSecondary.empty())
			peakDirection(vecSecondary[0], s);
		memcpy(pfOut + k * PATCH_SIZE + 3, s, sizeof(s));
	}
}

void Feature3DData::DetermineOrientationCubeIntensity(int &iCode, float *pfRot)
{
	DirectionVotes votes;
	intensityVotes(*this, votes);
	orientByTwoPeaks(*this, votes, iCode, pfRot);
}

void Feature3DData::DetermineOrientationCube(int &iCode, float *pfRot)
{
	DirectionVotes votes;
	gradientVotes(*this, votes);
	orientByTwoPeaks(*this, votes, iCode, pfRot);
}
