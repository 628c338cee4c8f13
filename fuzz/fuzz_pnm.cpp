// The PNM reader.
#include "fuzz_input.h"

#include "PpImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	PpImage img;
	// Colour (P3) input gets the ".pgm" ending too; no result is checked.
	img.InitFromStream(fuzzinput::asFile(data, size, ".pgm"));
	return 0;
}
