// The NIfTI bridge: the copying reader, volume as stored. The isotropic
// resampling is left out: its cost grows with the ratio of the voxel sizes a
// header declares, so a fuzzer reports big but sound resamplings as hangs.
#include "fuzz_input.h"

#include "FeatureIOnifti.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const char *pcName = fuzzinput::asFile(data, size, ".nii");
	FEATUREIO fio;
	memset(&fio, 0, sizeof(fio));
	if (fioReadNifti(fio, pcName, 0, 0, (nifti_image *)nullptr) == FIO_NIFTI_OK)
		fioDelete(fio);
	return 0;
}
