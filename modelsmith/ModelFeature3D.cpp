#include "ModelFeature3D.h"

#include <assert.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "LibsvmCalls.h"

// --- Record ------------------------------------------------------------------

// m_prob.l, m_iTestImage and the image sizes are set by no stage of a build:
// they start as an empty problem, no test image (-1) and 100 voxels per axis,
// the size a model file without sizes is read with.
ModelFeature3D::ModelFeature3D()
{
	m_prob.l = 0;
	m_prob.y = 0;
	m_prob.x = 0;
	m_iTestImage = -1;
	m_prob_test = 0;
	m_prob_test_ones = 0;
	m_model = 0;

	m_param.svm_type = C_SVC;
	m_param.kernel_type = RBF;
	m_param.degree = 3;
	m_param.gamma = 0;
	m_param.coef0 = 0;
	m_param.cache_size = 40;
	m_param.eps = 0.001;
	m_param.C = 1;
	m_param.nr_weight = 0;
	m_param.weight_label = 0;
	m_param.weight = 0;
	m_param.nu = 0.5;
	m_param.p = 0.1;
	m_param.shrinking = 1;
	m_param.probability = 0;

	memset(&fioOverlapLabel1, 0, sizeof(fioOverlapLabel1));
	memset(&fioOverlapLabel0, 0, sizeof(fioOverlapLabel0));

	iImageSizeX = 100;
	iImageSizeY = 100;
	iImageSizeZ = 100;
}

// The SVM model points into the training rows (its support vectors are rows
// of m_prob), so it is released first, then the rows.
ModelFeature3D::~ModelFeature3D()
{
	if (m_model)
	{
		svm_destroy_model(m_model);
		m_model = 0;
	}
	if (m_prob.y)
	{
		delete[] m_prob.y;
		m_prob.y = 0;
	}
	if (m_prob.x)
	{
		if (m_prob.l > 0)
			delete[] m_prob.x[0];
		delete[] m_prob.x;
		m_prob.x = 0;
	}
	delete[] m_prob_test;
	m_prob_test = 0;
	delete[] m_prob_test_ones;
	m_prob_test_ones = 0;
	if (fioOverlapLabel1.pfVectors)
		fioDelete(fioOverlapLabel1);
	if (fioOverlapLabel0.pfVectors)
		fioDelete(fioOverlapLabel0);
}

