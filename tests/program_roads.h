#ifndef KEY_PROGRAM_ROADS_H
#define KEY_PROGRAM_ROADS_H

// What the tests that run the programs' main roads over and over share: small
// real inputs made once (cubes of ch2 with their key files and keyweave's
// outputs for them), a run over them in a folder of its own and a look at the
// files it left there.

#include <stdio.h>

#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "FeatureIO.h"
#include "FeatureIOnifti.h"
#include "program_run.h"
#include "test_util.h"

namespace keytest
{
namespace roads
{

// The files of a folder by name (hidden ones aside).
inline std::map<std::string, std::string> filesIn(const std::string &strDir)
{
	std::map<std::string, std::string> files;
	std::error_code ec;
	for (const std::filesystem::directory_entry &e : std::filesystem::directory_iterator(strDir, ec))
	{
		const std::string name = e.path().filename().string();
		if (!name.empty() && name[0] != '.')
			files[name] = keytest::readFile(e.path().string());
	}
	return files;
}

// The names and sizes of files, a line each, for a failure message that
// does not print megabytes.
inline std::string listed(const std::map<std::string, std::string> &files)
{
	std::string s;
	for (const auto &f : files)
		s += f.first + " (" + std::to_string(f.second.size()) + " bytes)\n";
	return s;
}

// Runs the binary over the inputs in strDir, emptied and given the inputs
// first; outputs gets the files the run wrote or changed.
inline keytest::Outcome runOver(const std::string &strDir, const std::map<std::string, std::string> &inputs,
								const std::string &strBinary, const std::vector<std::string> &args,
								const keytest::RunLimits &limits, std::map<std::string, std::string> &outputs)
{
	std::error_code ec;
	for (const std::filesystem::directory_entry &e : std::filesystem::directory_iterator(strDir, ec))
		std::filesystem::remove_all(e.path(), ec);
	for (const auto &f : inputs)
		keytest::writeFile(strDir + "/" + f.first, f.second);
	keytest::Outcome o = keytest::runIn(strDir, strBinary, args, limits);
	outputs = filesIn(strDir);
	for (const auto &f : inputs)
		if (outputs.count(f.first) && outputs[f.first] == f.second)
			outputs.erase(f.first);
	return o;
}

// What a run gave: how it ended, what it said, the files it wrote.
struct Result
{
	keytest::Outcome o;
	std::map<std::string, std::string> files;
};

// The run of the binary in a fresh folder of its own over the inputs.
inline Result runFresh(const std::string &strBinary, const std::vector<std::string> &args,
					   const std::map<std::string, std::string> &inputs,
					   const keytest::RunLimits &limits = keytest::RunLimits())
{
	keytest::TempDir dir;
	Result r;
	r.o = runOver(dir.path(), inputs, strBinary, args, limits, r.files);
	return r;
}

// A binary grey PGM whose pixels are all there.
inline bool wholePicture(const std::string &content)
{
	int iCols = 0, iRows = 0, iMax = 0, iHeader = 0;
	if (sscanf(content.c_str(), "P5 %d %d %d%n", &iCols, &iRows, &iMax, &iHeader) != 3 || iCols <= 0 || iRows <= 0)
		return false;
	return content.size() == (size_t)iHeader + 1 + (size_t)iCols * iRows;
}

// Whether part is the start of full up to a line end: what a report that
// grows a line at a time may hold after a run that stopped.
inline bool wholeLinesOf(const std::string &part, const std::string &full)
{
	return part.size() <= full.size() && full.compare(0, part.size(), part) == 0 &&
		   (part.empty() || part.back() == '\n');
}

inline bool isPicture(const std::string &name)
{
	return name.size() > 4 && name.compare(name.size() - 4, 4, ".pgm") == 0;
}

// Cubes of ch2 (x, y, z from the corner) as uint8 NIfTI files: small enough
// for a few hundred allocations per run, real enough to give keys. With dz
// other than 1 every second slice is kept and the voxels are that deep.
inline std::string ch2Cube(int x0, int y0, int z0, int n, float dz = 1, const char *pcName = "v.nii")
{
	static FEATUREIO fio;
	static bool bRead = false;
	if (!bRead)
	{
		fioZero(fio);
		bRead = fioReadNifti(fio, keytest::ch2Path(), 0, 0, (nifti_image *)0) == 1;
	}
	EXPECT_TRUE(bRead);
	const int iStep = dz == 1 ? 1 : 2, nz = n / iStep;
	std::vector<unsigned char> vec((size_t)n * n * nz, 0);
	if (bRead)
		for (int z = 0; z < nz; z++)
			for (int y = 0; y < n; y++)
				for (int x = 0; x < n; x++)
					vec[(size_t)x + n * ((size_t)y + n * z)] = (unsigned char)
						fio.pfVectors[(x0 + x) + fio.x * ((y0 + y) + (size_t)fio.y * (z0 + iStep * z))];
	keytest::TempDir dir;
	keytest::writeNifti<unsigned char>(dir.file(pcName), NIFTI_TYPE_UINT8, n, n, nz, vec.data(), 1, 1, dz);
	return keytest::readFile(dir.file(pcName));
}

// Three cubes of ch2 of n voxels a side, each moved a little against the
// first, with their key files (keydrill, as built) and keyweave's outputs for
// them; made once for each size.
struct Inputs
{
	std::map<std::string, std::string> volumes, keys, weave;
	std::string small; // a smaller cube, for keydrill's roads
	std::string thick; // the same with voxels twice as deep: resampled on reading
	std::string compressed; // the smaller cube as a .nii.gz
};

inline const Inputs &inputs(int n = 48)
{
	static std::map<int, Inputs> made;
	Inputs &in = made[n];
	if (!in.volumes.empty())
		return in;
	in.volumes["r.nii"] = ch2Cube(60, 80, 60, n);
	in.volumes["m1.nii"] = ch2Cube(62, 81, 59, n);
	in.volumes["m2.nii"] = ch2Cube(58, 79, 62, n);
	in.small = ch2Cube(70, 90, 70, 32);
	in.thick = ch2Cube(70, 90, 70, 32, 2);
	in.compressed = ch2Cube(70, 90, 70, 32, 1, "v.nii.gz");
	keytest::TempDir dir;
	for (const auto &v : in.volumes)
	{
		keytest::writeFile(dir.file(v.first), v.second);
		const std::string key = v.first.substr(0, v.first.size() - 4) + ".key";
		keytest::RunResult r = keytest::runProgram("keydrill", {v.first, key});
		EXPECT_EQ(r.status, 0) << r.out;
		in.keys[key] = keytest::readFile(dir.file(key));
	}
	keytest::RunResult r = keytest::runProgram("keyweave", {"r.key", "m1.key", "m2.key"});
	EXPECT_EQ(r.status, 1) << r.out;
	for (const char *pc : {"m1.key.trans-inverse.txt", "m1.key.update.key"})
		in.weave[pc] = keytest::readFile(dir.file(pc));
	return in;
}

// A point list for volrecast's text mode of n lines, long enough from a
// few hundred lines to pass the stream buffers several times over.
inline std::string pointList(int n)
{
	std::string s;
	for (int i = 0; i < n; i++)
		s += std::to_string(i % 40) + " " + std::to_string(i / 40) + ".5 " + std::to_string(i % 7) + "\n";
	return s;
}

inline std::map<std::string, std::string> merged(std::initializer_list<std::map<std::string, std::string>> parts)
{
	std::map<std::string, std::string> all;
	for (const auto &p : parts)
		all.insert(p.begin(), p.end());
	return all;
}

// Slips of a text feature file that the feature readers tell apart, and the
// file with CR and with CRLF line ends, which they read as the file: cr.key,
// crlf.key, zero.key (announcing no feature), notes.key (no feature file),
// cut.key (ending inside its second feature) and word.key (text for its first
// number).
inline std::map<std::string, std::string> slippedKeys(const std::string &key)
{
	const size_t iCount = key.find("Features: "), iTitle = key.find('\n', iCount) + 1;
	const size_t iFirst = key.find('\n', iTitle) + 1;
	std::string cr, crlf;
	for (char c : key)
	{
		cr += c == '\n' ? '\r' : c;
		crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
	}
	return {{"cr.key", cr},
			{"crlf.key", crlf},
			{"zero.key", key.substr(0, iCount) + "Features: 0\n" + key.substr(iTitle, iFirst - iTitle)},
			{"notes.key", "# notes\nno features here\n"},
			{"cut.key", key.substr(0, key.find('\n', iFirst) + 40)},
			{"word.key", key.substr(0, iFirst) + "x" + key.substr(iFirst + 1)}};
}

} // namespace roads
} // namespace keytest

#endif
