// The 32-bit Linux volrecast and keypeek (make linux32) against the 64-bit
// ones: the same statuses, messages and files, byte for byte, on real scans
// of every voxel type and byte order; the older feature text reader; sizes
// a 32-bit process cannot hold refused as memory; files past 2 GiB; and the
// 32-bit library tests. Each fails when the 32-bit programs are missing.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nifti1_io.h>

#include "linux32_programs.h"
#include "program_roads.h"
#include "program_run.h"
#include "test_util.h"
#include "volume_headers.h"

namespace
{

using keytest::Outcome;
typedef std::map<std::string, std::string> Files;
namespace roads = keytest::roads;
using roads::listed;
namespace linux32 = keytest::linux32;
using roads::Result;

// The run in a fresh folder of its own over the inputs, by the 64-bit
// program or the 32-bit one.
Result run64(const std::string &prog, const std::vector<std::string> &args, const Files &inputs,
			 const keytest::RunLimits &limits = keytest::RunLimits())
{
	return roads::runFresh(keytest::binPath(prog), args, inputs, limits);
}

Result run32(const std::string &prog, const std::vector<std::string> &args, const Files &inputs,
			 const keytest::RunLimits &limits = keytest::RunLimits())
{
	const linux32::Invocation inv = linux32::invocation(prog, args, limits);
	return roads::runFresh(inv.strBinary, inv.args, inputs, inv.limits);
}

// The 32-bit program gives what the 64-bit one gives, which is returned.
Result expectSameRun(const std::string &prog, const std::vector<std::string> &args, const Files &inputs,
				   const keytest::RunLimits &limits = keytest::RunLimits())
{
	const Result r64 = run64(prog, args, inputs, limits), r32 = run32(prog, args, inputs, limits);
	const std::string what = prog + " " + keytest::joined(args);
	EXPECT_TRUE(r64.o.bExited) << what << keytest::describe(r64.o) << "\n" << r64.o.out;
	EXPECT_TRUE(r32.o.bExited) << what << keytest::describe(r32.o) << "\n" << r32.o.out;
	EXPECT_EQ(r32.o.iStatus, r64.o.iStatus) << what;
	EXPECT_EQ(r32.o.out, r64.o.out) << what;
	EXPECT_EQ(listed(r32.files), listed(r64.files)) << what;
	for (const auto &f : r64.files)
		EXPECT_TRUE(r32.files.count(f.first) && r32.files.at(f.first) == f.second) << what << ": " << f.first;
	return r64;
}

// The voxels of a single-file NIfTI volume.
struct Voxels
{
	int nx = 0, ny = 0, nz = 0;
	float dx = 1, dy = 1, dz = 1;
	std::vector<double> v;
};

Voxels voxelsOf(const std::string &content)
{
	keytest::TempDir dir;
	keytest::writeFile("v.nii", content);
	Voxels vox;
	FEATUREIO fio;
	nifti_image header;
	EXPECT_EQ(fioReadNifti(fio, "v.nii", 0, 0, &header), 1);
	vox.nx = fio.x;
	vox.ny = fio.y;
	vox.nz = fio.z;
	vox.dx = header.dx;
	vox.dy = header.dy;
	vox.dz = header.dz;
	vox.v.assign(fio.pfVectors, fio.pfVectors + (size_t)fio.x * fio.y * fio.z);
	fioDelete(fio);
	return vox;
}

// The volume as voxels of type T (datatype): each value times scale plus
// offset, so that the type's range is used.
template <class T> std::string typedVolume(const Voxels &vox, int datatype, double scale, double offset)
{
	std::vector<T> values(vox.v.size());
	for (size_t i = 0; i < values.size(); i++)
		values[i] = (T)(vox.v[i] * scale + offset);
	keytest::TempDir dir;
	keytest::writeNifti<T>("t.nii", datatype, vox.nx, vox.ny, vox.nz, values.data(), vox.dx, vox.dy, vox.dz);
	return keytest::readFile("t.nii");
}

// A single-file NIfTI volume in the other byte order: header and voxels.
std::string swappedBytes(const std::string &native)
{
	nifti_1_header hdr;
	memcpy(&hdr, native.data(), sizeof(hdr));
	const size_t iOffset = (size_t)hdr.vox_offset;
	const int iBytes = hdr.bitpix / 8;
	std::string swapped = native;
	swap_nifti_header(&hdr, 1);
	memcpy(&swapped[0], &hdr, sizeof(hdr));
	if (iBytes > 1)
		nifti_swap_Nbytes((swapped.size() - iOffset) / iBytes, iBytes, &swapped[iOffset]);
	return swapped;
}

// The cube in every voxel type, native and swapped (name -> file).
Files everyVoxelType(const std::string &cube, const std::string &stem)
{
	const Voxels vox = voxelsOf(cube);
	const Files native = {
		{"u8", typedVolume<unsigned char>(vox, NIFTI_TYPE_UINT8, 1, 0)},
		{"s8", typedVolume<signed char>(vox, NIFTI_TYPE_INT8, 0.5, -64)},
		{"s16", typedVolume<short>(vox, NIFTI_TYPE_INT16, 251, -32000)},
		{"u16", typedVolume<unsigned short>(vox, NIFTI_TYPE_UINT16, 257, 3)},
		{"s32", typedVolume<int>(vox, NIFTI_TYPE_INT32, 16843009, -2147483000.0)},
		{"u32", typedVolume<unsigned int>(vox, NIFTI_TYPE_UINT32, 16843009, 7)},
		{"f32", typedVolume<float>(vox, NIFTI_TYPE_FLOAT32, 0.37, -11.5)},
		{"f64", typedVolume<double>(vox, NIFTI_TYPE_FLOAT64, 1.0 / 3.0, 1e-3)},
	};
	Files all;
	for (const auto &v : native)
	{
		all[stem + "_" + v.first + ".nii"] = v.second;
		all[stem + "_" + v.first + "_swapped.nii"] = swappedBytes(v.second);
	}
	return all;
}

// The checks need the 32-bit programs: missing ones fail the test.
void expectLinux32Programs()
{
	for (const char *prog : {"volrecast", "keypeek"})
		ASSERT_TRUE(keytest::fileExists(linux32::binary(prog)))
			<< linux32::binary(prog) << " is missing: make linux32 builds it";
}

const char *const kMatrix = "m1.key.trans-inverse.txt";

} // namespace

