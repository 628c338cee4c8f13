// Mutual-information pyramids of two co-registered volumes.

#include <stdio.h>

#include "MultiScale.h"
#include "PyramidDOG3D.h"

namespace
{

// What both members share: the joint volumes J (pair (l, m) at l * N2 + m),
// the mutual-information levels M0..M5 (the responses, after scaling by
// s[j]), and the copy through which a volume is blurred in place. Sizes
// follow volume 1.
class JointPyramid : public msPyramid3D
{
  protected:
	JointPyramid(FEATUREIO &fioImg1, FEATUREIO &fioImg2, std::vector<Feature3D> &vecFeats, int bDebugImages)
		: msPyramid3D(fioImg1, vecFeats, bDebugImages), m_fioImg2(fioImg2), m_N1(fioImg1.iFeaturesPerVector),
		  m_N2(fioImg2.iFeaturesPerVector), m_N(m_N1 * m_N2)
	{
		allocateStack(m_joint, m_N);
		allocateStack(m_mi, BLUR_LEVELS);
		allocateStack(m_copy, 1);
	}

	// A stack of half the input's size, halved by the member itself.
	void allocateHalfStack(msVolumeStack &stack, int n)
	{
		int x, y, z;
		halvedSizes(m_fioShape, x, y, z);
		FEATUREIO fioHalf = m_fioShape;
		fioHalf.x = x > 0 ? x : 1;
		fioHalf.y = y > 0 ? y : 1;
		fioHalf.z = z > 0 ? z : 1;
		stack.init(fioHalf, n);
		stack.resize(x, y, z, 0, false);
	}
	bool blurInPlace(FEATUREIO &fio, float fSigma)
	{
		fioCopy(m_copy[0], fio);
		return blur(m_copy[0], fio, fSigma);
	}
	// Mj: the mutual information of J normalised per voxel.
	void levelInformation(int j)
	{
		fioNormalizeJointImageArray(m_N1, m_N2, m_joint.entries());
		__computePixelMutualInfo(m_joint.entries(), m_N1, m_N2, m_mi[j]);
	}
	// Halving, once the stacks have taken the halved sizes: each volume kept
	// at level 3 becomes its full-size counterpart, then is halved itself.
	void copyHalves(msVolumeStack &full, msVolumeStack &half)
	{
		for (int i = 0; i < full.size(); i++)
			fioCopy(full[i], half[i]);
	}
	void halveHalves(msVolumeStack &half)
	{
		int x, y, z;
		halvedSizes(half[0], x, y, z);
		half.resize(x, y, z, 0, false);
	}

	void writeInputPicture() override {}
	void writeLevelPictures() override {}
	void computeResponses() override
	{
		for (int j = 0; j < BLUR_LEVELS; j++)
			fioMult(m_mi[j], m_mi[j], m_pfSigma[j]);
	}
	const char *responsePictureName() const override { return "mutual_info%2.2d.pgm"; }
	FEATUREIO &response(int j) override { return m_mi[j]; }
	void makeFeatures(int p) override { makeJointMaxima(p, m_joint.entries(), m_N); }

	FEATUREIO &m_fioImg2;
	const int m_N1, m_N2, m_N;
	msVolumeStack m_joint; // J
	msVolumeStack m_mi;    // M0..M5
	msVolumeStack m_copy;
};

// Blurs the joint products of the raw values from level to level.
class CondIndepPyramid : public JointPyramid
{
  public:
	CondIndepPyramid(FEATUREIO &fioImg1, FEATUREIO &fioImg2, std::vector<Feature3D> &vecFeats, int bDebugImages)
		: JointPyramid(fioImg1, fioImg2, vecFeats, bDebugImages)
	{
		allocateHalfStack(m_joint2, m_N);
	}

  private:
	void prepare(float fFirstSigma) override
	{
		FEATUREIO fioFirst1 = m_fioIn, fioFirst2 = m_fioImg2;
		fioFirst1.t = fioFirst2.t = 1;
		fioInitJointImageArray(fioFirst1, fioFirst2, m_joint.entries());
		for (int w = 0; w < m_N; w++)
		{
			writePictureXY(m_joint[w], "image_%d.pgm", w);
			blurInPlace(m_joint[w], fFirstSigma);
			writePictureXY(m_joint[w], "image_%d_aft.pgm", w);
		}
	}
	FEATUREIO &baseVolume() override { return m_joint[0]; }
	void startOctave() override { levelInformation(0); }
	bool blurLevels() override
	{
		for (int j = 1; j < BLUR_LEVELS; j++)
		{
			const float fIncrement = msPyramidIncrementalBlur(m_pfSigma[j - 1]);
			for (int w = 0; w < m_N; w++)
			{
				writePictureXY(m_joint[w], "image_i_before_blur%d.pgm", w);
				fioCopy(m_copy[0], m_joint[w]);
				writePictureXY(m_copy[0], "image_i_before_blur_temp%d.pgm", w);
				if (!blur(m_copy[0], m_joint[w], fIncrement))
					return false;
				writePictureXY(m_joint[w], "image_i_after_blur%d.pgm", w);
			}
			if (j == 3)
				for (int w = 0; w < m_N; w++)
					fioSubSampleInterpolate(m_joint[w], m_joint2[w]);
			levelInformation(j);
			m_pfSigma[j] = m_pfSigma[j - 1] * MS_LEVEL_FACTOR;
		}
		return true;
	}
	void halve() override
	{
		for (int w = 0; w < m_N; w++)
			writePictureXY(m_joint[w], "subsamp_blur_before%2.2d.pgm", w);
		int x, y, z;
		halvedSizes(m_joint[0], x, y, z);
		resizeStacks(x, y, z);
		copyHalves(m_joint, m_joint2);
		for (int w = 0; w < m_N; w++)
		{
			writePictureXY(m_joint[w], "subsamp_blur_after%2.2d.pgm", w);
			writePictureXY(m_joint2[w], "subsamp_subsamp%2.2d.pgm", w);
		}
		halveHalves(m_joint2);
	}

