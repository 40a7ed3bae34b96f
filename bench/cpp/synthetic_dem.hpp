#pragma once
// Deterministic test DEMs for the kernel benchmarks.

#include <cmath>
#include <cstddef>

#include "raster/raster.hpp"

namespace velmora::bench {

// Smooth hills on a gentle ramp, 30 m cells; `roughness` adds a short-range
// ripple of that amplitude, so that window statistics see varied neighbours.
inline Raster<double> synthetic_dem(std::size_t n, double roughness = 0.0) {
  Buffer<double> cells(n * n);
  for (std::size_t r = 0; r < n; ++r)
    for (std::size_t c = 0; c < n; ++c)
      cells[r * n + c] = 100.0 * std::sin(0.01 * double(r)) * std::cos(0.013 * double(c)) +
                         0.05 * double(r + c) + roughness * std::sin(0.37 * double(r * c % 101));
  auto dem = Raster<double>::from_vec(std::move(cells), n, n);
  dem.transform = GeoTransform::from_cell_size(30.0);
  return dem;
}

}  // namespace velmora::bench
