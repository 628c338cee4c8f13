// The ending of a run on Linux (both builds): the signals that end a run by
// default reach a handler that clears up the outputs in progress
// (clearUpForEnding), then ends the run by the signal's default action, so
// that whoever started it sees the signal; and the sections in which a
// signal waits. Windows' form is platform/windows/EndingWindows.cpp.
//
// The ending signals: SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXCPU,
// SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGPWR, SIGIO and
// SIGSTKFLT, and the real-time signals SIGRTMIN to SIGRTMAX (34 to 64; 32
// and 33 are the C library's own). Each gets the handler only where it is
// at its default action when the run starts: one ignored (nohup) stays
// ignored, one handled by whatever set it up (a profiler) stays handled.
// The other ending signals are blocked while the handler runs. SIGKILL and
// SIGSTOP cannot be caught; the program's own faults (SIGSEGV, SIGBUS,
// SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS) keep their default action;
// SIGXFSZ is ignored instead, so that a write past a file-size limit fails
// as on a full disk. Inside a section the handler only notes the signal;
// the outermost section flushes standard output and ends the run with it
// once it is left.

#include "platform/Platform.h"

#include <signal.h>
#include <stdio.h>

#include <atomic>

namespace filestreams
{

namespace
{

// The signals that end a run by default, besides the real-time ones.
constexpr int kEndingSignals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGPIPE, SIGXCPU, SIGUSR1,
								  SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGPWR,  SIGIO,   SIGSTKFLT};

// kEndingSignals and the real-time signals as a set.
sigset_t endingSignals()
{
	sigset_t set;
	sigemptyset(&set);
	for (int iSignal : kEndingSignals)
		sigaddset(&set, iSignal);
	for (int iSignal = SIGRTMIN; iSignal <= SIGRTMAX; iSignal++)
		sigaddset(&set, iSignal);
	return set;
}

// The sections open, and the first signal one of them held. Held here rather
// than through the signal mask, which would cost two system calls for every
// output of a run that writes thousands.
volatile sig_atomic_t g_iHolding = 0;
volatile sig_atomic_t g_iHeldSignal = 0;

// Clears up, then ends the run by the signal's default action: only
// async-signal-safe calls. Every ending signal is blocked meanwhile (by the
// handler's mask, or by the section that held the signal); this one is then
// let through alone.
void endBySignal(int iSignal)
{
	detail::clearUpForEnding();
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

void onEndingSignal(int iSignal)
{
	// Inside a section: the first signal is noted, for the section to pass
	// on. A signal that arrives as the section passes one on passes on
	// that one, the first.
	if (g_iHolding)
	{
		if (!g_iHeldSignal)
			g_iHeldSignal = iSignal;
		return;
	}
	endBySignal(g_iHeldSignal ? (int)g_iHeldSignal : iSignal);
}

} // namespace

bool isEndingSignal(int iSignal)
{
	const sigset_t set = endingSignals();
	return sigismember(&set, iSignal) == 1;
}

void handleEndingSignals()
{
	// A write past a file-size limit then fails, as on a full disk, and the
	// run says which file it could not write instead of dying unexplained.
	signal(SIGXFSZ, SIG_IGN);
	const sigset_t all = endingSignals();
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
		sa.sa_handler = onEndingSignal;
		// Every ending signal waits while the handler runs, so that a second
		// one cannot cut the clean-up short; kept, not reset on entry, as a
		// signal held for a while may be followed by another.
		sa.sa_mask = all;
		sa.sa_flags = 0;
		sigaction(iSignal, &sa, 0);
	}
}

SignalsHeld::SignalsHeld()
{
	g_iHolding = g_iHolding + 1;
	std::atomic_signal_fence(std::memory_order_seq_cst);
}

SignalsHeld::~SignalsHeld()
{
	std::atomic_signal_fence(std::memory_order_seq_cst);
	g_iHolding = g_iHolding - 1;
	std::atomic_signal_fence(std::memory_order_seq_cst);
	if (g_iHolding == 0 && g_iHeldSignal)
	{
		// As in the handler, the others wait until the run has ended.
		// Outside the handler, what the run said (a file it kept, say) can
		// still reach its reader.
		const sigset_t set = endingSignals();
		sigprocmask(SIG_BLOCK, &set, 0);
		fflush(stdout);
		fflush(stderr);
		endBySignal(g_iHeldSignal);
	}
}

} // namespace filestreams
