// Parts of the placing code (FileStreamsDetail.h) that are the POSIX
// system's own behaviour, beside FileStreamsReplacement.cpp: a report is
// opened by open(2) as it is, as no other program can keep a file from
// being written here; and a name of a set put back is as it was, as an
// exchange or a rename never leaves it without a file.

#include "FileStreamsDetail.h"

#include <fcntl.h>

namespace filestreams
{

int detail::openInPlace(const char *pcName, int iFlags) { return ::open(pcName, iFlags, 0666); }

bool detail::Replacement::lostItsFile() const { return false; }

} // namespace filestreams