// volrecast's volume mode on cubes of the real scan in every voxel type and
// byte order, into a header-and-image pair, with keyweave's inverse matrix;
// and into a single file, a compressed one and a picture, from pairs and
// compressed volumes, from a text header whose character escapes a byte
// holds, and on the whole scan.
TEST(Linux32Volrecast, VolumesAsThe64BitBuild)
{
	expectLinux32Programs();
	const roads::Inputs &in = roads::inputs();
	const Files targets = everyVoxelType(in.volumes.at("r.nii"), "r");
	const Files sources = everyVoxelType(in.volumes.at("m1.nii"), "m1");
	const Files matrix = {{kMatrix, in.weave.at(kMatrix)}};
	for (const auto &t : targets)
	{
		const std::string source = "m1" + t.first.substr(1);
		expectSameRun("volrecast", {t.first, source, kMatrix, "out.hdr"},
					  roads::merged({{{t.first, t.second}, {source, sources.at(source)}}, matrix}));
	}

	// A pair as target, a compressed volume as source.
	keytest::TempDir dir;
	const Voxels vox = voxelsOf(in.volumes.at("r.nii"));
	std::vector<unsigned char> u8(vox.v.begin(), vox.v.end());
	keytest::writeNifti<unsigned char>(dir.file("pair.hdr"), NIFTI_TYPE_UINT8, vox.nx, vox.ny, vox.nz, u8.data());
	const Files mixed = roads::merged({{{"pair.hdr", keytest::readFile("pair.hdr")},
										{"pair.img", keytest::readFile("pair.img")},
										{"v.nii.gz", in.compressed},
										{"thick.nii", in.thick},
										{"escapes.nia", keytest::textHeaderVolume("escapes.nia",
																				  "  descrip = 'ab&#65;cd'\n"
																				  "  aux_file = 'x&#x41;'\n"
																				  "  intent_name = '&#255;'\n")}},
									   matrix});
	for (const char *pcOut : {"out.nii", "out.nii.gz", "out.img", "slices.pgm"})
		expectSameRun("volrecast", {"pair.img", "v.nii.gz", kMatrix, pcOut}, mixed);
	expectSameRun("volrecast", {"-2", "thick.nii", "pair.hdr", kMatrix}, mixed);
	const Result escaped = expectSameRun("volrecast", {"escapes.nia", "v.nii.gz", kMatrix, "out.nii"}, mixed);
	ASSERT_TRUE(escaped.files.count("out.nii")) << escaped.o.out;
	EXPECT_EQ(escaped.files.at("out.nii").substr(148, 4), std::string("abA\0", 4));

	// The whole scan into its own grid, turned 5 degrees about z and moved.
	const Files scan = {{"ch2.nii.gz", keytest::readFile(keytest::ch2Path())},
						{"turn.txt", "0.996195\t-0.087156\t0.000000\t12.5\n0.087156\t0.996195\t0.000000\t-7.25\n"
									 "0.000000\t0.000000\t1.000000\t3.0\n0.0\t0.0\t0.0\t1.0\n"}};
	expectSameRun("volrecast", {"ch2.nii.gz", "ch2.nii.gz", "turn.txt", "ch2turned.hdr"}, scan);
}

