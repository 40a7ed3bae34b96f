#pragma once
#include "binding/python.hpp"

namespace velmora::python {

// Adds the remote-data functions (COG reads, STAC search, composites) to the
// module, after its own; throws PythonErrorSet on the first failure.
void register_cloud_functions(PyObject* module);

}  // namespace velmora::python
