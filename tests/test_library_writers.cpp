// The library's writers on a full disk: each is run in a child process whose
// file size limit cuts its output short. A writer with a failure value must
// report the failure, and none may leave the cut file behind for a reader to
// take as whole.

#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "FileStreams.h"
#include "LocationValue.h"
#include "ModelFeature3D.h"
#include "PpImage.h"
#include "PpImageFloatOutput.h"
#include "TagIO.h"
#include "dataset.h"
#include "deform.h"
#include "diagonalgmm.h"
#include "matrix.h"
#include "model_fixture.h"
#include "program_run.h"
#include "test_util.h"

namespace
{

// Child exit codes: bit 0 set when the writer returned anything but its
// success value, bit 1 when the run noted a failed output.
const int RETURNED_FAILURE = 1, NOTED_FAILURE = 2;

// Runs the writer in a child with files limited to uLimit bytes (none with
// RLIM_INFINITY); the child's exit code, or -1 when it did not exit.
int runLimited(const std::function<int()> &write, int iSuccess, rlim_t uLimit)
{
	return keytest::inChild(uLimit, [&] {
		const int r = write();
		return (r == iSuccess ? 0 : RETURNED_FAILURE) | (filestreams::failedOutput() ? NOTED_FAILURE : 0);
	});
}

long long sizeOf(const char *pcName)
{
	struct stat st;
	return stat(pcName, &st) == 0 ? (long long)st.st_size : -1;
}

struct Writer
{
	const char *label;
	const char *file; // the name it writes
	int iSuccess;     // what it returns when the file was written whole
	bool bReports;    // false: it has no failure value
	std::function<int()> write;
};

int writeDataset()
{
	double values[] = {1.5, -2.25, 3.0, 4.125, 5.5, -6.0};
	DATASET ds;
	ds.pfVectors = values;
	ds.iFeaturesPerVector = 3;
	ds.iVectorCount = 2;
	char name[] = "data.txt";
	return dsWriteDataset(name, ds);
}

int writeMatrix()
{
	matrix m(3, 2);
	for (int r = 0; r < 3; r++)
		for (int c = 0; c < 2; c++)
			m(r, c) = r * 10 + c + 0.5;
	return m.writeFile("m.txt");
}

int writeTags()
{
	TAGIO t;
	memset(&t, 0, sizeof(t));
	if (tagioAllocate(t) != 1)
		return -100;
	strcpy(t.pcVolume1, "a");
	strcpy(t.pcVolume2, "b");
	for (int i = 0; i < 3; i++)
	{
		t.lvaVolume1.plvz[i] = LOCATION_VALUE_XYZ{i, i + 1, i + 2, 0.0f};
		t.lvaVolume2.plvz[i] = LOCATION_VALUE_XYZ{i + 3, i + 4, i + 5, 0.0f};
	}
	t.lvaVolume1.iCount = t.lvaVolume2.iCount = 3;
	char name[] = "pairs";
	const int r = tagioWrite(t, name);
	tagioDelete(t);
	return r;
}

int writeDeformation()
{
	DEFORMATION_FIELD f = {4, 5, nullptr};
	if (defAllocateDeformation(f) != 1)
		return -100;
	for (int i = 0; i < f.iRows; i++)
		for (int j = 0; j < f.iCols; j++)
			f.pcvField[i * f.iCols + j] = DEFCOORD_VALUE{{(float)j, (float)i}, 0.0f};
	char name[] = "field.def";
	const int r = defWriteDeformation(f, name);
	defDestroyDeformation(f);
	return r;
}

int writeMixture()
{
	DIAG_GMM g = {0, 0, nullptr, nullptr, nullptr};
	if (dgmmInit(g, 2, 3) != 1)
		return -100;
	for (int i = 0; i < 6; i++)
	{
		g.pfMeans[i] = i;
		g.pfVarriances[i] = i + 1;
	}
	g.pfWeights[0] = g.pfWeights[1] = 0.5;
	char name[] = "mix.txt";
	const int r = dgmmWrite(name, g);
	dgmmDelete(g);
	return r;
}

int writeLocations()
{
	LOCATION_VALUE_XYZ pts[] = {{1, 2, 3, 0.5f}, {4, 5, 6, -1.25f}};
	LOCATION_VALUE_XYZ_ARRAY lva;
	lva.plvz = pts;
	lva.iCount = 2;
	lva.lvzOrigin = {0, 0, 0, 0.0f};
	char name[] = "points.txt";
	return lvWriteLocationValueXYZArray(lva, name);
}

int writeFeatureHistogram()
{
	modeltest::HandModel h(3, {0, 1, 2});
	h.m.vecOrderToFeat = {2, 0, 1};
	return h.m.WriteFeatureHistogram("hist.txt");
}

int writeFloatText()
{
	PpImage img;
	img.Initialize(2, 3, 3 * (int)sizeof(float), 32);
	const float values[2][3] = {{1.5f, -2.0f, 0.25f}, {4.0f, 8.5f, -0.75f}};
	for (int r = 0; r < 2; r++)
		memcpy(img.ImageRow(r), values[r], sizeof(values[r]));
	output_float_to_text(img, "img.txt", 0);
	return 1;
}

TEST(LibraryWriters, CutOutputIsReportedAndRemoved)
{
	keytest::TempDir dir;
	const Writer writers[] = {
		{"data set", "data.txt", 1, true, writeDataset},
		{"matrix", "m.txt", 1, true, writeMatrix},
		{"tag pairs", "pairs.tag", 1, true, writeTags},
		{"deformation field", "field.def", 1, true, writeDeformation},
		{"mixture", "mix.txt", 1, true, writeMixture},
		{"location values", "points.txt", 1, true, writeLocations},
		{"model feature histogram", "hist.txt", 0, true, writeFeatureHistogram},
		{"float image as text", "img.txt", 1, false, writeFloatText},
	};
	for (const Writer &w : writers)
	{
		SCOPED_TRACE(w.label);
		unlink(w.file);
		ASSERT_EQ(runLimited(w.write, w.iSuccess, RLIM_INFINITY), 0);
		const long long llWhole = sizeOf(w.file);
		ASSERT_GT(llWhole, 1);
		// Nothing fits, or all but the last byte.
		for (rlim_t uLimit : {(rlim_t)0, (rlim_t)(llWhole - 1)})
		{
			SCOPED_TRACE("limit " + std::to_string((unsigned long long)uLimit));
			unlink(w.file);
			EXPECT_EQ(runLimited(w.write, w.iSuccess, uLimit), (w.bReports ? RETURNED_FAILURE : 0) | NOTED_FAILURE);
			EXPECT_EQ(sizeOf(w.file), -1);
		}
	}
}

} // namespace
