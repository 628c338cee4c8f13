// keyweave: aligns the feature files of several volumes to the first one and
// writes per file the match lists, the similarity matrix and its inverse, a
// report line and the features mapped into the first file's space.

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "DescriptorRemap.h"
#include "MultiScale.h"
#include "TransformSimilarity.h"
#include "keyjoinUtilities.h"
#include "keyweave_modes.h"

static void print_options()
{
	puts("Volumetric Feature matching v1.1");
	puts("Determines robust alignment solution mapping coordinates in image 2, 3, ... to image 1.");
	printf("Usage: %s <input keys 1> <input keys 2> ... \n", "keyweave");
	puts("  <input keys 1, ...>: input key files, produced from keydrill.");
	puts("  <output transform>: output text file with linear transform from keys 2 -> keys 1.");
}

int main(int argc, char **argv)
{
	if (argc <= 2)
	{
		print_options();
		return -1;
	}

	FILE *outfile = fopen("report.txt", "wt");
	if (!outfile || !keyweave::closeWritten(outfile))
		keyweave::reportWriteFailure("report.txt");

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
	int iTotal = 0;
	for (int iPos = iArg; iPos < argc; iPos++)
	{
		char *pcFile = argv[iPos];
		const char *pcShown = strrchr(pcFile, '\\');
		printf("Reading file %d: %s...", iPos, pcShown ? pcShown + 1 : pcFile);
		std::vector<Feature3DInfo> vecRead;
		if (msFeature3DVectorInputText(vecRead, pcFile, 140.0f) < 0)
		{
			printf("Error: could not open feature file %d: %s\n", iPos, pcFile);
			continue;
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
		iTotal += (int)vecRead.size();
		printf("feats: %d, total: %d\n", (int)vecRead.size(), iTotal);
		vecNames.push_back(pcFile);
		vecFeats.push_back(std::move(vecRead));
	}

	outfile = fopen("feature_count.txt", "wt");
	if (outfile)
	{
		for (size_t i = 0; i < vecFeats.size(); i++)
			fprintf(outfile, "%d\t%d\n", (int)i, (int)vecFeats[i].size());
		if (!keyweave::closeWritten(outfile))
			keyweave::reportWriteFailure("feature_count.txt");
	}
	else
		keyweave::reportWriteFailure("feature_count.txt");

	int iResult = matchAllToOne(vecNames, vecFeats, bExpanded);
	return iResult < 0 || keyweave::g_bWriteFailed ? -1 : 1;
}
