#ifndef PROGRAMMAIN_H
#define PROGRAMMAIN_H

// What every program's main shares: the last resort for memory that runs
// short, the last check of its outputs and of its log, and the signals that
// end a run.

namespace programmain
{

// A program's main: runs pfRun(argc, argv) and returns its result.
// - Standard output is unbuffered, as standard error is: what the run
//   printed is in its log whatever ends it.
// - Memory that cannot be had anywhere in it ends the run with
//   memguard::reportShortage() and -1, after standard output was flushed,
//   never in std::terminate.
// - A run that returns anything but -1 after an output could not be written
//   whole (filestreams::failedOutput) ends with a message naming it and -1;
//   after it left a file under a hidden name (filestreams::leftOver), which
//   it said, with -1.
// - A run whose standard output could not be written (a full disk, a
//   file-size limit, a closed descriptor; watchStandardOutput,
//   platform/Platform.h) still does its work, then ends with a line on
//   standard error that says so with the reason of the first write that
//   failed, and -1. A reader of a pipe that went away ends it by SIGPIPE.
// - What ends a run from outside (handleEndingSignals, platform/Platform.h)
//   removes the temporaries of the outputs in progress first. On Linux each
//   ending signal that is at its default action when the run begins (not
//   ignored, not handled) then ends the run as the signal's default action
//   does, so that whoever started it sees the signal; SIGXFSZ is ignored: a
//   write past a file-size limit fails with a message, as on a full disk.
//   On Windows the console's control events end it with -1.
int runProgram(int (*pfRun)(int, char **), int argc, char **argv);

// An option's value that is one finite number: the whole word as strtod
// reads it, no blank before it, finite once a float ("30,5", "1e3x", "nan"
// and "1e39" are none). fValue gets what strtod reads of the word's start
// either way, for the message that refuses it.
bool finiteNumberWord(const char *pcWord, float &fValue);

} // namespace programmain

#endif
