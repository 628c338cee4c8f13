// keyweave's deformable entry: matches two feature files and paints the
// matches that a deformation volume confirms.

#include "keyweave_modes.h"

#include <stdio.h>

#include "FeatureIOnifti.h"
#include "keyjoinRefine.h"
#include "keyjoinUtilities.h"

// Runs in fixed stages: empty the report, parse options, load the deformation, load and filter
// both feature lists, then match. Each stage returns -1 on failure, so the matcher sees only
// complete inputs.
int main_keywarp(int argc, char **argv)
{
	if (argc <= 2)
	{
		puts("Volumetric Feature matching v1.1");
		puts("Determines deformable alignment solution mapping coordinates in image 2 to image 1.");
		printf("Usage: %s <input keys 1> <input keys 2> <input deformation 1->2 \n", "keyweave");
		return -1;
	}

	{
		// Opening for writing and closing at once leaves an empty report; a failure here is
		// recorded but does not stop the run.
		filestreams::OutputFile report("report.txt", "wt");
		if (!report || !report.close())
			keyweave::reportWriteFailure("report.txt");
	}

	const char *pcDeformation = 0;
	int iArg = 1;
	for (; iArg < argc && argv[iArg][0] == '-'; iArg++)
	{
		switch (argv[iArg][1])
		{
		case 'd':
		case 'D':
			// The extra increment consumes the volume's name; a trailing -d leaves the pointer
			// null, which is refused below.
			if (iArg + 1 < argc)
				pcDeformation = argv[++iArg];
			break;
		case 'm':
		case 'M':
			// Accepted; it changes nothing.
			break;
		default:
			printf("Error: unknown command line argument: %s\n", argv[iArg]);
			return -1;
		}
	}

	FEATUREIO fioDeform;
	fioZero(fioDeform);
	FioReadEnd read;
	if (!pcDeformation || fioReadNifti(fioDeform, pcDeformation, 0, 0, (nifti_image *)0, &read) < 0)
	{
		fioPrintReadError(read, "input file", pcDeformation ? pcDeformation : "");
		return -1;
	}

	// With "-d w a b", argc is 5 and iArg is 3, leaving two names. From here on, every return must
	// release fioDeform first.
	if (argc - iArg < 2)
	{
		printf("Error: two feature files are needed, %d given.\n", argc - iArg);
		fioDelete(fioDeform);
		return -1;
	}
	std::vector<Feature3DInfo> vecFeats1, vecFeats2;
	for (int i = 0; i < 2; i++)
	{
		char *pcFile = argv[iArg + i];
		FeatureFileRefusal why;
		if (msFeature3DVectorInputText(i ? vecFeats2 : vecFeats1, pcFile, 140.0f, &why) < 0)
		{
			printf("Error: could not %s feature file %d: %s (%s)\n", why.verb(), iArg + i, pcFile, why.text());
			fioDelete(fioDeform);
			return -1;
		}
	}
	removeNonReorientedFeatures(vecFeats1);
	removeNonReorientedFeatures(vecFeats2);

	std::vector<int> vecMatch;
	int iResult = MatchKeysDeformationConstrained(vecFeats1, vecFeats2, vecMatch, argv[iArg], argv[iArg + 1], fioDeform);
	fioDelete(fioDeform);
	// Any non-negative result, zero included, becomes 1.
	return iResult < 0 ? -1 : 1;
}
