// keyweave's matching modes that no command reaches: labelled lists,
// all-against-all tables, twin comparisons, batches and small test helpers.

#include "keyweave_modes.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "DescriptorDistance.h"
#include "DescriptorRemap.h"
#include "FeatureBinary.h"
#include "FeatureCompatibility.h"
#include "keyjoinCandidates.h"
#include "keyjoinUtilities.h"

using keyweave::reportWriteFailure;

namespace
{

// Reads a labelled list file, handing every readable file's filtered features
// and label to add(features, label), at most iMaxFiles of them. Returns 1,
// 0 when a file it names could not be read (reported and skipped), or -1
// when the list file cannot be opened.
template <class ADD> int readLabelledList(const char *pcListFile, int iMaxFiles, ADD add)
{
	FILE *infile = fopen(pcListFile, "rt");
	if (!infile)
	{
		printf("Error: could not open list file: %s\n", pcListFile);
		return -1;
	}
	std::string sLine;
	int nFiles = 0;
	int iResult = 1;
	// The limit is tested before a line is read, and nFiles grows only after a file was handed
	// over, so lines without a tab and unreadable files use up none of the iMaxFiles places.
	while (nFiles < iMaxFiles && msfile::readLine(infile, sLine))
	{
		size_t iTab = sLine.find('\t');
		if (iTab == std::string::npos)
			continue;
		std::string sName = sLine.substr(0, iTab);
		// atoi stops at the first character that is no digit and gives 0 for text that is no
		// number: "a.key", a tab and "3" give the name a.key and label 3.
		int iLabel = atoi(sLine.c_str() + iTab + 1);
		std::vector<Feature3DInfo> vecRead;
		if (msFeature3DVectorInputBin(vecRead, sName.c_str(), 140.0f) < 0)
		{
			printf("Error: could not open feature file: %s\n", sName.c_str());
			// Reading goes on, but nothing sets the result back to 1, so one unreadable file marks
			// the whole list.
			iResult = 0;
			continue;
		}
		removeReorientedFeatures(vecRead);
		add(vecRead, iLabel);
		nFiles++;
	}
	fclose(infile);
	return iResult;
}

// Shown part of a file name: after its last backslash.
const char *shownName(const char *pcName)
{
	const char *pc = strrchr(pcName, '\\');
	return pc ? pc + 1 : pcName;
}

// Number of matched entries of a match vector.
int matchedCount(const std::vector<int> &vecMatch)
{
	int n = 0;
	for (int m : vecMatch)
		if (m >= 0)
			n++;
	return n;
}

// The rows of "corr_matrix.txt": per file i, the matched count of
// MatchKeys(i, j) for every j that bOthersOnly leaves (all, or all but i),
// then the j other than i with the most (-1 when none had any).
int writeCorrMatrix(std::vector<char *> &vecNames, std::vector<std::vector<Feature3DInfo>> &vecFeats,
					bool bOthersOnly, bool bVolumes, const char *pcMaxFormat)
{
	filestreams::OutputFile out("corr_matrix.txt", "wt");
	if (!out)
	{
		reportWriteFailure("corr_matrix.txt");
		return -1;
	}
	FILE *outfile = out.get();
	int n = (int)vecFeats.size();
	std::vector<int> vecMatch;
	float fScale, pfRot[9], pfTrans[3];
	for (int i = 0; i < n; i++)
	{
		// A count must exceed iBestCount to win, so a row without matches keeps -1 and a tie keeps
		// the lower j: counts 4, 9, 9 for files 1, 2, 3 in row 0 give 2.
		int iBest = -1, iBestCount = 0;
		for (int j = 0; j < n; j++)
		{
			// Without the diagonal a row has n - 1 counts, and those after it move one column
			// left: row 2 of four files lists files 0, 1 and 3.
			if (bOthersOnly && j == i)
				continue;
			// Only vecMatch is used afterwards; the scale, rotation and translation are taken
			// because the call needs somewhere to put them.
			MatchKeys(vecFeats[i], vecFeats[j], vecMatch, bVolumes ? vecNames[i] : 0, bVolumes ? vecNames[j] : 0, 0,
					  &fScale, pfRot, pfTrans, 0);
			int iCount = matchedCount(vecMatch);
			fprintf(outfile, "%d\t", iCount);
			if (j != i && iCount > iBestCount)
			{
				iBestCount = iCount;
				iBest = j;
			}
		}
		// pcMaxFormat must take exactly one int and bring the newline, since nothing else ends the
		// row.
		fprintf(outfile, pcMaxFormat, iBest);
		fflush(outfile);
	}
	if (!out.close())
	{
		reportWriteFailure("corr_matrix.txt");
		return -1;
	}
	return 1;
}

// Twin of each file number: a symmetric pairing of 48 files.
const int TWIN_FILES = 48;
// Entry p is the twin of file p and the pairing holds both ways: entry 5 is 17 and entry 17 is 5.
// twinMatches takes a file's position in its list as p, so the order of the files decides who is
// compared.
const int g_piTwin[TWIN_FILES] = {15, 2,  1,  4,  3,  17, 47, 31, 9,  8,  12, 25, 10, 18, 44, 0,
								  33, 5,  13, 21, 28, 19, 46, 24, 23, 11, 27, 26, 20, 37, 34, 7,
								  40, 16, 30, 41, 38, 29, 36, 45, 32, 35, 43, 42, 14, 39, 22, 6};
const int COUNT_SIZE = 256;

// Adds 1 at the voxel of a location in a count volume; false when the
// location lies outside it (or is not a number).
bool countAt(FEATUREIO &fio, const Feature3DInfo &f)
{
	const float fSize = (float)COUNT_SIZE;
	// Written as a negated range test because every comparison with a NaN is false, which sends it
	// out here. What passes can be cast to int and indexes 0 to 255 on each axis.
	if (!(f.x >= 0 && f.x < fSize && f.y >= 0 && f.y < fSize && f.z >= 0 && f.z < fSize))
		return false;
	// x runs fastest, then y, then z, and the casts drop the fraction: (2.9, 3, 1) adds to element
	// 2 + 256 * (3 + 256 * 1) = 66306.
	fio.pfVectors[(int)f.x + COUNT_SIZE * ((int)f.y + COUNT_SIZE * (int)f.z)] += 1.0f;
	return true;
}

bool allocateCounts(FEATUREIO &fio)
{
	fioZero(fio);
	fio.x = fio.y = fio.z = COUNT_SIZE;
	fio.t = 1;
	fio.iFeaturesPerVector = 1;
	if (!fioAllocate(fio))
	{
		// A failed volume is zeroed again and needs no fioDelete from the caller; twinMatches
		// relies on this and frees only the volume that succeeded.
		fioZero(fio);
		return false;
	}
	// countAt only adds, so the counts have to start from zero.
	fioSet(fio, 0);
	return true;
}

} // namespace

