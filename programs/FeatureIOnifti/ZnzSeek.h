#ifndef ZNZSEEK_H
#define ZNZSEEK_H

// Seeks through the NIfTI library's znz stream layer with the offset type
// that layer was built with: the platform's own form where that is not the
// programs' off_t (cmake/KeyPlatform.cmake, KEY_ZNZ_SEEK).

#include <znzlib.h>

// Moves the stream to byte llOffset from its start; false when the layer's
// offset type cannot hold llOffset or the seek failed.
bool znzSeekFromStart(znzFile fp, long long llOffset);

#endif
