#pragma once
// Radar backscatter between linear power and decibels, cell by cell. Invalid
// cells (NaN, the raster's nodata value) are NaN in the result, which has the
// input's shape, transform and CRS and declares NaN as nodata.

#include <span>
#include <utility>

#include "par_map.hpp"
#include "raster/raster.hpp"

namespace velmora::imagery {

// f(v) at every valid cell.
template <class F>
Raster<double> map_f64(const Raster<double>& raster, F&& f) {
  auto cells = par_map_rows(raster.rows(), raster.cols(), [&](std::size_t r, std::span<double> out) {
    const std::span<const double> in = raster.data.row(r);
    for (std::size_t c = 0; c < out.size(); ++c)
      if (raster.is_valid(in[c])) out[c] = f(in[c]);
  });
  return Raster<double>::derived_from(raster, std::move(cells));
}

// 10 log10(x); NaN for x <= 0.
Raster<double> linear_to_db(const Raster<double>& raster);

// 10^(x / 10).
Raster<double> db_to_linear(const Raster<double>& raster);

}  // namespace velmora::imagery