int readFeatsLabels(const char *pcListFile, std::vector<std::vector<Feature3DInfo>> &vecFeats,
					std::vector<int> &vecLabels)
{
	// Features and label are appended together, so entry i of both lists belongs to the same file
	// as long as the caller passes them in equal length. Neither list is cleared first.
	return readLabelledList(pcListFile, 101, [&](std::vector<Feature3DInfo> &vecRead, int iLabel) {
		vecFeats.push_back(vecRead);
		vecLabels.push_back(iLabel);
	});
}

int readFeatsLabels(const char *pcListFile, std::vector<Feature3DInfo> &vecFeats, std::vector<int> &vecFileOf,
					std::vector<int> &vecLabels)
{
	int iFile = 0;
	return readLabelledList(pcListFile, 501, [&](std::vector<Feature3DInfo> &vecRead, int iLabel) {
		vecFeats.insert(vecFeats.end(), vecRead.begin(), vecRead.end());
		// iFile++ runs once per file, also for one without features, so file numbers stay in step
		// with vecLabels if that starts empty. Files of 3 and 2 features give 0 0 0 1 1.
		vecFileOf.insert(vecFileOf.end(), vecRead.size(), iFile++);
		vecLabels.push_back(iLabel);
	});
}

int matchBunchToBunch(const char *pcListFile)
{
	std::vector<Feature3DInfo> vecFeats;
	std::vector<int> vecFileOf, vecLabels;
	const int iRead = readFeatsLabels(pcListFile, vecFeats, vecFileOf, vecLabels);
	// Only an unopened list stops here. With 0, some named file was unreadable: the rest is still
	// matched and written, and the final return is then -1.
	if (iRead < 0)
		return -1;
	int nFiles = (int)vecLabels.size();
	int nFirst = 0;
	// vecFileOf never decreases, so the first nFiles / 2 files form an unbroken run at the front
	// of vecFeats. Of five files, 0 and 1 are the first bunch and 2 to 4 the second.
	while (nFirst < (int)vecFeats.size() && vecFileOf[nFirst] < nFiles / 2)
		nFirst++;
	int nSecond = (int)vecFeats.size() - nFirst;
	std::vector<int> vecFileCount(nFiles, 0);
	for (int f : vecFileOf)
		vecFileCount[f]++;

	// Nearest second-bunch feature of every first-bunch feature by
	// descriptor (ties keep the earlier one).
	std::vector<int> vecNearest(nFirst, -1);
	if (nSecond > 0)
	{
		// Each row holds the distances of one first-bunch feature to the second bunch, so the
		// column found is relative to nFirst and has it added back before it indexes vecFeats.
		msdesc::DistanceRows rows(vecFeats.data(), (size_t)nFirst, vecFeats.data() + nFirst, (size_t)nSecond);
		for (int i = 0; i < nFirst; i++)
		{
			const float *pfRow = rows.row(i);
			int iBest = 0;
			for (int j = 1; j < nSecond; j++)
				if (pfRow[j] < pfRow[iBest])
					iBest = j;
			vecNearest[i] = iBest;
		}
	}

	// An nFiles by nFiles table: the row is the file of the first-bunch feature, the column that
	// of its nearest neighbour. The cast makes the size and index products size_t rather than int.
	std::vector<int> vecVotes((size_t)nFiles * nFiles, 0);
	for (int i = 0; i < nFirst; i++)
	{
		if (vecNearest[i] < 0)
			continue;
		int j = nFirst + vecNearest[i];
		// The nearest descriptor alone earns no vote; the pair must also pass compatible_features.
		// A feature casts at most one vote, and no second-nearest neighbour is tried when the
		// nearest fails.
		if (compatible_features(vecFeats[i], vecFeats[j], 0.4054651f, 0.5f, -1.0f))
			vecVotes[(size_t)vecFileOf[i] * nFiles + vecFileOf[j]]++;
	}

	filestreams::OutputFile outImages("outimages.txt", "wt");
	filestreams::OutputFile outLabels("outlabels.txt", "wt");
	if (!outImages || !outLabels)
	{
		reportWriteFailure(outImages ? "outlabels.txt" : "outimages.txt");
		return -1;
	}
	FILE *fpImages = outImages.get(), *fpLabels = outLabels.get();
	for (int m = 0; m < nFiles; m++)
	{
		int iBest = 0;
		float fBest = nFiles ? (float)vecVotes[(size_t)m * nFiles] / (float)vecFileCount[0] : 0;
		for (int b = 1; b < nFiles; b++)
		{
			// Votes are divided by the feature count of the file voted for, so that a large file
			// does not win by size: 10 votes of 200 features give 0.05 and lose to 6 of 60 with
			// 0.1. Ties keep the lower file number.
			float fRatio = (float)vecVotes[(size_t)m * nFiles + b] / (float)vecFileCount[b];
			if (fRatio > fBest)
			{
				fBest = fRatio;
				iBest = b;
			}
		}
		fprintf(fpImages, "%d\t%d\t%f\n", m, iBest, fBest);
		fprintf(fpLabels, "%d\t%d\t%f\n", vecLabels[m], vecLabels[iBest], fBest);
	}
	// Both files are closed before either result is looked at, so a failure of the first does not
	// keep the second from being finished and reported.
	bool bImages = outImages.close(), bLabels = outLabels.close();
	if (!bImages)
		reportWriteFailure("outimages.txt");
	if (!bLabels)
		reportWriteFailure("outlabels.txt");
	return bImages && bLabels && iRead > 0 ? 1 : -1;
}

