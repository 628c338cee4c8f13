// The znz layer built with the programs' own file offsets: its off_t holds
// any offset of a file.

#include "platform/ZnzSeek.h"

bool znzSeekFromStart(znzFile fp, long long llOffset) { return llOffset >= 0 && znzseek(fp, llOffset, SEEK_SET) >= 0; }
