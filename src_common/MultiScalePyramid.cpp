// The octave skeleton of the experimental pyramids.

#include <stdio.h>

#include <new>

#include "GaussBlur3D.h"
#include "KeypointGeneration.h"
#include "MultiScale.h"
#include "MultiScaleExtrema.h"
#include "PpImage.h"
#include "PpImageFloatOutput.h"
#include "PyramidDOG3D.h"

// --- msVolumeStack ----------------------------------------------------------------

msVolumeStack::msVolumeStack() { fioZero(m_fioBlock); }

msVolumeStack::~msVolumeStack() { fioDelete(m_fioBlock); }

// All n volumes share one block, and the entries are headers that point into it, so later size
// changes need no new allocation. A failed allocation leaves the stack without entries and throws
// std::bad_alloc.
void msVolumeStack::init(const FEATUREIO &fioShape, int n)
{
	fioDelete(m_fioBlock);
	m_vecEntries.resize(n);
	FEATUREIO fioTemplate = fioShape;
	if (initFIOStack(fioTemplate, m_fioBlock, m_vecEntries.data(), n) != 0)
	{
		fioZero(m_fioBlock);
		m_vecEntries.clear();
		throw std::bad_alloc();
	}
}

// Only headers change here, the block itself is neither moved nor resized. With bRepoint the
// volumes are packed anew from the block's start: going from 8x8x1 to 4x4x1, entry 3 moves from
// float offset 192 to 48. This counts on one value per voxel.
void msVolumeStack::resize(int x, int y, int z, int iFirst, bool bRepoint)
{
	// The cast comes first so that the whole product is formed in size_t rather than in int.
	const size_t iVoxels = (size_t)x * y * z;
	for (int i = iFirst; i < size(); i++)
	{
		FEATUREIO &fio = m_vecEntries[i];
		fio.x = x;
		fio.y = y;
		fio.z = z;
		if (bRepoint)
			fio.pfVectors = m_fioBlock.pfVectors + (size_t)i * iVoxels;
	}
}

// --- msPyramidSkeleton --------------------------------------------------------------

msPyramidSkeleton::msPyramidSkeleton(FEATUREIO &fioIn, int bDebugImages, int iMinSize, bool bPlanar)
	: m_fioIn(fioIn), m_bDebug(bDebugImages), m_iMinSize(iMinSize), m_bPlanar(bPlanar), m_fFactor(1.0f),
	  m_iOctave(0)
{
	// The stacks take the input's extents but hold one time point and one value per voxel. The
	// data pointers are cleared so that the shape never refers to the input's own voxels.
	m_fioShape = fioIn;
	m_fioShape.t = 1;
	m_fioShape.iFeaturesPerVector = 1;
	m_fioShape.pfVectors = m_fioShape.pfMeans = m_fioShape.pfVarrs = 0;
	for (int j = 0; j < BLUR_LEVELS; j++)
		m_pfSigma[j] = 0;
	allocateStack(m_blurScratch, 1);
	// Every debug slice fits a buffer of the input's voxel count.
	if (m_bDebug)
		m_vecPicture.resize((size_t)fioIn.x * fioIn.y * fioIn.z);
}

bool msPyramidSkeleton::usableVolume(const FEATUREIO &fio)
{
	if (fio.pfVectors && fio.x >= 1 && fio.y >= 1 && fio.z >= 1 && fio.t >= 1 && fio.iFeaturesPerVector >= 1)
		return true;
	fprintf(stderr, "Error: no volume to detect features in.\n");
	return false;
}

// The stack's address is kept, so it must stay in place as long as the pyramid runs. Registered
// stacks shrink with each octave; one set up through init() alone keeps its size.
void msPyramidSkeleton::allocateStack(msVolumeStack &stack, int n)
{
	stack.init(m_fioShape, n);
	m_vecStacks.push_back(&stack);
}

void msPyramidSkeleton::allocateLevels()
{
	allocateStack(m_blur, BLUR_LEVELS);
	allocateStack(m_resp, RESPONSES);
}

bool msPyramidSkeleton::blur(FEATUREIO &fioIn, FEATUREIO &fioOut, float fSigma)
{
	return gb3d_blur3d(fioIn, m_blurScratch[0], fioOut, fSigma, MS_BLUR_TOLERANCE) != 0;
}

void msPyramidSkeleton::prepare(float fFirstSigma)
{
	FEATUREIO fioFirst = firstTimePoint();
	blur(fioFirst, m_blur[0], fFirstSigma);
}

