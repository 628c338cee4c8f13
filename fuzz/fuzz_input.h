#ifndef FUZZ_INPUT_H
#define FUZZ_INPUT_H

// The readers take file names: each target writes its input to a private
// temporary file, named once per process, and hands that name over.

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace fuzzinput
{

inline void removeAtExit(const std::string &strName)
{
	static std::string s_names[8];
	static int s_count = 0;
	if (s_count == 0)
		atexit([] {
			for (int i = 0; i < s_count; i++)
				unlink(s_names[i].c_str());
		});
	if (s_count < 8)
		s_names[s_count++] = strName;
}

// A fresh, private file name with the given ending (e.g. ".nii").
inline std::string makeName(const char *pcSuffix)
{
	const char *pcDir = getenv("TMPDIR");
	std::string strTemplate = std::string(pcDir && *pcDir ? pcDir : "/tmp") + "/keyfuzz-XXXXXX" + pcSuffix;
	int fd = mkstemps(&strTemplate[0], (int)strlen(pcSuffix));
	if (fd < 0)
	{
		perror("keyfuzz: mkstemps");
		abort();
	}
	close(fd);
	removeAtExit(strTemplate);
	return strTemplate;
}

inline void writeFile(const std::string &strName, const uint8_t *data, size_t size)
{
	FILE *f = fopen(strName.c_str(), "wb");
	if (!f || (size && fwrite(data, 1, size, f) != size) || fclose(f) != 0)
	{
		perror("keyfuzz: writing the input");
		abort();
	}
}

// The input as the file of one name, the same each call.
inline const char *asFile(const uint8_t *data, size_t size, const char *pcSuffix = ".txt")
{
	static std::string s_name = makeName(pcSuffix);
	writeFile(s_name, data, size);
	return s_name.c_str();
}

} // namespace fuzzinput

#endif
