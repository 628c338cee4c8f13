#ifndef FILESTREAMS_H
#define FILESTREAMS_H

// What the file readers and writers share: how many bytes a file holds, so
// that counts read from it can be bounded before anything is allocated,
// opening only regular files for readers that must see an end, and the
// writers through which every output is written whole or not at all.

#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>

#include <initializer_list>
#include <memory>
#include <string>

#include "MemoryGuard.h"

namespace filestreams
{

// Length of the open file in bytes, the stream left where it was; -1 when the
// stream cannot tell (a pipe, or a seek that fails). 64 bits in every build:
// a long holds 2 GiB on 32-bit Linux.
long long fileLength(FILE *fp);

// Opens a file for reading only when it is a regular file: a device or a pipe
// may never end, and opening a FIFO waits for a writer. Null when the file
// cannot be opened or is no regular file; *pbIrregular (when given) is set
// for the second. A stream that memory cannot hold raises the allocation
// exception.
FILE *openRegularFile(const char *pcName, const char *pcMode, bool *pbIrregular = 0);

// A stream that is closed when it goes out of scope, also when an exception
// leaves the reader that holds it.
struct FileCloser
{
	void operator()(FILE *fp) const
	{
		if (fp)
			fclose(fp);
	}
};
typedef std::unique_ptr<FILE, FileCloser> OwnedFile;

// --- outputs: replaced whole, or not at all -----------------------------------
//
// Every output goes through a Replacement, and every writer follows the same
// four steps (OutputFile, writeWhole and the volume writer do):
//
//  1. open(name) gives a descriptor. Of a new temporary beside the file the
//     name leads to, for a regular file or a new name: hidden (a leading
//     dot, so that no glob of outputs takes it) and private while it is
//     written. Or of the name itself, for an output written direct: a
//     device, a pipe, or a link through /proc (/dev/stdout, /dev/fd/N: an
//     open stream, not a file to replace). The name's symbolic links are
//     followed here and never again: the output replaces the file they
//     lead to then (its target), or makes it where a link dangles.
//  2. Every byte goes through the descriptor; then written(fd), while it is
//     still open, says that the output is whole. A replaced file's
//     temporary takes the earlier file's group, access list and mode bits
//     here; a new file's data starts for the disk.
//  3. The writer closes the descriptor (its stream does).
//  4. commit() renames the temporary over its target; commitSet() puts the
//     files of a set (a volume pair, a model set) in place as one. An
//     output not committed is removed by abandon() or by the destructor.
//     A writer notes its own failures (noteFailedOutput) and says them.
//
// Until step 4 the earlier file of that name, or an input of the same name,
// is untouched: a write that fails, a writer that gives up and a run that
// is ended by a signal (EndingSignals.h) leave the name as it was.
//
// Modes and access: a new output is made as open() makes any file, so that
// the umask and a folder's default ACL give its mode and access list. A
// replaced output is its owner's alone until whole, then gets the earlier
// file's group where the system allows it (where not, its group and
// everyone else get only what both had: no group or other user the earlier
// file kept out can read it), the earlier file's access list or none, and
// its read, write and execute bits (never setuid, setgid or sticky, which
// would pass to a new owner). Where the file system refuses modes (FAT,
// some FUSE mounts) it keeps the mode it was made with; where it has no
// access lists nothing changes. Any step of this that fails in a way that
// could leave the file wider than the earlier one fails the output. An existing output that
// the user may not write is left as it is and not opened, as opening it
// for writing would refuse. A hard link to a replaced file keeps the old
// content: the name is replaced, not the file.
//
// A file left under a hidden name (an earlier file that could not go back,
// a temporary that could not be removed), and the names of a set left with
// different generations, are said, each by name and what it holds; the
// run then fails (leftOver()).

class Replacement
{
  public:
	Replacement() {}
	~Replacement() { abandon(); }
	Replacement(const Replacement &) = delete;
	Replacement &operator=(const Replacement &) = delete;

