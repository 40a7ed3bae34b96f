#pragma once
// Parameter descriptions parsed from a function's signature line, the first
// line of its docstring: `slope(dem, cell_size=1.0, units="degrees")`. Names,
// defaults and the required count come from that one text, so they cannot drift
// from what `help()` shows.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "binding/python.hpp"

namespace velmora::python {

struct Parameter {
  std::string name;
  PyRef default_value;  // null for required parameters
};

struct Signature {
  std::string function_name;   // "slope"
  std::string display_name;    // "slope()", as messages name the function
  std::vector<Parameter> parameters;
  std::size_t required = 0;    // required parameters always come first

  // Parses the first line of `doc`. Throws PythonErrorSet (SystemError) when
  // the line is malformed: that is a mistake in the function table.
  static Signature parse(std::string_view doc);

  // Matches a call's arguments to parameters, in parameter order; a null slot
  // is a parameter not given. Raises the interpreter's usual TypeErrors.
  std::vector<PyObject*> match(PyObject* args, PyObject* kwargs) const;
};

}  // namespace velmora::python
