// The 3-D Harris pyramid.

#include "MultiScale.h"
#include "PyramidDOG3D.h"

namespace
{

// The weight of the trace term. For a positive semi-definite tensor
// det <= (tr / 3)^3 = tr^3 / 27, so with 0.6 the response is never positive
// and its maxima are the voxels of least gradient energy, not the corners a
// constant below 1/27 would favour. The value is kept as it is: the response
// and its worked values are defined with it.
const float HARRIS_TRACE_WEIGHT = 0.6f;
// Products are smoothed by this fraction of the level's sigma.
const float HARRIS_PRODUCT_BLUR = 0.7f;

inline bool sameSizes(const FEATUREIO &a, const FEATUREIO &b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

class HarrisPyramid : public msPyramid3D
{
  public:
	HarrisPyramid(FEATUREIO &fioIn, std::vector<Feature3D> &vecFeats, int bDebugImages)
		: msPyramid3D(fioIn, vecFeats, bDebugImages)
	{
		allocateLevels();
		allocateStack(m_grad, 6);
		allocateStack(m_product, 1);
	}

  private:
	void computeResponses() override
	{
		FEATUREIO *G = m_grad.entries();
		FEATUREIO &fioProduct = m_product[0];
		// Products in an order that uses each gradient before its own square
		// overwrites it: (G0, G1) into G3, (G0, G2) into G4, (G1, G2) into G5,
		// then the squares into G0, G1, G2.
		static const int piA[6] = {0, 0, 1, 0, 1, 2};
		static const int piB[6] = {1, 2, 2, 0, 1, 2};
		static const int piOut[6] = {3, 4, 5, 0, 1, 2};
		for (int u = 0; u < RESPONSES; u++)
		{
			fioGenerateEdgeImages3D(m_blur[u], G[0], G[1], G[2]);
			const float fSigma = HARRIS_PRODUCT_BLUR * m_pfSigma[u];
			for (int k = 0; k < 6; k++)
			{
				fioMultiply(G[piA[k]], G[piB[k]], fioProduct);
				blur(fioProduct, G[piOut[k]], fSigma);
			}
			writePictureXY(G[0], "dxdx.pgm");
			writePictureXY(G[1], "dydy.pgm");
			writePictureXY(G[3], "dxdy.pgm");
			generateScaleInvariantHarris3D(G, m_resp[u]);
			writePictureXY(m_resp[u], "harris.pgm");
			fioMult(m_resp[u], m_resp[u], m_pfSigma[u] * m_pfSigma[u]);
		}
	}
	void makeFeatures(int p) override { makeSampledMaxima(p, m_grad.entries()); }

	msVolumeStack m_grad;    // G0..G5: gradients, then their smoothed products
	msVolumeStack m_product; // a product before smoothing
};

} // namespace

namespace
{

// One voxel of the response, in single precision in this order.
inline float harrisResponse(float a, float b, float c, float d, float e, float f)
{
	const float fDet = a * (b * c - f * f) - d * (d * c - e * f) + e * (d * f - b * e);
	const float fTrace = a + b + c;
	return fDet - ((HARRIS_TRACE_WEIGHT * fTrace) * fTrace) * fTrace;
}

} // namespace

int generateScaleInvariantHarris3D(FEATUREIO *pfioProducts, FEATUREIO &fioOut)
{
	bool bUnitStrides = fioOut.iFeaturesPerVector == 1;
	for (int i = 0; i < 6; i++)
	{
		if (!sameSizes(pfioProducts[i], fioOut))
			return 0;
		bUnitStrides = bUnitStrides && pfioProducts[i].iFeaturesPerVector == 1;
	}
	const size_t n = (size_t)fioOut.x * fioOut.y * fioOut.z;
	const float *pa = pfioProducts[0].pfVectors, *pb = pfioProducts[1].pfVectors, *pc = pfioProducts[2].pfVectors;
	const float *pd = pfioProducts[3].pfVectors, *pe = pfioProducts[4].pfVectors, *pf = pfioProducts[5].pfVectors;
	float *pOut = fioOut.pfVectors;
	// Voxel order z, y, x is memory order: one pass over the index. Single-value
	// volumes (the pyramid's) take a loop the compiler can vectorise.
	if (bUnitStrides)
	{
		for (size_t i = 0; i < n; i++)
			pOut[i] = harrisResponse(pa[i], pb[i], pc[i], pd[i], pe[i], pf[i]);
		return 1;
	}
	const size_t sa = pfioProducts[0].iFeaturesPerVector, sb = pfioProducts[1].iFeaturesPerVector,
				 sc = pfioProducts[2].iFeaturesPerVector, sd = pfioProducts[3].iFeaturesPerVector,
				 se = pfioProducts[4].iFeaturesPerVector, sf = pfioProducts[5].iFeaturesPerVector;
	const size_t so = fioOut.iFeaturesPerVector;
	for (size_t i = 0; i < n; i++)
		pOut[i * so] = harrisResponse(pa[i * sa], pb[i * sb], pc[i * sc], pd[i * sd], pe[i * se], pf[i * sf]);
	return 1;
}

int msGeneratePyramidHarris3D(FEATUREIO &fioIn, std::vector<Feature3D> &vecFeats, float fInitialBlurScale, int,
							  int bDebugImages)
{
	if (!msPyramidSkeleton::usableVolume(fioIn))
		return 0;
	HarrisPyramid pyramid(fioIn, vecFeats, bDebugImages);
	return pyramid.run(fInitialBlurScale);
}
