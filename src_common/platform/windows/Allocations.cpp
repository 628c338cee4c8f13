// The Windows build's layer under the allocator: the C runtime (msvcrt) has
// malloc, calloc and realloc of the malloc family, which the programs are
// linked to reach through here (--wrap, KEY_ALLOCATION_WRAPS); the rest of
// the glibc family is not there to wrap.
//
// - As on Linux, a call that returns nothing is counted, so that
//   memguard::Mark can tell a library call that failed for memory from one
//   that failed for its input.
// - A large block is handed out with its pages already in place. Every
//   4 KiB page of a fresh block costs a fault on its first touch, and a
//   volume's buffers are touched page after page (keydrill's pyramid holds
//   some 180,000 of them); on Linux the kernel gives such buffers huge pages
//   (memguard::adviseHugePages), a fault per 2 MiB. Here the block is locked
//   and at once unlocked (VirtualLock, VirtualUnlock), which makes the system
//   put in all its pages in one call, where the process may lock that much
//   memory; the first refusal ends the attempts, and the pages then come one
//   fault at a time as before. The memory the process holds at its peak
//   grows by the parts of large blocks it leaves untouched, which are few
//   (keydrill on a volume: 6%).
// - The process start refuses one allocation on purpose, to walk the road of
//   an allocation exception once while memory is plentiful (ProcessStart.cpp):
//   keyRefuseNextAllocation(true) makes the next malloc return nothing,
//   uncounted, and (false) takes back a refusal no call met.

#include <windows.h>

#include "MemoryGuardLayer.h"

using memguard::counted;

namespace
{

const size_t kLarge = (size_t)2 << 20;
bool g_bLockRefused = false;
bool g_bRefuseNext = false;

void *present(void *p, size_t n)
{
	if (p && n >= kLarge && !g_bLockRefused)
	{
		if (VirtualLock(p, n))
			VirtualUnlock(p, n);
		else
			g_bLockRefused = true;
	}
	return p;
}

} // namespace

extern "C"
{
	void keyRefuseNextAllocation(bool bRefuse) { g_bRefuseNext = bRefuse; }

	void *__wrap_malloc(size_t n)
	{
		if (g_bRefuseNext)
		{
			g_bRefuseNext = false;
			return 0;
		}
		return present(counted(__real_malloc(n)), n);
	}
	void *__wrap_calloc(size_t n, size_t size)
	{
		void *p = counted(__real_calloc(n, size));
		return size && n <= (size_t)-1 / size ? present(p, n * size) : p;
	}
	// A realloc to size 0 frees the block and returns nothing without failing.
	void *__wrap_realloc(void *p, size_t n)
	{
		void *q = __real_realloc(p, n);
		return n ? present(counted(q), n) : q;
	}
}
