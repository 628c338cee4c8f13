#include "volrecast_modes.h"

#include <ctype.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "DescriptorRemap.h"
#include "FeatureIOnifti.h"
#include "FileStreams.h"
#include "MemoryGuard.h"
#include "MultiScale.h"
#include "SimilarityTransform.h"
#include "TransformSimilarity.h"

namespace
{

// The images stay with the program until it is done with their volumes.
struct NiftiImages
{
	nifti_image *pTarget = 0;
	nifti_image *pSource = 0;
	~NiftiImages()
	{
		if (pTarget)
			nifti_image_free(pTarget);
		if (pSource)
			nifti_image_free(pSource);
	}
};

// Reads the matrix file; false (with a message) when it cannot be read or
// holds numbers that give no usable transform (as a failed estimate with
// scale 0 writes them).
bool readTransform(TransformSimilarity &ts, const char *pcMatrix)
{
	bool bOk = ts.ReadMatrix(pcMatrix) == 1 && isfinite(ts.m_fScale);
	for (int i = 0; bOk && i < 9; i++)
		bOk = isfinite(ts.m_pfRot[i]);
	for (int i = 0; bOk && i < 3; i++)
		bOk = isfinite(ts.m_pfTrans[i]);
	if (!bOk)
		printf("Error: could not read matrix file: %s\n", pcMatrix);
	return bOk;
}

// Mirror mode: every feature mirrored in y about the fixed plane y = 75
// (y := 150 - y) that stored mirrored files were made with.
int mirrorFeatureFile(std::vector<Feature3DInfo> &vecFeats, const char *pcOutput)
{
	for (Feature3DInfo &feat : vecFeats)
	{
		msMirrorYFeaturesGradientOrientationHistogram(feat);
		feat.y = 150.0f - feat.y;
		feat.orientation[0][1] = -feat.orientation[0][1];
		feat.orientation[1][1] = -feat.orientation[1][1];
		feat.orientation[2][0] = -feat.orientation[2][0];
		feat.orientation[2][2] = -feat.orientation[2][2];
	}
	if (msFeature3DVectorOutputText(vecFeats, pcOutput, -1.0f, 0, 0) != 0)
	{
		printf("Error: could not write output file: %s\n", pcOutput);
		return -1;
	}
	return 0;
}

// After the first point of a list could not be read: 0 when the input holds
// only white space (an empty list), else -1 with a message that tells a
// feature file the feature reader refused from a file that is no point list.
int explainUnreadInput(FILE *infile, const char *pcInput)
{
	if (ferror(infile))
	{
		printf("Error: could not read input file: %s\n", pcInput);
		return -1;
	}
	rewind(infile);
	int c;
	while ((c = getc(infile)) != EOF && isspace(c))
		;
	if (c == EOF && !ferror(infile))
		return 0;
	// The feature reader takes '#' lines and then "Features: %d".
	char pcWord[9] = {0};
	pcWord[0] = (char)c;
	if (c != '#' && c != EOF)
		for (int i = 1; i < 8 && (c = getc(infile)) != EOF; i++)
			pcWord[i] = (char)c;
	if (pcWord[0] == '#' || strcmp(pcWord, "Features") == 0)
		printf("Error: could not read feature file: %s\n", pcInput);
	else
		printf("Error: could not read points from input file: %s\n", pcInput);
	return -1;
}

// Point mode: each line "%f %f %f" mapped through the matrix. The list ends
// at the first line that does not give three numbers; an input that gives
// none at all is refused unless it is empty.
int mapPointList(const char *pcInput, const char *pcMatrix, const char *pcOutput)
{
	TransformSimilarity ts;
	if (!readTransform(ts, pcMatrix))
		return -1;
	memguard::Doing doing("mapping point list", pcInput);
	filestreams::OwnedFile owned(memguard::openFile(pcInput, "rt"));
	FILE *infile = owned.get();
	if (!infile)
	{
		printf("Error: could not read input file: %s\n", pcInput);
		return -1;
	}
	// A number memory cannot hold raises the allocation exception: it is no
	// end of the list.
	auto scanPoint = [&](float *pf) { return memguard::scanFile(infile, "%f %f %f\n", &pf[0], &pf[1], &pf[2]) == 3; };
	float pfIn[3];
	bool bPoint = scanPoint(pfIn);
	if (!bPoint && explainUnreadInput(infile, pcInput) != 0)
		return -1;
	filestreams::OutputFile out(pcOutput, "wt");
	if (!out)
	{
		printf("Error: could not write output file: %s\n", pcOutput);
		return -1;
	}
	float pfCenterA[3] = {0.0f, 0.0f, 0.0f};
	float pfOut[3];
	for (; bPoint; bPoint = scanPoint(pfIn))
	{
		similarity_transform_3point(pfIn, pfOut, pfCenterA, ts.m_pfTrans, ts.m_pfRot, ts.m_fScale);
		fprintf(out.get(), "%f\t%f\t%f\n", pfOut[0], pfOut[1], pfOut[2]);
	}
	if (!out.close())
	{
		printf("Error: could not write output file: %s\n", pcOutput);
		return -1;
	}
	return 0;
}

} // namespace