void msPyramidSkeleton::writeInputPicture()
{
	FEATUREIO fioFirst = firstTimePoint();
	writePictureXY(fioFirst, "image.pgm");
}

// Each level is blurred from the one before it, by the increment only. Needs m_pfSigma[0] and
// level 0 to be set.
bool msPyramidSkeleton::blurLevels()
{
	for (int j = 1; j < BLUR_LEVELS; j++)
	{
		if (!blur(m_blur[j - 1], m_blur[j], msPyramidIncrementalBlur(m_pfSigma[j - 1])))
			return false;
		// Set before the hook runs and before the next pass, which derives its increment from this
		// value.
		m_pfSigma[j] = m_pfSigma[j - 1] * MS_LEVEL_FACTOR;
		levelBlurred(j);
	}
	return true;
}

void msPyramidSkeleton::writeLevelPictures()
{
	for (int j = 0; j < BLUR_LEVELS; j++)
		writePictureXY(m_blur[j], "blur%2.2d.pgm", j);
}

void msPyramidSkeleton::searchExtrema(int p)
{
	detectExtrema4D(response(p), response(p + 1), response(p + 2), m_vecMinima, m_vecMaxima, 0);
}

// Odd extents round down, so 7 becomes 3. A planar pyramid keeps z, because halving a single slice
// would give 0.
void msPyramidSkeleton::halvedSizes(const FEATUREIO &fio, int &x, int &y, int &z) const
{
	x = fio.x / 2;
	y = fio.y / 2;
	z = m_bPlanar ? fio.z : fio.z / 2;
}

void msPyramidSkeleton::halve()
{
	FEATUREIO &fioB0 = m_blur[0];
	FEATUREIO &fioB3 = m_blur[3];
	int x, y, z;
	halvedSizes(fioB3, x, y, z);
	// The destination header gets its new extents before the subsampling is called, while its data
	// pointer stays at the block's start.
	fioB0.x = x;
	fioB0.y = y;
	fioB0.z = z;
	// B0 sits at the start of the block and B3 three volumes in, so the
	// halved B0 never overlaps its source.
	fioSubSampleInterpolate(fioB3, fioB0);
	// Must follow the subsampling: it repoints level 3, which was the source.
	resizeStacks(x, y, z);
}

void msPyramidSkeleton::resizeStacks(int x, int y, int z)
{
	// Level 0 of the blur stack is skipped because halve() has already sized it and filled it with
	// the next octave's base.
	for (msVolumeStack *pStack : m_vecStacks)
		pStack->resize(x, y, z, pStack == &m_blur ? 1 : 0, true);
}

// Octaves run until the base volume falls below the minimum size or a blur fails; both ends return
// 1 and keep the features found so far. With a minimum of 2, a 16x16 slice gives octaves of 16, 8,
// 4 and 2.
int msPyramidSkeleton::run(float fInitialBlurScale)
{
	prepare(msPyramidInitialBlur(fInitialBlurScale));
	writeInputPicture();
	// Converts octave voxels to the caller's units; a scale of zero or less counts as 1.
	m_fFactor = fInitialBlurScale > 0 ? fInitialBlurScale : 1.0f;
	for (m_iOctave = 0;; m_iOctave++)
	{
		printf("Scale %d: blur...", m_iOctave);
		fflush(stdout);
		m_pfSigma[0] = MS_BASE_SIGMA;
		const FEATUREIO &fioBase = baseVolume();
		if (fioBase.x < m_iMinSize || fioBase.y < m_iMinSize || (!m_bPlanar && fioBase.z < m_iMinSize))
			break;
		// Runs before the blurring so that a subclass can derive its own level 0 data, which
		// levelBlurred(1) may already read.
		startOctave();
		if (!blurLevels())
			break;
		writeLevelPictures();
		printf("diff...");
		computeResponses();
		for (int j = 0; j < RESPONSES; j++)
			writePictureXY(response(j), responsePictureName(), j);
		printf("peaks...");
		const size_t iOctaveFirst = featureCount();
		for (int p = 0; p < 3; p++)
		{
			searchExtrema(p);
			// New records are in octave voxels. Scaling starts at this index so that earlier
			// records are not scaled twice.
			const size_t iFirst = featureCount();
			makeFeatures(p);
			scaleFeatures(iFirst);
		}
		printf("%d...", (int)(featureCount() - iOctaveFirst));
		printf("subsample...");
		halve();
		// Keeps step with the halving: starting from 1, a position of 10 in the third octave is
		// scaled by 4 to 40.
		m_fFactor *= 2.0f;
		printf("done.\n");
	}
	return 1;
}

