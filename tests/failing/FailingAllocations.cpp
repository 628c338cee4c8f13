// The allocation layer of the programs' test builds: the same counting as
// the programs' own layer, and the allocation numbered KEY_FAIL_ALLOCATION
// (1 = the first one made in main) refused as the allocator refuses one, so
// that a test can fail every allocation of a run in turn. With
// KEY_ALLOCATION_COUNT set, the number of allocations made is written to
// that file when the program ends. With KEY_FILL_ALLOCATIONS set to a
// number, every block malloc or new hands out is first filled with a
// pattern of that number, which varies along the block: an output made from
// memory never set then differs between two numbers, where the allocator's
// own leftovers (or a sanitizer's constant fill) could pass for a value.
// The count file then also says how many bytes were filled, so that a test
// sees the fill was in force. Linked only into the test builds
// (bin-failing/), never into the programs.

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <new>

#include "MemoryGuardLayer.h"

using memguard::counted;

extern "C" int __real_main(int argc, char **argv, char **envp);

namespace
{
unsigned long g_ulCalls = 0;
unsigned long g_ulFailAt = 0;
bool g_bCounting = false;
const char *g_pcCountFile = 0;
bool g_bFilling = false;
unsigned char g_ucFill = 0;
unsigned long long g_ullFilled = 0;

// Counts the call; true for the one to refuse.
bool refuseThis()
{
	if (!g_bCounting)
		return false;
	return ++g_ulCalls == g_ulFailAt;
}

void *refused()
{
	memguard::noteFailedAllocation();
	errno = ENOMEM;
	return 0;
}

void writeCount()
{
	g_bCounting = false;
	int fd = open(g_pcCountFile, O_WRONLY | O_CREAT | O_TRUNC, 0644);
	if (fd < 0)
		return;
	char pc[64];
	int n = snprintf(pc, sizeof(pc), "%lu\n", g_ulCalls);
	if (g_bFilling)
		n += snprintf(pc + n, sizeof(pc) - (size_t)n, "filled %llu bytes\n", g_ullFilled);
	if (write(fd, pc, (size_t)n) != n)
	{
	}
	close(fd);
}

// A fresh block, filled where asked (realloc's and calloc's are not: the
// one keeps its contents, the other is zeros by contract).
void *filled(void *p, size_t n)
{
	if (p && g_bFilling)
	{
		unsigned char *pb = static_cast<unsigned char *>(p);
		for (size_t i = 0; i < n; i++)
			pb[i] = (unsigned char)(g_ucFill + i * 167);
		g_ullFilled += n;
	}
	return p;
}
} // namespace

extern "C"
{
	void *__wrap_malloc(size_t n) { return refuseThis() ? refused() : filled(counted(__real_malloc(n)), n); }
	void *__wrap_calloc(size_t n, size_t size) { return refuseThis() ? refused() : counted(__real_calloc(n, size)); }
	void *__wrap_realloc(void *p, size_t n)
	{
		if (refuseThis())
			return refused();
		void *q = __real_realloc(p, n);
		return n ? counted(q) : q;
	}
	void *__wrap_reallocarray(void *p, size_t n, size_t size)
	{
		if (refuseThis())
			return refused();
		void *q = __real_reallocarray(p, n, size);
		return n && size ? counted(q) : q;
	}
	void *__wrap_aligned_alloc(size_t align, size_t n)
	{
		return refuseThis() ? refused() : filled(counted(__real_aligned_alloc(align, n)), n);
	}
	int __wrap_posix_memalign(void **pp, size_t align, size_t n)
	{
		if (refuseThis())
		{
			refused();
			return ENOMEM;
		}
		int iResult = __real_posix_memalign(pp, align, n);
		if (iResult == ENOMEM)
			memguard::noteFailedAllocation();
		if (iResult == 0)
			filled(*pp, n);
		return iResult;
	}
	void *__wrap_memalign(size_t align, size_t n)
	{
		return refuseThis() ? refused() : filled(counted(__real_memalign(align, n)), n);
	}

	// Counting starts in main: what the runtime allocates before it is not
	// the programs' to handle.
	int __wrap_main(int argc, char **argv, char **envp)
	{
		const char *pcFail = getenv("KEY_FAIL_ALLOCATION");
		g_ulFailAt = pcFail ? strtoul(pcFail, 0, 10) : 0;
		g_pcCountFile = getenv("KEY_ALLOCATION_COUNT");
		const char *pcFill = getenv("KEY_FILL_ALLOCATIONS");
		g_bFilling = pcFill != 0;
		g_ucFill = pcFill ? (unsigned char)strtoul(pcFill, 0, 10) : 0;
		if (g_pcCountFile)
			atexit(writeCount);
		g_bCounting = true;
		return __real_main(argc, argv, envp);
	}
}

#ifdef KEY_WRAP_NEW
// Where the C++ runtime is a shared library its operator new does not reach
// the malloc above: the program's own calls of it are wrapped as well.
extern "C"
{
	void *__real__Znwm(size_t n);
	void *__real__Znam(size_t n);
	void *__real__ZnwmRKSt9nothrow_t(size_t n, const std::nothrow_t &);
	void *__real__ZnamRKSt9nothrow_t(size_t n, const std::nothrow_t &);
	void *__real__ZnwmSt11align_val_t(size_t n, std::align_val_t a);
	void *__real__ZnamSt11align_val_t(size_t n, std::align_val_t a);
	void *__real__ZnwmSt11align_val_tRKSt9nothrow_t(size_t n, std::align_val_t a, const std::nothrow_t &);
	void *__real__ZnamSt11align_val_tRKSt9nothrow_t(size_t n, std::align_val_t a, const std::nothrow_t &);

	void *__wrap__Znwm(size_t n)
	{
		if (refuseThis())
			throw std::bad_alloc();
		return filled(__real__Znwm(n), n);
	}
	void *__wrap__Znam(size_t n)
	{
		if (refuseThis())
			throw std::bad_alloc();
		return filled(__real__Znam(n), n);
	}
	void *__wrap__ZnwmRKSt9nothrow_t(size_t n, const std::nothrow_t &t)
	{
		return refuseThis() ? 0 : filled(__real__ZnwmRKSt9nothrow_t(n, t), n);
	}
	void *__wrap__ZnamRKSt9nothrow_t(size_t n, const std::nothrow_t &t)
	{
		return refuseThis() ? 0 : filled(__real__ZnamRKSt9nothrow_t(n, t), n);
	}
	void *__wrap__ZnwmSt11align_val_t(size_t n, std::align_val_t a)
	{
		if (refuseThis())
			throw std::bad_alloc();
		return filled(__real__ZnwmSt11align_val_t(n, a), n);
	}
	void *__wrap__ZnamSt11align_val_t(size_t n, std::align_val_t a)
	{
		if (refuseThis())
			throw std::bad_alloc();
		return filled(__real__ZnamSt11align_val_t(n, a), n);
	}
	void *__wrap__ZnwmSt11align_val_tRKSt9nothrow_t(size_t n, std::align_val_t a, const std::nothrow_t &t)
	{
		return refuseThis() ? 0 : filled(__real__ZnwmSt11align_val_tRKSt9nothrow_t(n, a, t), n);
	}
	void *__wrap__ZnamSt11align_val_tRKSt9nothrow_t(size_t n, std::align_val_t a, const std::nothrow_t &t)
	{
		return refuseThis() ? 0 : filled(__real__ZnamSt11align_val_tRKSt9nothrow_t(n, a, t), n);
	}
}
#endif
