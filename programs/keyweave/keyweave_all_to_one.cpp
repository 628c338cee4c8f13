// keyweave's loop over the files: every file matched against the first one,
// with its match lists, matrices, report line and mapped features.

#include "keyweave_modes.h"

#include <stdio.h>

#include <string>
#include <vector>

#include "MemoryGuard.h"
#include "MultiScale.h"
#include "TransformSimilarity.h"
#include "keyjoinUtilities.h"

namespace keyweave
{

bool g_bWriteFailed = false;
bool g_bMemoryShort = false;
bool g_bVolumeRefused = false;

void reportWriteFailure(const std::string &sName)
{
	printf("Error: could not write file: %s\n", sName.c_str());
	g_bWriteFailed = true;
}

void reportReferenceUnread(const char *pcName)
{
	printf("Error: reference feature file %s could not be read: no file can be aligned to it.\n", pcName);
}

} // namespace keyweave

using keyweave::g_bMemoryShort;
using keyweave::g_bVolumeRefused;
using keyweave::g_bWriteFailed;
using keyweave::reportWriteFailure;

// The Windows build matches without the volumes: MatchKeys gets no volume
// names there, so it loads no volumes and paints no feature images.
#ifdef KEY_MATCH_WITHOUT_VOLUMES
static const bool MATCH_WITH_VOLUMES = false;
#else
static const bool MATCH_WITH_VOLUMES = true;
#endif

// One match list: the pairs in increasing reference-feature order.
static void writeMatchList(const std::string &sName, const std::string &sImg1, const std::string &sImg2, int iCount,
						   bool bSecond, const char *pcFeatName, const std::vector<Feature3DInfo> &vecRef,
						   const std::vector<Feature3DInfo> &vecFeats, const std::vector<int> &vecMatch)
{
	filestreams::OutputFile out(sName.c_str(), "wt");
	FILE *outfile = out.get();
	if (!outfile)
	{
		reportWriteFailure(sName);
		return;
	}
	fprintf(outfile, "# Img1: %s\n", sImg1.c_str());
	fprintf(outfile, "# Img2: %s\n", sImg2.c_str());
	fprintf(outfile, "# Matches: %d\n", iCount);
	if (!bSecond)
		fprintf(outfile, "# Format: Img1 x1 y1 z1 s1 MatchIndexImg2 DistSqr\n");
	else
		fprintf(outfile, "# Format: Img2 x2 y2 z2 s2 MatchIndexImg1 DistSqr\n");
	int c = 0;
	for (size_t k = 0; k < vecMatch.size(); k++)
	{
		if (vecMatch[k] < 0)
			continue;
		const Feature3DInfo &f1 = vecRef[k];
		const Feature3DInfo &f2 = vecFeats[vecMatch[k]];
		float fDist = f1.DistSqrPCs(f2, 64);
		if (!bSecond)
			fprintf(outfile, "%s\t%f\t%f\t%f\t%f\timg2_match%4.4d_feat%6.6d\t%f\n", pcFeatName, f1.x, f1.y, f1.z,
					f1.scale, c, vecMatch[k], fDist);
		else
			fprintf(outfile, "%s\t%f\t%f\t%f\t%f\timg1_match%4.4d_feat%6.6d\t%f\n", pcFeatName, f2.x, f2.y, f2.z,
					f2.scale, c, (int)k, fDist);
		c++;
	}
	if (!out.close())
		reportWriteFailure(sName);
}

static void writeMatrix(TransformSimilarity &ts, const std::string &sName)
{
	if (ts.WriteMatrix(sName.c_str()) < 0)
		reportWriteFailure(sName);
}

// In place of a file's output: a one-line note that no reader of that output
// takes for one ("# not aligned: " and the reason).
static void writeNote(const std::string &sName, const char *pcFormat, const char *pcFeatName)
{
	filestreams::OutputFile out(sName.c_str(), "wt");
	if (!out)
	{
		reportWriteFailure(sName);
		return;
	}
	fprintf(out.get(), pcFormat, pcFeatName);
	if (!out.close())
		reportWriteFailure(sName);
}

// In place of a matrix for a file that was not aligned: a note that no matrix
// reader takes for a transform.
static void writeNotAligned(const std::string &sName, const char *pcFeatName)
{
	writeNote(sName, "# not aligned: no transform was estimated for %s\n", pcFeatName);
}

// The report grows a line per file: a line that cannot be written whole
// leaves the lines before it, and no line after it reaches the report (its
// failure was said then).
static void appendReport(const char *pcFormat, const char *pcName, int iResult, const TransformSimilarity *pts)
{
	filestreams::LineFile report;
	bool bOk = report.open("report.txt", false);
	if (report.failedEarlier())
		return;
	if (bOk && pts)
		bOk = report.printLine(pcFormat, pcName, iResult, 0, 0, pts->m_fScale, pts->m_pfTrans[0], pts->m_pfTrans[1],
							pts->m_pfTrans[2]);
	else if (bOk)
		bOk = report.printLine(pcFormat, pcName, iResult, 0, 0);
	if (!report.close() || !bOk)
		reportWriteFailure("report.txt");
}

// A file memory did not let keyweave hold or match: every output of the
// file is the note pcNote (a format given the name of the file memory could
// not take), and its report line says so too, so that none is left partial
// or passes for a result.
static void writeShortOfMemory(const char *pcName, const char *pcNote, const char *pcNoteName)
{
	g_bMemoryShort = true;
	const std::string sBase(pcName);
	for (const char *pcSuffix :
		 {".matches.img1.txt", ".matches.img2.txt", ".trans.txt", ".trans-inverse.txt", ".update.key"})
		writeNote(sBase + pcSuffix, pcNote, pcNoteName);
	printf("%s: not aligned: insufficient memory\n", pcName);
	appendReport("%s:\tnot aligned\tinsufficient memory\n", pcName, 0, 0);
}

