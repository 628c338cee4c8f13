// Windows offers no huge pages to a process that has not been granted the
// right to lock memory; the allocation layer puts a large block's pages in
// at once instead (Allocations.cpp). Linux's form is
// platform/linux/MemoryLinux.cpp.

#include "platform/Platform.h"

namespace memguard
{

void adviseHugePages(void *, size_t) {}

} // namespace memguard
