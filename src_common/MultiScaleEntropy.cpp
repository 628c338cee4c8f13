// Per-voxel entropy and mutual information, and the entropy pyramids of one
// volume of probabilities.

#include <assert.h>
#include <math.h>

#include "MultiScale.h"
#include "PyramidDOG3D.h"

namespace
{

// fH - p ln p: the term in double precision, the sum kept in single.
inline float minusPLogP(float fH, float p) { return (float)((double)fH - (double)p * log((double)p)); }

// Mutual information of every voxel's joint table, read by
// table(voxel, buffer) into N1 * N2 floats (pair (l, m) at l * N2 + m).
template <class TableReader>
void mutualInfoVoxels(size_t iVoxels, int N1, int N2, FEATUREIO &fioImgM, TableReader table)
{
	if (N1 < 0)
		N1 = 0;
	if (N2 < 0)
		N2 = 0;
	// Buffers sized from the counts, once per call: any N1 and N2 fit.
	std::vector<float> vecTable((size_t)N1 * N2 + 1), vecP1((size_t)N1 + 1), vecP2((size_t)N2 + 1);
	float *pfT = vecTable.data(), *pfP1 = vecP1.data(), *pfP2 = vecP2.data();
	const int N = N1 * N2;
	const int F = fioImgM.iFeaturesPerVector;
	for (size_t i = 0; i < iVoxels; i++)
	{
		table(i, pfT);
		float fH12 = 0;
		for (int k = 0; k < N; k++)
			if (pfT[k] > 0)
				fH12 = minusPLogP(fH12, pfT[k]);
		for (int l = 0; l < N1; l++)
		{
			float fSum = 0;
			for (int m = 0; m < N2; m++)
				fSum += pfT[l * N2 + m];
			pfP1[l] = fSum;
		}
		for (int m = 0; m < N2; m++)
		{
			float fSum = 0;
			for (int l = 0; l < N1; l++)
				fSum += pfT[l * N2 + m];
			pfP2[m] = fSum;
		}
		float fH1 = 0, fH2 = 0;
		for (int l = 0; l < N1; l++)
			if (pfP1[l] > 0)
				fH1 = minusPLogP(fH1, pfP1[l]);
		for (int m = 0; m < N2; m++)
			if (pfP2[m] > 0)
				fH2 = minusPLogP(fH2, pfP2[m]);
		fioImgM.pfVectors[i * F] = fH1 + fH2 - fH12;
	}
}

} // namespace

// The checks carry the texts callers know them by; one of them reads as a
// chained comparison on purpose (it tests only that the two t are equal).
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wparentheses"
#endif

void __computePixelEntropyBinary(FEATUREIO &fioImgIn, FEATUREIO &fioImgH)
{
	assert(fioImgIn.x == fioImgH.x);
	assert(fioImgIn.y == fioImgH.y);
	assert(fioImgIn.z == fioImgH.z);
	assert(fioImgIn.t == fioImgH.t == 1);
	assert(fioImgH.iFeaturesPerVector == 1);
	const size_t iVoxels = (size_t)fioImgIn.x * fioImgIn.y * fioImgIn.z;
	const int F = fioImgIn.iFeaturesPerVector;
	const float *pfIn = fioImgIn.pfVectors;
	float *pfH = fioImgH.pfVectors;
	for (size_t i = 0; i < iVoxels; i++, pfIn += F)
	{
		float fSum = 0, fH = 0;
		for (int k = 0; k < F; k++)
		{
			const float p = pfIn[k];
			fSum += p;
			if (p > 0)
				fH = minusPLogP(fH, p);
		}
		const float fProb = 1.0f - fSum;
		// Values summing below 0 (blurred intensities can be negative) leave a
		// remainder above 1, which is no probability: it adds no term.
		if (!(fProb > 1.0f))
		{
			assert(fProb <= 1.0f); // fails for a remainder that is not a number
			if (fProb > 0)
				fH = minusPLogP(fH, fProb);
		}
		pfH[i] = fH;
	}
}

void __computePixelMutualInfo(FEATUREIO *fioImgArray, int iI1Count, int iI2Count, FEATUREIO &fioImgM)
{
	assert(fioImgArray[0].x == fioImgM.x);
	assert(fioImgArray[0].y == fioImgM.y);
	assert(fioImgArray[0].z == fioImgM.z);
	assert(fioImgArray[0].t == fioImgM.t == 1);
	assert(fioImgM.iFeaturesPerVector == 1);
	const int N = iI1Count > 0 && iI2Count > 0 ? iI1Count * iI2Count : 0;
	std::vector<const float *> vecVolumes(N + 1);
	std::vector<size_t> vecStrides(N + 1);
	for (int k = 0; k < N; k++)
	{
		vecVolumes[k] = fioImgArray[k].pfVectors;
		vecStrides[k] = fioImgArray[k].iFeaturesPerVector;
	}
	const float *const *ppfVolumes = vecVolumes.data();
	const size_t *piStrides = vecStrides.data();
	mutualInfoVoxels((size_t)fioImgM.x * fioImgM.y * fioImgM.z, iI1Count, iI2Count, fioImgM,
					 [=](size_t i, float *pfT) {
						 for (int k = 0; k < N; k++)
							 pfT[k] = ppfVolumes[k][i * piStrides[k]];
					 });
}