// The text mode: point lists, feature files of keydrill and keyweave
// mirrored, also with CR and CRLF line ends, and the command line's and the
// inputs' errors, feature files refused with their reasons among them.
TEST(Linux32Volrecast, TextModeAndErrorsAsThe64BitBuild)
{
	expectLinux32Programs();
	const roads::Inputs &in = roads::inputs();
	const Files inputs = roads::merged(
		{in.keys, in.weave, roads::slippedKeys(in.keys.at("r.key")),
		 {{"points.txt", roads::pointList(500)},
		  {"empty.txt", ""},
		  {"words.txt", "a b c\n"},
		  {"cut.txt", "1 2 3\n4 5"},
		  {"garbage.txt", "1 2 3\n4 5 6\ngarbage\n7 8 9\n"},
		  {"four.txt", "1 2 3 1\n4 5 6 1\n7 8 9 1\n"},
		  {"spanning.txt", "1 2\n3 4 5 6\n"},
		  {"line_ends.txt", "1 2 3\r4 5 6\r\n\r\n 7\t8 9 \n10 11 12"},
		  {"bom.txt", "\xEF\xBB\xBF" "1 2 3\r\n1e-50 5 6\r\n"},
		  {"typos.txt", "1 2 3\n1.5.5 3 4\n"},
		  {"nonfinite.txt", "1 2 3\nnan inf 1e39\n"},
		  {"comment.txt", "# pts\n1 2 3\n"},
		  {"bom-m.txt", "\xEF\xBB\xBF" + in.weave.at(kMatrix)},
		  {"note.txt", "# not aligned: no transform was estimated for m2.key\n"},
		  {"cut-m.txt", "1 0 0 0\n0 1 0"},
		  {"nan-m.txt", "1 0 0 0\n0 1 0 0\n0 0 nan 0\n"},
		  {"r.nii", in.volumes.at("r.nii")}}});
	const std::vector<std::vector<std::string>> runs = {
		{"text", "points.txt", kMatrix, "mapped.txt"},
		{"text", "r.key", kMatrix, "r_mirror.key"},
		{"text", "m1.key.update.key", kMatrix, "m1_mirror.key"},
		{"text", "empty.txt", kMatrix, "none.txt"},
		{"text", "words.txt", kMatrix, "none.txt"},
		{"text", "cut.txt", kMatrix, "none.txt"},
		{"text", "garbage.txt", kMatrix, "none.txt"},
		{"text", "four.txt", kMatrix, "none.txt"},
		{"text", "spanning.txt", kMatrix, "none.txt"},
		{"text", "line_ends.txt", kMatrix, "mapped.txt"},
		{"text", "bom.txt", kMatrix, "mapped.txt"},
		{"text", "typos.txt", kMatrix, "none.txt"},
		{"text", "nonfinite.txt", kMatrix, "none.txt"},
		// Outputs that would replace the matrix or a volume.
		{"text", "points.txt", kMatrix, kMatrix},
		{"text", "points.txt", kMatrix, "r.nii"},
		{"r.nii", "r.nii", kMatrix, kMatrix},
		{"text", "points.txt", "bom-m.txt", "mapped.txt"},
		{"r.nii", "r.nii", "bom-m.txt", "out.nii"},
		{"text", "cr.key", kMatrix, "r_mirror.key"},
		{"text", "crlf.key", kMatrix, "r_mirror.key"},
		{"text", "zero.key", kMatrix, "none.key"},
		{"text", "notes.key", kMatrix, "none.key"},
		{"text", "cut.key", kMatrix, "none.key"},
		{"text", "word.key", kMatrix, "none.key"},
		{"r.key", "m1.key", kMatrix},
		{"-x", "a", "b", "c"},
		{"missing.nii", "r.nii", kMatrix, "out.nii"},
	};
	for (const std::vector<std::string> &args : runs)
		expectSameRun("volrecast", args, inputs);

	// Inputs that cannot be read, said with why, as each build says them.
	const std::string kText = "Resampling text files.\nError: could not read ";
	const std::vector<std::pair<std::vector<std::string>, std::string>> said = {
		{{"text", "missing.txt", kMatrix, "none.txt"}, "input file: missing.txt (no such file or directory)"},
		{{"text", ".", kMatrix, "none.txt"}, "input file: . (is a directory)"},
		{{"text", "comment.txt", kMatrix, "none.txt"}, "points from input file: comment.txt (line 1: not a number)"},
		{{"text", "points.txt", "missing.txt", "none.txt"}, "matrix file: missing.txt (no such file or directory)"},
		{{"text", "points.txt", ".", "none.txt"}, "matrix file: . (is a directory)"},
		{{"text", "points.txt", "note.txt", "none.txt"},
		 "matrix file: note.txt (not aligned: no transform was estimated for m2.key)"},
		{{"text", "points.txt", "cut-m.txt", "none.txt"},
		 "matrix file: cut-m.txt (the file ends after 7 of its 12 numbers)"},
		{{"text", "points.txt", "nan-m.txt", "none.txt"}, "matrix file: nan-m.txt (number 11: not a finite number)"},
	};
	for (const auto &s : said)
	{
		const Result r = expectSameRun("volrecast", s.first, inputs);
		EXPECT_EQ(r.o.iStatus, 255) << keytest::joined(s.first);
		EXPECT_EQ(r.o.out, kText + s.second + "\n");
		EXPECT_TRUE(r.files.empty()) << listed(r.files);
	}
}

// A point list through a FIFO is refused without opening it again (whose
// writer is gone once the feature reader, tried first, has read it, or
// stays and sends no more); a feature file through one is mirrored: both as
// the 64-bit build does. Each run has a time limit, so that one that waits
// fails the test.
TEST(Linux32Volrecast, ListsThroughAFifoAsThe64BitBuild)
{
	expectLinux32Programs();
	const roads::Inputs &in = roads::inputs();
	// An empty list's writer has always gone before the feature reader
	// sees the end; the other's mostly has.
	const std::string kFeatures = in.keys.at("r.key");
	const std::vector<std::pair<std::string, keytest::FifoWriter>> lists = {
		{"1 2 3\n4 5 6\n", keytest::FifoWriter::kGoes},
		{"", keytest::FifoWriter::kGoes},
		{"1 2 3\n4 5 6\n", keytest::FifoWriter::kStays},
		{kFeatures, keytest::FifoWriter::kGoes},
	};
	const std::vector<std::string> args = {"text", "p.txt", kMatrix, "o.txt"};
	keytest::RunLimits limits;
	limits.uSeconds = 30;
	for (const auto &l : lists)
	{
		const bool bPoints = l.first != kFeatures;
		const std::string what = std::string(bPoints ? "points, " : "features, ") + std::to_string(l.first.size()) +
								 " bytes" +
								 (l.second == keytest::FifoWriter::kGoes ? ", writer goes" : ", writer stays");
		Outcome o[2];
		std::string strOutput[2];
		for (int i = 0; i < 2; i++)
		{
			keytest::TempDir dir;
			keytest::writeFile(kMatrix, in.weave.at(kMatrix));
			keytest::writeFile("o.txt", "earlier\n");
			const linux32::Invocation inv = i ? linux32::invocation("volrecast", args, limits)
											  : linux32::Invocation{keytest::binPath("volrecast"), args, limits};
			o[i] = keytest::runFeedingFifo(dir.path(), "p.txt", l.first, l.second, inv.strBinary, inv.args, inv.limits);
			strOutput[i] = keytest::readFile("o.txt");
			EXPECT_TRUE(o[i].bExited) << what << (i ? ", 32" : ", 64") << "-bit: " << keytest::describe(o[i]);
		}
		EXPECT_EQ(o[1].iStatus, o[0].iStatus) << what;
		EXPECT_EQ(o[1].out, o[0].out) << what;
		EXPECT_EQ(strOutput[1], strOutput[0]) << what;
		if (bPoints)
		{
			EXPECT_EQ(o[1].iStatus, 255) << what;
			EXPECT_EQ(o[1].out, "Resampling text files.\nError: could not read points from input file: p.txt (a point "
								"list is read from a file, not a pipe)\n")
				<< what;
			EXPECT_EQ(strOutput[1], "earlier\n") << what;
		}
		else
		{
			EXPECT_EQ(o[1].iStatus, 0) << what << o[1].out;
			EXPECT_NE(strOutput[1].find("Features: "), std::string::npos) << what;
		}
	}
}

