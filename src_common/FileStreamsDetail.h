#ifndef FILESTREAMSDETAIL_H
#define FILESTREAMSDETAIL_H

// What the shared files of the writers (FileStreams*.cpp) give one another
// and the platform's own files (platform/Platform.h), and no writer calls.

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>

#include <string>

namespace filestreams
{
namespace detail
{

class Replacement;

// The most outputs that can be in progress at once: a run writes only a few
// at a time (a model set of three, a volume pair).
const int kOutputsAtOnce = 16;

// The set's course, the same on every platform (FileStreamsSet.cpp), over
// the parts each platform's Replacement gives: true when the n outputs are
// all in place (commitSet() of FileStreams.h). Otherwise false, the file
// that failed the set noted by its name; one not written whole fails it
// before any name changes.
bool placeSet(Replacement *const *pSet, size_t n);

// The progress lines that wait (ProgressLines): n bytes of whole lines at
// the pointer given back, which no longer wait. The ending handler takes
// them first, to write them before anything else. Async-signal-safe.
const char *takeWaitingLines(size_t *pn);

// Notes for leftOver() that the run left something and said so.
void noteLeftOver();

// Notes for failedLog() a write of standard output that failed with
// iError; only the first counts.
void noteFailedLog(int iError);

// Writes all n bytes at the descriptor's position; false at the first write
// that fails, or writes nothing (errno EIO then). Async-signal-safe.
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
