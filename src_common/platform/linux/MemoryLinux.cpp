// A large block offered to the kernel as huge pages on Linux (both builds):
// a fault per 2 MiB instead of one per 4 KiB page, where the system has
// them. Windows' form is platform/windows/MemoryWindows.cpp.

#include "platform/Platform.h"

#include <stdint.h>
#include <sys/mman.h>

namespace memguard
{

void adviseHugePages(void *p, size_t nBytes)
{
	const size_t iMinBytes = 2u << 20, iPage = 4096;
	if (nBytes < iMinBytes)
		return;
	const uintptr_t a = ((uintptr_t)p + iPage - 1) & ~(uintptr_t)(iPage - 1);
	const uintptr_t b = ((uintptr_t)p + nBytes) & ~(uintptr_t)(iPage - 1);
	if (b > a)
		madvise((void *)a, b - a, MADV_HUGEPAGE);
}

} // namespace memguard
