// An input opened on Windows, where no name in a folder can stand for a pipe
// or a device that waits: the runtime opens the name (the layer's open
// takes long names) and its descriptor says what it is. A folder does not
// open as a file there: where the open fails, the name's status says
// whether a folder stands there, which is said as on Linux, so that a
// search for a volume's files ends at it on both. Linux's form is
// platform/linux/InputsLinux.cpp.

#include "platform/Platform.h"

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <unistd.h>
#include <windows.h>

namespace filestreams
{

int openInput(const char *pcName, InputKind *pKind)
{
	*pKind = InputKind::kNone;
	const int fd = ::open(pcName, O_RDONLY | O_BINARY);
	if (fd < 0)
	{
		const int iErrno = errno;
		struct _stat64 st;
		if (_stat64(pcName, &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFDIR)
			*pKind = InputKind::kFolder;
		errno = iErrno;
		return -1;
	}
	struct _stat64 st;
	if (_fstat64(fd, &st) != 0)
	{
		const int iErrno = errno;
		::close(fd);
		errno = iErrno;
		return -1;
	}
	if ((st.st_mode & _S_IFMT) == _S_IFREG)
	{
		*pKind = InputKind::kRegular;
		return fd;
	}
	const unsigned uType = st.st_mode & _S_IFMT;
	*pKind = uType == _S_IFIFO ? InputKind::kPipe : uType == _S_IFCHR ? InputKind::kDevice : InputKind::kOther;
	::close(fd);
	return -1;
}

bool identifyFile(int fd, FileIdentity &id)
{
	BY_HANDLE_FILE_INFORMATION info;
	const HANDLE h = (HANDLE)_get_osfhandle(fd);
	if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info))
		return false;
	id.ullDevice = info.dwVolumeSerialNumber;
	id.ullNumber = (unsigned long long)info.nFileIndexHigh << 32 | info.nFileIndexLow;
	return true;
}

} // namespace filestreams
