#ifndef PLATFORM_PLATFORM_H
#define PLATFORM_PLATFORM_H

// What each platform's own files of the shared library define, and nothing
// more: how an output goes in place, which the writers of FileStreams.h are
// built on, how a run ends when it is ended from outside, how a write of
// standard output that fails is caught, what ends the folders of a name,
// how a large block of memory is offered to the system, how an input is
// opened and judged, what tells one file from another, and how the folder
// of a run's reports is held. Linux's are in platform/linux/ (both Linux
// builds), Windows' in platform/windows/; a
// build's are its KEY_PLATFORM_SOURCES (cmake/KeyPlatform.cmake), but for
// Windows' watch of standard output, which is its layer's. What the shared
// code gives a platform's files (the size of the table of outputs,
// writeAll, temporaryBase, noteFailedLog) is in FileStreamsDetail.h. The
// layers a platform puts under the C library (KEY_PLATFORM_WRAPS, and the
// allocation layer of MemoryGuardLayer.h) are reached by the linker's
// wraps, not from here.

#include <stddef.h>
#include <sys/stat.h>

#include <string>

namespace filestreams
{

// --- the ending of a run --------------------------------------------------------
//
// What ends a run from outside (on Linux the signals that end a process by
// default, on Windows the console's control events) reaches a handler that
// clears up first (clearUpForEnding), then ends the run so that whoever
// started it sees how it ended. A section is held wherever a run must not
// be cut short: a temporary entered in the table of outputs in progress, a
// set of files put in place or back, progress lines written out.

// Whether the C runtime's signal number is one the handler ends a run for.
bool isEndingSignal(int iSignal);
// Gives what ends a run the handler; runProgram (ProgramMain.h) does, before the run.
void handleEndingSignals();
// A section in which what ends a run waits; sections nest.
class SignalsHeld
{
  public:
	// Enters the section.
	SignalsHeld();
	// Leaves it; leaving the outermost ends a run that was ended meanwhile.
	~SignalsHeld();
	SignalsHeld(const SignalsHeld &) = delete;
	SignalsHeld &operator=(const SignalsHeld &) = delete;
};

// --- the log -------------------------------------------------------------------
//
// From watchStandardOutput() to endStandardOutputWatch() every write of
// standard output that fails, whichever call of the C library made it, is
// noted with its errno (detail::noteFailedLog), so that the run can say at
// its end that its log was lost, and why; and a standard output or error
// that is closed stays closed to writes, its number never given to a file
// the run opens. runProgram (ProgramMain.h) watches before the run prints
// anything and ends the watch last, so that a process that runs several
// (a test's) gets its stream back as it was. Memory that runs short raises
// the allocation exception. Windows' form is in its layer
// (platform/windows/StandardOutput.cpp), whose wraps of the writers watch
// every write from the start.
void watchStandardOutput();
void endStandardOutputWatch();

namespace detail
{

// --- the placing of outputs -------------------------------------------------------
//
// An output on its way to its name is a Replacement: an entry of the
// platform's table of outputs in progress, in fixed memory (kOutputsAtOnce
// entries; no output needs memory of its own, and the ending handler finds
// every temporary there). OutputFile takes it through four steps:
//  1. open() gives an entry and a descriptor: of a new hidden temporary
//     beside the file the name leads to, its name ending in the extension
//     given, or of the name itself for an output written direct (a device,
//     a pipe, an open stream), opened as fopen's "w" opens it. An existing
//     file that its user may not write is refused, as opening it would be;
//  2. every byte goes through the descriptor; then written(fd), while it is
//     still open, says that the output is whole. A replaced file's
//     temporary takes its access here; a new file's data may start for the
//     disk;
//  3. the writer closes the descriptor;
//  4. commit() puts the temporary at its name, the set's course (placeSet,
//     FileStreamsDetail.h) puts the files of a set in place as one through
//     the steps that follow commit() below, or abandon() removes the
//     temporary. The entry is free after any of the three, whatever it
//     came to.
// A step says what the writers' own messages would not: a folder that
// takes no temporary, access that cannot be kept, a file another program
// holds open, a file left under a hidden name (noteLeftOver).

// How a set's files go in place: a platform may turn to another way for the
// files after one the file system refused; every set starts at Way{}.
enum class Way : unsigned char;

class Replacement
{
  public:
	// Step 1 for pcName: the entry and *pfd; null (errno set) when it cannot be opened or the table is full.
	static Replacement *open(const char *pcName, const char *pcExtension, int *pfd);
	// The name the output was opened with, for messages.
	const char *name() const;
	// Step 2: false, said, when the output may not go in place (its access not kept within the earlier file's).
	bool written(int fd);
	// Step 4 for an output alone: true at its name; false, noted (noteFailedOutput), the temporary removed.
	bool commit();
	// Removes the temporary of an output not committed; an output written direct is left as it is.
	void abandon();

