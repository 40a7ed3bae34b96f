#pragma once
// The validity rule as a plain value test: a value is valid when it is not NaN
// and not the raster's nodata value. An absent nodata value is stood in for by
// NaN, which nothing equals (nor does a declared NaN nodata value match
// anything beyond NaN itself), so inner loops test two comparisons and never
// consult the optional.

#include <limits>

#include "raster/raster.hpp"

namespace velmora {

class ValidValue {
 public:
  explicit ValidValue(const Raster<double>& raster) noexcept
      : nodata_(raster.nodata.value_or(std::numeric_limits<double>::quiet_NaN())) {}
  bool operator()(double v) const noexcept { return v == v && v != nodata_; }

 private:
  double nodata_;
};

}  // namespace velmora
