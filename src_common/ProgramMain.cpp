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

// Only async-signal-safe calls: unlink for each temporary, then the signal
// again with its default action. Every ending signal is blocked while the
// handler runs, so that a second one waits for the clean-up; this one is
// then let through alone and ends the run. A signal that arrives while a
// temporary is entered in the table or a set of files is put in place waits
// for that, and comes back here.
void endBySignal(int iSignal)
{
	if (filestreams::holdSignal(iSignal, endBySignal))
		return;
	filestreams::removeTemporaries();
	struct sigaction sa = {};
	sa.sa_handler = SIG_DFL;
	sigemptyset(&sa.sa_mask);
	sigaction(iSignal, &sa, 0);
	raise(iSignal);
	sigset_t set;
	sigemptyset(&set);
	sigaddset(&set, iSignal);
	sigprocmask(SIG_UNBLOCK, &set, 0);
}

void handleEndingSignals()
{
	// A write past a file-size limit then fails, as on a full disk, and the
	// run says which file it could not write instead of dying unexplained.
	signal(SIGXFSZ, SIG_IGN);
	const sigset_t all = filestreams::endingSignals();
	for (int iSignal : filestreams::kEndingSignals)
	{
		struct sigaction old;
		// A signal ignored by whoever started the run (nohup) stays ignored.
		if (sigaction(iSignal, 0, &old) != 0 || old.sa_handler == SIG_IGN)
			continue;
		struct sigaction sa = {};
		sa.sa_handler = endBySignal;
		// Kept, not reset on entry: a signal held for a while may be
		// followed by another before the run ends.
		sa.sa_mask = all;
		sa.sa_flags = 0;
		sigaction(iSignal, &sa, 0);
	}
}

} // namespace

int runProgram(int (*pfRun)(int, char **), int argc, char **argv)
{
	filestreams::forgetFailedOutputs();
	filestreams::readUmask();
	handleEndingSignals();
	try
	{
		const int iResult = pfRun(argc, argv);
		// No run ends with its success status after an output could not be
		// written whole, whichever writer met the failure.
		const char *pcFailed = filestreams::failedOutput();
		if (iResult != -1 && pcFailed)
		{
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
