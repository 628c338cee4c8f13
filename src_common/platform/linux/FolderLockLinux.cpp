// The folder of a run's reports held on Linux (both builds): a lock on the
// folder itself, flock on a descriptor of it, which puts no file there and
// which the kernel lets go when the process ends, however it ends (SIGKILL
// included). Windows' form is platform/windows/FolderLockWindows.cpp.

#include "platform/Platform.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

namespace filestreams
{

FolderLock lockCurrentFolder(std::string &strFolder)
{
	// Kept open to the end of the process: the lock ends with it.
	const int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd < 0)
		return FolderLock::kNone;
	int iLocked;
	while ((iLocked = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR)
		;
	if (iLocked == 0)
		return FolderLock::kHeld;
	const bool bTaken = errno == EWOULDBLOCK;
	::close(fd);
	if (!bTaken)
		return FolderLock::kNone;
	char *pcFolder = getcwd(nullptr, 0);
	strFolder = pcFolder ? pcFolder : ".";
	free(pcFolder);
	return FolderLock::kTaken;
}

} // namespace filestreams