// Does no matching and returns failure for any input.
int matchAllToAllApproximate(std::vector<char *> &, std::vector<std::vector<Feature3DInfo>> &) { return -1; }

int matchAllToAll(std::vector<char *> &vecNames, std::vector<std::vector<Feature3DInfo>> &vecFeats)
{
	{
		// Creates or empties closest_match.txt without writing a line to it. A failure is reported
		// and sets the write-failed flag, but does not stop the matrix or change this function's
		// return value.
		filestreams::OutputFile out("closest_match.txt", "wt");
		if (!out || !out.close())
			reportWriteFailure("closest_match.txt");
	}
	return writeCorrMatrix(vecNames, vecFeats, true, true, "Max:\t%d\n");
}

int matchAllToAllNN(std::vector<char *> &vecNames, std::vector<std::vector<Feature3DInfo>> &vecFeats)
{
	// The diagonal is counted here too, giving n columns per row, though a file is still never
	// named as its own best. No volume names are passed to MatchKeys.
	return writeCorrMatrix(vecNames, vecFeats, false, false, "Max: %d\n");
}

int matchAllToAllNNApproximate(std::vector<char *> &vecNames, std::vector<std::vector<Feature3DInfo>> &vecFeats)
{
	return matchAllToAllNN(vecNames, vecFeats);
}

