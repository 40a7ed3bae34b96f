#pragma once
#include <span>

#include "binding/function.hpp"

namespace velmora::python {

// Adds one function to the module: creates the built-in function bound to the
// module, appends its name to `__all__` and sets the attribute. Throws
// PythonErrorSet on failure.
void add_function(PyObject* module, const FunctionDef& function);

}  // namespace velmora::python
