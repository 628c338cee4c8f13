// An input opened on Linux (both builds) as the readers that must see an end
// need it: what stands at the name is opened as a path first, which never
// waits and never reaches a device's driver, judged by its descriptor, and
// only a regular file is then opened for reading, through that descriptor,
// so that it is the file judged whatever the name leads to by then.
// Windows' form is platform/windows/InputsWindows.cpp.

#include "platform/Platform.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace filestreams
{

namespace
{

InputKind kindOf(mode_t mode)
{
	if (S_ISREG(mode))
		return InputKind::kRegular;
	if (S_ISDIR(mode))
		return InputKind::kFolder;
	if (S_ISFIFO(mode))
		return InputKind::kPipe;
	if (S_ISSOCK(mode))
		return InputKind::kSocket;
	if (S_ISCHR(mode) || S_ISBLK(mode))
		return InputKind::kDevice;
	return InputKind::kOther;
}

// The regular file at fdPath opened for reading. Through /proc the open
// reaches the very file fdPath holds; without /proc (a chroot, an early
// boot) the name is opened again, without waiting, and must still give
// that file.
int reopen(int fdPath, const char *pcName, const struct stat &stPath)
{
	char pcProc[40];
	snprintf(pcProc, sizeof(pcProc), "/proc/self/fd/%d", fdPath);
	int fd = ::open(pcProc, O_RDONLY | O_CLOEXEC | O_NOCTTY);
	if (fd >= 0 || errno != ENOENT)
		return fd;
	fd = ::open(pcName, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
	struct stat st;
	if (fd < 0)
		return -1;
	if (fstat(fd, &st) != 0 || st.st_dev != stPath.st_dev || st.st_ino != stPath.st_ino ||
		fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
	{
		::close(fd);
		errno = ENOENT;
		return -1;
	}
	return fd;
}

} // namespace

int openInput(const char *pcName, InputKind *pKind)
{
	*pKind = InputKind::kNone;
	const int fdPath = ::open(pcName, O_PATH | O_CLOEXEC);
	if (fdPath < 0)
		return -1;
	struct stat st;
	int fd = -1;
	if (fstat(fdPath, &st) == 0)
	{
		const InputKind kind = kindOf(st.st_mode);
		if (kind != InputKind::kRegular)
			*pKind = kind;
		else if ((fd = reopen(fdPath, pcName, st)) >= 0)
			*pKind = kind;
	}
	const int iErrno = errno;
	::close(fdPath);
	errno = iErrno;
	return fd;
}

bool identifyFile(int fd, FileIdentity &id)
{
	struct stat st;
	if (fstat(fd, &st) != 0)
		return false;
	id.ullDevice = (unsigned long long)st.st_dev;
	id.ullNumber = (unsigned long long)st.st_ino;
	return true;
}

} // namespace filestreams
