#pragma once
// A nodata value as a sample of the file's type. Comparing in the sample type
// lets float32 nodata 0.1 match float32 cells, which widened to float64 never
// equal the float64 0.1; an integer type matches only a whole nodata in range.

#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>

namespace velmora {

// Nothing when no sample of type T can equal `nodata` (NaN cells are NaN anyway).
template <class T>
std::optional<T> nodata_as_sample(double nodata) {
  constexpr double lowest = static_cast<double>(std::numeric_limits<T>::lowest());
  constexpr double highest = static_cast<double>(std::numeric_limits<T>::max());
  if constexpr (std::is_floating_point_v<T>) {
    if (std::isnan(nodata)) return std::nullopt;
    if (std::isfinite(nodata) && (nodata < lowest || nodata > highest)) return std::nullopt;
    return static_cast<T>(nodata);
  } else {
    if (!(nodata >= lowest && nodata <= highest) || nodata != std::trunc(nodata))
      return std::nullopt;
    return static_cast<T>(nodata);
  }
}

}  // namespace velmora
