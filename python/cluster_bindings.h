// The extension module's part for the fit on a cluster
// (result_classifier.dask): the partition steps a worker runs and the fit a
// client drives, as the submodule _core.cluster.
#ifndef TRC_PYTHON_CLUSTER_BINDINGS_H_
#define TRC_PYTHON_CLUSTER_BINDINGS_H_

#include <pybind11/pybind11.h>

#include "termmodel/fit_options.h"

namespace pymodule {

// fit's keyword arguments (normalise, ngrams, components, lambda_) as the
// module reads them for result_classifier.fit.
using FitOptionsReader = termmodel::FitOptions (*)(pybind11::handle, pybind11::handle,
                                                   pybind11::handle, pybind11::handle);

// Adds the submodule `cluster` to `module` (whose errors are set up).
void RegisterCluster(pybind11::module_& module, FitOptionsReader readOptions);

}  // namespace pymodule

#endif  // TRC_PYTHON_CLUSTER_BINDINGS_H_
