// Entries of the former tools voltrim, volrecastIsotropic and volhalve.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "FeatureIOnifti.h"
#include "SimilarityTransform.h"
#include "volrecast_modes.h"

namespace
{

struct NiftiImage
{
	nifti_image *p = 0;
	~NiftiImage()
	{
		if (p)
			nifti_image_free(p);
	}
};

bool enoughArguments(int argc, int iNeeded, const char *pcUsage)
{
	if (argc >= iNeeded)
		return true;
	printf("Usage: %s\n", pcUsage);
	return false;
}

// Reads a volume with the sharing reader, or with its isotropic resampling
// form; reports a failure.
bool readVolume(FEATUREIO &fio, const char *pcName, bool bIsotropic, NiftiImage &image)
{
	FioReadEnd read;
	int iResult = bIsotropic ? fioReadNifti(fio, pcName, 1, 0, &image.p, &read) : fioReadNifti(fio, pcName, &image.p, &read);
	if (iResult >= 0)
		return true;
	fioPrintReadError(read, "input file", pcName);
	return false;
}

int writeVolume(FEATUREIO &fio, nifti_image *pImage, const char *pcOutput)
{
	return volrecastWriteVolume(fio, pImage, pcOutput) == 0 ? 1 : -1;
}

} // namespace

int voltrim(int argc, char **argv)
{
	if (!enoughArguments(argc, 4, "voltrim <target image> <source image> <output image>"))
		return -1;
	NiftiImage target, source;
	FEATUREIO fioTarget, fioSource;
	if (!readVolume(fioTarget, argv[1], false, target) || !readVolume(fioSource, argv[2], false, source))
		return -1;
	float pfRot[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
	float pfCenterA[3] = {0.0f, 0.0f, 0.0f};
	float pfCenterB[3] = {((float)fioSource.x - (float)fioTarget.x) / 2, ((float)fioSource.y - (float)fioTarget.y) / 2,
						  ((float)fioSource.z - (float)fioTarget.z) / 2};
	similarity_transform_image(fioTarget, fioSource, pfCenterA, pfCenterB, pfRot, 1.0f, 0.0f);
	// Its exit status after a write was never fixed: it follows its siblings.
	return writeVolume(fioTarget, target.p, argv[3]);
}

int volrecastIsotropic(int argc, char **argv)
{
	if (!enoughArguments(argc, 3, "volrecastIsotropic <input image> <output image>"))
		return -1;
	NiftiImage image;
	FEATUREIO fio;
	if (!readVolume(fio, argv[1], true, image))
		return -1;
	return writeVolume(fio, image.p, argv[2]);
}

int volhalve(int argc, char **argv)
{
	if (!enoughArguments(argc, 3, "volhalve <input image> <output image>"))
		return -1;
	NiftiImage image;
	FEATUREIO fio;
	if (!readVolume(fio, argv[1], true, image))
		return -1;

	// A one-slice volume keeps its slice (the halving takes it for both
	// planes of every block); any other axis must have two voxels at least.
	FEATUREIO fioHalf;
	fioZero(fioHalf);
	fioHalf.x = fio.x / 2;
	fioHalf.y = fio.y / 2;
	fioHalf.z = fio.z == 1 ? 1 : fio.z / 2;
	fioHalf.t = 1;
	fioHalf.iFeaturesPerVector = 1;
	if (fioHalf.x < 1 || fioHalf.y < 1 || !fioAllocate(fioHalf))
	{
		printf("Error: could not halve input file: %s\n", argv[1]);
		return -1;
	}
	fioSubSample2DCenterPixel(fio, fioHalf);

	// The read volume is always the image's own voxel array, which the NIfTI
	// library releases with free(): the halved voxels take its place in a
	// buffer allocated the same way.
	size_t nVoxels = (size_t)fioHalf.x * fioHalf.y * fioHalf.z;
	float *pfData = static_cast<float *>(malloc(nVoxels * sizeof(float)));
	if (!pfData)
	{
		fioDelete(fioHalf);
		printf("Error: could not halve input file: %s\n", argv[1]);
		return -1;
	}
	memcpy(pfData, fioHalf.pfVectors, nVoxels * sizeof(float));
	free(image.p->data);
	image.p->data = pfData;
	image.p->nx = image.p->dim[1] = fioHalf.x;
	image.p->ny = image.p->dim[2] = fioHalf.y;
	if (fio.z > 1)
	{
		image.p->nz = image.p->dim[3] = fioHalf.z;
		image.p->dz = image.p->pixdim[3] = 2 * image.p->dz;
	}
	image.p->dx = image.p->pixdim[1] = 2 * image.p->dx;
	image.p->dy = image.p->pixdim[2] = 2 * image.p->dy;
	image.p->nvox = nVoxels;
	fioDelete(fioHalf);

	FEATUREIO fioWritten = fio;
	fioWritten.pfVectors = pfData;
	return writeVolume(fioWritten, image.p, argv[2]);
}
