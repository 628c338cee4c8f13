// Gradient directions of a patch binned over azimuth and elevation (and
// other angle pairs): tables, pictures and a canonical-orientation variant.
//
// Flat histograms are 32 x 32 tables, row = elevation (or second angle),
// column = azimuth. For periodic blurring a table is tiled 3 x 3 into a
// 96 x 96 histogram; the blurred centre tile with a one-cell wrapped border
// forms the 34 x 34 wrapped histogram, whose cell (r, c) is table cell
// (r - 1, c - 1).

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "FileStreams.h"
#include "GaussBlur3D.h"
#include "LocationValue.h"
#include "MultiScale.h"
#include "MultiScaleExtrema.h"
#include "Orientation3D.h"
#include "PpImage.h"
#include "PpImageFloatOutput.h"

namespace
{

const int BINS = 32;
const int TABLE_CELLS = BINS * BINS;
const int TILED = 3 * BINS;
const int TILED_CELLS = TILED * TILED;
const int WRAPPED = BINS + 2;
const int WRAPPED_CELLS = WRAPPED * WRAPPED;
const int MAX_FRAMES = 11;
const int RANDOM_VECTORS = 10000000;
const float HIST_BLUR_SIGMA = 2.0f;
const float HIST_BLUR_TOLERANCE = 0.01f;
const float AZIMUTH_WIDTH = 0.19634955f;   // pi / 16
const float ELEVATION_WIDTH = 0.09817477f; // pi / 32
// A secondary direction must keep at least this much of itself once the
// primary's part is removed: |cosine| with the primary below 0.5.
const float MAX_SECONDARY_COSINE = 0.5f;
const char *const TABLE_FILE = "table_azimuth_elevation.txt";

inline int clampBin(double dBin)
{
	if (!(dBin >= 0))
		return 0;
	return dBin >= BINS ? BINS - 1 : (int)dBin;
}

inline int clampBinFloat(float fBin)
{
	if (!(fBin >= 0))
		return 0;
	return fBin >= (float)BINS ? BINS - 1 : (int)fBin;
}

// A one-plane volume of rows x columns floats over pf.
inline FEATUREIO flatVolume(float *pf, int iRows, int iCols) { return planeVolume(pf, iCols, iRows); }

// The histogram as a PGM picture rescaled to 0..255.
void writePicture(const float *pf, int iRows, int iCols, const std::string &strName)
{
	PpImage img;
	img.InitializeSubImage(iRows, iCols, iCols * (int)sizeof(float), 32, reinterpret_cast<const unsigned char *>(pf));
	output_float(img, strName.c_str(), 0);
}

// "hist_%6.6d<suffix>" for any picture number.
std::string pictureName(const char *pcFormat, int iPicture)
{
	char pc[64];
	snprintf(pc, sizeof(pc), pcFormat, iPicture);
	return pc;
}

// A 32 x 32 table with its 3 x 3 tiling, voted together.
struct TiledTable
{
	float pfTable[TABLE_CELLS];
	float pfTiled[TILED_CELLS];