  protected:
	// Entries exist only in the table.
	Replacement() = default;
	~Replacement() = default;
	Replacement(const Replacement &) = delete;
	Replacement &operator=(const Replacement &) = delete;

  private:
	// The set's course, the same on every platform, over the parts below.
	friend bool placeSet(Replacement *const *pSet, size_t n);
	// Step 2 done: ready to go in place.
	bool readyToPlace() const;
	// Written at its name: it is never placed, and meets no other name.
	bool direct() const;
	// Its data started for the disk, before any name of the set changes.
	void startToDisk();
	// Whether the two replace one file.
	static bool leadToOneFile(const Replacement &a, const Replacement &b);
	// At its name, what was there kept so that it can come back; false when a step failed.
	bool place(Way &way);
	// Once the whole set is in place: the earlier file goes.
	void settle();
	// In a set that failed: what the name held put back; false when the name keeps the new file.
	bool putBack();
	// Whether a name put back holds no file, its own left under a hidden name (said).
	bool lostItsFile() const;
	// What a name that is back holds ("the earlier one", "no file"), for the line of a mixed set.
	const char *heldBefore() const;
	// The entry free again.
	void forget();
};

// The placing code's clear-up for the ending handler: waiting lines out, temporaries removed; async-signal-safe.
void clearUpForEnding();

// Where a name leads, its symbolic links followed one at a time into
// pcTarget (kNameBytes bytes).
enum class Leads
{
	kFile,    // a file is there; *pst is its lstat
	kNothing, // no file is there (a new name, a dangling link)
	// An open stream (a link through /proc) or a device that has no file
	// (Windows' NUL, CON...): written direct
	kStream,
	kNowhere, // the links cannot be followed (too long, a loop); errno set
};
// Where pcName leads, the file it names then in pcTarget.
Leads followLinks(const char *pcName, char *pcTarget, struct stat *pst);

// Opens a report in place as open(2) with iFlags (made 0666); -1, errno EBUSY and said, when another program holds it.
int openInPlace(const char *pcName, int iFlags);

} // namespace detail

// The characters that end a name's folders: '/', and on Windows '\\' too.
const char *folderSeparators();

// --- inputs ----------------------------------------------------------------------
//
// What stands at an input's name, as the descriptor opened for it says: a
// reader that must see an end reads only a regular file, and judges what it
// opened, never the name looked at before, which may lead elsewhere by the
// time it is opened.
enum class InputKind : unsigned char
{
	kNone,    // nothing could be opened at the name (errno says why)
	kRegular, // a regular file
	kFolder,
	kPipe, // a FIFO or a pipe
	kSocket,
	kDevice, // a character or block device
	kOther,
};
// Opens pcName for reading without ever waiting (a FIFO without a writer, a
// device, a socket), and says in *pKind what it is. A regular file comes
// back as a descriptor open for reading, the file judged itself; anything
// else is closed again unread, and -1 is returned.
int openInput(const char *pcName, InputKind *pKind);
// What tells the file open at a descriptor from every other, whatever names
// or links lead to it: its device and inode on Linux, its volume and file
// index on Windows, whose C runtime gives files no number.
struct FileIdentity
{
	unsigned long long ullDevice = 0, ullNumber = 0;
	bool operator==(const FileIdentity &o) const { return ullDevice == o.ullDevice && ullNumber == o.ullNumber; }
};
// False when the system cannot say.
bool identifyFile(int fd, FileIdentity &id);

// --- the folder of a run's reports -------------------------------------------------
//
// A run that writes fixed-name reports into the folder it starts in holds
// that folder from then until it ends, however it ends, so that a second
// run there cannot mix or empty them; the hold leaves no file behind.
enum class FolderLock : unsigned char
{
	kHeld,  // held by this run to its end
	kTaken, // another run holds it
	kNone,  // it takes no hold (a file system without the lock): the run goes on without
};
// Holds the current folder; its name, for a message, in strFolder where another run holds it.
FolderLock lockCurrentFolder(std::string &strFolder);

} // namespace filestreams

namespace memguard
{

// Offers a large block to the system as huge pages, where it has them: a
// hint that changes nothing else (every fresh page costs a fault on its
// first touch, and a volume read across its rows touches a new page at
// almost every step).
void adviseHugePages(void *p, size_t nBytes);

} // namespace memguard

#endif
