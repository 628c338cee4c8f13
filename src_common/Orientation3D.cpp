#include "Orientation3D.h"

#include <limits.h>
#include <math.h>
#include <string.h>

#include <algorithm>

#include "FeatureIOInterp.h"
#include "GaussBlur3D.h"
#include "GaussianMask.h"
#include "LocationValue.h"
#include "Vector3D.h"
#include "MultiScaleExtrema.h"

float fBlurGradOriHist = 0.5f;
float fHist2ndPeakThreshold = 0.5f;

namespace
{

const int PATCH_SIZE = 11;
const int PATCH_VALUES = PATCH_SIZE * PATCH_SIZE * PATCH_SIZE;

// Patch voxels strictly inside the radius-5 sphere about the centre, in scan
// order (z, y, x).
struct SphereVoxels
{
	int iCount;
	short piIndex[PATCH_VALUES];
};

const SphereVoxels &sphereVoxels()
{
	static SphereVoxels s_sphere = {-1, {0}};
	if (s_sphere.iCount < 0)
	{
		int n = 0;
		for (int z = 0; z < PATCH_SIZE; z++)
			for (int y = 0; y < PATCH_SIZE; y++)
				for (int x = 0; x < PATCH_SIZE; x++)
				{
					int dx = x - 5, dy = y - 5, dz = z - 5;
					if (dx * dx + dy * dy + dz * dz < 25)
						s_sphere.piIndex[n++] = (short)(x + PATCH_SIZE * (y + PATCH_SIZE * z));
				}
		s_sphere.iCount = n;
	}
	return s_sphere;
}

void structureTensorOrientation(Feature3D &f, float M[3][3])
{
	SingularValueDecomp<float, 3, 3>(M, f.eigenvalues, f.orientation);
	SortEigenDecomp<float, 3>(f.eigenvalues, f.orientation);
}

inline void addOuterProduct(float M[3][3], const float *g)
{
	for (int r = 0; r < 3; r++)
		for (int c = 0; c < 3; c++)
			M[r][c] += g[c] * g[r];
}

// --- direction histograms ------------------------------------------------------

const double PRIMARY_PEAK_CUT = 0.8; // compared in double
const int MAX_CANONICAL = 11;
const int PEAK_CAPACITY = 128; // strict maxima of the 9 x 9 x 9 interior: at most 125
const float HIST_BLUR_TOLERANCE = 0.01f;
const int MAX_CACHED_TAPS = 63;

// The kernel of the histogram blur, made as the volume blur makes it and kept
// while the blur sigma stays the same, so it is not rebuilt per histogram.
struct HistogramKernel
{
	float fSigma;
	int iTaps; // 0: not built yet, or too long to keep (use the volume blur)
	float pfTaps[MAX_CACHED_TAPS];
};

const HistogramKernel &histogramKernel(float fSigma)
{
	static HistogramKernel s_kernel = {0.0f, 0, {0}};
	if (s_kernel.iTaps != 0 && s_kernel.fSigma == fSigma)
		return s_kernel;
	s_kernel.fSigma = fSigma;
	s_kernel.iTaps = 0;
	if (!(fSigma >= 0))
		return s_kernel;
	int iTaps = calculate_gaussian_filter_size(fSigma, HIST_BLUR_TOLERANCE);
	if (iTaps > MAX_CACHED_TAPS || iTaps % 2 != 1)
		return s_kernel;
	float *pf = s_kernel.pfTaps;
	if (fSigma > 0)
		generate_gaussian_filter1d(pf, iTaps, fSigma, (float)(iTaps / 2));
	else
		pf[0] = 1;
	float fSum = 0;
	for (int i = 0; i < iTaps; i++)
		fSum += pf[i];
	for (int i = 0; i < iTaps; i++)
		pf[i] /= fSum;
	s_kernel.iTaps = iTaps;
	return s_kernel;
}

// One line of the zero-border correlation: out[k] = sum over j of
// in[k + j - h] * tap[j], summed from 0 in tap order (the arithmetic of
// filter_1d on a zero-padded line buffer).
inline void blurLine(const HistogramKernel &kernel, const float *pfIn, int iStrideIn, float *pfOut, int iStrideOut)
{
	const int h = kernel.iTaps / 2;
	float pfLine[PATCH_SIZE + MAX_CACHED_TAPS];
	for (int i = 0; i < h; i++)
		pfLine[i] = pfLine[h + PATCH_SIZE + i] = 0.0f;
	for (int i = 0; i < PATCH_SIZE; i++)
		pfLine[h + i] = pfIn[i * iStrideIn];
	for (int k = 0; k < PATCH_SIZE; k++)
	{
		float fSum = 0;
		for (int j = 0; j < kernel.iTaps; j++)
			fSum += pfLine[k + j] * kernel.pfTaps[j];
		pfOut[k * iStrideOut] = fSum;
	}
}

// Per sphere voxel with a usable gradient: where it votes in the primary
// histogram, its magnitude and its unit direction, kept for every secondary
// histogram of the feature.
struct GradientVotes
{
	int iCount;
	float pfMag[PATCH_VALUES];
	float pfPrimaryPos[PATCH_VALUES][3];
	float pfUnit[PATCH_VALUES][3];
};

void collectVotes(const PatchGradients3D &grad, GradientVotes &votes)
{
	const SphereVoxels &sphere = sphereVoxels();
	int n = 0;
	for (int s = 0; s < sphere.iCount; s++)
	{
		const int i = sphere.piIndex[s];
		float g[3] = {grad.pfGx[i], grad.pfGy[i], grad.pfGz[i]};
		const float fMagSqr = vec3D_dot_3d(g, g);
		if (fMagSqr == 0)
			continue;
		const float fMag = (float)sqrt((double)fMagSqr);
		// A gradient that is not finite (from not-a-number or infinite patch
		// values) has no direction and no place in the histograms.
		if (!isfinite(fMag))
			continue;
		votes.pfMag[n] = fMag;
		for (int c = 0; c < 3; c++)
			votes.pfPrimaryPos[n][c] = (5.0f + g[c] * 5.0f / fMag) + 0.5f;
		vec3D_norm_3d(g);
		for (int c = 0; c < 3; c++)
			votes.pfUnit[n][c] = g[c];
		n++;
	}
	votes.iCount = n;
}

// Strict maxima of a blurred histogram, highest first. Equal values keep the
// scan order of the peak search (z, then y, then x): lvSortHighLow breaks
// ties by position, so the choice among equally strong directions is fixed.
int histogramPeaks(float *pfBlurred, LOCATION_VALUE_XYZ_ARRAY &lvaPeaks)
{
	FEATUREIO fioBlurred = patchVolume(pfBlurred);
	// Strict maxima of the 9 x 9 x 9 interior cannot touch: at most 125 fit.
	regFindFEATUREIOPeaks(lvaPeaks, fioBlurred, 0, 0, PEAK_CAPACITY);
	lvSortHighLow(lvaPeaks);
	return lvaPeaks.iCount;
}

// Sub-voxel position of a histogram peak as a unit direction from the centre.
void peakDirection(float *pfBlurred, const LOCATION_VALUE_XYZ &lv, float *pfDir)
{
	FEATUREIO fioBlurred = patchVolume(pfBlurred);
	// A peak lies off the faces, so its neighbours exist; should a fit not
	// be finite, the integer peak position (left in place) is used.
	interpolate_discrete_3D_point(fioBlurred, lv.x, lv.y, lv.z, pfDir[0], pfDir[1], pfDir[2]);
	for (int c = 0; c < 3; c++)
		pfDir[c] -= 5.0f;
	vec3D_norm_3d(pfDir);
}

// fioIncPixelTrilinearInterp into the histogram, inline: it runs per vote.
inline void splatVote(const FEATUREIO &fioHist, float px, float py, float pz, float fValue)
{
	fioSplatAt<true>(fioHist.pfVectors, 1, fioHist.x, fioHist.y, fioInterpAxis(px, fioHist.x),
					 fioInterpAxis(py, fioHist.y), fioInterpAxis(pz, fioHist.z), fValue);
}

// The frames of the primaries (strongest first, with their histogram values
// pfPrimaryValue): each primary that reaches 0.8 of the first gets one frame
// per secondary peak reaching fHist2ndPeakThreshold of the strongest
// secondary peak, at most iLimit frames in all. With fMaxCosine >= 0 a
// secondary peak whose direction has |cosine| >= fMaxCosine with the primary
// is passed over: removing the primary's part from it would leave too little
// to fix a direction.
int secondaryFrames(const GradientVotes &votes, const float (*pfPrimaryDir)[3], const float *pfPrimaryValue,
					int iPrimaries, int iLimit, float fMaxCosine, float *pfOrientations)
{
	float pfHist[PATCH_VALUES], pfTemp[PATCH_VALUES], pfBlurred[PATCH_VALUES];
	FEATUREIO fioHist = patchVolume(pfHist);
	LOCATION_VALUE_XYZ plvSecondary[PEAK_CAPACITY];
	LOCATION_VALUE_XYZ_ARRAY lvaSecondary = {plvSecondary, 0, {0, 0, 0, 0}};
	int iWritten = 0;
	for (int p = 0; p < iPrimaries && iWritten < iLimit; p++)
	{
		if (PRIMARY_PEAK_CUT * (double)pfPrimaryValue[0] > (double)pfPrimaryValue[p])
			break;
		const float *d1 = pfPrimaryDir[p];

		// Secondary histogram: the components orthogonal to the primary.
		memset(pfHist, 0, sizeof(pfHist));
		for (int n = 0; n < votes.iCount; n++)
		{
			const float *u = votes.pfUnit[n];
			const float c = vec3D_dot_3d(d1, u);
			float w[3] = {u[0] - c * d1[0], u[1] - c * d1[1], u[2] - c * d1[2]};
			vec3D_norm_3d(w);
			splatVote(fioHist, (5.0f + 5.0f * w[0]) + 0.5f, (5.0f + 5.0f * w[1]) + 0.5f, (5.0f + 5.0f * w[2]) + 0.5f,
					  votes.pfMag[n]);
		}
		blurOrientationHistogram3D(pfHist, pfTemp, pfBlurred);
		const int iSecondaries = histogramPeaks(pfBlurred, lvaSecondary);

		for (int q = 0; q < iSecondaries && iWritten < iLimit; q++)
		{
			if (fHist2ndPeakThreshold * plvSecondary[0].fValue > plvSecondary[q].fValue)
				break;
			float d2[3], d3[3];
			peakDirection(pfBlurred, plvSecondary[q], d2);
			const float c2 = vec3D_dot_3d(d1, d2);
			if (fMaxCosine >= 0 && !(fabsf(c2) < fMaxCosine))
				continue;
			for (int k = 0; k < 3; k++)
				d2[k] = d2[k] - c2 * d1[k];
			vec3D_norm_3d(d2);
			vec3D_cross_3d((float *)d1, d2, d3);
			float *pfOut = pfOrientations + 9 * iWritten;
			for (int k = 0; k < 3; k++)
			{
				pfOut[k] = d1[k];
				pfOut[3 + k] = d2[k];
				pfOut[6 + k] = d3[k];
			}
			iWritten++;
		}
	}
	return iWritten;
}

} // namespace