	TiledTable()
	{
		memset(pfTable, 0, sizeof(pfTable));
		memset(pfTiled, 0, sizeof(pfTiled));
	}
	void voteTiled(int iRow, int iCol, float fWeight)
	{
		for (int i = 0; i < 3; i++)
			for (int j = 0; j < 3; j++)
				pfTiled[(i * BINS + iRow) * TILED + j * BINS + iCol] += fWeight;
	}
	void vote(int iRow, int iCol, float fWeight)
	{
		pfTable[iRow * BINS + iCol] += fWeight;
		voteTiled(iRow, iCol, fWeight);
	}
	// The tiled histogram blurred into pfBlurred, and its wrapped centre.
	void blurAndWrap(float *pfBlurred, float *pfWrapped)
	{
		std::vector<float> vecScratch(TILED_CELLS);
		FEATUREIO fioTiled = flatVolume(pfTiled, TILED, TILED);
		FEATUREIO fioScratch = flatVolume(vecScratch.data(), TILED, TILED);
		FEATUREIO fioBlurred = flatVolume(pfBlurred, TILED, TILED);
		gb3d_blur3d(fioTiled, fioScratch, fioBlurred, HIST_BLUR_SIGMA, HIST_BLUR_TOLERANCE);
		for (int r = 0; r < WRAPPED; r++)
			for (int c = 0; c < WRAPPED; c++)
				pfWrapped[r * WRAPPED + c] = pfBlurred[(BINS - 1 + r) * TILED + BINS - 1 + c];
	}
};

// Unit gradients of the ball with their lengths (non-zero, finite).
struct BallGradient
{
	int iIndex; // patch voxel
	float g[3];
	float fMag;
};

std::vector<BallGradient> ballGradients(const PatchGradients3D &grad)
{
	int iBall;
	const short *piBall = patchSphereVoxels(iBall);
	std::vector<BallGradient> vec;
	vec.reserve(iBall);
	for (int s = 0; s < iBall; s++)
	{
		const int i = piBall[s];
		BallGradient bg = {i, {grad.pfGx[i], grad.pfGy[i], grad.pfGz[i]}, 0};
		const float fMagSqr = bg.g[0] * bg.g[0] + bg.g[1] * bg.g[1] + bg.g[2] * bg.g[2];
		bg.fMag = (float)sqrt((double)fMagSqr);
		// A gradient that is not finite has no bin.
		if (fMagSqr != 0 && isfinite(bg.fMag))
			vec.push_back(bg);
	}
	return vec;
}

// Area of the band of elevation bin e times the azimuth width.
inline double binArea(int e)
{
	const float s = (float)(e - BINS / 2) * ELEVATION_WIDTH;
	return fabs((cos((double)s) + cos((double)(s + ELEVATION_WIDTH))) * (double)AZIMUTH_WIDTH / 2.0);
}

// One random component: rand() / 2^31 - 0.5, stored as float.
inline float randomComponent() { return (float)(rand() / 2147483648.0 - 0.5); }

// The table as 32 lines of "%f,\t" cells; nothing when it cannot be created.
void writeTable(const float *pfTable)
{
	filestreams::OutputFile out(TABLE_FILE, "wt");
	if (!out)
		return;
	FILE *outfile = out.get();
	for (int r = 0; r < BINS; r++)
	{
		for (int c = 0; c < BINS; c++)
			fprintf(outfile, "%f,\t", pfTable[r * BINS + c]);
		fprintf(outfile, "\n");
	}
	out.close();
}

// Cell of the x and y components of a unit vector.
inline void projectionCell(const float *w, int &iRow, int &iCol)
{
	iRow = clampBinFloat((w[1] + 1.0f) / 2.0f * (float)BINS);
	iCol = clampBinFloat((w[0] + 1.0f) / 2.0f * (float)BINS);
}

// Unit direction of a wrapped-histogram peak. The peak is a strict maximum
// of its 8 neighbours, so a parabola through it and its two neighbours in
// each angle has its vertex within half a cell; that sub-cell position is
// taken as a table bin coordinate (bin centres at integers) and mapped to
// the angles of the bin ranges. Elevation is held to the poles.
void peakDirection(float *pfWrapped, const LOCATION_VALUE_XYZ &lv, float *pfDir)
{
	FEATUREIO fioWrapped = flatVolume(pfWrapped, WRAPPED, WRAPPED);
	float fCol = (float)lv.x, fRow = (float)lv.y, fZ;
	if (!interpolate_discrete_3D_point(fioWrapped, lv.x, lv.y, 0, fCol, fRow, fZ))
	{
		fCol = (float)lv.x;
		fRow = (float)lv.y;
	}
	const double dPi = 3.14159265358979323846;
	const double dAzimuth = -dPi + ((double)fCol - 1.0 + 0.5) * (2.0 * dPi / BINS);
	double dElevation = -dPi / 2.0 + ((double)fRow - 1.0 + 0.5) * (dPi / BINS);
	if (dElevation > dPi / 2.0)
		dElevation = dPi / 2.0;
	if (dElevation < -dPi / 2.0)
		dElevation = -dPi / 2.0;
	pfDir[0] = (float)(cos(dElevation) * cos(dAzimuth));
	pfDir[1] = (float)(cos(dElevation) * sin(dAzimuth));
	pfDir[2] = (float)sin(dElevation);
}

} // namespace

