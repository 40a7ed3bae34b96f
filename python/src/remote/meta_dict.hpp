#pragma once
// The georeferencing dictionary of the remote-data results: "transform" (the
// six coefficients), "crs" ("EPSG:{}" or None), "nodata" where the result has
// one, "width" and "height", in this order; callers append their own keys.

#include <cstddef>
#include <optional>

#include "binding/python.hpp"
#include "crs.hpp"
#include "raster/geotransform.hpp"

namespace velmora::python {

struct GridMeta {
  const GeoTransform& transform;
  const std::optional<Crs>& crs;
  std::size_t width = 0, height = 0;
};

// Without a "nodata" key (the composite's bands mark missing data as NaN).
PyRef meta_dict(const GridMeta& grid);
// With "nodata": the value, or None.
PyRef meta_dict(const GridMeta& grid, std::optional<double> nodata);

// dict[key] = value; a failure becomes the pending Python error.
void set_item(PyObject* dict, const char* key, PyRef value);

}  // namespace velmora::python
