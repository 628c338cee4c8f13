/*
 * Runs keydrill with command lines and input it must refuse, and compares what it prints and
 * returns. The first test walks a table in which a case is an argument list and the complete
 * standard output expected for it, with one look for a stray output file at the end. The second
 * hands over a file that exists but holds no image header. Both work in a temporary directory and
 * expect status 255.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_util.h"

namespace
{

// Compared byte for byte with what the program prints, so a change to its usage text, spaces
// included, has to be made here as well.
const char *kUsage = "Volumetric local feature extraction v1.1\n"
					 "Usage: keydrill [options] <input image> <output features>\n"
					 "  <input image>: nifti (.nii,.hdr,.nii.gz).\n"
					 "  <output features>: output file with features.\n"
					 " [options]\n"
					 "  -w         : output feature geometry in world coordinates, NIFTI qto_xyz matrix (default is "
					 "voxel units).\n"
					 "  -2+        : double input image size.\n"
					 "  -2-        : halve input image size.\n";

TEST(KeydrillCommandLine, UsageAndErrors)
{
	keytest::TempDir dir;
	// Rows that expect the "could not read" message test options that are accepted: missing.nii
	// does not exist, so getting as far as opening it shows that parsing went through. 1e39
	// exceeds the largest float, about 3.4e38, and is therefore reported as inf.
	struct Case
	{
		std::vector<std::string> args;
		std::string out;
	} cases[] = {
		{{}, kUsage},
		{{"in.nii"}, kUsage},
		{{"-x", "in.nii", "out.key"}, std::string("Error: unknown command line argument: -x\n") + kUsage},
		{{"-", "in.nii", "out.key"}, std::string("Error: unknown command line argument: -\n") + kUsage},
		{{"-e", "0", "in.nii", "out.key"}, "Error: invalid eigenvalue threshold 0.000000\n"},
		{{"-e", "-3", "in.nii", "out.key"}, "Error: invalid eigenvalue threshold -3.000000\n"},
		{{"-E", "abc", "in.nii", "out.key"}, "Error: invalid eigenvalue threshold 0.000000\n"},
		// No number, or none a ratio can be compared with.
		{{"-e", "nan", "in.nii", "out.key"}, "Error: invalid eigenvalue threshold nan\n"},
		{{"-e", "-nan", "in.nii", "out.key"}, "Error: invalid eigenvalue threshold -nan\n"},
		{{"-e", "inf", "in.nii", "out.key"}, "Error: invalid eigenvalue threshold inf\n"},
		{{"-e", "1e39", "in.nii", "out.key"}, "Error: invalid eigenvalue threshold inf\n"},
		// The word whole, or no threshold: the message shows the number
		// read from its start.
		{{"-e", "30,5", "in.nii", "out.key"}, "Error: invalid eigenvalue threshold 30.000000\n"},
		{{"-e", "200O", "in.nii", "out.key"}, "Error: invalid eigenvalue threshold 200.000000\n"},
		{{"-e", "1e3x", "in.nii", "out.key"}, "Error: invalid eigenvalue threshold 1000.000000\n"},
		{{"-e", " 30", "in.nii", "out.key"}, "Error: invalid eigenvalue threshold 30.000000\n"},
		{{"-e", "30 ", "in.nii", "out.key"}, "Error: invalid eigenvalue threshold 30.000000\n"},
		{{"-e", "", "in.nii", "out.key"}, "Error: invalid eigenvalue threshold 0.000000\n"},
		// Options that leave no input or output operand.
		{{"-b", "-i", "in.nii"}, kUsage},
		{{"-b", "-e"}, kUsage},
		{{"-2", "-m", "-w"}, kUsage},
		{{"missing.nii", "out.key"}, "Extracting features: missing.nii\nError: could not read input file: missing.nii\n"},
		{{"-e", "1e-3", "-2-", "-B", "-I", "-M", "-q", "-W", "missing.nii", "out.key"},
		 "Extracting features: missing.nii\nError: could not read input file: missing.nii\n"},
		// Whole numbers as the conversion spells them.
		{{"-e", "0x1p4", "missing.nii", "out.key"},
		 "Extracting features: missing.nii\nError: could not read input file: missing.nii\n"},
		{{"-e", "+2.5E1", "missing.nii", "out.key"},
		 "Extracting features: missing.nii\nError: could not read input file: missing.nii\n"},
	};
	for (const Case &c : cases)
	{
		keytest::RunResult r = keytest::runProgram("keydrill", c.args);
		// An exit status keeps the low eight bits, so a program that ends with -1 is seen as 255.
		EXPECT_EQ(r.status, 255) << keytest::joined(c.args);
		EXPECT_EQ(r.out, c.out) << keytest::joined(c.args);
		EXPECT_EQ(r.err, "") << keytest::joined(c.args);
	}
	// Nothing deletes out.key between cases, so one look after the loop covers the whole table.
	EXPECT_FALSE(keytest::fileExists("out.key"));
}

TEST(KeydrillCommandLine, UnsupportedVolumeIsUnreadable)
{
	keytest::TempDir dir;
	// A NIfTI-1 header takes 348 bytes, so 400 are enough to hold one and the refusal rests on
	// their content, not on the length.
	keytest::writeFile("junk.nii", std::string(400, 'x'));
	keytest::RunResult r = keytest::runProgram("keydrill", {"junk.nii", "out.key"});
	EXPECT_EQ(r.status, 255);
	EXPECT_NE(r.out.find("Error: could not read input file: junk.nii (no NIfTI or ANALYZE header)\n"), std::string::npos);
}

} // namespace
