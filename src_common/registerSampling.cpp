// Correspondence samplers, the scoring of a sample and the distance
// likelihood images.

#include "register.h"

#include <assert.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "FeatureEOL.h"

namespace
{

// The working state of one sampler call: the order with the evidence
// positions first, the working copy of the candidates (lvcProbs), the
// chosen index per variable (-1 for none) and the n * n prior table.
class Sampler
{
  public:
	Sampler(int *piOrder, int *piEvidence, LOCATION_VALUE_XYZ_COLLECTION &lvcLikes, PpImage &ppImgLinks)
		: m_lvcLikes(lvcLikes), m_ppLinks(ppImgLinks), m_n(lvcLikes.iCount), m_iEvidence(0)
	{
		const int n = m_n;
		assert(n >= 0 && (n == 0 || (piOrder && piEvidence && lvcLikes.plvza)));
		// Evidence positions first, then the free ones, each in given order.
		for (int bFree = 0; bFree < 2; bFree++)
			for (int p = 0; p < n; p++)
				if ((piEvidence[p] < 0) == (bFree == 1))
				{
					m_vecOrder.push_back(piOrder[p]);
					m_vecEvidence.push_back(piEvidence[p]);
				}
		for (int p = 0; p < n && m_vecEvidence[p] >= 0; p++)
			m_iEvidence++;
		std::vector<char> vecSeen(n, 0);
		for (int p = 0; p < n; p++)
		{
			const int v = m_vecOrder[p];
			assert(v >= 0 && v < n && !vecSeen[v]);
			vecSeen[v] = 1;
			assert(m_vecEvidence[p] < lvcLikes.plvza[v].iCount);
		}
		assert(n == 0 || (ppImgLinks.BitsPerPixel() == 8 && ppImgLinks.Rows() >= n && ppImgLinks.Cols() >= n &&
						  ppImgLinks.ImageRow(0)));
	}

	// Whether there is an assignment to make: at least one variable, and a
	// candidate for every free one.
	bool solvable() const
	{
		if (m_n == 0)
			return false;
		for (int p = m_iEvidence; p < m_n; p++)
			if (m_lvcLikes.plvza[m_vecOrder[p]].iCount < 1)
				return false;
		return true;
	}

	// Sets up the working copy (the candidates with their log-likelihoods),
	// the choices and the prior table.
	void prepare()
	{
		const int n = m_n;
		long long iTotal = 0;
		for (int v = 0; v < n; v++)
			iTotal += m_lvcLikes.plvza[v].iCount > 0 ? m_lvcLikes.plvza[v].iCount : 0;
		m_vecPoints.resize((size_t)iTotal);
		m_vecProbs.resize(n);
		long long iAt = 0;
		for (int v = 0; v < n; v++)
		{
			const LOCATION_VALUE_XYZ_ARRAY &lvaLikes = m_lvcLikes.plvza[v];
			LOCATION_VALUE_XYZ_ARRAY &lvaProbs = m_vecProbs[v];
			lvaProbs.iCount = lvaLikes.iCount > 0 ? lvaLikes.iCount : 0;
			lvaProbs.lvzOrigin = lvaLikes.lvzOrigin;
			lvaProbs.plvz = m_vecPoints.data() + iAt;
			iAt += lvaProbs.iCount;
			reset(v);
		}
		m_vecChoice.assign(n, -1);
		m_vecPriors.resize((size_t)n * n);
		for (int v = 0; v < n; v++)
			calculate_prior_structs(v, m_vecOrder.data(), m_lvcLikes, &m_vecPriors[(size_t)v * n]);
	}

	int n() const { return m_n; }
	int evidenceCount() const { return m_iEvidence; }
	int var(int p) const { return m_vecOrder[p]; }
	int evidence(int p) const { return m_vecEvidence[p]; }
	int &choice(int v) { return m_vecChoice[v]; }
	LOCATION_VALUE_XYZ_ARRAY &probs(int v) { return m_vecProbs[v]; }
	const LOCATION_VALUE_XYZ_ARRAY &likes(int v) const { return m_lvcLikes.plvza[v]; }
	bool linked(int v, int u) const { return m_ppLinks.ImageRow(v)[u] != 0; }
	LOCATION_VALUE_XYZ &chosen(int v) { return m_vecProbs[v].plvz[m_vecChoice[v]]; }

	// Resets variable v's working values to its log-likelihoods.
	void reset(int v)
	{
		const LOCATION_VALUE_XYZ_ARRAY &lvaLikes = likes(v);
		if (lvaLikes.iCount > 0)
			memcpy(m_vecProbs[v].plvz, lvaLikes.plvz, sizeof(LOCATION_VALUE_XYZ) * lvaLikes.iCount);
	}

