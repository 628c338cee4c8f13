// The 24 rotations that map the coordinate axes onto signed coordinate axes,
// and tables of how the principal-component coefficients of a patch change
// under each of them, so that a rotation search can look the rotated
// coefficients up instead of resampling every patch.

#include <assert.h>
#include <stdio.h>

#include <vector>

#include "ModelFeature3D.h"

namespace
{

const int DESCRIPTOR_VALUES = 64;
// The block of every coefficient table that is centred.
const int CENTRED_BLOCK = 16;

} // namespace

void axis3D_code_to_axis(int iCode, int &iAxis, int &iSign)
{
	iAxis = iCode % 3;
	iSign = iCode > 2 ? -1 : 1;
}

// A code naming no axis (a negative one) leaves the vector zero.
void axis3D_code_to_vector(int iCode, int *piVector)
{
	int iAxis, iSign;
	axis3D_code_to_axis(iCode, iAxis, iSign);
	piVector[0] = piVector[1] = piVector[2] = 0;
	if (iAxis >= 0 && iAxis < 3)
		piVector[iAxis] = iSign;
}

void axis3D_vector_to_code(int *piVector, int &iCode)
{
	for (int i = 0; i < 3; i++)
	{
		if (piVector[i] == 1)
			iCode = i;
		else if (piVector[i] == -1)
			iCode = i + 3;
		else if (piVector[i] != 0)
		{
			iCode = -1;
			assert(0);
		}
	}
}

void axis3D_generate_axis_rotations(int *piTriples, int &iCount)
{
	iCount = 0;
	for (int i = 0; i < 6; i++)
		for (int j = 0; j < 6; j++)
		{
			if (j % 3 == i % 3)
				continue;
			int piI[3], piJ[3];
			axis3D_code_to_vector(i, piI);
			axis3D_code_to_vector(j, piJ);
			int piK[3] = {piI[1] * piJ[2] - piI[2] * piJ[1], piI[2] * piJ[0] - piI[0] * piJ[2],
			                    piI[0] * piJ[1] - piI[1] * piJ[0]};
			int k = -1;
			axis3D_vector_to_code(piK, k);
			piTriples[3 * iCount + 0] = i;
			piTriples[3 * iCount + 1] = j;
			piTriples[3 * iCount + 2] = k;
			iCount++;
		}
}

void axis3D_triple_to_matrix(const int *piTriple, float *pfRot)
{
	for (int i = 0; i < 9; i++)
		pfRot[i] = 0.0f;
	for (int k = 0; k < 3; k++)
	{
		int iAxis, iSign;
		axis3D_code_to_axis(piTriple[k], iAxis, iSign);
		if (iAxis >= 0 && iAxis < 3)
			pfRot[3 * iAxis + k] = (float)iSign;
	}
}

// Tables smaller than the centred block are refused as a whole, before any
// is changed.
void msCalculatePC_SVD_rotation_coeffs(std::vector<std::vector<std::vector<float>>> &vecTables, int)
{
	const int B = CENTRED_BLOCK;
	for (const std::vector<std::vector<float>> &table : vecTables)
	{
		bool bBig = table.size() >= (size_t)B;
		for (int i = 0; bBig && i < B; i++)
			bBig = table[i].size() >= (size_t)B;
		if (!bBig)
		{
			printf("Error: a coefficient table is smaller than %d x %d.\n", B, B);
			return;
		}
	}
	if (vecTables.empty())
		return;
	std::vector<double> vecMean((size_t)B * B, 0.0);
	for (const std::vector<std::vector<float>> &table : vecTables)
		for (int i = 0; i < B; i++)
			for (int j = 0; j < B; j++)
				vecMean[(size_t)i * B + j] += table[i][j];
	const float fCount = (float)vecTables.size();
	for (double &d : vecMean)
		d /= fCount;
	for (std::vector<std::vector<float>> &table : vecTables)
		for (int i = 0; i < B; i++)
			for (int j = 0; j < B; j++)
				table[i][j] = (float)((double)table[i][j] - vecMean[(size_t)i * B + j]);
}

// Components past the end of the list are taken as zero patches (as the
// projection takes them), so their rows and columns of the table are 0.
int pctable_GenerateRotationLookup(std::vector<Feature3D> &vecPCs,
                                   std::vector<std::vector<std::vector<float>>> &vecTable, int iPCs)
{
	bool bFits = iPCs >= 0 && iPCs <= DESCRIPTOR_VALUES && vecTable.size() >= 24;
	for (int r = 0; bFits && r < 24; r++)
	{
		bFits = vecTable[r].size() >= (size_t)iPCs;
		for (int i = 0; bFits && i < iPCs; i++)
			bFits = vecTable[r][i].size() >= (size_t)iPCs;
	}
	if (!bFits)
	{
		printf("Error: the rotation lookup table does not hold 24 x %d x %d entries.\n", iPCs, iPCs);
		return 0;
	}
	int piTriples[24 * 3], iCount;
	axis3D_generate_axis_rotations(piTriples, iCount);
	Feature3D feat;
	for (int r = 0; r < iCount; r++)
	{
		float pfRot[9];
		axis3D_triple_to_matrix(piTriples + 3 * r, pfRot);
		for (int i = 0; i < iPCs; i++)
		{
			if ((size_t)i < vecPCs.size())
			{
				feat = vecPCs[i];
				feat.RotateData(pfRot);
				feat.ProjectToPCs(vecPCs, iPCs);
			}
			else
				feat.ZeroData();
			for (int j = 0; j < iPCs; j++)
				vecTable[r][i][j] = feat.descriptor[j];
		}
	}
	return 1;
}

int pctable_LookupPCs(Feature3D &featIn, Feature3D &featOut, std::vector<std::vector<std::vector<float>>> &vecTable,
                      int iRotation)
{
	const int N = DESCRIPTOR_VALUES;
	bool bFits = iRotation >= 0 && (size_t)iRotation < vecTable.size() && vecTable[iRotation].size() >= (size_t)N;
	for (int i = 0; bFits && i < N; i++)
		bFits = vecTable[iRotation][i].size() >= (size_t)N;
	if (!bFits)
	{
		printf("Error: no %d x %d lookup table for rotation %d.\n", N, N, iRotation);
		return 0;
	}
	const std::vector<std::vector<float>> &table = vecTable[iRotation];
	// The input may be the output: the coefficients are read from a copy.
	float pfIn[DESCRIPTOR_VALUES];
	for (int i = 0; i < N; i++)
		pfIn[i] = featIn.descriptor[i];
	featOut = featIn;
	for (int j = 0; j < N; j++)
	{
		float fSum = 0.0f;
		for (int i = 0; i < N; i++)
			fSum += pfIn[i] * table[i][j];
		featOut.descriptor[j] = fSum;
	}
	return 1;
}
