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
#include <vector>

namespace fuzzinput
{

// Files and (empty) directories go at exit, the last named first, so that
// a directory named before its files is removed after them.
inline void removeAtExit(const std::string &strName)
{
	static std::string s_names[16];
	static int s_count = 0;
	if (s_count == 0)
		atexit([] {
			for (int i = s_count - 1; i >= 0; i--)
				remove(s_names[i].c_str());
		});
	if (s_count < 16)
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

// A fresh, private directory named after the tag; the caller names the
// files it puts there with removeAtExit.
inline std::string makeDirectory(const char *pcTag)
{
	const char *pcDir = getenv("TMPDIR");
	std::string strDir = std::string(pcDir && *pcDir ? pcDir : "/tmp") + "/keyfuzz-" + pcTag + "-XXXXXX";
	if (!mkdtemp(&strDir[0]))
	{
		perror("keyfuzz: mkdtemp");
		abort();
	}
	removeAtExit(strDir);
	return strDir;
}

// The input cut at every line "--8<--": the parts of a file set, at most
// iParts of them (fewer when the input ends first).
inline std::vector<std::string> splitParts(const uint8_t *data, size_t size, size_t iParts)
{
	static const char pcSep[] = "\n--8<--\n";
	const std::string strIn((const char *)data, size);
	std::vector<std::string> vec;
	size_t pos = 0;
	while (vec.size() < iParts)
	{
		const size_t end = strIn.find(pcSep, pos);
		vec.push_back(strIn.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
		if (end == std::string::npos)
			break;
		pos = end + sizeof(pcSep) - 1;
	}
	return vec;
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

// The first two parts of an input as a file pair; without a second part the
// second file is removed.
inline void writeFilePair(const std::vector<std::string> &vecParts, const std::string &strFirst,
						  const std::string &strSecond)
{
	writeFile(strFirst, (const uint8_t *)vecParts[0].data(), vecParts[0].size());
	if (vecParts.size() > 1)
		writeFile(strSecond, (const uint8_t *)vecParts[1].data(), vecParts[1].size());
	else
		unlink(strSecond.c_str());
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
