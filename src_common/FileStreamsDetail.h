#ifndef FILESTREAMSDETAIL_H
#define FILESTREAMSDETAIL_H

// What the files of the writers share and no writer calls.

#include <stddef.h>
#include <sys/stat.h>

namespace filestreams
{
namespace detail
{

// Where a name leads, its symbolic links followed one at a time into
// pcTarget (PATH_MAX bytes).
enum class Leads
{
	kFile,    // a file is there; *pst is its lstat
	kNothing, // no file is there (a new name, a dangling link)
	kStream,  // a link through /proc: an open stream, written direct
	kNowhere, // the links cannot be followed (too long, a loop); errno set
};
Leads followLinks(const char *pcName, char *pcTarget, struct stat *pst);

// What a signal that ends the run leaves done before it ends it: the
// progress lines that wait written, every temporary in progress removed
// (one that cannot be removed is named). Async-signal-safe.
void clearUpForEnding();

// Notes for leftOver() that the run left something and said so.
void noteLeftOver();

// Writes all n bytes at the descriptor's position; false at the first write
// that fails or writes nothing. Async-signal-safe.
bool writeAll(int fd, const char *pc, size_t n);

} // namespace detail
} // namespace filestreams

#endif
