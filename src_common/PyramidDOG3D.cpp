#include "PyramidDOG3D.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <new>

#include "FileStreams.h"
#include "GaussBlur3D.h"
#include "KeypointGeneration.h"
#include "LocationValue.h"
#include "MultiScaleExtrema.h"
#include "PpImage.h"
#include "PpImageFloatOutput.h"
#include "platform/Platform.h"

void msPyramidLevelSigmas(float *pfSigmas)
{
	pfSigmas[0] = MS_BASE_SIGMA;
	for (int i = 1; i < MS_BLUR_LEVELS; i++)
		pfSigmas[i] = pfSigmas[i - 1] * MS_LEVEL_FACTOR;
}

float msPyramidIncrementalBlur(float fSigma)
{
	const float fFactorSqrMinus1 = MS_LEVEL_FACTOR * MS_LEVEL_FACTOR - 1.0f;
	return (float)(sqrt((double)fFactorSqrMinus1) * (double)fSigma);
}

float msPyramidInitialBlur(float fInitialBlurScale)
{
	const float fInputBlur = fInitialBlurScale > 0 ? MS_INPUT_BLUR / fInitialBlurScale : MS_INPUT_BLUR;
	const float fDiff = MS_BASE_SIGMA * MS_BASE_SIGMA - fInputBlur * fInputBlur;
	// A scale below 0.3125 assumes more blur than level 0 has; no blur can
	// take the input there, so none is added (instead of the root of a
	// negative number, which the blur refuses).
	if (!(fDiff > 0))
		return 0.0f;
	return (float)sqrt((double)fDiff);
}

int initFIOStack(FEATUREIO &fioTemplate, FEATUREIO &fioBlock, FEATUREIO *pfioArray, int iCount)
{
	fioBlock = fioTemplate;
	fioBlock.t = iCount;
	fioBlock.pfVectors = fioBlock.pfMeans = fioBlock.pfVarrs = 0;
	if (iCount < 1 || !fioAllocate(fioBlock))
	{
		fioBlock.pfVectors = fioBlock.pfMeans = fioBlock.pfVarrs = 0;
		return -1;
	}
	const size_t iVolume = (size_t)fioTemplate.x * fioTemplate.y * fioTemplate.z * fioTemplate.iFeaturesPerVector;
	for (int i = 0; i < iCount; i++)
	{
		pfioArray[i] = fioTemplate;
		pfioArray[i].pfVectors = fioBlock.pfVectors + (size_t)i * iVolume;
	}
	return 0;
}

int output_z(FEATUREIO &fio, int x, int y, char *pcFileName)
{
	if (!fio.pfVectors || x < 1 || x > fio.x - 2 || y < 0 || y >= fio.y)
		return EOF;
	filestreams::OutputFile out(pcFileName, "wt");
	if (!out)
		return EOF;
	for (int z = 0; z < fio.z; z++)
		fprintf(out.get(), "%f\t%f\t%f\n", fioGetPixel(fio, x - 1, y, z), fioGetPixel(fio, x, y, z),
				fioGetPixel(fio, x + 1, y, z));
	return out.close() ? 0 : EOF;
}

namespace
{

void setSize(FEATUREIO &fio, int x, int y, int z)
{
	fio.x = x;
	fio.y = y;
	fio.z = z;
}

// Working volume of the given sizes, one value per voxel and one time point
// (whatever the input's time points).
void allocateWorking(FEATUREIO &fio, const FEATUREIO &fioExample, int x, int y, int z)
{
	fio = fioExample;
	setSize(fio, x, y, z);
	fio.t = 1;
	fio.iFeaturesPerVector = 1;
	fio.pfVectors = fio.pfMeans = fio.pfVarrs = 0;
	if (!fioAllocate(fio))
	{
		fio.pfVectors = fio.pfMeans = fio.pfVarrs = 0;
		throw std::bad_alloc();
	}
}

} // namespace

void writeMiddlePlane(FEATUREIO &fio, const char *pcName)
{
	PpImage ppImg;
	if (!ppImg.Initialize(fio.y, fio.x, fio.x * (int)sizeof(float), 32))
		return;
	fioFeatureSliceXY(fio, fio.z / 2, 0, (float *)ppImg.ImageRow(0));
	output_float(ppImg, pcName, 0);
}

