// Decibels are ten times the base-10 logarithm of power.

#include "imagery/decibels.hpp"

#include <cmath>
#include <limits>

namespace velmora::imagery {

Raster<double> linear_to_db(const Raster<double>& raster) {
  return map_f64(raster, [](double x) {
    return x <= 0.0 ? std::numeric_limits<double>::quiet_NaN() : 10.0 * std::log10(x);
  });
}

Raster<double> db_to_linear(const Raster<double>& raster) {
  return map_f64(raster, [](double x) { return std::pow(10.0, x / 10.0); });
}

}  // namespace velmora::imagery
