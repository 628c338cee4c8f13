#include "ProgramMain.h"

#include <signal.h>
#include <stdio.h>

#include <new>
#include <stdexcept>

#include "FileStreams.h"
#include "MemoryGuard.h"

namespace programmain
{

namespace
{

void handleEndingSignals()
{
	// A write past a file-size limit then fails, as on a full disk, and the
	// run says which file it could not write instead of dying unexplained.
	signal(SIGXFSZ, SIG_IGN);
	const sigset_t all = filestreams::endingSignals();
	for (int iSignal = 1; iSignal < NSIG; iSignal++)
	{
		struct sigaction old;
		// Only a signal at its default action when the run began: one
		// ignored (nohup) stays ignored, one handled by whatever set it up
		// (a profiler) stays handled.
		if (!sigismember(&all, iSignal) || sigaction(iSignal, 0, &old) != 0 || old.sa_handler != SIG_DFL ||
			(old.sa_flags & SA_SIGINFO))
			continue;
		struct sigaction sa = {};
		sa.sa_handler = filestreams::onEndingSignal;
		// Every ending signal waits while the handler runs, so that a second
		// one cannot cut the clean-up short; kept, not reset on entry, as a
		// signal held for a while may be followed by another.
		sa.sa_mask = all;
		sa.sa_flags = 0;
		sigaction(iSignal, &sa, 0);
	}
}

} // namespace

int runProgram(int (*pfRun)(int, char **), int argc, char **argv)
{
	// Every line, and the start of one that a later step ends ("Reading
	// file 1: a.key..."), reaches standard output as it is printed, also
	// when that is a file or a pipe: a run ended by any signal, SIGKILL
	// included, leaves its log whole up to that moment. Standard error is
	// unbuffered from the start.
	setvbuf(stdout, 0, _IONBF, 0);
	filestreams::forgetFailedOutputs();
	handleEndingSignals();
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