namespace
{

inline float voxelValue(const FEATUREIO &fio, const LOCATION_VALUE_XYZ &lv)
{
	return fio.pfVectors[(lv.x + (size_t)fio.x * (lv.y + (size_t)fio.y * lv.z)) * fio.iFeaturesPerVector];
}

// Candidates of one kind with the DoG values one level below and above.
struct CandidateList
{
	std::vector<LOCATION_VALUE_XYZ> vecPoints;
	std::vector<float> vecBelow;
	std::vector<float> vecAbove;

	void reserve(size_t n)
	{
		vecPoints.reserve(n);
		vecBelow.reserve(n);
		vecAbove.reserve(n);
	}
	// Values below from the DoG level under the candidates' own.
	void recordBelow(const FEATUREIO &fioBelow)
	{
		vecBelow.resize(vecPoints.size());
		vecAbove.assign(vecPoints.size(), 0.0f);
		for (size_t i = 0; i < vecPoints.size(); i++)
			vecBelow[i] = voxelValue(fioBelow, vecPoints[i]);
	}
	// Keeps, in order, the candidates that beat B_lo - B_hi (the DoG level
	// above, never stored) at their voxel and its neighbours, and records that
	// level's value at each.
	void validate(FEATUREIO &fioBLo, FEATUREIO &fioBHi, bool bMaxima)
	{
		size_t n = 0;
		for (size_t i = 0; i < vecPoints.size(); i++)
		{
			LOCATION_VALUE_XYZ &lv = vecPoints[i];
			const int bKeep =
				bMaxima ? validateDifferencePeak3D(lv, fioBLo, fioBHi) : validateDifferenceValley3D(lv, fioBLo, fioBHi);
			if (!bKeep)
				continue;
			vecPoints[n] = lv;
			vecBelow[n] = vecBelow[i];
			// The arithmetic of the DoG volumes: B_hi * (-1) + B_lo.
			vecAbove[n] = voxelValue(fioBHi, lv) * MS_DOG_FACTOR + voxelValue(fioBLo, lv);
			n++;
		}
		vecPoints.resize(n);
		vecBelow.resize(n);
		vecAbove.resize(n);
	}
	void clear()
	{
		vecPoints.clear();
		vecBelow.clear();
		vecAbove.clear();
	}
};

// Working volumes released on every way out (the allocator may throw).
struct VolumeSet
{
	FEATUREIO pfio[6];
	int n;
	VolumeSet() : n(0) {}
	FEATUREIO &add()
	{
		FEATUREIO &fio = pfio[n++];
		fio.pfVectors = fio.pfMeans = fio.pfVarrs = 0;
		return fio;
	}
	~VolumeSet()
	{
		for (int i = 0; i < n; i++)
			if (pfio[i].pfVectors)
				fioDelete(pfio[i]);
	}
};

// Features are records of about 5.5 kB, and a list that grows copies all of
// them into fresh memory. Scans give far fewer than one feature per 2048
// voxels, so that much room (at least 1024) usually takes the whole list; it
// is only address space until features are written into it, and is offered
// huge pages like a volume.
void reserveFeatures(std::vector<Feature3D> &vecFeats, const FEATUREIO &fio)
{
	const size_t iVoxels = (size_t)fio.x * fio.y * fio.z;
	vecFeats.reserve(vecFeats.size() + (iVoxels / 2048 > 1024 ? iVoxels / 2048 : 1024));
	memguard::adviseHugePages(vecFeats.data() + vecFeats.size(), (vecFeats.capacity() - vecFeats.size()) * sizeof(Feature3D));
}

bool usableInput(const FEATUREIO &fio)
{
	return fio.pfVectors && fio.x >= 1 && fio.y >= 1 && fio.z >= 1 && fio.t >= 1 && fio.iFeaturesPerVector >= 1;
}

} // namespace

