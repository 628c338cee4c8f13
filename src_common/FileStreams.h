#ifndef FILESTREAMS_H
#define FILESTREAMS_H

// What the file readers and writers share: how many bytes a file holds, so
// that counts read from it can be bounded before anything is allocated,
// opening only regular files for readers that must see an end, and the
// writers through which every output is written whole or not at all.

#include <limits.h>
#include <stdio.h>

#include <initializer_list>
#include <memory>

#include "MemoryGuard.h"
#include "platform/Platform.h"

namespace filestreams
{

namespace detail
{
class Replacement;
}

// Bytes of the longest name an output or report may have, with its end: the
// PATH_MAX of Linux on every platform (Windows' MAX_PATH, 260, is no limit
// of its programs, which take longer names as Linux does).
const size_t kNameBytes = 4096;

// Length of the open file in bytes, the stream left where it was; -1 when the
// stream cannot tell (a pipe, or a seek that fails). 64 bits in every build:
// a long holds 2 GiB on 32-bit Linux.
long long fileLength(FILE *fp);

// Opens a file for reading only when it is a regular file: a device or a pipe
// may never end, and opening a FIFO waits for a writer. What is at the name
// is judged by what was opened (openInput, platform/Platform.h), so a name
// swapped for a pipe after any look is refused at once. Null when the file
// cannot be opened or is no regular file; *pKind (when given) says which
// (kNone: nothing could be opened, errno set). A stream that memory cannot
// hold raises the allocation exception.
FILE *openRegularFile(const char *pcName, const char *pcMode, InputKind *pKind = 0);

// Opens a file for reading as fopen does, a pipe or a device too, but a
// folder alike on every platform, which some open and fail at its first
// read, others refuse to open: null, with errno EISDIR. Null (errno set)
// when the file cannot be opened; the allocation exception when memory
// cannot hold the stream.
FILE *openReadable(const char *pcName, const char *pcMode);

// The system's reason for errno iErrno as the messages end with it, its
// text lowered as the programs' other reasons are ("no such file or
// directory"), in pc (n bytes), which is returned. Needs no memory.
const char *systemReason(int iErrno, char *pc, size_t n);
// Why openRegularFile opened nothing at the name (its *pKind, and errno
// then) where the system has a reason for it: nothing could be opened, or a
// folder stands there ("is a directory" on every platform). Null for a
// pipe, a socket, a device or another kind, which each reader says in words
// of its own.
const char *openFailure(const char *pcName, InputKind kind, int iErrno, char *pc, size_t n);

// What ends a line of a list read a character at a time: LF, CRLF or a CR
// alone, so that a list reads alike whichever system wrote it. isLineEnd
// says whether the character c read ends one; passLineEnd passes over the
// rest of the line end c began (the LF after a CR).
inline bool isLineEnd(int c) { return c == '\n' || c == '\r'; }
void passLineEnd(FILE *fp, int c);

// A UTF-8 byte-order mark, which Notepad and some spreadsheets put before a
// text file's first line; the lists read past it at their start.
const char BYTE_ORDER_MARK[] = "\xEF\xBB\xBF";
// Passes over the mark where the stream begins with it. False where it
// begins with a part of the mark alone: those bytes are taken, and no list
// begins so.
bool passByteOrderMark(FILE *fp);

// Whether an output at the name would replace a regular file or make a new
// one, as volrecast requires of a volume's names: false for a folder, a
// device, a pipe or whatever else is there, and for a name that cannot be
// looked at. A device the platform gives a name without a file (Windows'
// NUL, CON or COM1, also with an extension) is a device.
bool replacesRegularFile(const char *pcName);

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
// Every output is an OutputFile (or writeWhole, which is one): it is opened,
// written and closed, and reaches its name only when every byte, the flush
// and the close succeeded; the files of a set (a volume pair, a model set)
// are each finished, and then put in place as one by commitSet(). What
// follows is how it goes on Linux; what differs on Windows (links, access,
// how a set is moved) is said in platform/windows/FileStreamsWindows.cpp.
//
// An output of a regular file or a new name is written to a new temporary
// beside the file the name leads to: hidden (a leading dot, so that no glob
// of outputs takes it) and private while it is written, then renamed over
// that file. An output to a device, a pipe, or a link through /proc
// (/dev/stdout, /dev/fd/N: an open stream, not a file to replace) is
// written direct. The name's symbolic links are followed when the output is
// opened and never again: the output replaces the file they lead to then
// (its target), or makes it where a link dangles.
//
// Until the output reaches its name the earlier file of that name, or an
// input of the same name, is untouched: a write that fails, a writer that
// gives up and a run that is ended from outside (platform/Platform.h) leave the
// name as it was. Every failure is noted by the output's name for the
// program's last check (failedOutput()).
//
// Modes and access: a new output is made as open() makes any file, so that
// the umask and a folder's default ACL give its mode and access list. A
// replaced output is its owner's alone until whole, then gets the earlier
// file's group where the system allows it (where not, its group and
// everyone else get only what both had: no group or other user the earlier
// file kept out can read it), the earlier file's access list or none, and
// its read, write and execute bits (never setuid, setgid or sticky, which
// would pass to a new owner). Replaced by another user, whatever may now
// judge the earlier owner (their own entry of a list, else its group
// entries and others') gives no more than they had as its owner. Where the
// file system refuses modes (FAT, some FUSE mounts) it keeps the mode it
// was made with; where it has no access lists nothing changes. Any step of
// this that fails in a way that could leave the file wider than the earlier
// one fails the output, with a message that names it. An existing output
// that the user may not write is left as it is and not opened, as opening
// it for writing would refuse; when no temporary can be made beside the
// file, a message names the folder (an output is never written direct
// instead). A hard link to a replaced file keeps the old content: the name
// is replaced, not the file.
//
// A file left under a hidden name (an earlier file that could not go back,
// a temporary that could not be removed), and the names of a set left with
// different generations, are said, each by name and what it holds; the
// run then fails (leftOver()).

// An output, written through the stream get() gives (open()) or through a
// descriptor (openDescriptor()), and ended by close(), or by finish() and
// commitSet() for the files of a set. A file not closed whole, because a
// write failed or because its writer gave up (discard()) or was left by an
// exception before close(), never reaches its name; nor does one finished
// and then never committed, put in a set or discarded, which is a writer's
// fault and fails the run as a failed output does.
class OutputFile
{
  public:
	OutputFile() {}
	// Opens the file with an fopen mode for writing ("wt", "wb"); see get().
	OutputFile(const char *pcName, const char *pcMode) { open(pcName, pcMode); }
	// What is still open or finished of the file is dropped, as by
	// discard(), but a finished file is noted as a failed output too.
	~OutputFile() { release(false); }
	OutputFile(const OutputFile &) = delete;
	OutputFile &operator=(const OutputFile &) = delete;