	// Step 1: a descriptor for the output pcName, which the caller closes
	// before commit(). A temporary's name ends in pcExtension (the extension
	// a reader of the temporary's name needs, "" for none); an output
	// written direct is opened as fopen's "w" opens it. -1 (errno set) when
	// neither could be opened, and for an existing file the user may not
	// write; when no temporary can be made beside the file, a message names
	// the folder (an output is never written direct instead).
	int open(const char *pcName, const char *pcExtension = "");
	// Step 2: every byte went through fd, a descriptor of the output's file
	// that is still open. False, with a message, when the output may not go
	// in place: a replaced file whose access could not be kept within the
	// earlier file's (its access list not read, given or replaced, a look
	// at the file that failed, a mode left wider than meant).
	bool written(int fd);
	// Step 4 for an output alone: true when it is at its name. False when it
	// was not written whole or the rename failed; the temporary is then
	// removed.
	bool commit();
	// Step 4 for the files of one set: all of them are put in place, or the
	// names are all as they were. -1 when all are in place, else the index
	// of the file that failed the set, noted by its name (noteFailedOutput)
	// where its writer has not:
	// - one not written whole (its writer notes it): nothing is renamed;
	// - two that replace one file (one name in one folder, by the folder's
	//   device and inode; judged on the targets fixed at open()): "Error: a
	//   and b lead to one file", nothing is renamed. Outputs written direct
	//   never meet another; hard links of one file are two names, each
	//   given its own new file;
	// - something at a name that is no regular file (a folder, a link, a
	//   device made there since the output was opened): it stays, and the
	//   set is put back;
	// - a rename or link that fails: the set is put back.
	// Every file is on its way to the disk before the first name changes,
	// and no ending signal ends the run until the set is whole, new or old.
	// Each earlier file is exchanged with its new one (renameat2) and
	// removed once the set is in place. Where the file system refuses the
	// exchange, the set keeps each earlier file under a hidden hard link
	// instead; where it refuses links too, it renames the files one after
	// the other, and an earlier file once replaced cannot come back. A name
	// that came or went since it was opened is taken the other way. What
	// cannot be put back or removed is said (see above).
	static int commitSet(std::initializer_list<Replacement *> set);
	// Removes the temporary of an output not committed; an output written
	// direct is left as it is.
	void abandon();

  private:
	// How a file of a set went in place, and what a hidden name holds after
	// a placing call: defined with the code that places the files.
	enum class Placement : unsigned char;
	enum class Holds : unsigned char;
	enum class Way : unsigned char;
	enum class Step : unsigned char;
	bool place(Way &way);
	Step placeOnce(Way way, bool bOld);
	Holds holdsAt(const char *pcHidden) const;
	bool putBack();
	// What a name of a set that failed holds when it is as it was.
	const char *heldBefore() const;
	void settle();
	void forget();

	int m_iSlot = -1;      // the temporary's entry in the table of those in progress
	bool m_bDirect = false; // written at its name: no temporary
	bool m_bWritten = false; // step 2 done: ready for step 4
	bool m_bNew = false;    // no file had the name at open()
	bool m_bTemporaryLeft = false; // a second link to a file put in place, not yet removed
	Placement m_placement{}; // the first of each: not renamed
	Holds m_hidden{};        // and the earlier file
	mode_t m_mode = 0;      // the earlier file's read, write and execute bits
	gid_t m_gid = 0;        // and its group
	dev_t m_dev = 0;        // and where it was
	ino_t m_ino = 0;
};

// An output stream, written through get() and ended by close(). A file not
// closed whole, because a write failed or because its writer gave up or was
// left by an exception before close(), never reaches its name.
class OutputFile
{
  public:
	OutputFile() {}
	// Opens the file with an fopen mode for writing ("wt", "wb"); see get().
	OutputFile(const char *pcName, const char *pcMode) { open(pcName, pcMode); }
	~OutputFile() { discard(); }
	OutputFile(const OutputFile &) = delete;
	OutputFile &operator=(const OutputFile &) = delete;

