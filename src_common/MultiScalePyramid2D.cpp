// The 2-D members of the experimental pyramids: difference-of-Gaussian,
// entropy-difference and mutual-information pyramids of one image slice,
// which make Feature2D records, and the feature-string detector, which
// chains the extrema of the Gaussian levels themselves and draws them.

#include <stdio.h>

#include <string>

#include "Feature2D.h"
#include "GaussBlur3D.h"
#include "MultiScaleExtrema.h"
#include "PyramidDOG3D.h"
#include "output_functions.h"

namespace
{

// Smallest octave (x and y of blur level 0) each member still works on.
const int DOG_MIN_SIZE = 2;
const int STRING_MIN_SIZE = 5;
const int ENTROPY_MIN_SIZE = 3;

// The 2-D members halve x and y only, so a volume of several slices would
// keep its z and be refused by the halving; it is refused here instead,
// before anything is allocated.
bool usableSlice(const FEATUREIO &fio)
{
	if (!msPyramidSkeleton::usableVolume(fio))
		return false;
	if (fio.z != 1)
	{
		fprintf(stderr, "Error: the 2-D pyramids take a single slice, not %d.\n", fio.z);
		return false;
	}
	return true;
}

std::string numberedName(const char *pcFormat, int a, int b)
{
	char pcName[64];
	snprintf(pcName, sizeof(pcName), pcFormat, a, b);
	return pcName;
}

// The 2-D members: one-slice octaves, gradients dx and dy, Feature2D records.
class Pyramid2D : public msPyramidSkeleton
{
  protected:
	Pyramid2D(FEATUREIO &fioIn, std::vector<Feature2D> &vecFeats, int bDebugImages, int iMinSize, bool bMaximaOnly)
		: msPyramidSkeleton(fioIn, bDebugImages, iMinSize, true), m_vecFeats(vecFeats), m_bMaximaOnly(bMaximaOnly)
	{
		allocateLevels();
		allocateStack(m_grad, 2);
	}

	size_t featureCount() const override { return m_vecFeats.size(); }
	void scaleFeatures(size_t iFirst) override
	{
		for (size_t i = iFirst; i < m_vecFeats.size(); i++)
		{
			Feature2D &f = m_vecFeats[i];
			f.x *= m_fFactor;
			f.y *= m_fFactor;
			f.scale *= m_fFactor;
		}
	}
	// In-plane extrema of response p + 1 that also beat the same pixel and
	// its 8 neighbours in responses p and p + 2.
	void searchExtrema(int p) override
	{
		detectExtrema3D(response(p), response(p + 1), response(p + 2), m_vecMinima, m_vecMaxima, 0);
	}
	// Central differences of the level into dx and dy ("edge%2.2d.pgm").
	void gradients(FEATUREIO &fioLevel)
	{
		fioGenerateEdgeImages2D(fioLevel, m_grad[0], m_grad[1]);
		for (int i = 0; i < 2; i++)
			writePictureXY(m_grad[i], "edge%2.2d.pgm", i);
	}
	// Gradients of blur level p + 1; the records are sampled with blur level
	// p as their image (only its size is used) and sigmas s[p] .. s[p + 2].
	void makeFeatures(int p) override
	{
		gradients(m_blur[p + 1]);
		if (m_bMaximaOnly)
			m_vecMinima.clear();
		LOCATION_VALUE_XYZ_ARRAY lvaMin = lvArrayView(m_vecMinima);
		LOCATION_VALUE_XYZ_ARRAY lvaMax = lvArrayView(m_vecMaxima);
		generateFeatures2D(lvaMin, lvaMax, response(p), response(p + 1), response(p + 2), m_pfSigma[p],
						   m_pfSigma[p + 1], m_pfSigma[p + 2], m_blur[p], m_grad[0], m_grad[1], m_pfSigma[p + 1],
						   m_vecFeats);
	}
	// r(j-1) = B(j-1) - Bj for j = 1..5.
	void differencesOfGaussians()
	{
		for (int j = 0; j < RESPONSES; j++)
			fioMultSum(m_blur[j], m_blur[j + 1], m_resp[j], MS_DOG_FACTOR);
	}

	std::vector<Feature2D> &m_vecFeats;
	bool m_bMaximaOnly;
	msVolumeStack m_grad; // dx, dy
};

class DogPyramid2D : public Pyramid2D
{
  public:
	DogPyramid2D(FEATUREIO &fioIn, std::vector<Feature2D> &vecFeats, int bDebugImages)
		: Pyramid2D(fioIn, vecFeats, bDebugImages, DOG_MIN_SIZE, false)
	{
	}