int msAzimuthBin(const float *pfV)
{
	const float fAngle = (float)atan2((double)pfV[1], (double)pfV[0]);
	return clampBin(((double)fAngle + 3.1415926536) / 6.2831853072 * BINS);
}

int msElevationBin(const float *pfV)
{
	const double dHorizontal = sqrt((double)pfV[0] * pfV[0] + (double)pfV[1] * pfV[1]);
	const float fAngle = (float)atan2((double)pfV[2], dHorizontal);
	return clampBin(((double)fAngle + 1.5707963268) / 3.1415927410125732 * BINS);
}

int determineCanonicalOrientation3DAzimuthElevation(Feature3D &feat, float *pfOrientations, int iMaxCount)
{
	PatchGradients3D grad;
	computePatchGradients3D(feat, grad);
	const std::vector<BallGradient> vecGrad = ballGradients(grad);

	// Votes weighted by the inverse area of their cell on the sphere.
	TiledTable hist;
	for (const BallGradient &bg : vecGrad)
	{
		const int a = msAzimuthBin(bg.g), e = msElevationBin(bg.g);
		hist.vote(e, a, (float)((double)bg.fMag / binArea(e)));
	}
	std::vector<float> vecBlurred(TILED_CELLS), vecWrapped(WRAPPED_CELLS);
	hist.blurAndWrap(vecBlurred.data(), vecWrapped.data());
	writePicture(hist.pfTable, BINS, BINS, pictureName("hist_%6.6d_nowrap.pgm", 0));
	// The blurred centre tile (the picture of the tiled histogram before
	// blurring would be replaced by it under the same name at once).
	for (int r = 0; r < BINS; r++)
		memcpy(hist.pfTable + r * BINS, vecBlurred.data() + (BINS + r) * TILED + BINS, sizeof(float) * BINS);
	writePicture(hist.pfTable, BINS, BINS, pictureName("hist_%6.6d_blur.pgm", 0));
	writePicture(vecWrapped.data(), WRAPPED, WRAPPED, pictureName("hist_%6.6d_blurshift.pgm", 0));

	std::vector<LOCATION_VALUE_XYZ> vecPeaks;
	FEATUREIO fioWrapped = flatVolume(vecWrapped.data(), WRAPPED, WRAPPED);
	regFindFEATUREIOPeaks(vecPeaks, fioWrapped);
	LOCATION_VALUE_XYZ_ARRAY lvaPeaks = lvArrayView(vecPeaks);
	lvSortHighLow(lvaPeaks);

	int iPrimaries = (int)vecPeaks.size();
	if (iPrimaries > MAX_FRAMES)
		iPrimaries = MAX_FRAMES;
	if (iPrimaries > iMaxCount)
		iPrimaries = iMaxCount < 0 ? 0 : iMaxCount;
	float pfDir[MAX_FRAMES][3], pfValue[MAX_FRAMES];
	for (int k = 0; k < iPrimaries; k++)
	{
		peakDirection(vecWrapped.data(), vecPeaks[k], pfDir[k]);
		pfValue[k] = vecPeaks[k].fValue;
	}

	memset(feat.patch, 0, sizeof(feat.patch));
	return canonicalFramesFromPrimaries(grad, pfDir, pfValue, iPrimaries, iMaxCount, MAX_SECONDARY_COSINE,
										pfOrientations);
}

