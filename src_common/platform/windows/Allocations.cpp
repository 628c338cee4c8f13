// The Windows build's counting layer under the allocator: the C runtime
// (msvcrt) has malloc, calloc and realloc of the malloc family, which the
// programs are linked to reach through here (--wrap, KEY_ALLOCATION_WRAPS);
// the rest of the glibc family is not there to wrap. As on Linux, a call
// that returns nothing is counted, so that memguard::Mark can tell a library
// call that failed for memory from one that failed for its input.

#include "MemoryGuardLayer.h"

using memguard::counted;

extern "C"
{
	void *__wrap_malloc(size_t n) { return counted(__real_malloc(n)); }
	void *__wrap_calloc(size_t n, size_t size) { return counted(__real_calloc(n, size)); }
	// A realloc to size 0 frees the block and returns nothing without failing.
	void *__wrap_realloc(void *p, size_t n)
	{
		void *q = __real_realloc(p, n);
		return n ? counted(q) : q;
	}
}