  private:
	void computeResponses() override { differencesOfGaussians(); }
};

// The three responses built on the per-pixel entropy H of the blur levels.
enum EntropyResponse
{
	ENTROPY_DIFFERENCE, // (Hj - H(j-1)) s[j]
	CONDITIONAL,        // (Hj - Cj) s[j], Cj = H(j-1) blurred by the level's increment
	SPATIAL_CLASSES     // (Hj - Haj / 2 - Hbj / 2) s[j], Ha and Hb of the two class images of B(j-1)
};

class EntropyPyramid2D : public Pyramid2D
{
  public:
	EntropyPyramid2D(FEATUREIO &fioIn, std::vector<Feature2D> &vecFeats, int bDebugImages, EntropyResponse response)
		: Pyramid2D(fioIn, vecFeats, bDebugImages, ENTROPY_MIN_SIZE, response != ENTROPY_DIFFERENCE),
		  m_response(response)
	{
		allocateStack(m_entropy, BLUR_LEVELS);
		if (m_response == CONDITIONAL)
			allocateStack(m_conditional, BLUR_LEVELS);
		if (m_response == SPATIAL_CLASSES)
		{
			allocateStack(m_classEntropyA, BLUR_LEVELS);
			allocateStack(m_classEntropyB, BLUR_LEVELS);
			allocateStack(m_classes, 2);
		}
	}

  private:
	void startOctave() override { __computePixelEntropyBinary(m_blur[0], m_entropy[0]); }
	void levelBlurred(int j) override
	{
		__computePixelEntropyBinary(m_blur[j], m_entropy[j]);
		const float fIncrement = msPyramidIncrementalBlur(m_pfSigma[j - 1]);
		if (m_response == CONDITIONAL)
			blur(m_entropy[j - 1], m_conditional[j], fIncrement);
		else if (m_response == SPATIAL_CLASSES)
		{
			// The narrow class: B(j-1) under the Gaussian of half the
			// increment; the ring: under the difference of the two.
			gb3d_separable_2_blur3d_interleave(m_blur[j - 1], m_blurScratch[0], m_classes[0], m_classes[1], 0,
											   fIncrement, MS_BLUR_TOLERANCE);
			__computePixelEntropyBinary(m_classes[0], m_classEntropyA[j]);
			__computePixelEntropyBinary(m_classes[1], m_classEntropyB[j]);
		}
	}
	void writeLevelPictures() override
	{
		for (int j = 0; j < BLUR_LEVELS; j++)
		{
			writePictureXY(m_blur[j], "blur%2.2d.pgm", j);
			writePictureXY(m_entropy[j], "info%2.2d.pgm", j);
			if (m_response == CONDITIONAL && j >= 1)
				writePictureXY(m_conditional[j], "conditional_info%2.2d.pgm", j);
		}
	}
	void computeResponses() override
	{
		for (int j = 1; j < BLUR_LEVELS; j++)
		{
			FEATUREIO &fioR = m_resp[j - 1];
			// a + (-1) b and a + (-0.5) b are exactly a - b and a - 0.5 b.
			switch (m_response)
			{
			case ENTROPY_DIFFERENCE:
				fioMultSum(m_entropy[j], m_entropy[j - 1], fioR, -1.0f);
				break;
			case CONDITIONAL:
				fioMultSum(m_entropy[j], m_conditional[j], fioR, -1.0f);
				break;
			case SPATIAL_CLASSES:
				fioMultSum(m_entropy[j], m_classEntropyA[j], fioR, -0.5f);
				fioMultSum(fioR, m_classEntropyB[j], fioR, -0.5f);
				break;
			}
			fioMult(fioR, fioR, m_pfSigma[j]);
		}
	}
	const char *responsePictureName() const override { return "mutual_info%2.2d.pgm"; }

	EntropyResponse m_response;
	msVolumeStack m_entropy;       // H0..H5
	msVolumeStack m_conditional;   // C0..C5 (C0 unused)
	msVolumeStack m_classEntropyA; // Ha0..Ha5 (Ha0 unused)
	msVolumeStack m_classEntropyB; // Hb0..Hb5 (Hb0 unused)
	msVolumeStack m_classes;       // the narrow and the ring class image of a level
};

// Feature strings of the extrema of blur levels 0..2 of every octave; level
// pictures of every triple, and the strings drawn by length at the end.
class StringPyramid2D : public Pyramid2D
{
  public:
	StringPyramid2D(FEATUREIO &fioIn, std::vector<Feature2D> &vecFeats, int bDebugImages)
		: Pyramid2D(fioIn, vecFeats, bDebugImages, STRING_MIN_SIZE, false)
	{
		// The labels hold positions of the input image: they keep its size
		// through the octaves (not allocated as a halved stack).
		m_labels.init(m_fioShape, 2);
		fioSet(m_labels[0], -1.0f);
		fioSet(m_labels[1], -1.0f);
	}