void Feature3DData::DetermineOrientationGenerateAzimuthElevationTable(int)
{
	// Only the table leaves a trace, so only the table is kept; the draws
	// are made all the same (three per vector, x then y then z).
	std::vector<float> vecTable(TABLE_CELLS, 0.0f);
	for (int i = 0; i < RANDOM_VECTORS; i++)
	{
		float v[3];
		v[0] = randomComponent();
		v[1] = randomComponent();
		v[2] = randomComponent();
		if (v[0] == 0 || v[1] == 0 || v[2] == 0)
			continue;
		const float fLen = (float)sqrt((double)(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
		vecTable[msElevationBin(v) * BINS + msAzimuthBin(v)] += fLen;
	}
	writeTable(vecTable.data());
}

void Feature3DData::DetermineOrientationInvDesc(int iPicture)
{
	PatchGradients3D grad;
	computePatchGradients3D(*this, grad);
	const std::vector<BallGradient> vecGrad = ballGradients(grad);
	TiledTable hist;
	for (const BallGradient &bg : vecGrad)
	{
		const int i = bg.iIndex;
		const int dx = i % 11 - 5, dy = (i / 11) % 11 - 5, dz = i / 121 - 5;
		if (dx == 0 && dy == 0 && dz == 0)
			continue;
		const float fLen = sqrtf((float)(dx * dx + dy * dy + dz * dz));
		const float u[3] = {(float)dx / fLen, (float)dy / fLen, (float)dz / fLen};
		const float c = u[0] * bg.g[0] + u[1] * bg.g[1] + u[2] * bg.g[2];
		// Rounding may carry the cosine just past +-1, where acos has no value.
		float fCos = c / bg.fMag;
		fCos = fCos > 1.0f ? 1.0f : (fCos < -1.0f ? -1.0f : fCos);
		const int b = clampBinFloat((float)acos((double)fCos) / 3.1415927f * (float)BINS);
		const float pfPerp[3] = {bg.g[0] - c * u[0], bg.g[1] - c * u[1], bg.g[2] - c * u[2]};
		const float fPerp = sqrtf(pfPerp[0] * pfPerp[0] + pfPerp[1] * pfPerp[1] + pfPerp[2] * pfPerp[2]);
		hist.pfTable[b] += fabsf(c);
		hist.pfTable[BINS + b] += fPerp;
		hist.voteTiled(0, b, bg.fMag);
		hist.voteTiled(1, b, fPerp);
	}
	std::vector<float> vecBlurred(TILED_CELLS), vecWrapped(WRAPPED_CELLS);
	hist.blurAndWrap(vecBlurred.data(), vecWrapped.data());
	writePicture(hist.pfTable, BINS, BINS, pictureName("hist_%6.6d_nowrap.pgm", iPicture));
	writePicture(vecWrapped.data(), WRAPPED, WRAPPED, pictureName("hist_%6.6d_blurshift.pgm", iPicture));
}

void Feature3DData::DetermineOrientationXYProjection(int iPicture)
{
	std::vector<float> vecTable(TABLE_CELLS, 0.0f);
	auto vote = [&](const float *w, float fWeight) {
		int iRow, iCol;
		projectionCell(w, iRow, iCol);
		vecTable[iRow * BINS + iCol] += fWeight;
	};
	if (iPicture == -1)
	{
		for (int i = 0; i < RANDOM_VECTORS; i++)
		{
			float v[3];
			v[0] = randomComponent();
			v[1] = randomComponent();
			v[2] = randomComponent();
			const float fLen = (float)sqrt((double)(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
			// The zero vector has no direction (and would add 0).
			if (!(fLen > 0))
				continue;
			const float w[3] = {v[0] / fLen, v[1] / fLen, v[2] / fLen};
			vote(w, fLen);
		}
	}
	else
	{
		PatchGradients3D grad;
		computePatchGradients3D(*this, grad);
		for (const BallGradient &bg : ballGradients(grad))
		{
			const float w[3] = {bg.g[0] / bg.fMag, bg.g[1] / bg.fMag, bg.g[2] / bg.fMag};
			vote(w, bg.fMag);
		}
	}
	std::vector<float> vecScratch(TABLE_CELLS), vecBlurred(TABLE_CELLS);
	// A one-plane blur only reads its input: the table itself is blurred.
	FEATUREIO fioTable = flatVolume(vecTable.data(), BINS, BINS);
	FEATUREIO fioScratch = flatVolume(vecScratch.data(), BINS, BINS);
	FEATUREIO fioBlurred = flatVolume(vecBlurred.data(), BINS, BINS);
	gb3d_blur3d(fioTable, fioScratch, fioBlurred, HIST_BLUR_SIGMA, HIST_BLUR_TOLERANCE);
	if (iPicture == -1)
		writeTable(vecTable.data());
	writePicture(vecTable.data(), BINS, BINS, pictureName("hist_%6.6d.pgm", iPicture));
	writePicture(vecBlurred.data(), BINS, BINS, pictureName("hist_blur_%6.6d.pgm", iPicture));
}

void Feature3DData::DetermineOrientation3DNoGood(int)
{
	// The experiment kept none of what it computed (no result, no picture,
	// the patch untouched), so there is nothing to compute.
}
