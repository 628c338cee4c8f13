// The affine-region feature list reader and converter, and the matching over
// what the reader accepts.
#include "fuzz_input.h"

#include "VorelFeatures.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string strName = fuzzinput::asFile(data, size);
	static std::string s_out = fuzzinput::makeName(".out");
	vfVorel2Tarn(&strName[0], &s_out[0], size % 2 ? 'f' : 'd');
	VORELFEATURES vf = {0, 0, 0};
	if (vfRead(&strName[0], vf) == 1)
	{
		if (vf.iFeatureCount >= 2)
		{
			int iBest1, iBest2;
			float d1, d2;
			for (int i = 0; i < vf.iFeatureCount; i++)
			{
				vfMatchVectorFeatures2Best(vf, vf, i, iBest1, iBest2, d1, d2);
				vfMatchVectorCoordinates(vf, vf, i, iBest1);
			}
		}
		delete[] vf.pfRows;
	}
	return 0;
}