int twinMatches(std::vector<char *> &vecNames, std::vector<std::vector<Feature3DInfo>> &vecFeats)
{
	FEATUREIO fioTwin, fioRandom;
	if (!allocateCounts(fioTwin))
	{
		printf("Error: could not allocate the count volumes.\n");
		return -1;
	}
	if (!allocateCounts(fioRandom))
	{
		fioDelete(fioTwin);
		printf("Error: could not allocate the count volumes.\n");
		return -1;
	}
	int nFiles = (int)vecFeats.size();
	if (nFiles > TWIN_FILES)
		printf("Only the first %d files have twins: %d files skipped.\n", TWIN_FILES, nFiles - TWIN_FILES);
	std::vector<int> vecMatch;
	float fScale, pfRot[9], pfTrans[3];
	int nOutside = 0;
	for (int p = 0; p < nFiles && p < TWIN_FILES; p++)
	{
		int iTwin = g_piTwin[p];
		// With 20 files, file 6 is skipped because its twin is file 47.
		if (iTwin >= nFiles)
		{
			printf("File %d: %s: its twin (file %d) was not read: skipped.\n", p, vecNames[p], iTwin);
			continue;
		}
		const std::vector<Feature3DInfo> &vecP = vecFeats[p];
		MatchKeys(vecP, vecFeats[iTwin], vecMatch, 0, 0, 0, &fScale, pfRot, pfTrans, 0);
		for (size_t n = 0; n < vecMatch.size(); n++)
			if (vecMatch[n] >= 0)
			{
				// Both ends of a twin match are counted, the location in file p and the one in its
				// twin. Negating countAt adds 1 to nOutside for each location it turned away.
				nOutside += !countAt(fioTwin, vecP[n]);
				nOutside += !countAt(fioTwin, vecFeats[iTwin][vecMatch[n]]);
			}

		// A random file other than the two: none when only they were read.
		if (nFiles <= (iTwin == p ? 1 : 2))
		{
			printf("File %d: %s: no other file to compare with.\n", p, vecNames[p]);
			continue;
		}
		for (int c = 0; c < 2; c++)
		{
			// Scales rand() by 2^31 to a file number; the product is formed in long long because
			// it can exceed an int. A draw of 1073741824 with 10 files gives 5. The two rounds
			// draw independently and may pick the same file.
			int r;
			do
				r = (int)((double)((long long)rand() * nFiles) / 2147483648.0);
			while (r == p || r == iTwin || r >= nFiles);
			MatchKeys(vecP, vecFeats[r], vecMatch, 0, 0, 0, &fScale, pfRot, pfTrans, 0);
			for (size_t n = 0; n < vecMatch.size(); n++)
				if (vecMatch[n] >= 0)
					nOutside += !countAt(fioRandom, vecP[n]);
		}
	}
	if (nOutside)
		printf("%d matched locations lie outside the %d^3 count volumes: skipped.\n", nOutside, COUNT_SIZE);

	int iResult = 1;
	// The second volume is written even when the first fails, and both are freed on either path.
	if (!fioWrite(fioTwin, "matches_twin"))
	{
		reportWriteFailure("matches_twin");
		iResult = -1;
	}
	if (!fioWrite(fioRandom, "matches_random"))
	{
		reportWriteFailure("matches_random");
		iResult = -1;
	}
	fioDelete(fioTwin);
	fioDelete(fioRandom);
	return iResult;
}

