#ifndef KEY_WINDOWS_STDIO_EXT_H
#define KEY_WINDOWS_STDIO_EXT_H

// glibc's __fpurge for the Windows C runtime (msvcrt): drops what a stream
// holds in its buffer, so that closing it writes nothing more.

#include <stdio.h>

inline void __fpurge(FILE *fp)
{
	fp->_ptr = fp->_base;
	fp->_cnt = 0;
}

#endif
