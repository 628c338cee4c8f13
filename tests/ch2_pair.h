#ifndef CH2_PAIR_H
#define CH2_PAIR_H

// Features of a real scan and of a copy moved by a known similarity
// transform: ch2 halved to 90 x 108 x 90 voxels (fast to search), the copy
// resampled from it through the transform, keys detected in both as keydrill
// does (descriptor ranks). Built once per test program.

#include <math.h>

#include <vector>

#include <gtest/gtest.h>

#include "Descriptor3D.h"
#include "FeatureIOnifti.h"
#include "MultiScale.h"
#include "PyramidDOG3D.h"
#include "SimilarityTransform.h"
#include "test_util.h"

namespace ch2pair
{

struct Pair
{
	FEATUREIO fioRef, fioMoved;            // the halved scan and its moved copy
	std::vector<Feature3D> vecRef, vecMoved;
	// The true transform from scan to copy coordinates: p -> B + s R (p - A).
	float pfCentreA[3], pfCentreB[3], pfRot[9], fScale;
	bool ok = false;

	// The true image of a scan point in the copy.
	void map(const float *pIn, float *pOut) const
	{
		Pair &p = const_cast<Pair &>(*this);
		similarity_transform_3point(const_cast<float *>(pIn), pOut, p.pfCentreA, p.pfCentreB, p.pfRot, p.fScale);
	}
};

inline void detect(const FEATUREIO &fio, std::vector<Feature3D> &vecFeats)
{
	FEATUREIO fioWork = fio;
	fioWork.pfVectors = fioWork.pfMeans = fioWork.pfVarrs = 0;
	if (!fioAllocate(fioWork))
		return;
	fioCopy(fioWork, const_cast<FEATUREIO &>(fio));
	msGeneratePyramidDOG3D_efficient(fioWork, vecFeats, 1.0f, 0, 0, 140.0f);
	fioDelete(fioWork);
	for (Feature3D &f : vecFeats)
	{
		f.NormalizeData();
		msResampleFeaturesGradientOrientationHistogram(f);
		f.NormalizeDataRankedPCs();
	}
}

inline Pair build()
{
	Pair p;
	FEATUREIO fioFull;
	fioZero(fioFull);
	fioZero(p.fioRef);
	fioZero(p.fioMoved);
	if (fioReadNifti(fioFull, keytest::ch2Path(), 0, 0, (nifti_image *)0) != 1)
		return p;
	p.fioRef = fioFull;
	p.fioRef.x /= 2;
	p.fioRef.y /= 2;
	p.fioRef.z /= 2;
	p.fioRef.t = 1;
	p.fioRef.pfVectors = p.fioRef.pfMeans = p.fioRef.pfVarrs = 0;
	fioAllocate(p.fioRef);
	fioSubSample2DCenterPixel(fioFull, p.fioRef);
	fioDelete(fioFull);

	// 7 degrees about z, scale 1.04 and a shift, about the volume's centre.
	const float a = 7.0f * (float)M_PI / 180.0f;
	const float pfRot[9] = {cosf(a), -sinf(a), 0, sinf(a), cosf(a), 0, 0, 0, 1};
	for (int i = 0; i < 9; i++)
		p.pfRot[i] = pfRot[i];
	p.fScale = 1.04f;
	p.pfCentreA[0] = p.fioRef.x / 2.0f;
	p.pfCentreA[1] = p.fioRef.y / 2.0f;
	p.pfCentreA[2] = p.fioRef.z / 2.0f;
	p.pfCentreB[0] = p.pfCentreA[0] + 2.5f;
	p.pfCentreB[1] = p.pfCentreA[1] - 1.5f;
	p.pfCentreB[2] = p.pfCentreA[2] + 1.0f;

	// The copy: each of its voxels samples the scan at the inverse image.
	p.fioMoved = p.fioRef;
	p.fioMoved.pfVectors = p.fioMoved.pfMeans = p.fioMoved.pfVarrs = 0;
	fioAllocate(p.fioMoved);
	float pfA[3], pfB[3], pfR[9], fS = p.fScale;
	for (int i = 0; i < 3; i++)
	{
		pfA[i] = p.pfCentreA[i];
		pfB[i] = p.pfCentreB[i];
	}
	for (int i = 0; i < 9; i++)
		pfR[i] = p.pfRot[i];
	similarity_transform_invert(pfA, pfB, pfR, fS);
	similarity_transform_image(p.fioMoved, p.fioRef, pfA, pfB, pfR, fS, 0);

	detect(p.fioRef, p.vecRef);
	detect(p.fioMoved, p.vecMoved);
	p.ok = p.vecRef.size() > 100 && p.vecMoved.size() > 100;
	return p;
}

// The pair of this test program.
inline const Pair &get()
{
	static Pair p = build();
	return p;
}

// The re-oriented copies as keyweave keeps them.
inline std::vector<Feature3DInfo> reoriented(const std::vector<Feature3D> &v)
{
	std::vector<Feature3DInfo> r;
	for (const Feature3D &f : v)
		if (f.info & INFO_FLAG_REORIENT)
			r.push_back(f);
	return r;
}

} // namespace ch2pair

#endif
