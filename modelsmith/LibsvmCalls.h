#ifndef LIBSVMCALLS_H
#define LIBSVMCALLS_H

// The two libsvm calls the model classifiers make, in the form they use
// them, over the installed libsvm (which names them differently).

#include <libsvm/svm.h>

// Releases a model made by svm_train; a null model is ignored.
inline void svm_destroy_model(svm_model *pModel)
{
	if (pModel)
		svm_free_and_destroy_model(&pModel);
}

// Predicts the label of one node row and writes the decision value of the
// two-class decision into *pdDecision (libsvm's sign convention: positive
// favours the model's first label, the label of the first training row).
// A model of a single class has no decision function; its value is 0.
inline double svm_predict(const svm_model *pModel, const svm_node *pRow, double *pdDecision)
{
	int iClasses = svm_get_nr_class(pModel);
	int iValues = iClasses > 2 ? iClasses * (iClasses - 1) / 2 : 1;
	double pdLocal[1] = {0.0};
	double *pdValues = iValues == 1 ? pdLocal : new double[iValues];
	for (int i = 0; i < iValues; i++)
		pdValues[i] = 0.0;
	double dLabel = svm_predict_values(pModel, pRow, pdValues);
	if (pdDecision)
		*pdDecision = pdValues[0];
	if (pdValues != pdLocal)
		delete[] pdValues;
	return dLabel;
}

#endif