void volrecastGridCentre(const TransformSimilarity &ts, float *pfCenterB)
{
	// similarity_transform_image maps integer voxel indices and samples the
	// source at the image + 0.5, while the matrix maps feature coordinates
	// (voxel centres at i + 0.5), so the sample for output voxel x belongs at
	// s R (x + 0.5) + T. Folding the half voxels into centre B gives
	// B = T + s R (0.5, 0.5, 0.5) - 0.5: exactly T when s R is the identity,
	// and no sub-voxel drift against the features for any other transform.
	for (int i = 0; i < 3; i++)
	{
		const float *pfRow = ts.m_pfRot + 3 * i;
		float fHalfRow = 0.5f * ((pfRow[0] + pfRow[1]) + pfRow[2]);
		pfCenterB[i] = ts.m_pfTrans[i] + (ts.m_fScale * fHalfRow - 0.5f);
	}
}

int volrecastWriteVolume(FEATUREIO &fio, nifti_image *pImage, const char *pcOutput)
{
	if (fioWriteNifti(fio, pImage, pcOutput) == 0)
		return 0;
	// A name refused before anything was written is noted by none.
	const char *pcFailed = filestreams::failedOutput();
	printf("Error: could not write output file: %s\n", pcFailed ? pcFailed : pcOutput);
	return -1;
}

int resampleVolumeFile(const char *pcTarget, const char *pcSource, const char *pcMatrix, const char *pcOutput)
{
	NiftiImages images;
	FEATUREIO fioTarget, fioSource;
	int iRead = fioReadNifti(fioTarget, pcTarget, &images.pTarget);
	if (iRead < 0)
	{
		fioPrintReadError(iRead, "input file", pcTarget);
		return -1;
	}
	iRead = fioReadNifti(fioSource, pcSource, &images.pSource);
	if (iRead < 0)
	{
		fioPrintReadError(iRead, "input file", pcSource);
		return -1;
	}
	TransformSimilarity ts;
	if (!readTransform(ts, pcMatrix))
		return -1;

	// The target volume is a view of the target image's voxels: resampling
	// into it makes the image hold the result.
	float pfCenterA[3] = {0.0f, 0.0f, 0.0f};
	float pfCenterB[3];
	volrecastGridCentre(ts, pfCenterB);
	memguard::Doing resampling("resampling", pcSource);
	similarity_transform_image(fioTarget, fioSource, pfCenterA, pfCenterB, ts.m_pfRot, ts.m_fScale, 0.0f);

	memguard::Doing writing("writing output file", pcOutput);
	if (strstr(pcOutput, ".pgm"))
		return volrecastWriteCentrePicture(fioTarget, pcOutput);
	return volrecastWriteVolume(fioTarget, images.pTarget, pcOutput);
}

int resampleTextFile(char *pcInput, char *pcMatrix, char *pcOutput)
{
	std::vector<Feature3DInfo> vecFeats;
	if (msFeature3DVectorInputText(vecFeats, pcInput, 140.0f) == 0)
		return mirrorFeatureFile(vecFeats, pcOutput);
	return mapPointList(pcInput, pcMatrix, pcOutput);
}
