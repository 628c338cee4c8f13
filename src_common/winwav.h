#ifndef WINWAV_H
#define WINWAV_H

// WAV sound files: the canonical 44-byte RIFF WAVE header of PCM audio and
// its 8- or 16-bit samples, little-endian. Samples of several channels are
// interleaved frame by frame, as in the file.

#include <stddef.h>
#include <stdint.h>

typedef struct _WAV_HDR
{
	char chRiff[4]; // "RIFF"
	uint32_t uiRiffSize;
	char chWave[4]; // "WAVE"
	char chFmt[4];  // "fmt "
	uint32_t uiFmtSize; // 16
	uint16_t usFormatTag; // 1 = PCM
	uint16_t usChannels;
	uint32_t uiSamplesPerSec;
	uint32_t uiBytesPerSec;
	uint16_t usBlockAlign;
	uint16_t usBitsPerSample; // 8 or 16
	char chData[4]; // "data"
	uint32_t uiDataLength; // bytes of sample data
} WAV_HDR;

static_assert(sizeof(WAV_HDR) == 44, "the header is read and written whole");
static_assert(offsetof(WAV_HDR, usChannels) == 22 && offsetof(WAV_HDR, usBitsPerSample) == 34 &&
				  offsetof(WAV_HDR, uiDataLength) == 40,
			  "header fields at their file offsets");

// Reads the header and the samples: *pulCount = the number of sample frames
// (data length / (channels * bytes per sample)); the new array (released by
// the caller) holds that many frames of channel-count samples, 8-bit samples
// as the byte - 128. Null after a message on standard error when the file
// cannot be opened or read, its channel count is 0, its sample width is not 8
// or 16 bits, or it holds less data than its header announces. Ends the
// program with status 1 when the array cannot be allocated.
short *WavRead(char *pcFileName, WAV_HDR *pHeader, unsigned long *pulCount);

// Writes the header and the whole frames of its data length from pSamples
// (2-byte values for 16 bits, bytes for 8). Ends the program with status 1
// when the file cannot be opened; a header of another sample width or no
// channel is refused with a message and nothing is written.
void WavWrite(char *pcFileName, WAV_HDR *pHeader, void *pSamples);

#endif
