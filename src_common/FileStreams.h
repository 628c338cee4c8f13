#ifndef FILESTREAMS_H
#define FILESTREAMS_H

// What the file readers and writers share: how many bytes a file holds, so
// that counts read from it can be bounded before anything is allocated,
// opening only regular files for readers that must see an end, and the
// writers through which every output is written whole or not at all.

#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>

#include <initializer_list>
#include <memory>
#include <string>

#include "MemoryGuard.h"

namespace filestreams
{

// Length of the open file in bytes, the stream left where it was; -1 when the
// stream cannot tell (a pipe, or a seek that fails).
inline long long fileLength(FILE *fp)
{
	long lPos = ftell(fp);
	if (lPos < 0 || fseek(fp, 0, SEEK_END) != 0)
		return -1;
	long lEnd = ftell(fp);
	if (fseek(fp, lPos, SEEK_SET) != 0 || lEnd < 0)
		return -1;
	return lEnd;
}

// Opens a file for reading only when it is a regular file: a device or a pipe
// may never end, and opening a FIFO waits for a writer. Null when the file
// cannot be opened or is no regular file; *pbIrregular (when given) is set
// for the second. A stream that memory cannot hold raises the allocation
// exception.
inline FILE *openRegularFile(const char *pcName, const char *pcMode, bool *pbIrregular = 0)
{
	struct stat st;
	bool bIrregular = stat(pcName, &st) == 0 && !S_ISREG(st.st_mode);
	FILE *fp = bIrregular ? 0 : memguard::openFile(pcName, pcMode);
	// The name may have been replaced between the two looks.
	if (fp && (fstat(fileno(fp), &st) != 0 || !S_ISREG(st.st_mode)))
	{
		fclose(fp);
		fp = 0;
		bIrregular = true;
	}
	if (pbIrregular)
		*pbIrregular = bIrregular;
	return fp;
}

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
// Every output goes through one of the writers below. An output is written
// under a hidden temporary name (a leading dot, so that no glob of outputs
// takes it) beside the file it will replace, and renamed over that name only
// once it is known whole: every write, the flush and the close succeeded.
// Until then the old file of that name, or an input of the same name, is
// untouched; a write that fails, a writer that gives up and a run that is
// killed leave the name as it was. A failed output is said by its writer and
// noted for the program's last check (failedOutput).
//
// A new output is made as open() makes any file, so that the umask and a
// folder's default ACL give it its mode. A replaced output's temporary is
// readable by its owner alone until it is whole; it then gets the replaced
// file's read, write and execute bits (never setuid, setgid or sticky, which
// would pass to a new owner). Where the file system refuses that change
// (FAT, some FUSE mounts), it goes in place with the narrower mode it was
// made with. An existing output that the user may not write is left as it
// is and not opened, as opening it for writing would refuse.
//
// A name that is a symbolic link keeps its link: the temporary sits beside
// the file the link leads to, and replaces that file; a link whose path
// cannot be followed within PATH_MAX is an error. Names that are no regular
// file (a device, a pipe) and links that lead through /proc (/dev/stdout,
// /dev/fd/N: an open stream, not a file to replace) are written in place and
// never removed. A hard link to a replaced file keeps the old content: the
// name is replaced, not the file.

// The signals that end a run by default and that a program's main catches
// to remove the temporaries in progress first, besides every real-time
// signal (SIGRTMIN to SIGRTMAX, which are no constants): endingSignals()
// holds them all. SIGKILL and SIGSTOP cannot be caught; the program's own
// faults (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS) keep
// their default action; SIGXFSZ is ignored instead, so that a write past a
// file-size limit fails as on a full disk. They wait while a temporary is
// entered in the table and while a set of files is put in place.
inline constexpr int kEndingSignals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGPIPE, SIGXCPU, SIGUSR1,
										 SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGPWR,  SIGIO,   SIGSTKFLT};
// kEndingSignals and the real-time signals as a set.
sigset_t endingSignals();
// The handler a program's main gives each ending signal: removes every
// temporary in progress, then ends the run by the signal's default action,
// the other ending signals blocked meanwhile (the handler's mask holds them
// all). Inside a section where signals wait, it only notes the signal, and
// the section ends the run with it once it is left. Async-signal-safe.
void onEndingSignal(int iSignal);

// Where an output's bytes go until it is known whole: a temporary beside the
// file the name leads to, or the name itself for an output written in place.
class Replacement
{
  public:
	Replacement() {}
	~Replacement() { abandon(); }
	Replacement(const Replacement &) = delete;
	Replacement &operator=(const Replacement &) = delete;

