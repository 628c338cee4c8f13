#ifndef FILESTREAMSDETAIL_H
#define FILESTREAMSDETAIL_H

// What the files of the writers share and no writer calls: the piece every
// output of FileStreams.h is built on, which the platform's own code gives.

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>

namespace filestreams
{
namespace detail
{

// The most outputs that can be in progress at once: a run writes only a few
// at a time (a model set of three, a volume pair).
const int kOutputsAtOnce = 16;

// How the files of a set go in place: the platform's placing may turn to
// another way from one file to the next (the POSIX one to what the file
// system allows); every set starts at its first.
enum class Way : unsigned char;

// An output on its way to its name: an entry of the run's table of outputs
// in progress, held in fixed memory (no output needs memory of its own, and
// a signal that ends the run finds its temporary there). OutputFile takes
// it through four steps:
//  1. open() gives an entry and a descriptor: of a new temporary beside the
//     file the name leads to, or of the name itself for an output written
//     direct (FileStreams.h);
//  2. every byte goes through the descriptor; then written(fd), while it is
//     still open, says that the output is whole. A replaced file's
//     temporary takes the earlier file's group, access list and mode bits
//     here; a new file's data starts for the disk;
//  3. the writer closes the descriptor;
//  4. commit() renames the temporary over its target, commitSet() puts the
//     files of a set in place as one, or abandon() removes the temporary.
//     The entry is free after any of the three, whatever it came to.
class Replacement
{
  public:
	// Step 1 for the output pcName: the output's entry, *pfd its descriptor.
	// A temporary's name ends in pcExtension ("" for none); an output
	// written direct is opened as fopen's "w" opens it. Null (errno set)
	// when neither could be opened, for an existing file the user may not
	// write, and when kOutputsAtOnce are in progress; when no temporary can
	// be made beside the file, a message names the folder.
	static Replacement *open(const char *pcName, const char *pcExtension, int *pfd);
	// The name the output was opened with.
	const char *name() const;
	// Step 2: false, with a message, when the output may not go in place: a
	// replaced file whose access could not be kept within the earlier
	// file's.
	bool written(int fd);
	// Step 4 for an output alone: true when it is at its name; false, noted
	// (noteFailedOutput), when it was not written whole or the rename
	// failed, the temporary removed.
	bool commit();
	// Step 4 for the n outputs of a set (commitSet() of FileStreams.h): true
	// when all are in place. Otherwise false, the file that failed the set
	// noted by its name; one not written whole fails it before any name
	// changes.
	static bool commitSet(Replacement *const *pSet, size_t n);
	// Removes the temporary of an output not committed; an output written
	// direct is left as it is.
	void abandon();

  protected:
	// Entries exist only in the table.
	Replacement() = default;
	~Replacement() = default;
	Replacement(const Replacement &) = delete;
	Replacement &operator=(const Replacement &) = delete;

  private:
	// The parts of commitSet() that each platform gives; the set's course
	// (FileStreamsSet.cpp) is the same on all.

	// Step 2 done: ready to go in place.
	bool readyToPlace() const;
	// Written at its name: it is never placed, and meets no other name.
	bool direct() const;
	// Its data started for the disk, before any name of the set changes.
	void startToDisk();
	// Whether the two replace one file.
	static bool leadToOneFile(const Replacement &a, const Replacement &b);
	// Puts it at its name, the earlier file kept where it can be, so that
	// it can come back; false when a step failed. The way is the set's: a
	// platform may turn it for the files after this one.
	bool place(Way &way);
	// Once the whole set is in place: the earlier file goes.
	void settle();
	// In a set that failed: what the name held put back; false when the
	// name keeps the new file.
	bool putBack();
	// Whether a name put back lost the file it held, which stays under a
	// hidden name (said), and holds none: a set left mixed too.
	bool lostItsFile() const;
	// What a name that is back holds, for the line of a mixed set.
	const char *heldBefore() const;
	// The entry free again.
	void forget();
};

// What a signal that ends the run leaves done before it ends it: the
// progress lines that wait written, every temporary in progress removed
// (one that cannot be removed is named). Async-signal-safe.
void clearUpForEnding();

// The progress lines that wait (ProgressLines): n bytes of whole lines at
// the pointer given back, which no longer wait. The ending handler takes
// them first, to write them before anything else. Async-signal-safe.
const char *takeWaitingLines(size_t *pn);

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
Leads followLinks(const char *pcName, char *pcTarget, struct stat *pst);

// Opens the name in place as open(2) does with iFlags, a file it makes
// with mode 0666 (a report, which grows where it is). -1 (errno set) when it
// cannot be; EBUSY, said, when another program holds the file open so that
// it cannot be written (on Windows).
int openInPlace(const char *pcName, int iFlags);

// Notes for leftOver() that the run left something and said so.
void noteLeftOver();

// Writes all n bytes at the descriptor's position; false at the first write
// that fails or writes nothing. Async-signal-safe.
bool writeAll(int fd, const char *pc, size_t n);

// The writers of lines need no memory for a line of up to 1 KiB: it is
// formatted into a buffer of theirs. vsnprintf's count: negative when the
// format fails, kLineBytes or more for a longer line, which is not whole
// there.
const size_t kLineBytes = 1024;
inline int formatLine(char (&pcLine)[kLineBytes], const char *pcFormat, va_list ap)
{
	return vsnprintf(pcLine, kLineBytes, pcFormat, ap);
}

// How much of its last part pBase (iFolder characters into the path) a
// hidden temporary's name beside it keeps: "folder/.name.XXXXXX" and the
// extension, the name's own extension dropped first (where same() finds
// that it ends in it), and cut to what a folder entry can hold (iEntry
// characters). False when the name cannot fit a path of iPath characters
// with its end.
template <class Char, class Same>
bool temporaryBase(const Char *pBase, size_t iFolder, const Char *pExtension, size_t iEntry, size_t iPath, Same same,
				   size_t *piBase)
{
	size_t iBase = std::char_traits<Char>::length(pBase);
	const size_t iExtension = std::char_traits<Char>::length(pExtension);
	if (iExtension && iBase > iExtension && same(pBase + iBase - iExtension, pExtension))
		iBase -= iExtension;
	const size_t iFixed = 1 + 7 + iExtension;
	if (iBase + iFixed > iEntry)
		iBase = iFixed < iEntry ? iEntry - iFixed : 0;
	*piBase = iBase;
	return iFixed < iEntry && iFolder + iBase + iFixed < iPath;
}

} // namespace detail
} // namespace filestreams

#endif
