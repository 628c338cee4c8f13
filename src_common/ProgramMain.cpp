#include "ProgramMain.h"

#include <stdio.h>

#include <new>
#include <stdexcept>

#include "FileStreams.h"
#include "MemoryGuard.h"
#include "platform/Platform.h"

namespace programmain
{

int runProgram(int (*pfRun)(int, char **), int argc, char **argv)
{
	// Every line, and the start of one that a later step ends ("Reading
	// file 1: a.key..."), reaches standard output as it is printed, also
	// when that is a file or a pipe: a run ended by any signal, SIGKILL
	// included, leaves its log whole up to that moment. Standard error is
	// unbuffered from the start.
	setvbuf(stdout, 0, _IONBF, 0);
	filestreams::forgetFailedOutputs();
	filestreams::handleEndingSignals();
	try
	{
		const int iResult = pfRun(argc, argv);
		// No run ends with its success status after an output could not be
		// written whole, whichever writer met the failure, nor after it left
		// a file under a hidden name, which it said.
		const char *pcFailed = filestreams::failedOutput();
		if (iResult != -1 && (pcFailed || filestreams::leftOver()))
		{
			if (pcFailed)
				printf("Error: could not write file: %s\n", pcFailed);
			return -1;
		}
		return iResult;
	}
	catch (const std::bad_alloc &)
	{
	}
	catch (const std::length_error &)
	{
	}
	memguard::reportShortage();
	return -1;
}

} // namespace programmain
