// The nearest-neighbour tools: matching two feature sets, estimating the
// similarity transform between them and writing what was found.

#include "NearestNeighbor.h"

#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <map>

#include "FeatureImages.h"
#include "FileStreams.h"
#include "LocationValue.h"
#include "SimilarityTransform.h"

namespace
{

// pcFormat must take exactly three ints. A failed write is only reported, so one bad image does
// not stop the tool.
void paintFeature(const Feature3D &feat, FEATUREIO &fio, const char *pcFormat, int a, int b, int c)
{
	// With the two formats used here even ten-digit numbers give 45 characters, and snprintf would
	// cut anything longer.
	char pcName[80];
	snprintf(pcName, sizeof(pcName), pcFormat, a, b, c);
	if (!feat.OutputVisualFeatureInVolume(fio, pcName, 1, 1))
		printf("Error: could not write feature image: %s\n", compositePictureName(feat, pcName).c_str());
}

// Both features of a pair in their volumes, named with (a, i, j).
void paintPair(const Feature3D &f1, FEATUREIO &fio1, const Feature3D &f2, FEATUREIO &fio2, int a, int i, int j)
{
	// For (7, 12, 345) the name is feat_007_mod0012_img0345_1, and the partner's differs only in
	// the last digit.
	paintFeature(f1, fio1, "feat_%3.3d_mod%4.4d_img%4.4d_1", a, i, j);
	paintFeature(f2, fio2, "feat_%3.3d_mod%4.4d_img%4.4d_2", a, i, j);
}

// Three floats per feature, so point k starts at 3 * k.
void appendPoint(std::vector<float> &vecPoints, const Feature3DInfo &f)
{
	vecPoints.push_back(f.x);
	vecPoints.push_back(f.y);
	vecPoints.push_back(f.z);
}

// Nine floats per feature, row by row, so the frame of entry k starts at 9 * k.
void appendOrientation(std::vector<float> &vecOri, const Feature3DInfo &f)
{
	for (int r = 0; r < 3; r++)
		for (int c = 0; c < 3; c++)
			vecOri.push_back(f.orientation[r][c]);
}

// Reads the volume named after a feature file; false (reported, the volume
// released) when it cannot be read.
bool readToolVolume(FEATUREIO &fio, const char *pcFeatureFile)
{
	std::string sName = msNNVolumeName(pcFeatureFile);
	// Callers may pass a structure that was never set; zeroing it first gives the delete on the
	// failure path defined fields to work on.
	fioZero(fio);
	if (fioRead(fio, sName.c_str()) == 1)
		return true;
	fioDelete(fio);
	fioZero(fio);
	printf("Error: could not read volume: %s\n", sName.c_str());
	return false;
}

// Both volumes, or none (reported, both released).
bool readToolVolumes(FEATUREIO &fio1, FEATUREIO &fio2, const char *pcFile1, const char *pcFile2)
{
	// Zeroed up front so that fio2 is also in a defined state when the first read fails.
	fioZero(fio2);
	if (!readToolVolume(fio1, pcFile1))
		return false;
	if (readToolVolume(fio2, pcFile2))
		return true;
	// Callers return at once on false without deleting anything, so the volume already loaded has
	// to be released here.
	fioDelete(fio1);
	fioZero(fio1);
	return false;
}

bool readToolFeatures(std::vector<Feature3D> &vecFeats, const char *pcName, float fEigThres)
{
	FeatureFileRefusal why;
	if (msFeature3DVectorInput(vecFeats, pcName, fEigThres, &why) >= 0)
		return true;
	printf("Error: could not read feature file: %s (%s)\n", pcName, why.text());
	return false;
}

} // namespace

std::string msNNVolumeName(const char *pcFeatureFile)
{
	std::string sName(pcFeatureFile);
	// The dot counts only after the last separator: "run.1/scan.key" gives "run.1/scan", while
	// "run.1/scan" stays whole. Just the last extension goes, so "scan.nii.key" gives "scan.nii".
	size_t iSep = sName.find_last_of("/\\");
	size_t iDot = sName.rfind('.');
	if (iDot != std::string::npos && (iSep == std::string::npos || iDot > iSep))
		sName.erase(iDot);
	return sName;
}

