#ifndef KEY_WINDOWS_FCNTL_H
#define KEY_WINDOWS_FCNTL_H

// The C runtime's fcntl.h, with O_CLOEXEC: a descriptor no started program
// inherits.

#include_next <fcntl.h>

#ifndef O_CLOEXEC
#define O_CLOEXEC _O_NOINHERIT
#endif

#endif