int matchAllToOneFiles(int iCount, char **ppcNames, int iBatch)
{
	// File 0 takes one place in every batch, so a batch of one would leave no room for a file to
	// align.
	if (iBatch < 2)
	{
		printf("Error: a batch needs at least two files, not %d.\n", iBatch);
		return -1;
	}
	// With fewer files than a batch holds, the full batch is reached at the last file instead of
	// never.
	iBatch = std::min(iBatch, iCount);
	std::vector<char *> vecNames;
	std::vector<std::vector<Feature3DInfo>> vecFeats;
	int nHeld = 0, iTotal = 0, iResult = 1;
	// File 0 is every batch's reference: without it nothing is matched (no
	// later file takes its place); the rest are still read and said.
	bool bReferenceUnread = false;
	for (int p = 0; p < iCount; p++)
	{
		char *pcFile = ppcNames[p];
		printf("Reading file %d: %s...", p, shownName(pcFile));
		std::vector<Feature3DInfo> vecRead;
		if (msFeature3DVectorInputBin(vecRead, pcFile, 140.0f) < 0)
		{
			printf("Error: could not open feature file %d: %s\n", p, pcFile);
			iResult = -1;
			if (p == 0)
				bReferenceUnread = true;
			continue;
		}
		removeNonReorientedFeatures(vecRead);
		iTotal += (int)vecRead.size();
		printf("feats: %d, total: %d\n", (int)vecRead.size(), iTotal);
		// Once file 0 is unreadable the others are read only for their messages and totals;
		// holding one would make it the reference.
		if (bReferenceUnread)
			continue;
		// The next place: after a batch, file 0 stays and the rest is replaced.
		vecNames.resize(nHeld + 1);
		vecFeats.resize(nHeld + 1);
		vecNames[nHeld] = pcFile;
		vecFeats[nHeld] = std::move(vecRead);
		nHeld++;
		if (nHeld == iBatch)
		{
			if (matchAllToOne(vecNames, vecFeats, 0) < 0)
				iResult = -1;
			// Keeps file 0 alone. matchAllToOne maps the other files' features in place but leaves
			// the reference's untouched, so it can serve again: with batches of 3, files 0 to 4
			// are matched as 0, 1, 2 and then 0, 3, 4.
			nHeld = 1;
		}
	}
	if (bReferenceUnread && iCount > 1)
		keyweave::reportReferenceUnread(ppcNames[0]);
	// Files that did not fill a last batch; file 0 on its own has nothing to be matched with.
	if (nHeld > 1)
	{
		vecNames.resize(nHeld);
		vecFeats.resize(nHeld);
		if (matchAllToOne(vecNames, vecFeats, 0) < 0)
			iResult = -1;
	}
	return iResult;
}

int test_nn()
{
	std::vector<Feature3DInfo> vecFeats[2];
	const char *ppcFiles[2] = {TEST_NN_FILE1, TEST_NN_FILE2};
	for (int f = 0; f < 2; f++)
	{
		FeatureFileRefusal why;
		if (msFeature3DVectorInputText(vecFeats[f], ppcFiles[f], 140.0f, &why) < 0)
		{
			printf("Error: could not %s feature file: %s (%s)\n", why.verb(), ppcFiles[f], why.text());
			return -1;
		}
	}
	const std::vector<Feature3DInfo> &vecFeats1 = vecFeats[0], &vecFeats2 = vecFeats[1];
	std::vector<int> vecIndex;
	std::vector<float> vecScore;
	msComputeNearestNeighborDistanceRatioInfo(vecFeats2, vecFeats1, vecIndex, vecScore);
	filestreams::OutputFile out("result.txt", "wt");
	if (!out)
	{
		reportWriteFailure("result.txt");
		return -1;
	}
	for (size_t i = 0; i < vecIndex.size(); i++)
		fprintf(out.get(), "%d\t%d\t%f\n", (int)i, vecIndex[i], vecScore[i]);
	if (!out.close())
	{
		reportWriteFailure("result.txt");
		return -1;
	}
	return 1;
}

int output_body_feats(std::vector<Feature3DInfo> &vecFeats, const char *pcFeatureFile)
{
	static const int piIndex[3] = {1062, 2131, 3383};
	if (!pcFeatureFile)
	{
		printf("Error: no feature file named for the volume.\n");
		return -1;
	}
	// The indices ascend, so testing the last covers all three: at least 3384 features are needed.
	if ((int)vecFeats.size() <= piIndex[2])
	{
		printf("Error: %d features, more than %d are needed.\n", (int)vecFeats.size(), piIndex[2]);
		return -1;
	}
	FEATUREIO fio;
	if (!keyjoin::readNamedVolume(fio, pcFeatureFile, 0, false))
		return -1;
	// A picture that fails lowers the result, but the remaining ones are still painted and the
	// volume is freed once after the loop.
	int iResult = 1;
	for (int k = 0; k < 3; k++)
		if (!keyjoin::paintFeature(vecFeats[piIndex[k]], fio, "feat_%3.3d_mod%4.4d", k, piIndex[k], 0))
			iResult = -1;
	fioDelete(fio);
	return iResult;
}

int msExpandMultiModalFlipPeak(std::vector<Feature3DInfo> &vecFeats)
{
	// Only features with the INFO_FLAG_MIN0MAX1 bit set are changed; the rest stay as they are,
	// and the list keeps its length and order.
	int nChanged = 0;
	for (Feature3DInfo &f : vecFeats)
		if (f.info & INFO_FLAG_MIN0MAX1)
		{
			msInvertedIntensity(f);
			nChanged++;
		}
	return nChanged;
}
