#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>
#include <array>
#include <sstream>
#include <string>
#include <vector>

#include "FeatureIOnifti.h"
#include "TransformSimilarity.h"
#include "test_util.h"

namespace
{

// Rotation angle of a 3x3 rotation, in degrees.
double angleDegrees(const double R[3][3])
{
	double c = (R[0][0] + R[1][1] + R[2][2] - 1.0) / 2.0;
	c = c > 1 ? 1 : (c < -1 ? -1 : c);
	return acos(c) * 180.0 / M_PI;
}

// Reads the locations of a match list written by keyweave, in list order.
std::vector<std::array<double, 3>> matchLocations(const std::string &path)
{
	std::vector<std::array<double, 3>> v;
	std::istringstream in(keytest::readFile(path));
	std::string line, name;
	while (std::getline(in, line))
	{
		if (line.empty() || line[0] == '#')
			continue;
		std::istringstream f(line);
		std::array<double, 3> p;
		if (f >> name >> p[0] >> p[1] >> p[2])
			v.push_back(p);
	}
	return v;
}

// The whole main road on a real scan: move a copy by a known similarity
// transform (a rotation about the volume's centre, a scale and a shift),
// extract keys from both, align them, and resample the copy back.
TEST(WholeRoad, RecoversAKnownTransformOfARealScan)
{
	keytest::TempDir dir;
	ASSERT_EQ(system((std::string("cp ") + keytest::ch2Path() + " ch2.nii.gz").c_str()), 0);
	const double a = 6.0 * M_PI / 180.0, s = 1.03;
	const double c[3] = {90.5, 108.5, 90.5}, shift[3] = {-3, 4, 2};
	double T[3][4] = {{s * cos(a), -s * sin(a), 0, 0}, {s * sin(a), s * cos(a), 0, 0}, {0, 0, s, 0}};
	for (int i = 0; i < 3; i++)
		T[i][3] = c[i] + shift[i] - (T[i][0] * c[0] + T[i][1] * c[1] + T[i][2] * c[2]);
	std::string text;
	char buf[128];
	for (const auto &row : T)
	{
		snprintf(buf, sizeof(buf), "%f\t%f\t%f\t%f\n", row[0], row[1], row[2], row[3]);
		text += buf;
	}
	keytest::writeFile("true.txt", text + "0.0\t0.0\t0.0\t1.0\n");

	ASSERT_EQ(keytest::runProgram("volrecast", {"ch2.nii.gz", "ch2.nii.gz", "true.txt", "moved.hdr"}).status, 0);
	ASSERT_EQ(keytest::runProgram("keydrill", {"ch2.nii.gz", "ch2.key"}).status, 0);
	ASSERT_EQ(keytest::runProgram("keydrill", {"moved.hdr", "moved.key"}).status, 0);
	keytest::RunResult r = keytest::runProgram("keyweave", {"ch2.key", "moved.key"});
	ASSERT_EQ(r.status, 1) << r.out;

	// The matched keys themselves agree with the true transform: mapped
	// through it, a moved copy's key lands on its match in the scan. This
	// holds the conventions of volrecast, keydrill and the match lists together.
	{
		auto p1 = matchLocations("moved.key.matches.img1.txt"), p2 = matchLocations("moved.key.matches.img2.txt");
		ASSERT_EQ(p1.size(), p2.size());
		ASSERT_GT(p1.size(), 100u);
		std::vector<double> d;
		for (size_t m = 0; m < p1.size(); m++)
		{
			double e = 0;
			for (int i = 0; i < 3; i++)
			{
				double q = T[i][0] * p2[m][0] + T[i][1] * p2[m][1] + T[i][2] * p2[m][2] + T[i][3];
				e += (q - p1[m][i]) * (q - p1[m][i]);
			}
			d.push_back(sqrt(e));
		}
		std::nth_element(d.begin(), d.begin() + d.size() / 2, d.end());
		EXPECT_LT(d[d.size() / 2], 0.75);
	}

	// keyweave's matrix is the best-voted single-match hypothesis, so its
	// error is that of one key pair's orientation and scale; on this case it
	// lies within 2 degrees, 2 % and 2 voxels.
	// keyweave's matrix maps the moved copy's coordinates into the scan's.
	TransformSimilarity ts;
	ASSERT_EQ(ts.ReadMatrix("moved.key.trans.txt"), 1);
	double R[3][3], scale = ts.m_fScale;
	for (int i = 0; i < 3; i++)
		for (int j = 0; j < 3; j++)
			R[i][j] = ts.m_pfRot[i * 3 + j];
	EXPECT_NEAR(scale, s, 0.02 * s);
	// Relative rotation between the recovered and the true one.
	double D[3][3];
	for (int i = 0; i < 3; i++)
		for (int j = 0; j < 3; j++)
		{
			D[i][j] = 0;
			for (int k = 0; k < 3; k++)
				D[i][j] += R[i][k] * T[j][k] / s; // R * Ttrue^T
		}
	EXPECT_LT(angleDegrees(D), 2.0);
	// Translation, measured as the displacement of the volume's centre.
	for (int i = 0; i < 3; i++)
	{
		double qTrue = T[i][3], qRec = ts.m_pfTrans[i];
		for (int k = 0; k < 3; k++)
		{
			qTrue += T[i][k] * c[k];
			qRec += scale * R[i][k] * c[k];
		}
		EXPECT_NEAR(qRec, qTrue, 2.0) << "axis " << i;
	}

	// The inverse matrix brings the moved copy back: it correlates with the
	// scan far better than the moved copy does.
	ASSERT_EQ(
		keytest::runProgram("volrecast", {"ch2.nii.gz", "moved.hdr", "moved.key.trans-inverse.txt", "back.hdr"}).status,
		0);
	FEATUREIO fioA, fioMoved, fioBack;
	ASSERT_EQ(fioReadNifti(fioA, "ch2.nii.gz", 0, 0, (nifti_image *)nullptr), 1);
	ASSERT_EQ(fioReadNifti(fioMoved, "moved.hdr", 0, 0, (nifti_image *)nullptr), 1);
	ASSERT_EQ(fioReadNifti(fioBack, "back.hdr", 0, 0, (nifti_image *)nullptr), 1);
	// Over the brain only.
	auto correlation = [&](const FEATUREIO &b) {
		return keytest::correlation(fioA.pfVectors, b.pfVectors, (size_t)fioA.x * fioA.y * fioA.z,
									[&](size_t i) { return !(fioA.pfVectors[i] <= 0); });
	};
	double cMoved = correlation(fioMoved), cBack = correlation(fioBack);
	EXPECT_GT(cBack, 0.9);
	EXPECT_GT(cBack, cMoved + 0.4);
	fioDelete(fioA);
	fioDelete(fioMoved);
	fioDelete(fioBack);
}

} // namespace