void msPyramidSkeleton::writePicture(FEATUREIO &fio, bool bZY, const char *pcName)
{
	if (!m_bDebug || m_vecPicture.empty() || !fio.pfVectors)
		return;
	const int iRows = bZY ? fio.z : fio.y;
	const int iCols = bZY ? fio.y : fio.x;
	// The buffer was sized once from the input, so a slice that would not fit is skipped.
	if (iRows < 1 || iCols < 1 || (size_t)iRows * iCols > m_vecPicture.size())
		return;
	// The slice borrows the buffer: nothing is allocated per picture.
	PpImage ppImg;
	ppImg.InitializeSubImage(iRows, iCols, iCols * (int)sizeof(float), 32,
							 reinterpret_cast<const unsigned char *>(m_vecPicture.data()));
	float *pfSlice = m_vecPicture.data();
	if (bZY)
	{
		if (fioFeatureSliceZY(fio, fio.x / 2, 0, pfSlice) != 0)
			return;
	}
	else
		fioFeatureSliceXY(fio, fio.z / 2, 0, pfSlice);
	output_float(ppImg, pcName, 0);
}

void msPyramidSkeleton::writePictureXY(FEATUREIO &fio, const char *pcFormat, int i)
{
	writeNumbered(fio, false, pcFormat, i);
}

void msPyramidSkeleton::writePictureZY(FEATUREIO &fio, const char *pcFormat, int i)
{
	writeNumbered(fio, true, pcFormat, i);
}

void msPyramidSkeleton::writeNumbered(FEATUREIO &fio, bool bZY, const char *pcFormat, int i)
{
	if (!m_bDebug)
		return;
	char pcName[64];
	// The name depends on i alone, so the same names come up again in every octave.
	snprintf(pcName, sizeof(pcName), pcFormat, i);
	writePicture(fio, bZY, pcName);
}

// --- msPyramid3D --------------------------------------------------------------------

msPyramid3D::msPyramid3D(FEATUREIO &fioIn, std::vector<Feature3D> &vecFeats, int bDebugImages)
	: msPyramidSkeleton(fioIn, bDebugImages, MS_MIN_OCTAVE_SIZE, false), m_vecFeats(vecFeats)
{
}

void msScaleFeatures(std::vector<Feature3D> &vecFeats, size_t iFirst, float fFactor)
{
	for (size_t i = iFirst; i < vecFeats.size(); i++)
	{
		Feature3D &f = vecFeats[i];
		f.x *= fFactor;
		f.y *= fFactor;
		f.z *= fFactor;
		f.scale *= fFactor;
	}
}

void msPyramid3D::scaleFeatures(size_t iFirst) { msScaleFeatures(m_vecFeats, iFirst, m_fFactor); }

void msPyramid3D::makeSampledMaxima(int p, FEATUREIO *pfioGrad)
{
	FEATUREIO &fioSample = m_blur[p + 1];
	fioGenerateEdgeImages3D(fioSample, pfioGrad[0], pfioGrad[1], pfioGrad[2]);
	for (int i = 0; i < 3; i++)
		writePictureZY(pfioGrad[i], "edge%2.2d.pgm", i);
	// Only maxima become features here. The list is emptied before the views are made, since a
	// view carries its own count.
	m_vecMinima.clear();
	LOCATION_VALUE_XYZ_ARRAY lvaMin = lvArrayView(m_vecMinima);
	LOCATION_VALUE_XYZ_ARRAY lvaMax = lvArrayView(m_vecMaxima);
	generateFeatures3D(lvaMin, lvaMax, response(p), response(p + 1), response(p + 2), m_pfSigma[p],
					   m_pfSigma[p + 1], m_pfSigma[p + 2], fioSample, pfioGrad[0], pfioGrad[1], pfioGrad[2],
					   m_pfSigma[p + 1], m_vecFeats, -1.0f);
}

// Hands over the n joint volumes in place of a sample image and its gradients; minima are dropped
// here too.
void msPyramid3D::makeJointMaxima(int p, FEATUREIO *pfioJoint, int n)
{
	m_vecMinima.clear();
	LOCATION_VALUE_XYZ_ARRAY lvaMin = lvArrayView(m_vecMinima);
	LOCATION_VALUE_XYZ_ARRAY lvaMax = lvArrayView(m_vecMaxima);
	generateFeatures3D(lvaMin, lvaMax, response(p), response(p + 1), response(p + 2), m_pfSigma[p],
					   m_pfSigma[p + 1], m_pfSigma[p + 2], m_pfSigma[p + 1], pfioJoint, n, m_vecFeats);
}