// Outputs that cannot be written whole (a file-size limit, as a full disk
// stops them): the same messages and statuses, and the same files left.
TEST(Linux32Outputs, FailedWritesAsThe64BitBuild)
{
	expectLinux32Programs();
	const roads::Inputs &in = roads::inputs();
	const Files inputs = roads::merged({in.volumes, in.keys, in.weave, {{"points.txt", roads::pointList(5000)}}});
	const std::vector<std::pair<std::string, std::vector<std::string>>> runs = {
		{"volrecast", {"r.nii", "m1.nii", kMatrix, "out.hdr"}},
		{"volrecast", {"r.nii", "m1.nii", kMatrix, "out.nii.gz"}},
		{"volrecast", {"text", "points.txt", kMatrix, "out.txt"}},
		{"volrecast", {"text", "r.key", kMatrix, "out.key"}},
		{"keypeek", {"r.nii", "r.key", "L"}},
	};
	keytest::RunLimits limits;
	for (rlim_t uSize : {(rlim_t)0, (rlim_t)4096, (rlim_t)65536})
		for (const auto &r : runs)
		{
			limits.uFileSize = uSize;
			const Result r64 = expectSameRun(r.first, r.second, inputs, limits);
			// Every output passes 4 KiB: the limit stopped each of them.
			const bool bStopped = r64.o.iStatus == 255 && r64.o.out.find("Error: could not write") != std::string::npos;
			EXPECT_TRUE(bStopped || uSize > 4096) << uSize << " " << r.first << " " << keytest::joined(r.second) << r64.o.out;
		}
}

// volrecast's text mode with its log on a full device and closed: the same
// line on standard error, status and files as the 64-bit build's.
TEST(Linux32Volrecast, LostLogSaidAsThe64BitBuild)
{
	expectLinux32Programs();
	const roads::Inputs &in = roads::inputs();
	const Files inputs = roads::merged({in.weave, {{"points.txt", roads::pointList(400)}}});
	const std::vector<std::string> args = {"text", "points.txt", kMatrix, "mapped.txt"};
	const linux32::Invocation inv = linux32::invocation("volrecast", args);
	for (const std::string strLog : {">/dev/full", ">&-"})
	{
		SCOPED_TRACE(strLog);
		const Result r64 = roads::runFresh(
			"/bin/sh", keytest::withStandardOutput(strLog, keytest::binPath("volrecast"), args), inputs);
		const Result r32 = roads::runFresh("/bin/sh", keytest::withStandardOutput(strLog, inv.strBinary, inv.args),
										   inputs, inv.limits);
		EXPECT_EQ(r64.o.iStatus, 255);
		EXPECT_EQ(r32.o.iStatus, 255);
		EXPECT_EQ(r64.o.out.rfind("Error: could not write standard output (", 0), 0u) << r64.o.out;
		EXPECT_EQ(r32.o.out, r64.o.out);
		EXPECT_EQ(listed(r32.files), listed(r64.files));
		EXPECT_TRUE(r64.files.count("mapped.txt") && r32.files == r64.files);
	}
}