// Works in three stages: match and sort by ratio, walk the best pairs into parallel arrays, then
// let the voting fill in the transform and the inlier flags. Positions in est count accepted
// pairs; vecIndex1 and vecIndex2 lead from there back to the two feature lists.
int msEstimateNNTransform(const std::vector<Feature3D> &vecFeats1, const std::vector<Feature3D> &vecFeats2,
						  int iMaxExamined, FEATUREIO *pfioImages1, FEATUREIO *pfioImages2, NNTransformEstimate &est)
{
	// Drops whatever an earlier call left, so the arrays start empty and iInliers starts at -1.
	est = NNTransformEstimate();
	std::vector<int> vecNearest;
	std::vector<float> vecRatio;
	msComputeNearestNeighborDistanceRatio(vecFeats1, vecFeats2, vecNearest, vecRatio, 64);

	std::vector<std::pair<int, float>> vecPairs;
	vecPairs.reserve(vecFeats1.size());
	for (size_t i = 0; i < vecFeats1.size(); i++)
		vecPairs.push_back(std::pair<int, float>((int)i, vecRatio[i]));
	// Ascending order matters twice: the limit on examined pairs keeps the lowest ratios, and of
	// several pairs sharing a second-list location the one with the lowest ratio is taken.
	std::sort(vecPairs.begin(), vecPairs.end(), pairIntFloatLeastToGreatest);

	// x of each taken second-list feature -> its position (the first one
	// taken under an x stays).
	std::map<float, int> mapTaken;
	// The limit applies to pairs looked at, not accepted: skipped ones use it up as well.
	for (int l = 0; l < (int)vecPairs.size() && l < iMaxExamined; l++)
	{
		int i = vecPairs[l].first;
		// Negative when the second list had fewer than two features; then nothing is accepted and
		// the result stays -1.
		int j = vecNearest[i];
		if (j < 0)
			continue;
		const Feature3D &f1 = vecFeats1[i];
		const Feature3D &f2 = vecFeats2[j];
		// Painted before the duplicate check, so pairs that are then skipped get images too.
		if (pfioImages1 && pfioImages2)
			paintPair(f1, *pfioImages1, f2, *pfioImages2, l, i, j);
		// A location that is not a number cannot key the map (and equals
		// no other location).
		if (f2.x == f2.x)
		{
			std::map<float, int>::const_iterator it = mapTaken.find(f2.x);
			if (it != mapTaken.end())
			{
				// The map finds candidates by x alone; a feature that shares x but differs in y or
				// z is still accepted.
				const Feature3D &g = vecFeats2[it->second];
				if (g.x == f2.x && g.y == f2.y && g.z == f2.z)
					continue;
			}
			else
				mapTaken[f2.x] = j;
		}
		// All arrays grow together here. An entry added to one but not the others would shift
		// every later pair handed to the voting.
		est.vecIndex1.push_back(i);
		est.vecIndex2.push_back(j);
		appendPoint(est.vecPoints1, f1);
		appendPoint(est.vecPoints2, f2);
		est.vecScales1.push_back(f1.scale);
		est.vecScales2.push_back(f2.scale);
		appendOrientation(est.vecOri1, f1);
		appendOrientation(est.vecOri2, f2);
		est.vecWeights.push_back(1.0f);
	}

	// The mean is over the whole first list, not just the accepted pairs. With B equal to A,
	// identity rotation and scale 1, est describes the identity map whenever the voting is not
	// run.
	determineMeanLocation(vecFeats1, est.pfCentreA[0], est.pfCentreA[1], est.pfCentreA[2]);
	for (int a = 0; a < 3; a++)
		est.pfCentreB[a] = est.pfCentreA[a];
	int n = (int)est.vecIndex1.size();
	// Sized even when no voting follows: the voting writes n flags through the raw pointer, and
	// otherwise the zeros tell the callers' loops that there are no inliers.
	est.vecInliers.assign(n, 0);
	if (n > 2)
		est.iInliers = determine_similarity_transform_hough(
			est.vecPoints1.data(), est.vecPoints2.data(), est.vecScales1.data(), est.vecScales2.data(),
			est.vecOri1.data(), est.vecOri2.data(), est.vecWeights.data(), n, 1000, est.pfCentreA, est.pfCentreB,
			est.pfRot, est.fScale, est.vecInliers.data());
	return est.iInliers;
}