	// False (noted as a failed output) when the file could not be opened;
	// a stream that memory cannot hold raises the allocation exception. A
	// file the object held before is dropped as by the destructor.
	bool open(const char *pcName, const char *pcMode);
	// Opens the file for a writer that writes through descriptor() (a
	// compressing layer, one write of a whole file) instead of a stream. A
	// temporary's name ends in pcExtension (the extension a reader of the
	// temporary's name needs, "" for none). False (noted) when the file
	// could not be opened.
	bool openDescriptor(const char *pcName, const char *pcExtension = "");
	// The stream of open(); null when none is open.
	FILE *get() const { return m_fp; }
	// The descriptor of openDescriptor(), which the output closes itself: a
	// layer that closes the descriptor it writes through is given a dup()
	// of it. -1 when none is open.
	int descriptor() const { return m_fd; }
	// Whether the file is open and not yet finished.
	explicit operator bool() const { return m_fp != 0 || m_fd >= 0; }
	// finish() and commit(): true when the file is at its name.
	bool close() { return finish() && commit(); }
	// Flushes and closes the stream, or closes the descriptor once every
	// descriptor of a layer of the writer's own is closed; true when every
	// write, the flush and the close succeeded, and the file then waits for
	// commit() or commitSet() under its temporary name. Otherwise false,
	// noted, with the temporary removed.
	bool finish();
	// Puts a finished file in place: false (noted) when it was not finished
	// whole or could not be put in place.
	bool commit();
	// Drops what was written and removes the temporary; nothing when no file
	// is open. A file given up before it was finished is noted as a failed
	// output, unless the allocation exception leaves its writer: memory ran
	// short then, which the run reports as such. One finished and given up
	// is a set's that was not written whole, noted already.
	void discard() { release(true); }

  private:
	friend bool commitSet(std::initializer_list<OutputFile *> set);
	// discard(), or with bDiscarded false, what the destructor and open()
	// do with a file left to them: one finished and left so is noted too
	// (under the same exception as discard()'s), as nothing else would say
	// that it never reached its name.
	void release(bool bDiscarded);
	FILE *m_fp = 0;
	int m_fd = -1;
	// The output on its way to its name, an entry of the run's table of
	// outputs in progress: null when none is open.
	detail::Replacement *m_pReplacement = 0;
	int m_iUncaught = 0; // exceptions in flight when it was opened
};

// Puts the finished files of a set in place as one: true when all are at
// their names. Otherwise the names are all as they were (or what is not is
// said) and false, with the file that failed the set noted by its own name:
// - one not opened, or not finished whole: nothing is renamed;
// - two that replace one file (one name in one folder, by the folder's
//   device and inode; judged on the targets fixed when they were opened):
//   "Error: a and b lead to one file", nothing is renamed. Outputs written
//   direct never meet another; hard links of one file are two names, each
//   given its own new file;
// - something at a name that is no regular file (a folder, a link, a device
//   made there since the output was opened): it stays, and the set is put
//   back;
// - a rename or link that fails: the set is put back.
// Every file is on its way to the disk before the first name changes, and
// no ending signal ends the run until the set is whole, new or old. Each
// earlier file is exchanged with its new one (renameat2) and removed once
// the set is in place. Where the file system refuses the exchange, the set
// keeps each earlier file under a hidden hard link instead; where it
// refuses links too, it renames the files one after the other, and an
// earlier file once replaced cannot come back. A name that came or went
// since it was opened is taken the other way. Every file of the set is
// done with afterwards, in place or discarded.
bool commitSet(std::initializer_list<OutputFile *> set);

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
// so that it can still say that memory ran short. A name of kNameBytes
// bytes or more is refused before anything is opened. A report that another
// program holds open (on Windows, where one can) is said so, and is failed
// for the run as a report whose line failed: it was not emptied, and no
// line of the run may reach it once it is free.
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
	char m_pcName[kNameBytes] = {0};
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
// The reason (errno) of the run's first write of standard output that
// failed since the last forgetFailedOutputs(), whichever call made it
// (printf, puts, ProgressLines); 0 when none did: a program's last check
// that no run ends with its success status after its log was lost.
int failedLog();
// Forgets what the run noted of its outputs: the failed output, what it
// left, the reports that failed or were created, and a failed log.
void forgetFailedOutputs();

// Holds the current folder for the run's fixed-name reports (keyweave's and
// modelsmith's, which share the hold) from now to the run's end
// (lockCurrentFolder, platform/Platform.h): false, said with the folder's
// name, where another run holds it. A folder that takes no hold is written
// without one.
bool holdReportFolder();

} // namespace filestreams

#endif