// keypeek's three forms, millimetre coordinates on a resampled volume, names
// found with another extension, circles far outside and far larger than the
// volume (traced with 128-bit sums), one of them crossing the picture near
// its diagonal, and its errors; command files and lists with other line
// ends and a byte-order mark, lines that are skipped, and lists through a
// pipe.
TEST(Linux32Keypeek, PicturesAsThe64BitBuild)
{
	expectLinux32Programs();
	const roads::Inputs &in = roads::inputs();
	const std::string commands = "# volume\tx\ty\tz\tscale\tcode\n"
								 "r.nii\t20\t24\t16\t3\tA\n"
								 "m1.img\t10.5\t30\t12\t6.25\tB\n"
								 "r.nii\t1\t2\t3\t4\n"
								 "thick.nii\t12\t20\t8\t2\tC\n"
								 "v.nii.gz\t16\t16\t16\t5\tD\n";
	std::string crlf = commands, cr = commands;
	for (size_t i = 0; (i = crlf.find('\n', i)) != std::string::npos; i += 2)
		crlf.insert(i, "\r");
	std::replace(cr.begin(), cr.end(), '\n', '\r');
	const Files inputs = roads::merged({in.volumes, in.keys,
										{{"thick.nii", in.thick},
										 {"v.nii.gz", in.compressed},
										 {"cut.nii", in.volumes.at("r.nii").substr(0, 200)},
										 {"commands.txt", commands},
										 {"crlf.txt", crlf},
										 {"cr.txt", cr},
										 {"bom.txt", "\xEF\xBB\xBF" + crlf},
										 {"spaced.txt", "r.nii 20 24 16 3 A\nr.nii\tnan\t24\t16\t3\tB\nr.nii\t5\t6\t7\t2\tE\n"},
										 {"list.txt", "1 2 3 4\n5.5\t6\t7\t8\n\n# a comment\n"},
										 {"bomlist.txt", "\xEF\xBB\xBF# a comment\r\n1 2 3 4\r\n5.5\t6\t7\t8\r\n"},
										 {"cut.txt", "1 2 3 4\n5.5\t6\n"},
										 {"nofeat.txt", "not a feature\n1 2 3\n"}}});
	const std::vector<std::vector<std::string>> runs = {
		{"r.nii", "20.5", "24", "18.25", "3.5", "A"},
		{"-qto_xyz", "thick.nii", "20", "30", "20", "4", "Q"},
		{"-q", "-v", "thick.nii", "20", "30", "20", "4", "V"},
		{"r.nii", "r.key", "L"},
		{"m1.nii", "list.txt", "L"},
		{"commands.txt"},
		{"r.nii", "20", "-3000", "16", "1505", "F"},
		{"r.nii", "20", "-150000", "16", "75010", "J"},
		{"r.nii", "-1000000", "-1000000", "16", "707120.5", "K"},
		{"r.nii", "20", "24", "16", "60000", "H"},
		{"r.nii", "-200000", "-150000", "16", "150000", "G"},
		{"r.nii", "nofeat.txt", "N"},
		{"r.nii", "cut.txt", "N"},
		{"-sto_xyz", "commands.txt"},
		{"r.nii", "1"},
		{"missing.nii", "1", "2", "3", "4", "A"},
		{"crlf.txt"},
		{"cr.txt"},
		{"bom.txt"},
		{"spaced.txt"},
		{"r.nii", "bomlist.txt", "L"},
		{"missing.mgz", "1", "2", "3", "4", "A"},
		{"cut.mgz", "1", "2", "3", "4", "A"},
	};
	for (const std::vector<std::string> &args : runs)
		expectSameRun("keypeek", args, inputs);

	// Lists that cannot be opened or are empty, said with why, as each
	// build says them.
	const std::string kCommands = "Could not open input file: ", kList =
		"Error: could not read/identify features in input file: ";
	const std::vector<std::pair<std::vector<std::string>, std::string>> said = {
		{{"missing.txt"}, "Reading features: missing.txt\n" + kCommands + "missing.txt (no such file or directory)"},
		{{"."}, "Reading features: .\n" + kCommands + ". (is a directory)"},
		{{"empty.txt"}, "Reading features: empty.txt\n" + kCommands + "empty.txt (empty)"},
		{{"r.nii", "missing.txt", "N"}, kList + "missing.txt (no such file or directory)"},
		{{"r.nii", ".", "N"}, kList + ". (is a directory)"},
		{{"r.nii", "empty.txt", "N"}, kList + "empty.txt (empty)"},
	};
	for (const auto &s : said)
	{
		const Result r = expectSameRun("keypeek", s.first, roads::merged({inputs, {{"empty.txt", ""}}}));
		EXPECT_EQ(r.o.iStatus, 255) << keytest::joined(s.first);
		EXPECT_EQ(r.o.out, s.second + "\n");
		EXPECT_TRUE(r.files.empty()) << listed(r.files);
	}

	// A list through a pipe, read whole or refused at its line; a command
	// file through one, refused.
	for (const auto &p : std::vector<std::pair<std::string, std::vector<std::string>>>{
			 {"r.key", {"r.nii", "/dev/stdin", "L"}},
			 {"cut.txt", {"r.nii", "/dev/stdin", "L"}},
			 {"commands.txt", {"/dev/stdin"}}})
	{
		const std::string what = "keypeek " + keytest::joined(p.second) + " < " + p.first;
		const std::string line = "cat " + p.first + " | exec \"$0\" \"$@\"";
		std::vector<std::string> args64 = {"-c", line, keytest::binPath("keypeek")};
		args64.insert(args64.end(), p.second.begin(), p.second.end());
		const linux32::Invocation inv = linux32::invocation("keypeek", p.second);
		std::vector<std::string> args32 = {"-c", line, inv.strBinary};
		args32.insert(args32.end(), inv.args.begin(), inv.args.end());
		const Result r64 = roads::runFresh("/bin/sh", args64, inputs), r32 = roads::runFresh("/bin/sh", args32, inputs, inv.limits);
		EXPECT_TRUE(r64.o.bExited && r32.o.bExited) << what << keytest::describe(r64.o) << keytest::describe(r32.o);
		EXPECT_EQ(r32.o.iStatus, r64.o.iStatus) << what;
		EXPECT_EQ(r32.o.out, r64.o.out) << what;
		EXPECT_EQ(listed(r32.files), listed(r64.files)) << what;
		EXPECT_TRUE(r32.files == r64.files) << what;
		// The list whole through the pipe: the pictures of the same file.
		if (p.first == "r.key")
		{
			EXPECT_FALSE(r64.files.empty()) << what << r64.o.out;
			EXPECT_TRUE(r64.files == run64("keypeek", {"r.nii", "r.key", "L"}, inputs).files) << what;
		}
	}
}

