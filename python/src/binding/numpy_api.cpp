// Defines the table of NumPy's C API for the whole module (the other files see
// it through NO_IMPORT_ARRAY).

#define VELMORA_IMPORTS_NUMPY
#include "binding/python.hpp"

namespace velmora::python {

int import_numpy() { return _import_array(); }

}  // namespace velmora::python