int msGeneratePyramidDOG3D_efficient(FEATUREIO &fioIn, std::vector<Feature3D> &vecFeats, float fInitialBlurScale,
									 int, int bOutput, float fEigThres)
{
	if (!usableInput(fioIn))
	{
		fprintf(stderr, "Error: no volume to detect features in.\n");
		return 0;
	}
	const int X = fioIn.x, Y = fioIn.y, Z = fioIn.z;

	VolumeSet vols;
	FEATUREIO *pW[4];
	for (int i = 0; i < 4; i++)
	{
		pW[i] = &vols.add();
		allocateWorking(*pW[i], fioIn, X, Y, Z);
	}
	FEATUREIO &fioNext = vols.add();
	allocateWorking(fioNext, fioIn, X / 2 > 0 ? X / 2 : 1, Y / 2 > 0 ? Y / 2 : 1, Z / 2 > 0 ? Z / 2 : 1);
	setSize(fioNext, X / 2, Y / 2, Z / 2);

	// The caller's buffer, seen as one value per voxel and one time point, is
	// the scratch of every blur; the caller's own header is never changed, so
	// its sizes are those it handed in when this returns.
	FEATUREIO fioScratch = fioIn;
	fioScratch.t = 1;
	fioScratch.iFeaturesPerVector = 1;
	FEATUREIO fioFirst = fioIn; // first time point only
	fioFirst.t = 1;

	CandidateList candMin, candMax;
	candMin.reserve((size_t)X * Y);
	candMax.reserve((size_t)X * Y);
	reserveFeatures(vecFeats, fioIn);

	if (bOutput)
		writeMiddlePlane(fioFirst, "image.pgm");

	if (!gb3d_blur3d(fioFirst, *pW[1], *pW[0], msPyramidInitialBlur(fInitialBlurScale), MS_BLUR_TOLERANCE))
		return 1;

	float S[MS_BLUR_LEVELS];
	int x = X, y = Y, z = Z;
	float fFactor = 1.0f;
	for (int iOctave = 0;; iOctave++)
	{
		printf("Scale %d: blur...", iOctave);
		fflush(stdout);
		S[0] = MS_BASE_SIGMA;
		if (x < MS_MIN_OCTAVE_SIZE || y < MS_MIN_OCTAVE_SIZE || z < MS_MIN_OCTAVE_SIZE)
			break;
		for (int i = 0; i < 4; i++)
			setSize(*pW[i], x, y, z);
		setSize(fioScratch, x, y, z);
		const size_t iFirstFeature = vecFeats.size();

		// Roles: B_0 in buffer 0. Entering level j: iBm1 holds B_(j-1), iBm2
		// B_(j-2), iD D_(j-2), iFree is free.
		int iBm2 = 0, iBm1 = 1, iD = 2, iFree = 3;
		bool bBlurFailed = false;
		for (int j = 1; j < MS_BLUR_LEVELS && !bBlurFailed; j++)
		{
			const float fSigma = S[j - 1];
			if (j == 1)
			{
				// B_1 into buffer 1, D_0 into buffer 2.
				if (!gb3d_blur3d(*pW[0], fioScratch, *pW[1], msPyramidIncrementalBlur(fSigma), MS_BLUR_TOLERANCE))
				{
					bBlurFailed = true;
					break;
				}
				fioMultSum(*pW[0], *pW[1], *pW[2], MS_DOG_FACTOR);
				S[j] = fSigma * MS_LEVEL_FACTOR;
				continue;
			}
			FEATUREIO &fioBj = *pW[iFree];
			if (!gb3d_blur3d(*pW[iBm1], fioScratch, fioBj, msPyramidIncrementalBlur(fSigma), MS_BLUR_TOLERANCE))
			{
				bBlurFailed = true;
				break;
			}
			if (j == 3)
				fioSubSampleInterpolate(fioBj, fioNext);
			if (j >= 3)
			{
				candMin.validate(*pW[iBm1], fioBj, false);
				candMax.validate(*pW[iBm1], fioBj, true);
				LOCATION_VALUE_XYZ_ARRAY lvaMin = lvArrayView(candMin.vecPoints);
				LOCATION_VALUE_XYZ_ARRAY lvaMax = lvArrayView(candMax.vecPoints);
				generateFeatures3D_efficient(lvaMin, lvaMax, candMin.vecBelow, candMin.vecAbove, candMax.vecBelow,
											 candMax.vecAbove, *pW[iD], S[j - 3], S[j - 2], S[j - 1], *pW[iBm2], 0,
											 vecFeats, fEigThres);
			}
			if (j <= 4)
			{
				// D_(j-1) replaces B_(j-2), which no later step reads.
				fioMultSum(*pW[iBm1], fioBj, *pW[iBm2], MS_DOG_FACTOR);
				detectExtrema4D_test(pW[iD], pW[iBm2], 0, candMin.vecPoints, candMax.vecPoints, 0);
				candMin.recordBelow(*pW[iD]);
				candMax.recordBelow(*pW[iD]);
			}
			const int iBj = iFree;
			iFree = iD;
			iD = iBm2;
			iBm2 = iBm1;
			iBm1 = iBj;
			S[j] = fSigma * MS_LEVEL_FACTOR;
		}
		candMin.clear();
		candMax.clear();

		msScaleFeatures(vecFeats, iFirstFeature, fFactor);
		if (bBlurFailed)
			return 1;

		fFactor *= 2.0f;
		x /= 2;
		y /= 2;
		z /= 2;
		setSize(*pW[0], x, y, z);
		fioCopy(*pW[0], fioNext);
		setSize(fioNext, x / 2, y / 2, z / 2);
		printf("done.\n");
	}
	return 1;
}