namespace
{

// The 32-bit volrecast's text mode refuses the file as a feature file, and
// says why.
std::string refusedFeatureFile(const std::string &name)
{
	return "Resampling text files.\nError: could not read feature file: " + name +
		   " (a column-title line other than keydrill's)\n";
}

} // namespace

// The older feature text reader of the 32-bit volrecast takes a file only
// when its title line is the whole title line, whatever line end ends it:
// where the 64-bit reader takes a title with other text about its first
// phrase and mirrors the file, the 32-bit one refuses it. (On the whole
// title both mirror alike, also where it ends in CRLF or a CR alone: the
// older writer writes no comment lines, and the mirror mode passes none.)
TEST(Linux32Volrecast, OlderFeatureTextReader)
{
	expectLinux32Programs();
	const roads::Inputs &in = roads::inputs();
	const std::string key = in.keys.at("r.key");
	const size_t iTitle = key.find("Scale-space location[x y z scale]");
	const size_t iEnd = key.find('\n', iTitle);
	ASSERT_NE(iEnd, std::string::npos);
	const std::string title = key.substr(iTitle, iEnd - iTitle);
	const std::string before = key.substr(0, iTitle), after = key.substr(iEnd + 1);
	const std::vector<std::string> titles = {
		"Columns: " + title + " (ranks)",
		title + " ",
		"Scale-space location[x y z scale]",
	};
	for (const char *pcEnd : {"\r\n", "\r"})
	{
		const Result r = expectSameRun("volrecast", {"text", "t.key", kMatrix, "out.key"},
									   {{"t.key", before + title + pcEnd + after}, {kMatrix, in.weave.at(kMatrix)}});
		EXPECT_EQ(r.o.iStatus, 0) << r.o.out;
		EXPECT_EQ(r.files.count("out.key"), 1u);
	}
	for (const std::string &t : titles)
	{
		const Files inputs = {{"t.key", before + t + "\n" + after}, {kMatrix, in.weave.at(kMatrix)}};
		const std::vector<std::string> args = {"text", "t.key", kMatrix, "out.key"};
		const Result r64 = run64("volrecast", args, inputs), r32 = run32("volrecast", args, inputs);
		EXPECT_EQ(r64.o.iStatus, 0) << t << r64.o.out;
		EXPECT_EQ(r64.files.count("out.key"), 1u) << t;
		EXPECT_EQ(r32.o.iStatus, 255) << t;
		EXPECT_EQ(r32.o.out, refusedFeatureFile("t.key")) << t;
		EXPECT_TRUE(r32.files.empty()) << t << listed(r32.files);
	}
}

namespace
{

const std::string kTitle = keytest::kFeatureTitle;
using keytest::niftiHeader;
using keytest::sparseFile;

const char *const kIdentity = "1.0\t0.0\t0.0\t0.0\n0.0\t1.0\t0.0\t0.0\n0.0\t0.0\t1.0\t0.0\n0.0\t0.0\t0.0\t1.0\n";

} // namespace

// Sizes that a 32-bit process cannot hold, from files that hold them: a
// volume whose floats take 4 GiB though its voxels fit in an int, one whose
// stored voxels pass 4 GiB, one whose fifth dimension makes them pass it,
// one whose voxel count passes 2^32 (which the i386 NIfTI library's size_t
// would wrap into the count of its first four dimensions), and a feature
// count whose records pass 2 GiB. Each is refused with the memory
// message and the failure status before anything is allocated: the message
// the 64-bit build gives when memory runs short under an address-space
// limit.
TEST(Linux32Sizes, BeyondTheAddressSpaceIsMemory)
{
	expectLinux32Programs();
	keytest::TempDir dir;
	const long long llGiB = 1LL << 30;
	sparseFile("u8.nii", niftiHeader({1024, 1024, 1024}, NIFTI_TYPE_UINT8), 352 + llGiB);
	sparseFile("f64.nii", niftiHeader({1024, 1024, 600}, NIFTI_TYPE_FLOAT64), 352 + 8 * 1024 * 1024 * 600LL);
	sparseFile("u5.nii", niftiHeader({256, 256, 16, 1, 700}, NIFTI_TYPE_FLOAT64), 352 + 8 * 256 * 256 * 16 * 700LL);
	sparseFile("w5.nii", niftiHeader({64, 64, 64, 1, 16385}, NIFTI_TYPE_UINT8), 352 + 64 * 64 * 64 * 16385LL);
	sparseFile("big.key", "# keydrill 1.1\nFeatures: 20000000\n" + kTitle, 3400000000LL);
	keytest::writeFile("m.txt", kIdentity);
	keytest::RunLimits limited;
	limited.uAddressSpace = 1ULL << 30;

	const std::string kMemory = " (insufficient memory)\n";
	struct Case
	{
		const char *prog;
		std::vector<std::string> args;
		std::string out;
	};
	const std::vector<Case> cases = {
		{"volrecast", {"u8.nii", "u8.nii", "m.txt", "o.nii"}, "Error: could not read input file: u8.nii" + kMemory},
		{"volrecast", {"f64.nii", "f64.nii", "m.txt", "o.nii"}, "Error: could not read input file: f64.nii" + kMemory},
		{"volrecast", {"u5.nii", "u5.nii", "m.txt", "o.nii"}, "Error: could not read input file: u5.nii" + kMemory},
		{"volrecast", {"w5.nii", "w5.nii", "m.txt", "o.nii"}, "Error: could not read input file: w5.nii" + kMemory},
		{"keypeek", {"u8.nii", "1", "2", "3", "4", "A"},
		 "Writing feature images (1)...\nReading image: u8.nii .. Error: could not read input image: u8.nii" + kMemory},
		{"keypeek", {"f64.nii", "1", "2", "3", "4", "A"},
		 "Writing feature images (1)...\nReading image: f64.nii .. Error: could not read input image: f64.nii" +
			 kMemory},
		{"volrecast", {"text", "big.key", "m.txt", "o.key"},
		 "Resampling text files.\nError: insufficient memory while reading feature file: big.key\n"},
	};
	for (const Case &c : cases)
	{
		const Outcome o32 = linux32::run(dir.path(), c.prog, c.args);
		EXPECT_TRUE(o32.bExited && o32.iStatus == 255) << c.prog << " " << keytest::joined(c.args) << keytest::describe(o32) << "\n" << o32.out;
		EXPECT_EQ(o32.out, c.out) << c.prog << " " << keytest::joined(c.args);
		const Outcome o64 = keytest::runIn(dir.path(), keytest::binPath(c.prog), c.args, limited);
		EXPECT_TRUE(o64.bExited && o64.iStatus == 255) << c.prog << " " << keytest::joined(c.args) << keytest::describe(o64) << "\n" << o64.out;
		EXPECT_EQ(o64.out, c.out) << c.prog << " " << keytest::joined(c.args);
	}
	EXPECT_EQ(keytest::filesHere(), std::set<std::string>({"u8.nii", "f64.nii", "u5.nii", "w5.nii", "big.key", "m.txt"}));
}