	// The count pictures of all strings over the input image.
	void writeCounts()
	{
		FEATUREIO fioFirst = firstTimePoint();
		output_features_count(fioFirst, m_vecStrings);
	}

  private:
	// The responses serve only the level pictures.
	void computeResponses() override { differencesOfGaussians(); }
	void searchExtrema(int p) override { detectExtrema2D(m_blur[p], m_vecMinima, m_vecMaxima); }
	void makeFeatures(int p) override
	{
		LOCATION_VALUE_XYZ_ARRAY lvaMin = lvArrayView(m_vecMinima);
		LOCATION_VALUE_XYZ_ARRAY lvaMax = lvArrayView(m_vecMaxima);
		// Written whatever the debug flag says: the maxima marked with the
		// response's minimum, the minima with its maximum (truncated; a value
		// that is not a number marks with 0).
		FEATUREIO &fioR = m_resp[p];
		float fMin = 0, fMax = 0;
		fioFindMinMax(fioR, fMin, fMax);
		int iMin, iMax;
		of_trunc_to_int(fMin, iMin);
		of_trunc_to_int(fMax, iMax);
		output_points(fioR, lvaMax, iMin, numberedName("level_%2.2d_max_%2.2d.pgm", m_iOctave, p).c_str());
		output_points(fioR, lvaMin, iMax, numberedName("level_%2.2d_min_%2.2d.pgm", m_iOctave, p).c_str());

		gradients(m_blur[p]);
		fsAccumulateFeatureStrings(lvaMin, lvaMax, m_blur[p], m_blur[p], m_grad[0], m_grad[1], m_pfSigma[p], m_fFactor,
								   m_labels[0], m_labels[1], m_vecStrings);
	}

	msVolumeStack m_labels; // string labels of minima and of maxima, input size
	std::vector<Feature3DStringInfo> m_vecStrings;
};

int runEntropy(FEATUREIO &fioIn, std::vector<Feature2D> &vecFeats, float fInitialBlurScale, int bDebugImages,
			   EntropyResponse response)
{
	if (!usableSlice(fioIn))
		return 0;
	EntropyPyramid2D pyramid(fioIn, vecFeats, bDebugImages, response);
	return pyramid.run(fInitialBlurScale);
}

} // namespace

int msGeneratePyramidDOG2D(FEATUREIO &fioIn, std::vector<Feature2D> &vecFeats, float fInitialBlurScale, int,
						   int bDebugImages)
{
	if (!usableSlice(fioIn))
		return 0;
	DogPyramid2D pyramid(fioIn, vecFeats, bDebugImages);
	return pyramid.run(fInitialBlurScale);
}

int msGeneratePyramidGauss2DTriangle(FEATUREIO &fioIn, std::vector<Feature2D> &vecFeats, float fInitialBlurScale, int,
									 int bDebugImages)
{
	if (!usableSlice(fioIn))
		return 0;
	StringPyramid2D pyramid(fioIn, vecFeats, bDebugImages);
	const int iResult = pyramid.run(fInitialBlurScale);
	pyramid.writeCounts();
	return iResult;
}

int msGeneratePyramidEntropy2D(FEATUREIO &fioIn, std::vector<Feature2D> &vecFeats, float fInitialBlurScale, int,
							   int bDebugImages)
{
	return runEntropy(fioIn, vecFeats, fInitialBlurScale, bDebugImages, ENTROPY_DIFFERENCE);
}

int msGeneratePyramidMutualInfo2D(FEATUREIO &fioIn, std::vector<Feature2D> &vecFeats, float fInitialBlurScale, int,
								  int bDebugImages)
{
	return runEntropy(fioIn, vecFeats, fInitialBlurScale, bDebugImages, CONDITIONAL);
}

int msGeneratePyramidMutualInfoSpatialClasses2D(FEATUREIO &fioIn, std::vector<Feature2D> &vecFeats,
												float fInitialBlurScale, int, int bDebugImages)
{
	return runEntropy(fioIn, vecFeats, fInitialBlurScale, bDebugImages, SPATIAL_CLASSES);
}
