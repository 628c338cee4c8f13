// keypeek: paints given feature locations and scales into composite slice
// pictures of their volumes.

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "FeatureIOnifti.h"
#include "MemoryGuard.h"
#include "ProgramMain.h"
#include "keypeek_input.h"

static void usage()
{
	puts("Volumetric Feature Visualization v1.1");
	printf("Usage 1: %s [options] <input image> <x>  <y>  <z>  <scale> <output_code>\n", "keypeek");
	puts("  <input image>: nifti (.nii,.hdr).");
	puts("  <x>  <y>  <z>  <scale>: four numbers, feature information.");
	puts("  <output_code>: name code appended to output image.");
	printf("Usage 2: %s [options] <input image> <feature list> <output_code> \n", "keypeek");
	puts("  <input image>: nifti (.nii,.hdr).");
	puts("  <feature list>: text file, each line contains: <x>  <y>  <z>  <scale>.");
	puts("  <output_code>: name code appended to output image.");
	printf("Usage 3: %s [options] <command_file>\n", "keypeek");
	puts("  <command_file>: text file, each line contains: <input image> <x>  <y>  <z>  <scale> <output_code>.");
	puts("Options: <options>");
	puts("  -qto_xyz : feature geometry in millimeter units using NIFTI qto_xyz transform");
	puts("  -sto_xyz : feature geometry in millimeter units using NIFTI sto_xyz transform (currently unsupported)");
	puts("  -voxel   : feature geometry in voxel units");
}

// Reads a volume, resampled to isotropic voxels, trying the name as given
// and then with ".hdr" and ".nii" in place of its extension. A volume found
// but too large for the memory ends the search: it is the one reported, as
// is otherwise the first file found and refused. The message names the
// volume as the user gave it; the reason names the file it is about where
// that is another.
static bool readVolume(const std::string &strName, FEATUREIO &fio, nifti_image &header)
{
	printf("Reading image: %s .. ", strName.c_str());
	std::string strTried = strName;
	FioReadTries tries;
	FioReadEnd read;
	fioReadNifti(fio, strTried.c_str(), 1, 0, &header, &read);
	bool bGoOn = tries.note(read);
	size_t iDot = strName.rfind('.');
	if (bGoOn && iDot != std::string::npos)
	{
		for (const char *pcExt : {".hdr", ".nii"})
		{
			strTried = strName.substr(0, iDot) + pcExt;
			printf("%s .. ", pcExt);
			fioReadNifti(fio, strTried.c_str(), 1, 0, &header, &read);
			if (!tries.note(read))
				break;
		}
	}
	if (tries.result() < 0)
	{
		printf("Error: could not read input image: %s%s\n", strName.c_str(), tries.reason(strName.c_str()).c_str());
		return false;
	}
	puts("done.");
	return true;
}

static int run(int argc, char **argv)
{
	if (argc < 2)
	{
		usage();
		return -1;
	}

	bool bQto = false;
	int iArg = 1;
	for (; iArg < argc && argv[iArg][0] == '-'; iArg++)
	{
		switch (argv[iArg][1])
		{
		case 'q':
		case 'Q':
			bQto = true;
			break;
		case 'v':
		case 'V':
			bQto = false;
			break;
		default:
			printf("Error: unknown command line argument: %s\n", argv[iArg]);
			return -1;
		}
	}
	int iOperands = argc - iArg;
	if (iOperands != 1 && iOperands != 3 && iOperands != 6)
	{
		usage();
		return -1;
	}
	char **ppcOps = argv + iArg;

	std::vector<std::string> vecNames, vecCodes;
	std::vector<Feature3DInfo> vecFeats;
	// Command-file lines skipped, each with its warning: the run paints every
	// other line's picture, then fails, since it did not do all it was asked.
	int iSkipped = 0;
	if (iOperands == 1)
	{
		printf("Reading features: %s\n", ppcOps[0]);
		memguard::Doing doing("reading command file", ppcOps[0]);
		std::string strReason;
		if (readInputTextCoordinates(vecNames, vecFeats, vecCodes, ppcOps[0], iSkipped, &strReason) < 0)
		{
			printf("Could not open input file: %s%s\n", ppcOps[0], strReason.c_str());
			return -1;
		}
	}
	else if (iOperands == 3)
	{
		// A feature list that cannot be opened, holds no feature line or is
		// refused part-way gives nothing that was asked for: a failed run,
		// as an unreadable command file is, before any picture is painted.
		memguard::Doing doing("reading feature list", ppcOps[1]);
		std::string strReason;
		if (readInputTextCoordinates(vecFeats, ppcOps[1], &strReason) <= 0)
		{
			printf("Error: could not read/identify features in input file: %s%s\n", ppcOps[1], strReason.c_str());
			return -1;
		}
		vecNames.assign(vecFeats.size(), ppcOps[0]);
		vecCodes.assign(vecFeats.size(), ppcOps[2]);
	}
	else
	{
		Feature3DInfo feat;
		float *pfValues[4] = {&feat.x, &feat.y, &feat.z, &feat.scale};
		for (int i = 0; i < 4; i++)
		{
			if (!keypeekParseNumber(ppcOps[1 + i], *pfValues[i]))
			{
				printf("Error: not a number: %s\n", ppcOps[1 + i]);
				return -1;
			}
		}
		vecFeats.push_back(feat);
		vecNames.push_back(ppcOps[0]);
		vecCodes.push_back(ppcOps[5]);
	}

	printf("Writing feature images (%d)...\n", (int)vecFeats.size());
	FEATUREIO fio;
	fioZero(fio);
	bool bHeld = false;
	nifti_image header;
	for (size_t k = 0; k < vecFeats.size(); k++)
	{
		// A volume stays loaded while consecutive features name it.
		if (k == 0 || vecNames[k] != vecNames[k - 1])
		{
			if (bHeld)
				fioDelete(fio);
			bHeld = readVolume(vecNames[k], fio, header);
			if (!bHeld)
				return -1;
		}

		std::string strName = vecNames[k];
		std::string strPrefix = vecCodes[k] + "." + TextFile::GetFileName(&strName[0]);

		Feature3DInfo feat = vecFeats[k];
		if (bQto)
			feat.SimilarityTransform(&header.qto_ijk.m[0][0]);
		if (keypeekWritePicture(feat, fio, strPrefix) != 0)
		{
			fioDelete(fio);
			return -1;
		}
	}
	if (bHeld)
		fioDelete(fio);
	puts("\nDone.");
	return iSkipped > 0 ? -1 : 0;
}

// The programs' shared main: memory that runs short anywhere in the run, an
// output that could not be written and a signal that ends it are met alike.
int main(int argc, char **argv) { return programmain::runProgram(run, argc, argv); }