// Files past 2 GiB, as sparse files: volumes whose files go on past 2 GiB
// (a single file, a compressed one, the image of a pair), one whose voxels
// lie across the 2 GiB mark, a point list and a feature file that go on
// past it. The 32-bit programs open and read them as the 64-bit ones do,
// every file they open opened as a large file (a kernel that runs them
// itself refuses any other past 2 GiB).
TEST(Linux32LargeFiles, OpenedAndReadAsThe64BitBuild)
{
	expectLinux32Programs();
	const roads::Inputs &in = roads::inputs();
	keytest::TempDir dir;
	const long long llPast = (1LL << 31) + (200LL << 20);
	sparseFile("big.nii", in.volumes.at("r.nii"), llPast);
	sparseFile("big.nii.gz", in.compressed, llPast);
	const Voxels vox = voxelsOf(in.volumes.at("m1.nii"));
	std::vector<unsigned char> u8(vox.v.begin(), vox.v.end());
	keytest::writeNifti<unsigned char>(dir.file("pair.hdr"), NIFTI_TYPE_UINT8, vox.nx, vox.ny, vox.nz, u8.data());
	ASSERT_EQ(truncate("pair.img", (off_t)llPast), 0);
	// The voxels from 256 bytes before the 2 GiB mark on.
	const long long llFar = (1LL << 31) - 256;
	sparseFile("far.nii", niftiHeader({vox.nx, vox.ny, vox.nz}, NIFTI_TYPE_UINT8, llFar), llFar);
	{
		const int fd = open("far.nii", O_WRONLY);
		ASSERT_GE(fd, 0);
		ASSERT_EQ(pwrite(fd, u8.data(), u8.size(), (off_t)llFar), (ssize_t)u8.size());
		close(fd);
	}
	sparseFile("points.txt", roads::pointList(300), llPast);
	sparseFile("big.key", in.keys.at("r.key"), llPast);
	keytest::writeFile(kMatrix, in.weave.at(kMatrix));
	keytest::writeFile("commands.txt", "../big.nii\t20\t24\t16\t3\tA\n../big.nii.gz\t16\t16\t16\t5\tB\n"
									   "../pair.img\t10\t12\t14\t4\tC\n../far.nii\t20\t20\t20\t6\tD\n");

	struct Run
	{
		std::string prog;
		std::vector<std::string> args;
		int iStatus;
	};
	const std::vector<Run> runs = {
		{"volrecast", {"../big.nii", "../pair.img", "../" + std::string(kMatrix), "out.hdr"}, 0},
		{"volrecast", {"../far.nii", "../big.nii.gz", "../" + std::string(kMatrix), "out.nii"}, 0},
		// Read up to the hole, whose zero bytes are no point: the list is
		// refused there, at its line 301, by both.
		{"volrecast", {"text", "../points.txt", "../" + std::string(kMatrix), "out.txt"}, 255},
		{"volrecast", {"text", "../big.key", "../" + std::string(kMatrix), "out.key"}, 0},
		{"keypeek", {"../commands.txt"}, 0},
	};
	for (const Run &r : runs)
	{
		const std::string what = r.prog + " " + keytest::joined(r.args);
		ASSERT_EQ(system("rm -rf 32 64 && mkdir 32 64"), 0);
		const Outcome o64 = keytest::runIn(dir.file("64"), keytest::binPath(r.prog), r.args, keytest::RunLimits());
		std::string trace;
		const Outcome o32 = linux32::runTracingOpens(dir.file("32"), r.prog, r.args, trace);
		EXPECT_TRUE(o64.bExited && o64.iStatus == r.iStatus) << what << keytest::describe(o64) << "\n" << o64.out;
		EXPECT_TRUE(o32.bExited && o32.iStatus == r.iStatus) << what << keytest::describe(o32) << "\n" << o32.out;
		EXPECT_EQ(o32.out, o64.out) << what;
		if (r.iStatus != 0)
		{
			EXPECT_NE(o64.out.find("(line 301: not a number)"), std::string::npos) << what << o64.out;
		}
		const Files f64 = roads::filesIn(dir.file("64")), f32 = roads::filesIn(dir.file("32"));
		EXPECT_EQ(f64.empty(), r.iStatus != 0) << what;
		EXPECT_EQ(listed(f32), listed(f64)) << what;
		EXPECT_TRUE(f32 == f64) << what;
		// Every file of the folders opened as a large file (system files,
		// named from /, aside).
		int iOpens = 0;
		std::istringstream lines(trace);
		for (std::string line; std::getline(lines, line);)
			if (line.find("open") != std::string::npos && line.find("\"/") == std::string::npos &&
				line.find('"') != std::string::npos)
			{
				iOpens++;
				EXPECT_NE(line.find("O_LARGEFILE"), std::string::npos) << what << ": " << line;
			}
		EXPECT_GE(iOpens, 2) << what << trace;
	}
}

