// keydrill: detects scale-space keys in one volume and writes a feature file.

#include <stdio.h>
#include <stdlib.h>

#include "FeatureIO.h"
#include "FeatureIOnifti.h"
#include "OutputKinds.h"
#include "ProgramMain.h"
#include "keydrill_run.h"

static void print_options()
{
	printf("Volumetric local feature extraction v1.1\n");
	printf("Usage: %s [options] <input image> <output features>\n", "keydrill");
	printf("  <input image>: nifti (.nii,.hdr,.nii.gz).\n");
	printf("  <output features>: output file with features.\n");
	printf(" [options]\n");
	printf("  -w         : output feature geometry in world coordinates, NIFTI qto_xyz matrix (default is voxel "
		   "units).\n");
	printf("  -2+        : double input image size.\n");
	printf("  -2-        : halve input image size.\n");
}

static int run(int argc, char **argv)
{
	if (argc <= 2)
	{
		print_options();
		return -1;
	}

	KeydrillSettings settings;
	int iArg = 1;
	for (; iArg < argc && argv[iArg][0] == '-'; iArg++)
	{
		const char *pcArg = argv[iArg];
		switch (pcArg[1])
		{
		case '2':
			settings.iResize = pcArg[2] == '-' ? -1 : 1;
			break;
		case 'b':
		case 'B':
			settings.bOutputText = false;
			break;
		case 'e':
		case 'E':
		{
			if (iArg + 1 >= argc)
			{
				print_options();
				return -1;
			}
			// The word whole ("30,5" is no threshold, though a conversion
			// takes 30 from it) and finite: at nan or inf no ratio is below
			// it, or every one is.
			if (!programmain::finiteNumberWord(argv[++iArg], settings.fEigThres) || !(settings.fEigThres > 0))
			{
				printf("Error: invalid eigenvalue threshold %f\n", settings.fEigThres);
				return -1;
			}
			break;
		}
		case 'i':
		case 'I':
			settings.bIsotropic = true;
			break;
		case 'm':
		case 'M':
			settings.bMultiModal = true;
			break;
		case 'q':
		case 'Q':
		case 'w':
		case 'W':
			settings.bWorldCoordinates = true;
			settings.bIsotropic = true;
			break;
		default:
			printf("Error: unknown command line argument: %s\n", pcArg);
			print_options();
			return -1;
		}
	}

	// The input and the output operand must both be there.
	if (iArg + 1 >= argc)
	{
		print_options();
		return -1;
	}
	settings.pcInput = argv[iArg];
	settings.pcOutput = argv[iArg + 1];

	// The feature file never takes the place of the scan it is made from,
	// or of another (`keydrill *.nii.gz`).
	if (!outputkinds::mayWrite(settings.pcOutput, outputkinds::Kind::kFeatures,
							   {{settings.pcInput, outputkinds::Kind::kVolume}}))
		return -1;

	printf("Extracting features: %s\n", settings.pcInput);
	FEATUREIO fioIn;
	fioZero(fioIn);
	nifti_image header;
	FioReadEnd read;
	if (fioReadNifti(fioIn, settings.pcInput, settings.bIsotropic ? 1 : 0, 0, &header, &read) < 0)
	{
		fioPrintReadError(read, "input file", settings.pcInput);
		return -1;
	}
	int iStatus = keydrill_extract(settings, fioIn, header);
	fioDelete(fioIn);
	return iStatus;
}

// The programs' shared main: memory that runs short anywhere in the run, an
// output that could not be written and a signal that ends it are met alike.
int main(int argc, char **argv) { return programmain::runProgram(run, argc, argv); }
