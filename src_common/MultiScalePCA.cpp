// Principal components of feature patches.

#include <stdio.h>

#include <string>
#include <vector>

#include "MultiScale.h"
#include "svdcmp.h"

namespace
{

const int PATCH_VALUES = 11 * 11 * 11;
const int MAX_COVARIANCE_FEATURES = 2000;
const int COMPONENTS = 50;
const int SVD_ITERATIONS = 1000;
// Features added to the covariance per sweep over it: the matrix (14 MB)
// is read once per block instead of once per feature.
const int COVARIANCE_BLOCK = 8;

inline const float *patchValues(const Feature3D &f) { return &f.patch[0][0][0]; }
inline float *patchValues(Feature3D &f) { return &f.patch[0][0][0]; }

// Adds the outer products of the iCount centred patches (rows of pdValues)
// to the upper triangle of the covariance, feature after feature for every
// entry: the same sums, in the same order, as one feature at a time.
void addOuterProducts(std::vector<double> &vecCov, const double *pdValues, int iCount)
{
	for (int i = 0; i < PATCH_VALUES; i++)
	{
		double *pdRow = vecCov.data() + (size_t)i * PATCH_VALUES;
		double pdVi[COVARIANCE_BLOCK];
		for (int b = 0; b < iCount; b++)
			pdVi[b] = pdValues[b * PATCH_VALUES + i];
		if (iCount == COVARIANCE_BLOCK)
		{
			for (int j = i; j < PATCH_VALUES; j++)
			{
				double d = pdRow[j];
				for (int b = 0; b < COVARIANCE_BLOCK; b++)
					d += pdValues[b * PATCH_VALUES + j] * pdVi[b];
				pdRow[j] = d;
			}
		}
		else
		{
			for (int j = i; j < PATCH_VALUES; j++)
			{
				double d = pdRow[j];
				for (int b = 0; b < iCount; b++)
					d += pdValues[b * PATCH_VALUES + j] * pdVi[b];
				pdRow[j] = d;
			}
		}
	}
}

// "pc%3.3d_%5.5f.pgm" of any value (a huge or not-a-number variance makes a
// long name, never an overflow).
std::string componentName(int k, double dValue)
{
	const int iLen = snprintf(0, 0, "pc%3.3d_%5.5f.pgm", k, dValue);
	if (iLen < 0)
		return std::string();
	std::vector<char> vecName((size_t)iLen + 1);
	snprintf(vecName.data(), vecName.size(), "pc%3.3d_%5.5f.pgm", k, dValue);
	return std::string(vecName.data());
}

} // namespace

void msCalculatePC_SVD(std::vector<Feature3D> &vecFeats, std::vector<Feature3D> &vecPCs)
{
	const int iFeats = (int)vecFeats.size();
	// Without a feature there is no mean and no covariance to decompose.
	if (iFeats == 0)
		return;

	// Mean patch over all features.
	std::vector<double> vecMean(PATCH_VALUES, 0.0);
	for (const Feature3D &f : vecFeats)
	{
		const float *pf = patchValues(f);
		for (int i = 0; i < PATCH_VALUES; i++)
			vecMean[i] += pf[i];
	}
	const double dCount = (double)(float)iFeats;
	for (int i = 0; i < PATCH_VALUES; i++)
		vecMean[i] /= dCount;

	// Covariance of the first c features, centred in place. Only the upper
	// triangle is summed; entry (j, i) is the same sum of the same products.
	const int c = iFeats < MAX_COVARIANCE_FEATURES ? iFeats : MAX_COVARIANCE_FEATURES;
	std::vector<double> vecCov((size_t)PATCH_VALUES * PATCH_VALUES, 0.0);
	std::vector<double> vecBlock((size_t)COVARIANCE_BLOCK * PATCH_VALUES);
	int iInBlock = 0;
	for (int m = 0; m < c; m++)
	{
		float *pf = patchValues(vecFeats[m]);
		double *pdRow = vecBlock.data() + (size_t)iInBlock * PATCH_VALUES;
		for (int i = 0; i < PATCH_VALUES; i++)
		{
			pf[i] = (float)(pf[i] - vecMean[i]);
			pdRow[i] = pf[i];
		}
		if (++iInBlock == COVARIANCE_BLOCK)
		{
			addOuterProducts(vecCov, vecBlock.data(), iInBlock);
			iInBlock = 0;
		}
		if (m % 1000 == 0)
			printf("Feature: %d of %d\n", m, iFeats);
	}
	if (iInBlock > 0)
		addOuterProducts(vecCov, vecBlock.data(), iInBlock);
	for (int i = 0; i < PATCH_VALUES; i++)
	{
		double *pdRow = vecCov.data() + (size_t)i * PATCH_VALUES;
		for (int j = i; j < PATCH_VALUES; j++)
		{
			pdRow[j] /= c;
			vecCov[(size_t)j * PATCH_VALUES + i] = pdRow[j];
		}
	}

	std::vector<double> vecV((size_t)PATCH_VALUES * PATCH_VALUES);
	std::vector<double> vecW(PATCH_VALUES);
	std::vector<double *> vecCovRows(PATCH_VALUES), vecVRows(PATCH_VALUES);
	for (int i = 0; i < PATCH_VALUES; i++)
	{
		vecCovRows[i] = vecCov.data() + (size_t)i * PATCH_VALUES;
		vecVRows[i] = vecV.data() + (size_t)i * PATCH_VALUES;
	}
	svdcmp_iterations(vecCovRows.data(), PATCH_VALUES, PATCH_VALUES, vecW.data(), vecVRows.data(), SVD_ITERATIONS);
	reorder_descending(PATCH_VALUES, PATCH_VALUES, vecW.data(), vecVRows.data());

	vecPCs.reserve(vecPCs.size() + COMPONENTS);
	for (int k = 0; k < COMPONENTS; k++)
	{
		Feature3D pc;
		pc.ZeroData();
		float *pf = patchValues(pc);
		for (int i = 0; i < PATCH_VALUES; i++)
			pf[i] = (float)vecVRows[i][k];
		pc.eigenvalues[0] = (float)vecW[k];
		vecPCs.push_back(pc);
		pc.OutputVisualFeature(componentName(k, vecW[k]).c_str(), 1);
	}
}
