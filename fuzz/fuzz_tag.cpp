// The tag point file reader, and the conversions of what it accepts.
#include "fuzz_input.h"

#include "TagIO.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// The reader appends ".tag" to the name it is given.
	std::string strName = fuzzinput::asFile(data, size, ".tag");
	strName.resize(strName.size() - 4);
	TAGIO tagio;
	if (tagioRead(tagio, &strName[0]) == 1)
	{
		LOCATION_VALUE_XYZ_COLLECTION lvc;
		lvInitializeCollection(lvc, tagio.lvaVolume1.iCount, 0);
		tagioToLVC(tagio, lvc);
		lvDeleteCollection(lvc);
		// Every conversion in turn on what was read, the coordinates as the
		// file gave them or as the conversions before left them.
		tagioToMincCoord(tagio);
		for (char cAxis : {'x', 'y', 'z'})
			tagioToMincCoord2D(tagio, cAxis, 3);
		tagioDelete(tagio);
	}
	return 0;
}
