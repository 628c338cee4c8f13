#include "ProgramMain.h"

#include <ctype.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <stdexcept>

#include "FileStreams.h"
#include "MemoryGuard.h"
#include "platform/Platform.h"

namespace programmain
{

int runProgram(int (*pfRun)(int, char **), int argc, char **argv)
{
	filestreams::forgetFailedOutputs();
	int iResult = -1;
	try
	{
		filestreams::watchStandardOutput();
		// Every line, and the start of one that a later step ends ("Reading
		// file 1: a.key..."), reaches standard output as it is printed, also
		// when that is a file or a pipe: a run ended by any signal, SIGKILL
		// included, leaves its log whole up to that moment. Standard error
		// is unbuffered from the start.
		setvbuf(stdout, 0, _IONBF, 0);
		filestreams::handleEndingSignals();
		iResult = pfRun(argc, argv);
		// No run ends with its success status after an output could not be
		// written whole, whichever writer met the failure, nor after it left
		// a file under a hidden name, which it said.
		const char *pcFailed = filestreams::failedOutput();
		if (iResult != -1 && (pcFailed || filestreams::leftOver()))
		{
			if (pcFailed)
				printf("Error: could not write file: %s\n", pcFailed);
			iResult = -1;
		}
	}
	catch (const std::bad_alloc &)
	{
		memguard::reportShortage();
	}
	catch (const std::length_error &)
	{
		memguard::reportShortage();
	}
	// Nor after its log was lost: the outputs are in place, but not the
	// run's account of them. Said last, where it can still be read, with
	// the reason of the first write that failed.
	if (const int iError = filestreams::failedLog())
	{
		char pcReason[256];
		fprintf(stderr, "Error: could not write standard output (%s)\n",
				filestreams::systemReason(iError, pcReason, sizeof(pcReason)));
		iResult = -1;
	}
	filestreams::endStandardOutputWatch();
	return iResult;
}

bool finiteNumberWord(const char *pcWord, float &fValue)
{
	char *pcEnd = 0;
	fValue = (float)strtod(pcWord, &pcEnd);
	return !isspace((unsigned char)*pcWord) && pcEnd != pcWord && *pcEnd == 0 && isfinite(fValue);
}

} // namespace programmain
