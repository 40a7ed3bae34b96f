#pragma once
// The cell-by-cell difference the derived operators take of two rasters of
// one shape: a - b, NaN where either is NaN (and for inf - inf).

#include <span>

#include "par_map.hpp"
#include "raster/raster.hpp"

namespace velmora::morphology {

inline Raster<double> difference(const Raster<double>& like, const Raster<double>& a,
                                 const Raster<double>& b) {
  auto cells = par_map_rows(a.rows(), a.cols(), [&](std::size_t r, std::span<double> out) {
    const std::span<const double> x = a.data.row(r), y = b.data.row(r);
    for (std::size_t c = 0; c < out.size(); ++c) out[c] = x[c] - y[c];
  });
  return Raster<double>::derived_from(like, std::move(cells));
}

}  // namespace velmora::morphology