// The volumes of volume_headers.h (damaged files, data offsets past the
// library's int, voxel counts past 2^32 in files of the count the i386
// library's size_t wraps them into, voxel types that cannot be read,
// NIfTI-2 files, pipes and devices) through the 32-bit volrecast, as
// target and as source, and keypeek: the read message with the reason and
// nothing else, as the 64-bit programs give it (VolumeHeaders), the failure
// status, no output.
TEST(Linux32Volumes, DamagedRefusedWithTheirReason)
{
	expectLinux32Programs();
	keytest::TempDir dir;
	keytest::headers::expectEachRefused("keydrill", [&](const std::string &prog, const std::vector<std::string> &args) {
		return linux32::run(dir.path(), prog, args);
	});
}

// Text headers whose data ends files past 4 GiB and 3 GiB, and one of
// 3 GiB that holds its own data: read from the file's end by the 32-bit
// volrecast as by the 64-bit one (VolumeHeaders).
TEST(Linux32Volumes, TextHeaderDataFarIntoItsFileReadFromItsEnd)
{
	expectLinux32Programs();
	keytest::TempDir dir;
	keytest::headers::expectFarTextDataRead(
		[&](const std::string &prog, const std::vector<std::string> &args) { return linux32::run(dir.path(), prog, args); });
}

// Text headers with an extension or counts of them that no list stands
// behind, a size past ndim, pairs compressed apart and 160,000 extensions:
// read by the 32-bit volrecast as the library reads them, as by the 64-bit
// one (VolumeHeaders).
TEST(Linux32Volumes, ReadAsTheLibraryReadsThem)
{
	expectLinux32Programs();
	keytest::TempDir dir;
	keytest::headers::expectEachRead(
		[&](const std::string &prog, const std::vector<std::string> &args) { return linux32::run(dir.path(), prog, args); });
}

// Memory that runs short under an address-space limit: the same message and
// status as the 64-bit build's under the same limit, here for the floats of
// a volume of 400 MB (its voxels, 100 MB, are held).
TEST(Linux32Sizes, MemoryShortUnderALimit)
{
	expectLinux32Programs();
	keytest::TempDir dir;
	sparseFile("v.nii", niftiHeader({512, 512, 400}, NIFTI_TYPE_UINT8), 352 + 512 * 512 * 400LL);
	keytest::writeFile("m.txt", kIdentity);
	keytest::RunLimits limited;
	limited.uAddressSpace = 256ULL << 20;
	const std::vector<std::pair<std::string, std::vector<std::string>>> runs = {
		{"volrecast", {"v.nii", "v.nii", "m.txt", "out.nii"}},
		{"keypeek", {"v.nii", "90", "100", "80", "5", "A"}},
	};
	for (const auto &r : runs)
	{
		const Outcome o64 = keytest::runIn(dir.path(), keytest::binPath(r.first), r.second, limited);
		const Outcome o32 = linux32::run(dir.path(), r.first, r.second, limited);
		EXPECT_TRUE(o64.bExited && o64.iStatus == 255) << keytest::describe(o64) << "\n" << o64.out;
		EXPECT_NE(o64.out.find("v.nii (insufficient memory)"), std::string::npos) << o64.out;
		EXPECT_TRUE(o32.bExited && o32.iStatus == 255) << keytest::describe(o32) << "\n" << o32.out;
		EXPECT_EQ(o32.out, o64.out);
	}
	EXPECT_EQ(keytest::filesHere(), std::set<std::string>({"v.nii", "m.txt"}));
}

// The 32-bit library tests (tests/linux32), run as the 32-bit programs are;
// but for the Int128 transcript, which only writes a file for Linux32Int128
// in tests/test_int128.cpp to read.
TEST(Linux32Library, TestsPass)
{
	ASSERT_TRUE(keytest::fileExists(linux32::binary("keytests32")))
		<< linux32::binary("keytests32") << " is missing: make linux32 builds it";
	keytest::TempDir dir;
	const Outcome o = linux32::run(dir.path(), "keytests32", {"--gtest_brief=1", "--gtest_filter=-Linux32Int128.*"});
	EXPECT_TRUE(o.bExited && o.iStatus == 0) << keytest::describe(o) << "\n" << o.out;
	EXPECT_NE(o.out.find("[  PASSED  ]"), std::string::npos) << o.out;
}