// File i matched against file 0, and all its outputs written; the report
// line comes last, once everything else of the file is in place.
static void matchOne(std::vector<char *> &vecNames, std::vector<std::vector<Feature3DInfo>> &vecFeats, size_t i,
					 int bExpanded, TransformSimilarity &ts, std::vector<int> &vecMatch)
{
	const char *pcName = vecNames[i];
	std::string sName1 = keyjoinImageName(vecNames[0]);
	std::string sName2 = keyjoinImageName(pcName);

	// Each file gets only the transform estimated for it.
	ts.Identity();
	MatchKeysStatus status;
	// The volumes are looked for beside the feature files and named after
	// them in messages (the match lists' image names, a.img, are no files).
	int iResult = MatchKeys(vecFeats[0], vecFeats[i], vecMatch, MATCH_WITH_VOLUMES ? vecNames[0] : 0,
							MATCH_WITH_VOLUMES ? pcName : 0, 0, &ts.m_fScale, ts.m_pfRot, ts.m_pfTrans, bExpanded,
							&status);
	// MatchKeys has reported each feature image it could not write, each
	// picture or picture volume memory could not hold and each volume found
	// that could not be read: the file's other outputs are written all the
	// same, and the run fails, as nothing it asked for may be missing from a
	// run that succeeds.
	if (status.iImagesFailed)
		g_bWriteFailed = true;
	if (status.bImagesLeftOut)
		g_bMemoryShort = true;
	if (status.bVolumeRefused)
		g_bVolumeRefused = true;

	int iCount = 0;
	for (int m : vecMatch)
		if (m >= 0)
			iCount++;

	std::string sBase(pcName);
	writeMatchList(sBase + ".matches.img1.txt", sName1, sName2, iCount, false, vecNames[0], vecFeats[0], vecFeats[i],
				   vecMatch);
	writeMatchList(sBase + ".matches.img2.txt", sName1, sName2, iCount, true, pcName, vecFeats[0], vecFeats[i],
				   vecMatch);

	std::string sUpdate = sBase + ".update.key";
	if (status.bAligned)
	{
		writeMatrix(ts, sBase + ".trans.txt");
		TransformSimilarity tsInverse = ts;
		tsInverse.Invert();
		writeMatrix(tsInverse, sBase + ".trans-inverse.txt");

		printf("%s: inliers %d\t%d\t%d\t%f\n", pcName, iResult, 0, 0, ts.m_fScale);

		float pfCentre[3] = {0, 0, 0};
		for (Feature3DInfo &f : vecFeats[i])
			f.SimilarityTransform(pfCentre, ts.m_pfTrans, ts.m_pfRot, ts.m_fScale);
		if (msFeature3DVectorOutputText(vecFeats[i], sUpdate.c_str(), -1, 0, 0) < 0)
			reportWriteFailure(sUpdate);
		appendReport("%s:\tinliers\t%d\t%d\t%d\t%f\t%f\t%f\t%f\n", pcName, iResult, &ts);
	}
	else
	{
		// No transform of its own: say so everywhere rather than pass on
		// an earlier file's transform or the identity as this one's.
		writeNotAligned(sBase + ".trans.txt", pcName);
		writeNotAligned(sBase + ".trans-inverse.txt", pcName);

		if (iResult < 0)
			printf("%s: not aligned: no transform agreed with the matches\n", pcName);
		else
			printf("%s: not aligned: %d candidate matches, at least 4 are needed\n", pcName, iResult);

		std::string sComment = std::string("not aligned to ") + vecNames[0] + ": features in their own coordinates";
		const char *ppcComments[] = {sComment.c_str()};
		if (msFeature3DVectorOutputText(vecFeats[i], sUpdate.c_str(), -1, 1, ppcComments) < 0)
			reportWriteFailure(sUpdate);
		appendReport("%s:\tnot aligned\t%d\t%d\t%d\n", pcName, iResult, 0);
	}
}

int matchAllToOne(std::vector<char *> &vecNames, std::vector<std::vector<Feature3DInfo>> &vecFeats, int bExpanded,
				  const std::vector<char> *pvecHeld)
{
	auto held = [&](size_t i) { return !pvecHeld || (*pvecHeld)[i]; };
	if (vecNames.size() > 1 && held(0) && vecFeats[0].size() < 2)
		printf("Error: reference feature file %s has fewer than two features: no file can be aligned to it.\n",
			   vecNames[0]);

	TransformSimilarity ts;
	std::vector<int> vecMatch;
	for (size_t i = 1; i < vecNames.size(); i++)
	{
		const char *pcName = vecNames[i];
		if (!held(0))
			writeShortOfMemory(pcName, "# not aligned: insufficient memory to hold the reference %s\n", vecNames[0]);
		else if (!held(i))
			writeShortOfMemory(pcName, "# not aligned: insufficient memory to hold %s\n", pcName);
		else if (!memguard::attempt([&] { matchOne(vecNames, vecFeats, i, bExpanded, ts, vecMatch); }))
			writeShortOfMemory(pcName, "# not aligned: insufficient memory to match %s\n", pcName);
	}
	printf("\n");
	return g_bWriteFailed || g_bMemoryShort || g_bVolumeRefused ? -1 : 1;
}