void blurOrientationHistogram3D(float *pfHist, float *pfTemp, float *pfOut)
{
	const HistogramKernel &kernel = histogramKernel(fBlurGradOriHist);
	if (kernel.iTaps == 0)
	{
		FEATUREIO fioIn = patchVolume(pfHist), fioTemp = patchVolume(pfTemp), fioOut = patchVolume(pfOut);
		gb3d_blur3d(fioIn, fioTemp, fioOut, fBlurGradOriHist, HIST_BLUR_TOLERANCE);
		return;
	}
	const int S = PATCH_SIZE, SS = PATCH_SIZE * PATCH_SIZE;
	for (int z = 0; z < S; z++) // x lines: hist -> out
		for (int y = 0; y < S; y++)
			blurLine(kernel, pfHist + S * y + SS * z, 1, pfOut + S * y + SS * z, 1);
	for (int z = 0; z < S; z++) // y lines: out -> temp
		for (int x = 0; x < S; x++)
			blurLine(kernel, pfOut + x + SS * z, S, pfTemp + x + SS * z, S);
	for (int y = 0; y < S; y++) // z lines: temp -> out
		for (int x = 0; x < S; x++)
			blurLine(kernel, pfTemp + x + S * y, SS, pfOut + x + S * y, SS);
}

void computePatchGradients3D(Feature3DData &f, PatchGradients3D &grad)
{
	FEATUREIO fioPatch = patchVolume(&f.patch[0][0][0]);
	FEATUREIO fioGx = patchVolume(grad.pfGx);
	FEATUREIO fioGy = patchVolume(grad.pfGy);
	FEATUREIO fioGz = patchVolume(grad.pfGz);
	fioGenerateEdgeImages3D(fioPatch, fioGx, fioGy, fioGz);
}