	void applyPrior(int v, int u)
	{
		regEnforceGeometricPrior(m_vecProbs[v], chosen(u), m_vecPriors[(size_t)v * m_n + u]);
	}

	// Extension of the variable at position p: its candidates get the
	// running total of position p - 1 and the priors of its links to the
	// variables of the earlier positions.
	void extend(int p)
	{
		const int v = var(p);
		reset(v);
		LOCATION_VALUE_XYZ_ARRAY &lva = m_vecProbs[v];
		if (p > 0)
		{
			const float fTotal = chosen(var(p - 1)).fValue;
			for (int k = 0; k < lva.iCount; k++)
				lva.plvz[k].fValue += fTotal;
		}
		for (int q = 0; q < p; q++)
			if (linked(v, var(q)))
				applyPrior(v, var(q));
	}

	// The running total of the last position's choice.
	float total() { return chosen(var(m_n - 1)).fValue; }

	// Every variable's chosen candidate, with its running total.
	void writeSample(LOCATION_VALUE_XYZ_ARRAY &lvaSample)
	{
		assert(lvaSample.plvz);
		for (int v = 0; v < m_n; v++)
			lvaSample.plvz[v] = chosen(v);
		lvaSample.iCount = m_n;
	}

	// Extends every position with the current choices and writes the sample.
	float finalPass(LOCATION_VALUE_XYZ_ARRAY &lvaSample)
	{
		for (int p = 0; p < m_n; p++)
			extend(p);
		writeSample(lvaSample);
		return total();
	}

	// The first candidate of highest value, from the first one up.
	static int firstHighest(const LOCATION_VALUE_XYZ_ARRAY &lva)
	{
		int iBest = 0;
		for (int k = 1; k < lva.iCount; k++)
			if (lva.plvz[k].fValue > lva.plvz[iBest].fValue)
				iBest = k;
		return iBest;
	}

	// The first candidate above minus infinity of highest value, -1 for none.
	static int firstHighestAboveMinusInfinity(const LOCATION_VALUE_XYZ_ARRAY &lva, float &fBest)
	{
		int iBest = -1;
		fBest = REG_MINUS_INFINITY;
		for (int k = 0; k < lva.iCount; k++)
			if (lva.plvz[k].fValue > fBest)
			{
				fBest = lva.plvz[k].fValue;
				iBest = k;
			}
		return iBest;
	}

