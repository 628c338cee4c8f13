#ifndef PLATFORM_ZNZSEEK_H
#define PLATFORM_ZNZSEEK_H

// Seeks through the NIfTI library's znz stream layer with the offset type
// that layer was built with. The NIfTI bridge's form
// (programs/FeatureIOnifti/ZnzSeek.cpp) serves where that is the programs'
// own off_t; a platform whose layer has another supplies its own
// (cmake/KeyPlatform.cmake, KEY_ZNZ_SEEK).

#include <znzlib.h>

// Moves the stream to byte llOffset from its start; false when the layer's
// offset type cannot hold llOffset or the seek failed.
bool znzSeekFromStart(znzFile fp, long long llOffset);

#endif