	msVolumeStack m_joint2; // J2: J of level 3, halved
};

// Blurs each value of the two volumes separately and forms the joint
// products of the blurred values at every level.
class IndepPyramid : public JointPyramid
{
  public:
	IndepPyramid(FEATUREIO &fioImg1, FEATUREIO &fioImg2, std::vector<Feature3D> &vecFeats, int bDebugImages)
		: JointPyramid(fioImg1, fioImg2, vecFeats, bDebugImages)
	{
		allocateStack(m_a, m_N1);
		allocateStack(m_b, m_N2);
		allocateHalfStack(m_a2, m_N1);
		allocateHalfStack(m_b2, m_N2);
	}

  private:
	void prepare(float fFirstSigma) override
	{
		// Both volumes have volume 1's x, y and z (checked by the caller), so
		// every copy fills its volume.
		for (int pass = 0; pass < 2; pass++)
		{
			msVolumeStack &values = pass == 0 ? m_a : m_b;
			FEATUREIO &fioSource = pass == 0 ? m_fioIn : m_fioImg2;
			for (int i = 0; i < values.size(); i++)
			{
				fioCopy(values[i], fioSource, 0, i);
				writePictureXY(values[i], "image_%d.pgm", i);
				blurInPlace(values[i], fFirstSigma);
				writePictureXY(values[i], "image_%d_aft.pgm", i);
			}
		}
	}
	FEATUREIO &baseVolume() override { return m_a[0]; }
	void jointInformation(int j)
	{
		fioInitJointImageArray(m_a.entries(), m_b.entries(), m_N1, m_N2, m_joint.entries());
		levelInformation(j);
	}
	void startOctave() override { jointInformation(0); }
	bool blurLevels() override
	{
		for (int j = 1; j < BLUR_LEVELS; j++)
		{
			const float fIncrement = msPyramidIncrementalBlur(m_pfSigma[j - 1]);
			for (int i = 0; i < m_N1; i++)
				if (!blurInPlace(m_a[i], fIncrement))
					return false;
			for (int i = 0; i < m_N2; i++)
				if (!blurInPlace(m_b[i], fIncrement))
					return false;
			if (j == 3)
			{
				for (int i = 0; i < m_N1; i++)
					fioSubSampleInterpolate(m_a[i], m_a2[i]);
				for (int i = 0; i < m_N2; i++)
					fioSubSampleInterpolate(m_b[i], m_b2[i]);
			}
			jointInformation(j);
			// Joint volume 2 where there is one, else the last.
			writePictureXY(m_joint[m_N > 2 ? 2 : m_N - 1], "blur%2.2d.pgm", j);
			m_pfSigma[j] = m_pfSigma[j - 1] * MS_LEVEL_FACTOR;
		}
		return true;
	}
	void halve() override
	{
		int x, y, z;
		halvedSizes(m_a[0], x, y, z);
		resizeStacks(x, y, z);
		copyHalves(m_a, m_a2);
		copyHalves(m_b, m_b2);
		halveHalves(m_a2);
		halveHalves(m_b2);
	}

	msVolumeStack m_a, m_b;   // the values of volume 1 and of volume 2
	msVolumeStack m_a2, m_b2; // the same at level 3, halved
};

bool usablePair(const FEATUREIO &fioImg1, const FEATUREIO &fioImg2)
{
	return msPyramidSkeleton::usableVolume(fioImg1) && msPyramidSkeleton::usableVolume(fioImg2);
}

} // namespace

int msGeneratePyramidTwoImgMutualInfo3DCondIndepIJ(FEATUREIO &fioImg1, FEATUREIO &fioImg2,
												   std::vector<Feature3D> &vecFeats, float fInitialBlurScale, int,
												   int bDebugImages)
{
	if (!usablePair(fioImg1, fioImg2))
		return 0;
	CondIndepPyramid pyramid(fioImg1, fioImg2, vecFeats, bDebugImages);
	return pyramid.run(fInitialBlurScale);
}

int msGeneratePyramidTwoImgMutualInfo3DIndepIJ(FEATUREIO &fioImg1, FEATUREIO &fioImg2,
											   std::vector<Feature3D> &vecFeats, int, float fInitialBlurScale,
											   int bDebugImages)
{
	if (!usablePair(fioImg1, fioImg2))
		return 0;
	// Volume 2's values are copied voxel by voxel into volumes of volume 1's
	// size: another size would leave them unfilled.
	if (fioImg2.x != fioImg1.x || fioImg2.y != fioImg1.y || fioImg2.z != fioImg1.z)
	{
		fprintf(stderr, "Error: the two volumes differ in size.\n");
		return 0;
	}
	IndepPyramid pyramid(fioImg1, fioImg2, vecFeats, bDebugImages);
	return pyramid.run(fInitialBlurScale);
}
