#ifndef KEYJOINDESCRIPTORS_H
#define KEYJOINDESCRIPTORS_H

// keyweave's searches measure descriptors with the library's exact integer
// distance kernel; keyjoin:: reaches it on this side.

#include "DescriptorDistance.h"

namespace keyjoin
{
using namespace msdesc;
}

#endif