	// False (noted as a failed output) when the file could not be opened;
	// a stream that memory cannot hold raises the allocation exception.
	bool open(const char *pcName, const char *pcMode);
	// The stream; null when the file could not be opened.
	FILE *get() const { return m_fp; }
	explicit operator bool() const { return m_fp != 0; }
	// finish() and commit(): true when the file is at its name.
	bool close() { return finish() && commit(); }
	// Steps 2 and 3: flushes and closes the stream; true when every write,
	// the flush and the close succeeded, and the file then waits for step
	// 4 under its temporary name. Otherwise false, noted, with the
	// temporary removed.
	bool finish();
	// Step 4 alone: false (noted) when the file could not be put in place.
	bool commit();
	// For a set's Replacement::commitSet, once finished; its writer notes
	// the set's failure.
	Replacement &replacement() { return m_replacement; }

  private:
	// Drops what was written; nothing when no file is open.
	void discard();
	FILE *m_fp = 0;
	Replacement m_replacement;
	std::string m_strName;
	int m_iUncaught = 0; // exceptions in flight when it was opened
};

// Writes n bytes as the whole file, with one call where the system allows.
// False (noted) when any step failed; the name is then left as it was.
bool writeWhole(const char *pcName, const void *p, size_t n);

// A report that grows a line at a time (report.txt, feature_count.txt, a log
// appended to): it stays in place, and each line reaches it whole in one
// write, or the file is cut back to the lines before it (where it cannot
// be, a message says that it ends in part of a line). Once a line of a
// report failed, no later line of the run reaches it, through this file or
// any other opened on the same name; a report that the run created and that
// holds nothing then is removed. Needs no memory for lines of up to 1 KiB,
// so that it can still say that memory ran short. A name of PATH_MAX bytes
// or more is refused before anything is opened.
class LineFile
{
  public:
	LineFile() {}
	~LineFile() { close(); }
	LineFile(const LineFile &) = delete;
	LineFile &operator=(const LineFile &) = delete;

	// Opens the file for appending, emptied first when bEmpty; false when it
	// could not be opened (noted as a failed output) or a line of it failed
	// earlier in the run (failedEarlier(), noted then).
	bool open(const char *pcName, bool bEmpty);
	// Appends one formatted line; false when it could not be written whole,
	// and for every line after that.
	bool printLine(const char *pcFormat, ...) __attribute__((format(printf, 2, 3)));
	// Closes the file; true when it was opened and every line and the close
	// succeeded.
	bool close();
	// True when open() refused a report whose failure was noted and said
	// before.
	bool failedEarlier() const { return m_bFailedEarlier; }

  private:
	bool append(const char *pc, size_t n);
	bool fail();
	int m_fd = -1;
	int m_iReport = -1; // the report's entry in the run's table of reports
	bool m_bRegular = false;
	bool m_bFailed = true;
	bool m_bFailedEarlier = false;
	long long m_llWhole = 0; // the file's length after its last whole line
	char m_pcName[PATH_MAX] = {0};
};

// Progress lines that come faster than a write each would keep up with
// (one per feature of a model, tens of thousands a second): printed through
// it they reach standard output together, with the first line that comes a
// millisecond or more after its last write, and when it is flushed or goes
// out of scope; a signal that ends the run writes those waiting first. So
// SIGKILL can leave out at most the last millisecond's lines of it, where
// every other line is in the log as soon as it is printed (standard output
// is unbuffered). Nothing else is printed while lines wait: flush() first.
// Needs no memory for lines of up to 1 KiB.
class ProgressLines
{
  public:
	ProgressLines() {}
	~ProgressLines() { flush(); }
	ProgressLines(const ProgressLines &) = delete;
	ProgressLines &operator=(const ProgressLines &) = delete;

	void print(const char *pcFormat, ...) __attribute__((format(printf, 2, 3)));
	// Writes the lines that wait.
	void flush();
};

// Notes an output that could not be written whole (the writers above do this
// themselves; a writer of its own, such as a library's, calls it).
void noteFailedOutput(const char *pcName);
// The first output noted as failed since the last forgetFailedOutputs(),
// null when none was: a program's last check that no run ends with its
// success status after a write failed.
const char *failedOutput();
// True when the run left a file under a hidden name, or a set whose names
// hold different generations, and said so: a program's last check fails
// the run then, though every output may have reached its name.
bool leftOver();
// Forgets what the run noted of its outputs: the failed output, what it
// left, and the reports that failed or were created.
void forgetFailedOutputs();

} // namespace filestreams

#endif