// After the estimation of the file-level tool: the zero volume, the inlier
// images, the error histogram and the refined outputs.
static void writeFileToolOutputs(const std::vector<Feature3D> &vecFeats1, const std::vector<Feature3D> &vecFeats2,
								 FEATUREIO &fio1, FEATUREIO &fio2, const NNTransformEstimate &est,
								 const char *pcFile2)
{
	FEATUREIO fioOut;
	fioZero(fioOut);
	// Shaped after the first volume, because the second one is later resampled into this grid.
	if (!fioAllocateSingle(fioOut, fio1))
	{
		printf("Error: could not allocate the output volume.\n");
		return;
	}
	// Written before anything is stored in it: zero, not whatever the
	// allocation held.
	fioSet(fioOut, 0);
	if (!fioWrite(fioOut, "_transformed"))
		printf("Error: could not write volume: %s\n", "_transformed");

	float pfError[64] = {0};
	std::vector<float> vecPts1, vecPts2, vecScales1, vecScales2;
	for (size_t m = 0; m < est.vecInliers.size(); m++)
	{
		if (!est.vecInliers[m])
			continue;
		int i = est.vecIndex1[m], j = est.vecIndex2[m];
		const Feature3D &f1 = vecFeats1[i];
		const Feature3D &f2 = vecFeats2[j];
		// Numbered by accepted position m, whereas the walk used the examined position l. After
		// one skipped pair, l = 5 becomes m = 4, so the same pair appears under two names.
		paintPair(f1, fio1, f2, fio2, (int)m, i, j);
		for (int v = 0; v < 64; v++)
		{
			float fRank = f1.descriptor[v];
			// Ranks index the histogram; any other value (from a file) has
			// no entry.
			if (!(fRank >= 0.0f && fRank < 64.0f))
				continue;
			// The bin is the first feature's value, not the position v: 12 against 15.5 adds 3 to
			// bin 12.
			pfError[(int)fRank] += truncf(fabsf(fRank - f2.descriptor[v]));
		}
		// Packs the inliers together, so the refinement below sees no rejected pairs.
		appendPoint(vecPts1, f1);
		appendPoint(vecPts2, f2);
		vecScales1.push_back(f1.scale);
		vecScales2.push_back(f2.scale);
	}
	filestreams::OutputFile out("index_error.txt", "wt");
	if (out)
	{
		for (int v = 0; v < 64; v++)
			fprintf(out.get(), "%d\t%f\n", v, pfError[v]);
		// Buffered output may fail only when it is flushed, so the close is checked as well.
		if (!out.close())
			printf("Error: could not write file: %s\n", "index_error.txt");
	}
	else
		printf("Error: could not write file: %s\n", "index_error.txt");

	int nInliers = (int)vecScales1.size();
	if (nInliers > 2)
	{
		// Only the centre is carried over from the voting; rotation and scale restart from
		// identity. These are local copies because est is const and the inversion below changes
		// them in place.
		float pfCentreA[3] = {est.pfCentreA[0], est.pfCentreA[1], est.pfCentreA[2]};
		float pfCentreB[3] = {pfCentreA[0], pfCentreA[1], pfCentreA[2]};
		float pfRot[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
		float fScale = 1.0f;
		std::vector<float> vecWeights(nInliers, 1.0f);
		std::vector<int> vecFlags(nInliers, 1);
		int iRefined = refine_similarity_transform_ransac(
			vecPts1.data(), vecPts2.data(), vecScales1.data(), vecScales2.data(), vecWeights.data(), nInliers,
			0.4054651f, 0.5f, -1.0f, 500, pfCentreA, pfCentreB, pfRot, fScale, vecFlags.data());
		if (iRefined < 0)
			printf("Error: the refinement found no transform.\n");
		else
		{
			// Needs the transform in its first-to-second direction, which tells where each voxel
			// of the first grid lies in the second volume. It must therefore come before the
			// inversion.
			similarity_transform_image(fioOut, fio2, pfCentreA, pfCentreB, pfRot, fScale, 0);
			std::string sReg = std::string(pcFile2) + ".reg";
			if (!fioWrite(fioOut, sReg.c_str()))
				printf("Error: could not write volume: %s\n", sReg.c_str());

			// Features move the other way, from the second space into the first, so the transform
			// is inverted in place; from here on the four variables hold second-to-first.
			similarity_transform_invert(pfCentreA, pfCentreB, pfRot, fScale);
			std::vector<Feature3D> vecMoved;
			// Read afresh with threshold -1 instead of the 500 used for matching, into a separate
			// list that can be moved while vecFeats2 stays as it was.
			if (readToolFeatures(vecMoved, pcFile2, -1))
			{
				for (Feature3D &f : vecMoved)
					f.SimilarityTransform(pfCentreA, pfCentreB, pfRot, fScale);
				std::string sKeys = sReg + ".k3d";
				if (msFeature3DVectorOutput(vecMoved, sKeys.c_str(), 0) < 0)
					printf("Error: could not write feature file: %s\n", sKeys.c_str());
			}
		}
	}
	// Every path after the allocation runs through here; a new early return would have to release
	// the volume itself.
	fioDelete(fioOut);
}

int msComputeNearestNeighbors(const char *pcFile1, const char *pcFile2, const char *pcFile3)
{
	std::vector<Feature3D> vecFeats1, vecFeats2, vecFeats3;
	// Features are read before any volume, so these early returns have nothing to release.
	if (!readToolFeatures(vecFeats1, pcFile1, 500.0f) || !readToolFeatures(vecFeats2, pcFile2, 500.0f))
		return -1;
	// Although its features go unused, a third file that cannot be read still ends the call.
	if (pcFile3 && !readToolFeatures(vecFeats3, pcFile3, -1))
		return -1;

	FEATUREIO fio1, fio2;
	if (!readToolVolumes(fio1, fio2, pcFile1, pcFile2))
		return -1;

	NNTransformEstimate est;
	msEstimateNNTransform(vecFeats1, vecFeats2, 300, &fio1, &fio2, est);
	// The same bound as in the estimation, so outputs are written only if the voting has run.
	if (est.vecIndex1.size() > 2)
		writeFileToolOutputs(vecFeats1, vecFeats2, fio1, fio2, est, pcFile2);

	printf("Inliers: %d\n", est.iInliers);
	fioDelete(fio1);
	fioDelete(fio2);
	return 0;
}

int msComputeNNTransform(const std::vector<Feature3D> &vecFeats1, const std::vector<Feature3D> &vecFeats2,
						 const char *pcFile1, const char *pcFile2)
{
	FEATUREIO fio1, fio2;
	// Both are deleted at the end even when no volume was read, so they must be zeroed first.
	fioZero(fio1);
	fioZero(fio2);
	// A single name counts as none, since a pair needs both volumes.
	bool bVolumes = pcFile1 && pcFile2;
	if (bVolumes && !readToolVolumes(fio1, fio2, pcFile1, pcFile2))
		return -1;

	NNTransformEstimate est;
	// Null volumes switch off painting during the walk; the inliers are painted below, once the
	// voting has set their flags.
	msEstimateNNTransform(vecFeats1, vecFeats2, 1000, 0, 0, est);
	if (bVolumes)
		for (size_t m = 0; m < est.vecInliers.size(); m++)
			if (est.vecInliers[m])
				paintPair(vecFeats1[est.vecIndex1[m]], fio1, vecFeats2[est.vecIndex2[m]], fio2, (int)m,
						  est.vecIndex1[m], est.vecIndex2[m]);

	printf("Inliers: %d\n", est.iInliers);
	fioDelete(fio1);
	fioDelete(fio2);
	return 0;
}