  private:
	LOCATION_VALUE_XYZ_COLLECTION &m_lvcLikes;
	PpImage &m_ppLinks;
	const int m_n;
	int m_iEvidence;
	std::vector<int> m_vecOrder, m_vecEvidence, m_vecChoice;
	std::vector<LOCATION_VALUE_XYZ> m_vecPoints;
	std::vector<LOCATION_VALUE_XYZ_ARRAY> m_vecProbs;
	std::vector<PRIOR_STRUCT> m_vecPriors;
};

void chooseEvidence(Sampler &s)
{
	for (int p = 0; p < s.evidenceCount(); p++)
	{
		s.choice(s.var(p)) = s.evidence(p);
		s.extend(p);
	}
}

// Indices of the sample points among their candidates: the first candidate
// at each point's position.
void sampleIndices(int *piIndices, const LOCATION_VALUE_XYZ_ARRAY &lvaSample, const LOCATION_VALUE_XYZ_COLLECTION &lvc)
{
	assert(lvaSample.iCount == lvc.iCount);
	for (int i = 0; i < lvc.iCount; i++)
	{
		const LOCATION_VALUE_XYZ &lvS = lvaSample.plvz[i];
		const LOCATION_VALUE_XYZ_ARRAY &lva = lvc.plvza[i];
		int k = 0;
		while (k < lva.iCount && (lva.plvz[k].x != lvS.x || lva.plvz[k].y != lvS.y || lva.plvz[k].z != lvS.z))
			k++;
		assert(k < lva.iCount);
		piIndices[i] = k;
	}
}

// The scorers: likelihoods of the sample's candidates and the priors of
// the links of every variable i to the variables j < i (bAll: to every
// other j), per variable into the two arrays when they are given.
float sampleProbability(LOCATION_VALUE_XYZ_ARRAY &lvaSample, PpImage &ppImgLinks, LOCATION_VALUE_XYZ_COLLECTION &lvc,
						bool bAll, LOCATION_VALUE_XYZ_ARRAY *plvaLikes, LOCATION_VALUE_XYZ_ARRAY *plvaPriors)
{
	const int n = lvc.iCount;
	std::vector<int> vecIndices(n > 0 ? n : 0);
	sampleIndices(vecIndices.data(), lvaSample, lvc);
	assert(n == 0 || (ppImgLinks.BitsPerPixel() == 8 && ppImgLinks.Rows() >= n && ppImgLinks.Cols() >= n));
	float fProbExpSum = 0.0f;
	for (int i = 0; i < n; i++)
	{
		const LOCATION_VALUE_XYZ &lvI = lvc.plvza[i].plvz[vecIndices[i]];
		fProbExpSum += lvI.fValue;
		float fPriors = 0.0f;
		const unsigned char *pucLinks = ppImgLinks.ImageRow(i);
		for (int j = 0; j < (bAll ? n : i); j++)
		{
			if (j == i || !pucLinks[j])
				continue;
			const int iDist0 = location_xyz_dist_sqr(lvc.plvza[i].lvzOrigin, lvc.plvza[j].lvzOrigin);
			const int iDist = location_xyz_dist_sqr(lvI, lvc.plvza[j].plvz[vecIndices[j]]);
			const float fTerm = regPriorTerm(iDist, iDist0, regPriorWeight(iDist0));
			fProbExpSum += fTerm;
			fPriors += fTerm;
		}
		if (plvaLikes)
		{
			plvaLikes->plvz[i] = lvI;
			plvaPriors->plvz[i] = lvI;
			plvaPriors->plvz[i].fValue = fPriors;
		}
	}
	if (plvaLikes)
		plvaLikes->iCount = plvaPriors->iCount = n;
	return fProbExpSum;
}

bool likelihoodImageValid(const FEATUREIO &fio, const FEATUREIO &fioOut, const char *pcName)
{
	if (fio.pfVectors && fio.pfVarrs && fio.x >= 1 && fio.y >= 1 && fio.iFeaturesPerVector >= 1 && fioOut.pfVectors &&
		fioOut.x >= fio.x && fioOut.y >= fio.y)
		return true;
	printf("Error: %s(): the image lacks data or weights, or the output is smaller.\n", pcName);
	return false;
}

// Plane 0 of the image against one vector: exp(-d), or t / (t + d).
template <bool bRobust>
int likelihoodImage(const float *pfVector, FEATUREIO &fioImg, FEATUREIO &fioOut, float fT, const char *pcName)
{
	if (!pfVector || !likelihoodImageValid(fioImg, fioOut, pcName))
		return 0;
	const int F = fioImg.iFeaturesPerVector;
	for (int y = 0; y < fioImg.y; y++)
	{
		const float *pfPixel = fioImg.pfVectors + (long long)y * fioImg.x * F;
		float *pfOut = fioOut.pfVectors + (long long)y * fioOut.x;
		for (int x = 0; x < fioImg.x; x++, pfPixel += F)
		{
			const float d = vector_sqr_distance_varr(pfVector, pfPixel, F, fioImg.pfVarrs);
			pfOut[x] = bRobust ? fT / (fT + d) : (float)exp(-(double)d);
		}
	}
	return 1;
}

// The vector of image 1 at (row, column) of plane 0 against image 2.
template <bool bRobust> int likelihoodImageAt(int iRow, int iCol, FEATUREIO &fioImg1, FEATUREIO &fioImg2,
											  FEATUREIO &fioOut, float fT, const char *pcName)
{
	if (!fioImg1.pfVectors || iRow < 0 || iRow >= fioImg1.y || iCol < 0 || iCol >= fioImg1.x ||
		fioImg1.iFeaturesPerVector != fioImg2.iFeaturesPerVector)
	{
		printf("Error: %s(): the pixel lies outside image 1, or the feature counts differ.\n", pcName);
		return 0;
	}
	return likelihoodImage<bRobust>(fioGetVector(fioImg1, iCol, iRow, 0, 0), fioImg2, fioOut, fT, pcName);
}

} // namespace

float regGreedySample(int *piOrder, int *piEvidence, LOCATION_VALUE_XYZ_COLLECTION &lvcLikes, PpImage &ppImgLinks,
					  LOCATION_VALUE_XYZ_ARRAY &lvaSample)
{
	Sampler s(piOrder, piEvidence, lvcLikes, ppImgLinks);
	if (!s.solvable())
		return REG_MINUS_INFINITY;
	s.prepare();
	chooseEvidence(s);
	for (int p = s.evidenceCount(); p < s.n(); p++)
	{
		s.extend(p);
		s.choice(s.var(p)) = Sampler::firstHighest(s.probs(s.var(p)));
	}
	s.writeSample(lvaSample);
	return s.total();
}

