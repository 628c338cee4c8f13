// The gzip header of a compressed volume as the Linux build writes it. zlib
// built for Windows names the system that wrote a stream 10 (NTFS) where the
// Linux one names 3 (Unix), and the header's other bytes are the same: the
// programs are linked with the linker's --wrap=deflateInit2_
// (cmake/KeyPlatform.cmake), and each gzip stream that zlib's file layer
// begins gets here the header zlib writes by default, with Unix's 3, so
// that a .nii.gz is the Linux build's to the byte.

#include <zlib.h>

extern "C"
{
	int __real_deflateInit2_(z_streamp strm, int iLevel, int iMethod, int iWindowBits, int iMemLevel, int iStrategy,
							 const char *pcVersion, int iStreamSize);

	int __wrap_deflateInit2_(z_streamp strm, int iLevel, int iMethod, int iWindowBits, int iMemLevel, int iStrategy,
							 const char *pcVersion, int iStreamSize)
	{
		const int iResult =
			__real_deflateInit2_(strm, iLevel, iMethod, iWindowBits, iMemLevel, iStrategy, pcVersion, iStreamSize);
		// Window bits past 15 ask for a gzip wrapper: no name, comment,
		// extra field or time, as in zlib's own header; zlib only reads it.
		static gz_header s_header = {};
		s_header.os = 3;
		if (iResult == Z_OK && iWindowBits > 15)
			deflateSetHeader(strm, &s_header);
		return iResult;
	}
}
