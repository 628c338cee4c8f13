// The allocation layer of the 32-bit library tests: the programs' counting
// of failed allocations, and the largest block asked for, so that a test
// can tell that a size was refused before anything was allocated for it
// rather than wrapped into a smaller block.

#include <stdint.h>

#include "LargestAllocation.h"
#include "MemoryGuardLayer.h"

using memguard::counted;

namespace
{
size_t g_iLargest = 0;

void seen(size_t n)
{
	if (n > g_iLargest)
		g_iLargest = n;
}

size_t product(size_t n, size_t size) { return size && n > SIZE_MAX / size ? SIZE_MAX : n * size; }
} // namespace

size_t largestAllocation() { return g_iLargest; }

void forgetAllocations() { g_iLargest = 0; }

extern "C"
{
	void *__wrap_malloc(size_t n)
	{
		seen(n);
		return counted(__real_malloc(n));
	}
	void *__wrap_calloc(size_t n, size_t size)
	{
		seen(product(n, size));
		return counted(__real_calloc(n, size));
	}
	void *__wrap_realloc(void *p, size_t n)
	{
		seen(n);
		void *q = __real_realloc(p, n);
		return n ? counted(q) : q;
	}
	void *__wrap_reallocarray(void *p, size_t n, size_t size)
	{
		seen(product(n, size));
		void *q = __real_reallocarray(p, n, size);
		return n && size ? counted(q) : q;
	}
	void *__wrap_aligned_alloc(size_t align, size_t n)
	{
		seen(n);
		return counted(__real_aligned_alloc(align, n));
	}
	int __wrap_posix_memalign(void **pp, size_t align, size_t n)
	{
		seen(n);
		const int iResult = __real_posix_memalign(pp, align, n);
		if (iResult != 0)
			memguard::noteFailedAllocation();
		return iResult;
	}
	void *__wrap_memalign(size_t align, size_t n)
	{
		seen(n);
		return counted(__real_memalign(align, n));
	}
}
