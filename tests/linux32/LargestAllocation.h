#ifndef KEY_LARGEST_ALLOCATION_H
#define KEY_LARGEST_ALLOCATION_H

#include <stddef.h>

// The largest block asked of the malloc family since forgetAllocations()
// (SIZE_MAX for a calloc whose size overflows), refused or not.
size_t largestAllocation();
void forgetAllocations();

#endif
