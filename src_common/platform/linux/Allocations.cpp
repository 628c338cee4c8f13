// The counting layer under glibc's malloc family, in both Linux builds
// (Windows' form is platform/windows/Allocations.cpp). The programs are
// linked with the linker's --wrap for each of these functions (cmake:
// KEY_ALLOCATION_WRAPS), so that every call of this code, the NIfTI library
// and zlib (and, in the statically linked programs, of the C and C++
// runtimes too) reaches the allocator through here: a call that returns
// nothing is counted, and memguard::Mark can tell a library call that
// failed for memory from one that failed for its input. Nothing else
// changes.

#include <errno.h>

#include "MemoryGuardLayer.h"

using memguard::counted;

extern "C"
{
	void *__wrap_malloc(size_t n) { return counted(__real_malloc(n)); }
	void *__wrap_calloc(size_t n, size_t size) { return counted(__real_calloc(n, size)); }
	// A realloc to size 0 may return nothing without failing.
	void *__wrap_realloc(void *p, size_t n)
	{
		void *q = __real_realloc(p, n);
		return n ? counted(q) : q;
	}
	void *__wrap_reallocarray(void *p, size_t n, size_t size)
	{
		void *q = __real_reallocarray(p, n, size);
		return n && size ? counted(q) : q;
	}
	void *__wrap_aligned_alloc(size_t align, size_t n) { return counted(__real_aligned_alloc(align, n)); }
	int __wrap_posix_memalign(void **pp, size_t align, size_t n)
	{
		int iResult = __real_posix_memalign(pp, align, n);
		if (iResult == ENOMEM)
			memguard::noteFailedAllocation();
		return iResult;
	}
	void *__wrap_memalign(size_t align, size_t n) { return counted(__real_memalign(align, n)); }
}
