// volrecast: resamples a volume into another volume's grid through a 4x4
// matrix file; its text mode maps a point list or mirrors a feature file.

#include <stdio.h>
#include <string.h>

#include "ProgramMain.h"
#include "volrecast_modes.h"

static void usage()
{
	puts("Volumetric image resample v1.1");
	printf("Usage: %s <target image> <source image> <linear transform> <output image>\n", "volrecast");
	puts("  <target/source/output image>: nifti (.nii,.hdr).");
	puts("  <linear transform>: input text file 4x4 matrix.");
}

// The word that selects the text mode: "text" as it stands, and in any case
// in the Windows build, where names are not told apart by case either.
#ifdef KEY_TEXT_WORD_ANY_CASE
static const bool TEXT_WORD_ANY_CASE = true;
#else
static const bool TEXT_WORD_ANY_CASE = false;
#endif

static bool isTextWord(const char *pc)
{
	if (!TEXT_WORD_ANY_CASE)
		return strcmp(pc, "text") == 0;
	const char *pcWord = "text";
	for (; *pcWord; pc++, pcWord++)
		if (*pc != *pcWord && *pc != *pcWord - 'a' + 'A')
			return false;
	return *pc == 0;
}

static int run(int argc, char **argv)
{
	if (argc != 5)
	{
		usage();
		return -1;
	}

	// Words -2 and -2- are accepted for older command lines and do nothing,
	// but they take one of the four argument places.
	int iArg = 1;
	for (; iArg < argc && argv[iArg][0] == '-'; iArg++)
	{
		if (argv[iArg][1] != '2')
		{
			printf("Error: unknown command line argument: %s\n", argv[iArg]);
			return -1;
		}
	}
	if (argc - iArg != 4)
	{
		usage();
		return -1;
	}

	char **ppcOps = argv + iArg;
	if (isTextWord(ppcOps[0]))
	{
		puts("Resampling text files.");
		return resampleTextFile(ppcOps[1], ppcOps[2], ppcOps[3]);
	}
	return resampleVolumeFile(ppcOps[0], ppcOps[1], ppcOps[2], ppcOps[3]);
}

// The programs' shared main: memory that runs short anywhere in the run, an
// output that could not be written and a signal that ends it are met alike.
int main(int argc, char **argv) { return programmain::runProgram(run, argc, argv); }
