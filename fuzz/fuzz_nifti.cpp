// The NIfTI bridge: the copying reader, volume as stored. The isotropic
// resampling is left out: its cost grows with the ratio of the voxel sizes a
// header declares, so a fuzzer reports big but sound resamplings as hangs.
#include "fuzz_input.h"

#include "FeatureIOnifti.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const char *pcName = fuzzinput::asFile(data, size, ".nii");
	// Known and not yet handled: the NIfTI library allocates (and zeroes) the
	// volume its header declares before it finds the file short, so a tiny
	// file can ask for gigabytes. Such inputs are skipped here.
	nifti_image *header = nifti_image_read(pcName, 0);
	if (!header)
		return 0;
	double dBytes = (double)header->nvox * header->nbyper + (header->iname_offset > 0 ? header->iname_offset : 0);
	nifti_image_free(header);
	if (dBytes > (double)size)
		return 0;
	FEATUREIO fio;
	memset(&fio, 0, sizeof(fio));
	if (fioReadNifti(fio, pcName, 0, 0, (nifti_image *)nullptr) == FIO_NIFTI_OK)
		fioDelete(fio);
	return 0;
}
