// The WAV reader.
#include "fuzz_input.h"

#include "winwav.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string strName = fuzzinput::asFile(data, size, ".wav");
	WAV_HDR hdr;
	unsigned long ulFrames = 0;
	short *psSamples = WavRead(&strName[0], &hdr, &ulFrames);
	if (psSamples)
	{
		// Every frame the reader counts must be in the array.
		volatile int iSum = 0;
		for (unsigned long i = 0; i < ulFrames * hdr.usChannels; i++)
			iSum = iSum + psSamples[i];
		delete[] psSamples;
	}
	return 0;
}