int msGeneratePyramidDOG3D(FEATUREIO &fioIn, std::vector<Feature3D> &vecFeats, float fInitialBlurScale,
						   int bCentreOnly, int bOutput, float fEigThres)
{
	if (!usableInput(fioIn))
	{
		fprintf(stderr, "Error: no volume to detect features in.\n");
		return 0;
	}
	// Only the first time point is read; every level has one value per voxel.
	FEATUREIO fioFirst = fioIn;
	fioFirst.t = 1;
	FEATUREIO fioShape = fioIn;
	fioShape.t = 1;
	fioShape.iFeaturesPerVector = 1;
	fioShape.pfVectors = fioShape.pfMeans = fioShape.pfVarrs = 0;

	FEATUREIO fioTemp = fioShape;
	if (!fioAllocate(fioTemp))
		return 0;
	FEATUREIO fioBlurBlock, fioDogBlock;
	FEATUREIO pfioBlur[MS_BLUR_LEVELS], pfioDog[MS_DOG_LEVELS];
	if (initFIOStack(fioShape, fioBlurBlock, pfioBlur, MS_BLUR_LEVELS) != 0)
	{
		fioDelete(fioTemp);
		return 0;
	}
	if (initFIOStack(fioShape, fioDogBlock, pfioDog, MS_DOG_LEVELS) != 0)
	{
		fioDelete(fioBlurBlock);
		fioDelete(fioTemp);
		return 0;
	}
	struct Release
	{
		FEATUREIO *p1, *p2, *p3;
		~Release()
		{
			fioDelete(*p1);
			fioDelete(*p2);
			fioDelete(*p3);
		}
	} release = {&fioTemp, &fioBlurBlock, &fioDogBlock};

	std::vector<LOCATION_VALUE_XYZ> vecMin, vecMax;
	vecMin.reserve((size_t)fioIn.x * fioIn.y);
	vecMax.reserve((size_t)fioIn.x * fioIn.y);
	reserveFeatures(vecFeats, fioIn);

	if (bOutput)
	{
		writeMiddlePlane(fioFirst, "image.pgm");
		writeMiddlePlane(fioTemp, "image_temp.pgm");
		writeMiddlePlane(pfioBlur[0], "image_blur0.pgm");
	}
	if (!gb3d_blur3d(fioFirst, fioTemp, pfioBlur[0], msPyramidInitialBlur(fInitialBlurScale), MS_BLUR_TOLERANCE))
		return 1;
	if (bOutput)
	{
		writeMiddlePlane(fioFirst, "image.pgm");
		writeMiddlePlane(fioTemp, "image_temp.pgm");
		writeMiddlePlane(pfioBlur[0], "image_blur0.pgm");
	}

	float S[MS_BLUR_LEVELS];
	float fFactor = 1.0f;
	char pcName[64];
	for (int iOctave = 0;; iOctave++)
	{
		printf("Scale %d: blur...", iOctave);
		fflush(stdout);
		S[0] = MS_BASE_SIGMA;
		FEATUREIO &fioB0 = pfioBlur[0];
		if (fioB0.x < MS_MIN_OCTAVE_SIZE || fioB0.y < MS_MIN_OCTAVE_SIZE || fioB0.z < MS_MIN_OCTAVE_SIZE)
			break;
		for (int i = 1; i < MS_BLUR_LEVELS; i++)
		{
			if (!gb3d_blur3d(pfioBlur[i - 1], fioTemp, pfioBlur[i], msPyramidIncrementalBlur(S[i - 1]),
							 MS_BLUR_TOLERANCE))
				return 1;
			S[i] = S[i - 1] * MS_LEVEL_FACTOR;
		}
		if (bOutput)
			for (int i = 0; i < MS_BLUR_LEVELS; i++)
			{
				snprintf(pcName, sizeof(pcName), "blur%2.2d.pgm", i);
				writeMiddlePlane(pfioBlur[i], pcName);
			}
		fioCopy(fioTemp, pfioBlur[3]);
		printf("diff...");
		for (int i = 1; i < MS_BLUR_LEVELS; i++)
			fioMultSum(pfioBlur[i - 1], pfioBlur[i], pfioDog[i - 1], MS_DOG_FACTOR);
		if (bOutput)
			for (int i = 0; i < MS_DOG_LEVELS; i++)
			{
				snprintf(pcName, sizeof(pcName), "dog%2.2d.pgm", i);
				writeMiddlePlane(pfioDog[i], pcName);
			}
		printf("peaks...");
		const size_t iOctaveFirst = vecFeats.size();
		for (int p = 0; p < 3; p++)
		{
			const size_t iFirst = vecFeats.size();
			detectExtrema4D(pfioDog[p], pfioDog[p + 1], pfioDog[p + 2], vecMin, vecMax, bCentreOnly);
			LOCATION_VALUE_XYZ_ARRAY lvaMin = lvArrayView(vecMin);
			LOCATION_VALUE_XYZ_ARRAY lvaMax = lvArrayView(vecMax);
			generateFeatures3D(lvaMin, lvaMax, pfioDog[p], pfioDog[p + 1], pfioDog[p + 2], S[p], S[p + 1], S[p + 2],
							   pfioBlur[p + 1], pfioDog[0], pfioDog[1], pfioDog[2], 0, vecFeats, fEigThres);
			msScaleFeatures(vecFeats, iFirst, fFactor);
		}
		printf("%d...", (int)(vecFeats.size() - iOctaveFirst));
		printf("subsample...");

		setSize(fioB0, fioB0.x / 2, fioB0.y / 2, fioB0.z / 2);
		fioSubSampleInterpolate(fioTemp, fioB0);
		setSize(fioTemp, fioTemp.x / 2, fioTemp.y / 2, fioTemp.z / 2);
		const size_t iVolume = (size_t)fioB0.x * fioB0.y * fioB0.z;
		for (int i = 1; i < MS_BLUR_LEVELS; i++)
		{
			setSize(pfioBlur[i], fioB0.x, fioB0.y, fioB0.z);
			pfioBlur[i].pfVectors = fioBlurBlock.pfVectors + (size_t)i * iVolume;
		}
		for (int i = 0; i < MS_DOG_LEVELS; i++)
		{
			setSize(pfioDog[i], fioB0.x, fioB0.y, fioB0.z);
			pfioDog[i].pfVectors = fioDogBlock.pfVectors + (size_t)i * iVolume;
		}
		fFactor *= 2.0f;
		printf("done.\n");
		// The octave's picture once its line has ended, so that whatever its
		// writing says has a line of its own.
		PpImage ppImg;
		if (ppImg.Initialize(fioB0.z, fioB0.y, fioB0.y * (int)sizeof(float), 32))
		{
			// An octave that halves z to 1 has no such plane: its picture
			// is cleared rather than left to what the memory held.
			if (fioFeatureSliceZY(fioB0, fioB0.x / 2, 0, (float *)ppImg.ImageRow(0)) != 0)
				memset(ppImg.ImageRow(0), 0, (size_t)fioB0.z * (size_t)fioB0.y * sizeof(float));
			snprintf(pcName, sizeof(pcName), "blur_first%2.2d.pgm", 222);
			output_float(ppImg, pcName, 0);
		}
	}
	return 1;
}
