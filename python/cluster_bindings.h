// The extension module's part for the fit on a cluster
// (result_classifier.dask): the partition steps a worker runs and the fit a
// client drives, as the submodule _core.cluster.
#ifndef TRC_PYTHON_CLUSTER_BINDINGS_H_
#define TRC_PYTHON_CLUSTER_BINDINGS_H_

#include <pybind11/pybind11.h>

namespace pymodule {

// Adds the submodule `cluster` to `module` (whose errors are set up).
void RegisterCluster(pybind11::module_& module);

}  // namespace pymodule

#endif  // TRC_PYTHON_CLUSTER_BINDINGS_H_
