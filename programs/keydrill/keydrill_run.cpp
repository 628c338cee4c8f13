#include "keydrill_run.h"

#include <stdio.h>

int keydrill_extract(const KeydrillSettings &, FEATUREIO &fioIn, const nifti_image &)
{
	// The detector is not part of this build yet: say so rather than write
	// an empty feature file.
	fioDelete(fioIn);
	printf("Error: feature extraction is not available in this build.\n");
	return -1;
}