	// Opens the output pcName for writing and returns a descriptor, which
	// the caller closes before commit(): of a new temporary that ends in
	// pcExtension (the extension a reader of the temporary's name needs, ""
	// for none), or of the name itself opened as fopen's "w" opens it. -1
	// (errno set) when neither could be opened, and for an existing file the
	// user may not write; when no temporary can be made beside the file, a
	// message names the folder (an output is never written in place
	// instead). The failure is not noted: the writer notes it.
	int open(const char *pcName, const char *pcExtension = "");
	// Told by the writer once every byte went through fd (a descriptor of
	// the output's file) and before it is closed: gives a replaced file its
	// final mode and starts a new file's data on its way to the disk.
	void written(int fd);
	// Puts the written temporary in the name's place (nothing to do for an
	// output written in place); false when the rename failed, and then the
	// temporary is removed.
	bool commit();
	// commit() for the n files of one set (a volume pair, a model set): all
	// of them are put in place, or, when one cannot be, the names are all as
	// they were. Every file's data is on its way to the disk before any name
	// changes. What is at a name and is no regular file (a folder made there
	// meanwhile) stays there: the set fails. -1 when all are in place, else
	// the index of the file that could not be. Every temporary of the set is
	// gone either way, but for an old file that could not be put back, or
	// not removed once the set was in place: it stays under its hidden name
	// rather than be lost, and a message names it.
	static int commitSet(Replacement *const *ppSet, int n);
	// Removes the temporary of an output not committed; an output written
	// in place is left as it is.
	void abandon();

  private:
	// How a file of a set reached its name, so that the set can be put back.
	enum Placed : unsigned char
	{
		kNotPlaced,
		kExchanged, // the old file waits under the temporary's name
		kLinked,    // renamed over the old file, which waits under a hard link
		kNewName,   // no file had the name
		kReplaced,  // renamed over the old file: it cannot come back
	};
	bool place();
	bool placeWithoutExchange();
	bool linkEarlier();
	void putBack();
	void forget();

	int m_iSlot = -1; // the temporary's entry in the table of those in progress
	bool m_bInPlace = false;
	bool m_bNew = false; // no file had the name
	Placed m_placed = kNotPlaced;
	mode_t m_mode = 0; // a replaced file's mode
};

// Whether the outputs of one set lead to as many files: compared by the path
// each leads to (links followed) and, where they exist, by device and
// inode. False, with a message naming two that meet, when they do not: one
// file would then take another's content.
bool outputsApart(std::initializer_list<const char *> names);

// Where a name leads, its symbolic links followed one at a time into
// pcTarget (PATH_MAX bytes). Shared by the writers.
namespace detail
{
enum class Leads
{
	kFile,    // a file is there; *pst is its lstat
	kNothing, // no file is there (a new name, a dangling link)
	kStream,  // a link through /proc: an open stream, written in place
	kNowhere, // the links cannot be followed (too long, a loop); errno set
};
Leads followLinks(const char *pcName, char *pcTarget, struct stat *pst);
} // namespace detail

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
	// finish() and commit(): true when the file is in its name's place.
	bool close() { return finish() && commit(); }
	// Flushes and closes the stream; true when every write, the flush and
	// the close succeeded, and the file then waits for commit() under its
	// temporary name. Otherwise false, noted, with the temporary removed.
	bool finish();
	// Puts a finished file in its name's place; false (noted) when it could
	// not be.
	bool commit();
	// commit() for the files of one set, all finished first: all are put in
	// place or none is (Replacement::commitSet). -1 when all are, else the
	// index of the first file that was not finished or could not be put in
	// place (noted). A set of more than 16 files fails with a message.
	static int commitSet(std::initializer_list<OutputFile *> set);

  private:
	// Drops what was written; nothing when no file is open.
	void discard();
	FILE *m_fp = 0;
	Replacement m_replacement;
	std::string m_strName;
	bool m_bFinished = false;
	int m_iUncaught = 0; // exceptions in flight when it was opened
};

// Writes n bytes as the whole file, with one call where the system allows.
// False (noted) when any step failed; the name is then left as it was.
bool writeWhole(const char *pcName, const void *p, size_t n);

// A report that grows a line at a time (report.txt, feature_count.txt, a log
// appended to): it stays in place, and each line reaches it whole in one
// write, or the file is cut back to the lines before it. Once a line of a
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

// Notes an output that could not be written whole (the writers above do this
// themselves; a writer of its own, such as a library's, calls it).
void noteFailedOutput(const char *pcName);
// The first output noted as failed since the last forgetFailedOutputs(),
// null when none was: a program's last check that no run ends with its
// success status after a write failed.
const char *failedOutput();
// Forgets what the run noted of its outputs: the failed output and the
// reports that failed or were created.
void forgetFailedOutputs();

} // namespace filestreams

#endif
