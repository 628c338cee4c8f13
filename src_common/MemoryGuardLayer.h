#ifndef MEMORYGUARDLAYER_H
#define MEMORYGUARDLAYER_H

// What an allocation layer under the malloc family is built from: the
// functions the linker's --wrap leaves under their __real_ names, and the
// counting every layer does.

#include <stddef.h>

#include "MemoryGuard.h"

extern "C"
{
	void *__real_malloc(size_t n);
	void *__real_calloc(size_t n, size_t size);
	void *__real_realloc(void *p, size_t n);
	void *__real_reallocarray(void *p, size_t n, size_t size);
	void *__real_aligned_alloc(size_t align, size_t n);
	int __real_posix_memalign(void **pp, size_t align, size_t n);
	void *__real_memalign(size_t align, size_t n);
}

namespace memguard
{
// An allocation's result, counted when it is nothing.
inline void *counted(void *p)
{
	if (!p)
		noteFailedAllocation();
	return p;
}
} // namespace memguard

#endif
