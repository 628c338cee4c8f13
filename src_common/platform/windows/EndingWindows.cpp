// The ending of a run on Windows: what the console asks of a program that is
// to end (Ctrl-C, Ctrl-Break, its window closed, the user logging off, the
// system shutting down) reaches a handler on a thread of its own, which
// clears up the outputs in progress and ends the run with the failure
// status; and the sections in which such an event waits.
//
// A section is a critical section that the handler takes before it clears
// up and never gives back: a section open on the main thread (a temporary
// entered in the table, a set of files put in place, progress lines written
// out) is finished first, and none is opened after. So are standard output's
// and standard error's streams, once the line the main thread may be
// printing is out: the main thread runs on while the handler clears up, and
// a writer whose temporary was removed under it would say that its write
// failed, which it did not; the run ends by the event, with what the
// clear-up says. The run then ends at once (TerminateProcess): the main
// thread may be inside the C runtime, and nothing of the runtime may run
// after it.

#include "platform/Platform.h"

#include <windows.h>

#include <signal.h>
#include <stdio.h>

namespace filestreams
{

namespace
{

CRITICAL_SECTION *section()
{
	static CRITICAL_SECTION s_cs;
	static INIT_ONCE s_once = INIT_ONCE_STATIC_INIT;
	InitOnceExecuteOnce(
		&s_once,
		[](PINIT_ONCE, PVOID, PVOID *) -> BOOL {
			InitializeCriticalSection(&s_cs);
			return TRUE;
		},
		0, 0);
	return &s_cs;
}

BOOL WINAPI onControlEvent(DWORD dwEvent)
{
	switch (dwEvent)
	{
	case CTRL_C_EVENT:
	case CTRL_BREAK_EVENT:
	case CTRL_CLOSE_EVENT:
	case CTRL_LOGOFF_EVENT:
	case CTRL_SHUTDOWN_EVENT:
		EnterCriticalSection(section());
		// Never given back: nothing the main thread prints after this
		// reaches the log. No section is entered while a stream is held.
		_lock_file(stdout);
		_lock_file(stderr);
		detail::clearUpForEnding();
		TerminateProcess(GetCurrentProcess(), (UINT)-1);
		return TRUE;
	default:
		return FALSE;
	}
}

} // namespace

// The C runtime's names of Ctrl-C and Ctrl-Break: the console's events end a
// run here, through the handler above.
bool isEndingSignal(int iSignal) { return iSignal == SIGINT || iSignal == SIGBREAK; }

void handleEndingSignals() { SetConsoleCtrlHandler(onControlEvent, TRUE); }

SignalsHeld::SignalsHeld() { EnterCriticalSection(section()); }

SignalsHeld::~SignalsHeld() { LeaveCriticalSection(section()); }

} // namespace filestreams
