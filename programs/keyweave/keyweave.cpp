// keyweave: aligns the feature files of several volumes to the first one and
// writes per file the match lists, the similarity matrix and its inverse, a
// report line and the features mapped into the first file's space.

#include <stdio.h>
#include <string.h>

#include <exception>
#include <string>
#include <vector>

#include "DescriptorRemap.h"
#include "FileStreams.h"
#include "MemoryGuard.h"
#include "MultiScale.h"
#include "OutputKinds.h"
#include "ProgramMain.h"
#include "TransformSimilarity.h"
#include "keyjoinUtilities.h"
#include "keyweave_modes.h"

// Should memory end the run before every file has its report line, the
// report says that the run ended there. Written through a line file, which
// needs no memory.
struct ReportIfCut
{
	int m_iUncaught = std::uncaught_exceptions();
	~ReportIfCut()
	{
		if (std::uncaught_exceptions() <= m_iUncaught)
			return;
		filestreams::LineFile report;
		if (report.open("report.txt", false))
			report.printLine("# run ended early: insufficient memory\n");
	}
};

static void print_options()
{
	puts("Volumetric Feature matching v1.1");
	puts("Determines robust alignment solution mapping coordinates in image 2, 3, ... to image 1.");
	printf("Usage: %s <input keys 1> <input keys 2> ... \n", "keyweave");
	puts("  <input keys 1, ...>: input key files, produced from keydrill.");
	puts("  <output transform>: output text file with linear transform from keys 2 -> keys 1.");
}

static int run(int argc, char **argv)
{
	if (argc <= 2)
	{
		print_options();
		return -1;
	}

	// No output named after a feature file, nor a report, replaces an input
	// of another kind or a volume.
	using outputkinds::Kind;
	if (!outputkinds::mayWriteNamedAfter(argc, argv, Kind::kFeatures,
										 {{".matches.img1.txt", Kind::kMatches}, {".matches.img2.txt", Kind::kMatches},
										  {".trans.txt", Kind::kMatrix}, {".trans-inverse.txt", Kind::kMatrix},
										  {".update.key", Kind::kFeatures}},
										 {{"report.txt", Kind::kReport}, {"feature_count.txt", Kind::kReport}}))
		return -1;

	// report.txt and feature_count.txt are the folder's, not the run's: a
	// second run in it is refused before it empties them.
	if (!filestreams::holdReportFolder())
		return -1;

	// From here on, a run that memory ends early says so in its report (also
	// in an old one that memory did not let it empty).
	ReportIfCut cut;
	{
		filestreams::LineFile report;
		if (!report.open("report.txt", true) || !report.close())
			keyweave::reportWriteFailure("report.txt");
	}

	int bExpanded = 0;
	int bMultiModal = 0;
	int bKeepReoriented = 1;
	int iArg = 1;
	for (; iArg < argc && argv[iArg][0] == '-'; iArg++)
	{
		const char *pcArg = argv[iArg];
		switch (pcArg[1])
		{
		case 'e':
		case 'E':
			bExpanded = 1;
			break;
		case 'm':
		case 'M':
			bMultiModal = 1;
			break;
		case 'r':
		case 'R':
			bKeepReoriented = pcArg[2] == '-' ? 0 : 1;
			break;
		default:
			printf("Error: unknown command line argument: %s\n", pcArg);
			return -1;
		}
	}

	std::vector<char *> vecNames;
	std::vector<std::vector<Feature3DInfo>> vecFeats;
	// Per file kept: whether memory could hold its features. A file that it
	// could not is kept all the same, so that its outputs say so.
	std::vector<char> vecHeld;
	// Per file kept: its place among the feature files, 0 the reference's,
	// which numbers its line in feature_count.txt whichever file before it
	// could not be read.
	std::vector<int> vecPlace;
	// A file that cannot be read is said and skipped, and fails the run. The
	// first operand is the reference of every match: when it cannot be read
	// no later file takes its place (each would be aligned into the wrong
	// space under its own name), so nothing is matched.
	bool bUnread = false;
	bool bReferenceUnread = false;
	int iTotal = 0;
	for (int iPos = iArg; iPos < argc; iPos++)
	{
		char *pcFile = argv[iPos];
		const char *pcShown = strrchr(pcFile, '\\');
		printf("Reading file %d: %s...", iPos, pcShown ? pcShown + 1 : pcFile);
		memguard::Doing doing("reading feature file", pcFile);
		std::vector<Feature3DInfo> vecRead;
		bool bRead = true;
		FeatureFileRefusal why;
		const bool bHeld = memguard::attempt([&] {
			if (msFeature3DVectorInputText(vecRead, pcFile, 140.0f, &why) < 0)
			{
				bRead = false;
				return;
			}
			if (bKeepReoriented)
				removeNonReorientedFeatures(vecRead);
			else
				removeReorientedFeatures(vecRead);
			if (iPos == iArg && bMultiModal)
			{
				printf("Multi-modal image: %s\n", pcFile);
				msExpandMultiModal(vecRead);
			}
		});
		if (!bRead)
		{
			printf("Error: could not %s feature file %d: %s (%s)\n", why.verb(), iPos, pcFile, why.text());
			bUnread = true;
			if (iPos == iArg)
				bReferenceUnread = true;
			continue;
		}
		if (bHeld)
		{
			iTotal += (int)vecRead.size();
			printf("feats: %d, total: %d\n", (int)vecRead.size(), iTotal);
		}
		else
		{
			std::vector<Feature3DInfo>().swap(vecRead);
			printf("Error: insufficient memory to hold feature file %d: %s\n", iPos, pcFile);
		}
		vecNames.push_back(pcFile);
		vecFeats.push_back(std::move(vecRead));
		vecHeld.push_back(bHeld);
		vecPlace.push_back(iPos - iArg);
	}

	{
		// A line per file read: a line that cannot be written whole leaves
		// the lines before it.
		filestreams::LineFile counts;
		bool bOk = counts.open("feature_count.txt", true);
		for (size_t i = 0; bOk && i < vecFeats.size(); i++)
			if (vecHeld[i])
				bOk = counts.printLine("%d\t%d\n", vecPlace[i], (int)vecFeats[i].size());
			else
				bOk = counts.printLine("%d\tinsufficient memory\n", vecPlace[i]);
		if (!counts.close() || !bOk)
			keyweave::reportWriteFailure("feature_count.txt");
	}

	if (bReferenceUnread)
	{
		// No match list, matrix, mapped features or report line for any file:
		// the earlier ones of those names stay, and report.txt stays empty.
		if (argc - iArg > 1)
			keyweave::reportReferenceUnread(argv[iArg]);
		printf("\n");
		return -1;
	}
	int iResult = matchAllToOne(vecNames, vecFeats, bExpanded, &vecHeld);
	return iResult < 0 || bUnread || keyweave::g_bWriteFailed ? -1 : 1;
}

// The programs' shared main: memory that runs short anywhere in the run, an
// output that could not be written and a signal that ends it are met alike.
int main(int argc, char **argv) { return programmain::runProgram(run, argc, argv); }
