#ifndef ENDINGSIGNALS_H
#define ENDINGSIGNALS_H

// The signals that end a run: a program's main gives them a handler that
// removes the temporaries of the outputs in progress first (FileStreams.h),
// and the sections that must not be cut short hold them.
//
// On POSIX systems they are the signals that end a run by default: SIGINT,
// SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXCPU, SIGUSR1, SIGUSR2, SIGALRM,
// SIGVTALRM, SIGPROF, SIGPWR, SIGIO and SIGSTKFLT, and the real-time
// signals SIGRTMIN to SIGRTMAX (34 to 64; 32 and 33 are the C library's
// own). SIGKILL and SIGSTOP cannot be caught; the program's own faults
// (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS) keep their
// default action; SIGXFSZ is ignored instead, so that a write past a
// file-size limit fails as on a full disk.

namespace filestreams
{

// Whether the signal is one of the ending signals.
bool isEndingSignal(int iSignal);

// Gives each ending signal that is at its default action (not ignored, as
// under nohup, nor handled by whatever set it up, a profiler) the handler,
// and ignores SIGXFSZ. The handler removes every temporary in progress (and
// names one it cannot remove), then ends the run by the signal's default
// action, so that whoever started it sees the signal, the other ending
// signals blocked meanwhile. Inside a section that holds them it only notes
// the signal; the section flushes standard output and ends the run with it
// once it is left.
void handleEndingSignals();

// A section in which an ending signal waits: a temporary entered in the
// table of outputs in progress, a set of files put in place, progress lines
// written out. Sections nest; the outermost passes a held signal on.
class SignalsHeld
{
  public:
	SignalsHeld();
	~SignalsHeld();
	SignalsHeld(const SignalsHeld &) = delete;
	SignalsHeld &operator=(const SignalsHeld &) = delete;
};

} // namespace filestreams

#endif