int determineOrientation3D(Feature3D &f, const PatchGradients3D &grad)
{
	const SphereVoxels &sphere = sphereVoxels();
	float M[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
	for (int n = 0; n < sphere.iCount; n++)
	{
		const int i = sphere.piIndex[n];
		const float g[3] = {grad.pfGx[i], grad.pfGy[i], grad.pfGz[i]};
		addOuterProduct(M, g);
	}
	structureTensorOrientation(f, M);
	return 0;
}

int determineOrientation3D(Feature3D &f)
{
	PatchGradients3D grad;
	computePatchGradients3D(f, grad);
	return determineOrientation3D(f, grad);
}

int determineOrientation3D(Feature3D &f, FEATUREIO &fioGx, FEATUREIO &fioGy, FEATUREIO &fioGz)
{
	if (!isfinite(f.x) || !isfinite(f.y) || !isfinite(f.z) || !isfinite(f.scale))
		return -1;
	const double dRadius = (double)f.scale + 0.5;
	// A radius beyond any volume size cannot fit (and would not fit an int).
	if (!(dRadius < (double)INT_MAX))
		return -1;
	const int r = (int)dRadius;
	FEATUREIO *ppfio[3] = {&fioGx, &fioGy, &fioGz};
	// The sphere must fit into each volume read, along every axis.
	for (int v = 0; v < 3; v++)
	{
		const FEATUREIO &fio = *ppfio[v];
		if (f.x - r < 0 || f.y - r < 0 || f.z - r < 0 || f.x + r >= fio.x || f.y + r >= fio.y || f.z + r >= fio.z)
			return -1;
	}

	float M[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
	const long long iRadiusSqr = (long long)r * (r + 1);
	for (int i = -r; i <= r; i++)
		for (int j = -r; j <= r; j++)
			for (int k = -r; k <= r; k++)
			{
				if ((long long)i * i + (long long)j * j + (long long)k * k > iRadiusSqr)
					continue;
				const int ix = (int)(f.x + k), iy = (int)(f.y + j), iz = (int)(f.z + i);
				float g[3];
				for (int v = 0; v < 3; v++)
				{
					const FEATUREIO &fio = *ppfio[v];
					g[v] = fio.pfVectors[(ix + fio.x * (iy + fio.y * iz)) * fio.iFeaturesPerVector];
				}
				addOuterProduct(M, g);
			}
	structureTensorOrientation(f, M);
	return 0;
}

int determineCanonicalOrientation3D(Feature3D &f, const PatchGradients3D &grad, float *pfOrientations, int iMaxCount)
{
	// The patch only served to take the gradients; it is scratch from here.
	memset(f.patch, 0, sizeof(f.patch));
	const int iLimit = iMaxCount < MAX_CANONICAL ? iMaxCount : MAX_CANONICAL;
	if (iLimit <= 0)
		return 0;

	GradientVotes votes;
	collectVotes(grad, votes);

	float pfHist[PATCH_VALUES], pfTemp[PATCH_VALUES], pfBlurred[PATCH_VALUES];
	FEATUREIO fioHist = patchVolume(pfHist);
	LOCATION_VALUE_XYZ plvPrimary[PEAK_CAPACITY];
	LOCATION_VALUE_XYZ_ARRAY lvaPrimary = {plvPrimary, 0, {0, 0, 0, 0}};

	// Primary directions.
	memset(pfHist, 0, sizeof(pfHist));
	for (int n = 0; n < votes.iCount; n++)
		splatVote(fioHist, votes.pfPrimaryPos[n][0], votes.pfPrimaryPos[n][1], votes.pfPrimaryPos[n][2],
				  votes.pfMag[n]);
	blurOrientationHistogram3D(pfHist, pfTemp, pfBlurred);
	const int iPrimaries = std::min(histogramPeaks(pfBlurred, lvaPrimary), iLimit);
	float pfPrimaryDir[MAX_CANONICAL][3];
	for (int p = 0; p < iPrimaries; p++)
		peakDirection(pfBlurred, plvPrimary[p], pfPrimaryDir[p]);

	float pfPrimaryValue[MAX_CANONICAL];
	for (int p = 0; p < iPrimaries; p++)
		pfPrimaryValue[p] = plvPrimary[p].fValue;
	return secondaryFrames(votes, pfPrimaryDir, pfPrimaryValue, iPrimaries, iLimit, -1.0f, pfOrientations);
}

int determineCanonicalOrientation3D(Feature3D &f, float *pfOrientations, int iMaxCount)
{
	PatchGradients3D grad;
	computePatchGradients3D(f, grad);
	return determineCanonicalOrientation3D(f, grad, pfOrientations, iMaxCount);
}

int canonicalFramesFromPrimaries(const PatchGradients3D &grad, const float (*pfPrimaryDir)[3],
								 const float *pfPrimaryValue, int iPrimaries, int iMaxCount, float fMaxCosine,
								 float *pfOrientations)
{
	const int iLimit = iMaxCount < MAX_CANONICAL ? iMaxCount : MAX_CANONICAL;
	if (iLimit <= 0 || iPrimaries <= 0)
		return 0;
	GradientVotes votes;
	collectVotes(grad, votes);
	return secondaryFrames(votes, pfPrimaryDir, pfPrimaryValue, std::min(iPrimaries, MAX_CANONICAL), iLimit,
						   fMaxCosine, pfOrientations);
}

const short *patchSphereVoxels(int &iCount)
{
	const SphereVoxels &sphere = sphereVoxels();
	iCount = sphere.iCount;
	return sphere.piIndex;
}

int determineCanonicalOrientation3DUnified(Feature3D &, float *, int) { return -1; }

int Feature3D::RotateData(float *R)
{
	float Rin[3][3], Rt[3][3];
	memcpy(Rin, R, sizeof(Rin));
	transpose_3x3<float, float>(Rin, Rt);
	Feature3DData src;
	memcpy(src.patch, patch, sizeof(patch));
	for (int z = 0; z < PATCH_SIZE; z++)
		for (int y = 0; y < PATCH_SIZE; y++)
			for (int x = 0; x < PATCH_SIZE; x++)
			{
				const float v[3] = {(float)(x - 5), (float)(y - 5), (float)(z - 5)};
				float q[3];
				mult_3x3<float, float>(Rt, v, q);
				int piVoxel[3];
				bool bInside = true;
				for (int a = 0; a < 3; a++)
				{
					q[a] += 5.0f;
					// Samples rotated out of the patch (corners, for most
					// rotations) read 0; truncation toward zero keeps
					// (-1, 0) on voxel 0.
					if (!(q[a] > -1.0f && q[a] < (float)PATCH_SIZE))
						bInside = false;
					else
						piVoxel[a] = (int)q[a];
				}
				patch[z][y][x] = bInside ? src.patch[piVoxel[2]][piVoxel[1]][piVoxel[0]] : 0.0f;
			}
	return 1;
}