float regGreedyAscentSample(int *piOrder, int *piEvidence, LOCATION_VALUE_XYZ_COLLECTION &lvcLikes, PpImage &ppImgLinks,
							LOCATION_VALUE_XYZ_ARRAY &lvaSample)
{
	Sampler s(piOrder, piEvidence, lvcLikes, ppImgLinks);
	if (!s.solvable())
		return REG_MINUS_INFINITY;
	s.prepare();
	const int n = s.n();
	assert(lvaSample.iCount == n);
	std::vector<int> vecStart(n);
	regSampleToIndices(vecStart.data(), lvaSample, lvcLikes);
	for (int v = 0; v < n; v++)
		s.choice(v) = vecStart[v];
	for (int p = 0; p < s.evidenceCount(); p++)
		assert(s.choice(s.var(p)) == s.evidence(p));

	// A free variable's values depend only on the choices of the variables
	// its row links to, so after a move only the variables linked to the
	// one that moved are worked out again.
	std::vector<char> vecStale(n, 1);
	const long long iMaxMoves = (long long)REG_ASCENT_SWEEPS_PER_VARIABLE * n;
	for (long long iMoves = 0; iMoves < iMaxMoves; iMoves++)
	{
		for (int p = s.evidenceCount(); p < n; p++)
		{
			const int v = s.var(p);
			if (!vecStale[v])
				continue;
			s.reset(v);
			for (int u = 0; u < n; u++)
				if (u != v && s.linked(v, u))
					s.applyPrior(v, u);
			vecStale[v] = 0;
		}
		// The largest gain wins, the first in order on equal gains; a
		// variable with no candidate above minus infinity stays where it is.
		int iWinner = -1, iWinnerBest = -1;
		float fWinnerGain = 0.0f;
		for (int p = s.evidenceCount(); p < n; p++)
		{
			const int v = s.var(p);
			float fBest;
			const int iBest = Sampler::firstHighestAboveMinusInfinity(s.probs(v), fBest);
			if (iBest < 0)
				continue;
			const float fGain = fBest - s.chosen(v).fValue;
			if (fGain > fWinnerGain)
			{
				iWinner = v;
				iWinnerBest = iBest;
				fWinnerGain = fGain;
			}
		}
		if (iWinner < 0)
			break;
		s.choice(iWinner) = iWinnerBest;
		for (int v = 0; v < n; v++)
			if (v != iWinner && s.linked(v, iWinner))
				vecStale[v] = 1;
	}
	return s.finalPass(lvaSample);
}

float regFindTransformMinProbCuttoff(int *piOrder, int *piEvidence, LOCATION_VALUE_XYZ_COLLECTION &lvcLikes,
									 PpImage &ppImgLinks, LOCATION_VALUE_XYZ_ARRAY &lvaSample)
{
	Sampler s(piOrder, piEvidence, lvcLikes, ppImgLinks);
	if (!s.solvable() || s.evidenceCount() == s.n())
		return REG_MINUS_INFINITY;
	s.prepare();
	const int n = s.n();
	// Priors are at most 0, so a running total plus the best likelihoods of
	// the later positions bounds every completion.
	std::vector<float> vecMax(n), vecBound(n);
	for (int p = 0; p < n; p++)
	{
		float fMax;
		Sampler::firstHighestAboveMinusInfinity(s.likes(s.var(p)), fMax);
		vecMax[p] = fMax;
	}
	for (int p = 0; p < n; p++)
	{
		float fBound = 0.0f;
		for (int q = p + 1; q < n; q++)
			fBound += vecMax[q];
		vecBound[p] = fBound;
	}
	chooseEvidence(s);
	const int iFirstFree = s.evidenceCount();
	s.extend(iFirstFree);
	lvSortHighLow(s.probs(s.var(iFirstFree)));
	s.choice(s.var(iFirstFree)) = 0;
	float fBestTotal = REG_MINUS_INFINITY;
	int p = iFirstFree;
	while (p >= iFirstFree)
	{
		const int v = s.var(p);
		LOCATION_VALUE_XYZ_ARRAY &lva = s.probs(v);
		int &c = s.choice(v);
		if (p == n - 1)
		{
			for (int k = 0; k < lva.iCount; k++)
				if (lva.plvz[k].fValue > fBestTotal)
				{
					fBestTotal = lva.plvz[k].fValue;
					c = k;
					s.writeSample(lvaSample);
				}
		}
		else
		{
			while (c < lva.iCount && fBestTotal > vecBound[p] + lva.plvz[c].fValue)
				c++;
			if (c < lva.iCount)
			{
				s.extend(p + 1);
				lvSortHighLow(s.probs(s.var(p + 1)));
				s.choice(s.var(p + 1)) = 0;
				p++;
				continue;
			}
		}
		// Back up: the previous free position tries its next candidate.
		c = -1;
		p--;
		if (p >= iFirstFree)
			s.choice(s.var(p))++;
	}
	return fBestTotal;
}

