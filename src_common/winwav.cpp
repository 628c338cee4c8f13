/*
 * Moves PCM sound between disk and memory by reading or writing the header as one raw block,
 * followed by the samples. Both directions pass the header through the same layout check, then
 * derive the number of values from its data length. Reading widens each sample to a short, while
 * writing copies the caller's memory as it is, so 8-bit sound that was read must be packed back
 * into bytes before it is written.
 */
#include "winwav.h"

#include <stdio.h>
#include <stdlib.h>

#include <new>

#include "FileStreams.h"

namespace
{

// Channel count and bytes per sample of a header both files can hold.
bool supportedLayout(const WAV_HDR &hdr, int &iBytesPerSample)
{
	iBytesPerSample = hdr.usBitsPerSample / 8;
	return hdr.usChannels > 0 && (hdr.usBitsPerSample == 8 || hdr.usBitsPerSample == 16);
}

// Values of the whole frames of the data.
unsigned long sampleValues(const WAV_HDR &hdr, int iBytesPerSample)
{
	// The division drops an incomplete last frame: 10 bytes of 16-bit stereo give 10 / 4 = 2
	// frames, hence 4 values. The layout check must have passed first, or the divisor could be 0.
	unsigned long ulFrames = hdr.uiDataLength / (hdr.usChannels * (unsigned long)iBytesPerSample);
	return ulFrames * hdr.usChannels;
}

// Decodes n samples from the stream, a chunk at a time.
bool readSamples(FILE *infile, short *psSamples, unsigned long n, int iBytesPerSample)
{
	unsigned char pucChunk[4096];
	const unsigned long ulPerChunk = sizeof(pucChunk) / iBytesPerSample;
	for (unsigned long i = 0; i < n;)
	{
		unsigned long m = n - i < ulPerChunk ? n - i : ulPerChunk;
		if (fread(pucChunk, iBytesPerSample, m, infile) != m)
			return false;
		// 8-bit samples are unsigned around 128, so 0 becomes -128 and 255 becomes 127. 16-bit
		// ones are built low byte first whatever the host order: FF FF gives 65535, which turns
		// into -1.
		for (unsigned long k = 0; k < m; k++, i++)
			psSamples[i] = iBytesPerSample == 1 ? (short)(pucChunk[k] - 128)
												: (short)(uint16_t)(pucChunk[2 * k] | (pucChunk[2 * k + 1] << 8));
	}
	return true;
}

void dataError(const char *pcFileName, int iBytesPerSample)
{
	if (iBytesPerSample == 1)
		fprintf(stderr, "\nError in reading %s data", pcFileName);
	else
		fprintf(stderr, "Error in reading %s data\n", pcFileName);
}

} // namespace

short *WavRead(char *pcFileName, WAV_HDR *pHeader, unsigned long *pulCount)
{
	FILE *infile = fopen(pcFileName, "rb");
	if (!infile)
	{
		fprintf(stderr, "%s not found\n", pcFileName);
		return 0;
	}
	if (fread(pHeader, sizeof(WAV_HDR), 1, infile) != 1)
	{
		fprintf(stderr, "Error in reading %s file header\n", pcFileName);
		fclose(infile);
		return 0;
	}
	int iBytes;
	if (!supportedLayout(*pHeader, iBytes))
	{
		fprintf(stderr, "Error in reading %s: %d channels of %d-bit samples are not supported\n", pcFileName,
				pHeader->usChannels, pHeader->usBitsPerSample);
		fclose(infile);
		return 0;
	}
	const unsigned long ulValues = sampleValues(*pHeader, iBytes);
	// The data the header announces must be in the file before room is made
	// for it.
	long long llData = filestreams::fileLength(infile) - (long long)sizeof(WAV_HDR);
	if (llData < (long long)ulValues * iBytes)
	{
		dataError(pcFileName, iBytes);
		fclose(infile);
		return 0;
	}
	*pulCount = ulValues / pHeader->usChannels;
	// With no whole frame, one element is still allocated, so success returns a non-null array
	// with a count of 0.
	short *psSamples = new (std::nothrow) short[ulValues > 0 ? ulValues : 1];
	if (!psSamples)
	{
		fprintf(stderr, "Insufficient memory to allocate sample[]\n");
		fclose(infile);
		exit(1);
	}
	if (!readSamples(infile, psSamples, ulValues, iBytes))
	{
		dataError(pcFileName, iBytes);
		fclose(infile);
		delete[] psSamples;
		return 0;
	}
	fclose(infile);
	return psSamples;
}

void WavWrite(char *pcFileName, WAV_HDR *pHeader, void *pSamples)
{
	int iBytes;
	if (!supportedLayout(*pHeader, iBytes))
	{
		fprintf(stderr, "Error in writing %s: %d channels of %d-bit samples are not supported\n", pcFileName,
				pHeader->usChannels, pHeader->usBitsPerSample);
		return;
	}
	// Opening with "wb" empties an existing file, so the layout is checked before this point.
	filestreams::OutputFile out(pcFileName, "wb");
	if (!out)
	{
		fprintf(stderr, "Error in opening %s\n", pcFileName);
		exit(1);
	}
	FILE *outfile = out.get();
	const unsigned long ulValues = sampleValues(*pHeader, iBytes);
	bool bOk = fwrite(pHeader, sizeof(WAV_HDR), 1, outfile) == 1 &&
			   fwrite(pSamples, iBytes, ulValues, outfile) == ulValues;
	// Buffered bytes may reach the disk only on closing, so its result counts as part of the
	// write.
	if (!bOk || !out.close())
		fprintf(stderr, "Error in writing %s\n", pcFileName);
}
