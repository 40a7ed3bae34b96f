#pragma once
// Argument kinds of the remote-data functions.

#include <string>
#include <vector>

#include "binding/convert.hpp"
#include "cloud/src/tile_index.hpp"

namespace velmora::python {

// A bounding box: a tuple (or tuple subclass) of exactly four numbers, taken
// in the order (min_x, min_y, max_x, max_y) and passed on unchanged.
template <>
struct FromPython<cloud::BBox> {
  static cloud::BBox convert(PyObject* o);
};

// A list of texts: any sequence of str, but not a str itself.
template <>
struct FromPython<std::vector<std::string>> {
  static std::vector<std::string> convert(PyObject* o);
};

}  // namespace velmora::python
