// The 32-bit build's seeks through the i386 znz layer, which is built
// without large file offsets: its znzseek takes and returns a 32-bit off_t.
// The programs are compiled with 64-bit file offsets, under which the
// layer's header declares a 64-bit one: a call made through it would pass
// the offset's high word where the layer takes whence, and read a result
// whose high word the layer never set. This file alone is compiled as the
// layer was, so the header declares the layer's own type.
#undef _FILE_OFFSET_BITS

#include <limits>

#include "platform/ZnzSeek.h"

static_assert(sizeof(znz_off_t) == 4, "the i386 znz layer takes a 32-bit off_t");

bool znzSeekFromStart(znzFile fp, long long llOffset)
{
	if (llOffset < 0 || llOffset > (long long)std::numeric_limits<znz_off_t>::max())
		return false;
	return znzseek(fp, (znz_off_t)llOffset, SEEK_SET) >= 0;
}