void __computePixelMutualInfoInterleaved(FEATUREIO &fioImg, int iI1Count, int iI2Count, FEATUREIO &fioImgM)
{
	assert(fioImg.x == fioImgM.x);
	assert(fioImg.y == fioImgM.y);
	assert(fioImg.z == fioImgM.z);
	assert(fioImg.t == fioImgM.t == 1);
	assert(fioImgM.iFeaturesPerVector == 1);
	// Written without spaces: the text is the check's known message.
	assert(iI1Count*iI2Count == fioImg.iFeaturesPerVector);
	const int F = fioImg.iFeaturesPerVector;
	const float *pfIn = fioImg.pfVectors;
	mutualInfoVoxels((size_t)fioImg.x * fioImg.y * fioImg.z, iI1Count, iI2Count, fioImgM,
					 [=](size_t i, float *pfT) {
						 for (int k = 0; k < F; k++)
							 pfT[k] = pfIn[i * F + k];
					 });
}

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace
{

// Entropy pyramid (r(j-1) = H_j s[j]) and, with bMutualInfo, the entropy
// gain pyramid (r(j-1) = (H_j - C_j) s[j], C_j the entropy of the level below
// blurred by the level's increment).
class EntropyPyramid : public msPyramid3D
{
  public:
	EntropyPyramid(FEATUREIO &fioIn, std::vector<Feature3D> &vecFeats, int bDebugImages, bool bMutualInfo)
		: msPyramid3D(fioIn, vecFeats, bDebugImages), m_bMutualInfo(bMutualInfo)
	{
		allocateLevels();
		allocateStack(m_entropy, BLUR_LEVELS);
		if (m_bMutualInfo)
			allocateStack(m_conditional, BLUR_LEVELS);
		allocateStack(m_grad, 3);
	}

  private:
	void writeInputPicture() override
	{
		if (!m_bMutualInfo)
		{
			msPyramid3D::writeInputPicture();
			return;
		}
		FEATUREIO fioFirst = firstTimePoint();
		writePictureZY(fioFirst, "image.pgm");
	}
	void startOctave() override { __computePixelEntropyBinary(m_blur[0], m_entropy[0]); }
	void levelBlurred(int j) override
	{
		__computePixelEntropyBinary(m_blur[j], m_entropy[j]);
		if (m_bMutualInfo)
			blur(m_entropy[j - 1], m_conditional[j], msPyramidIncrementalBlur(m_pfSigma[j - 1]));
	}
	void writeLevelPictures() override
	{
		for (int j = 0; j < BLUR_LEVELS; j++)
		{
			writePictureXY(m_blur[j], "blur%2.2d.pgm", j);
			writePictureXY(m_entropy[j], "info%2.2d.pgm", j);
			if (m_bMutualInfo && j >= 1)
				writePictureXY(m_conditional[j], "conditional_info%2.2d.pgm", j);
		}
	}
	void computeResponses() override
	{
		for (int j = 1; j < BLUR_LEVELS; j++)
		{
			FEATUREIO &fioR = m_resp[j - 1];
			if (m_bMutualInfo)
			{
				// C * -1 + H: exactly H - C.
				fioMultSum(m_entropy[j], m_conditional[j], fioR, -1.0f);
				fioMult(fioR, fioR, m_pfSigma[j]);
			}
			else
				fioMult(m_entropy[j], fioR, m_pfSigma[j]);
		}
	}
	const char *responsePictureName() const override { return "mutual_info%2.2d.pgm"; }
	void makeFeatures(int p) override { makeSampledMaxima(p, m_grad.entries()); }

	bool m_bMutualInfo;
	msVolumeStack m_entropy;     // H0..H5
	msVolumeStack m_conditional; // C0..C5 (C0 unused)
	msVolumeStack m_grad;        // dx, dy, dz
};

int runEntropyPyramid(FEATUREIO &fioIn, std::vector<Feature3D> &vecFeats, float fInitialBlurScale, int bDebugImages,
					  bool bMutualInfo)
{
	if (!msPyramidSkeleton::usableVolume(fioIn))
		return 0;
	EntropyPyramid pyramid(fioIn, vecFeats, bDebugImages, bMutualInfo);
	return pyramid.run(fInitialBlurScale);
}

} // namespace

int msGeneratePyramidEntropy3D(FEATUREIO &fioIn, std::vector<Feature3D> &vecFeats, float fInitialBlurScale, int,
							   int bDebugImages)
{
	return runEntropyPyramid(fioIn, vecFeats, fInitialBlurScale, bDebugImages, false);
}

int msGeneratePyramidMutualInfo3D(FEATUREIO &fioIn, std::vector<Feature3D> &vecFeats, float fInitialBlurScale, int,
								  int bDebugImages)
{
	return runEntropyPyramid(fioIn, vecFeats, fInitialBlurScale, bDebugImages, true);
}