void regSampleToIndices(int *piIndices, LOCATION_VALUE_XYZ_ARRAY &lvaSample,
						LOCATION_VALUE_XYZ_COLLECTION &lvcInstances)
{
	sampleIndices(piIndices, lvaSample, lvcInstances);
}

void regIndicesToSample(int *piIndices, LOCATION_VALUE_XYZ_ARRAY &lvaSample,
						LOCATION_VALUE_XYZ_COLLECTION &lvcInstances)
{
	assert(lvaSample.iCount == lvcInstances.iCount);
	for (int i = 0; i < lvcInstances.iCount; i++)
	{
		const LOCATION_VALUE_XYZ_ARRAY &lva = lvcInstances.plvza[i];
		assert(piIndices[i] >= 0 && piIndices[i] < lva.iCount);
		lvaSample.plvz[i] = lva.plvz[piIndices[i]];
	}
}

float regSampleProbability(LOCATION_VALUE_XYZ_ARRAY &lvaSample, PpImage &ppImgLinks,
						   LOCATION_VALUE_XYZ_COLLECTION &lvcLikes)
{
	return sampleProbability(lvaSample, ppImgLinks, lvcLikes, false, 0, 0);
}

float regSampleProbability(LOCATION_VALUE_XYZ_ARRAY &lvaSample, PpImage &ppImgLinks,
						   LOCATION_VALUE_XYZ_COLLECTION &lvcLikes, LOCATION_VALUE_XYZ_ARRAY &lvaLikes,
						   LOCATION_VALUE_XYZ_ARRAY &lvaPriors)
{
	assert(lvcLikes.iCount == 0 || (lvaLikes.plvz && lvaPriors.plvz));
	return sampleProbability(lvaSample, ppImgLinks, lvcLikes, true, &lvaLikes, &lvaPriors);
}

int regPosteriorProbability(LOCATION_VALUE_XYZ_ARRAY &lvaCandidates, LOCATION_VALUE_XYZ_COLLECTION &lvcPairs, int iMode)
{
	if (lvaCandidates.iCount < 1)
		return -1;
	LOCATION_VALUE_XYZ lvOrigin = lvaCandidates.lvzOrigin;
	if (iMode == 1)
	{
		lvOrigin.x += 50;
		lvOrigin.y += 60;
		lvOrigin.z += 50;
	}
	for (int i = 0; i < lvaCandidates.iCount; i++)
	{
		LOCATION_VALUE_XYZ &lv = lvaCandidates.plvz[i];
		for (int k = 0; k < lvcPairs.iCount; k++)
		{
			const LOCATION_VALUE_XYZ_ARRAY &lvaPair = lvcPairs.plvza[k];
			if (lvaPair.iCount < 2 || !lvaPair.plvz)
				continue;
			const int iDist0 = location_xyz_dist_sqr(lvaPair.plvz[0], lvOrigin);
			const int iDist = location_xyz_dist_sqr(lvaPair.plvz[1], lv);
			lv.fValue += regPriorTerm(iDist, iDist0, regPriorWeight(iDist0));
		}
	}
	return Sampler::firstHighest(lvaCandidates);
}

int regCalculate_likelihood(float *pfVector, FEATUREIO &fioImg, FEATUREIO &fioOut)
{
	return likelihoodImage<false>(pfVector, fioImg, fioOut, 0.0f, "regCalculate_likelihood");
}

int regCalculate_likelihood(int iRow, int iCol, FEATUREIO &fioImg1, FEATUREIO &fioImg2, FEATUREIO &fioOut)
{
	return likelihoodImageAt<false>(iRow, iCol, fioImg1, fioImg2, fioOut, 0.0f, "regCalculate_likelihood");
}

int regCalculate_likelihood_robust(float *pfVector, FEATUREIO &fioImg, FEATUREIO &fioOut, const float &fT)
{
	return likelihoodImage<true>(pfVector, fioImg, fioOut, fT, "regCalculate_likelihood_robust");
}

int regCalculate_likelihood_robust(int iRow, int iCol, FEATUREIO &fioImg1, FEATUREIO &fioImg2, FEATUREIO &fioOut,
								   const float &fT)
{
	return likelihoodImageAt<true>(iRow, iCol, fioImg1, fioImg2, fioOut, fT, "regCalculate_likelihood_robust");
}
