#pragma once
// The frame every spectral index follows, so that an index is only its formula.
//
// The bands come from one scene; the first is the reference. Each other band is
// checked against it in turn (shape, geotransform, EPSG code), so an error
// always speaks of "input raster 1 vs raster 0". A cell is computed only where
// every band holds a valid value (not NaN, not that band's own nodata value;
// infinities are valid); the formula returns NaN where its own numeric test
// fails. The result has the reference's shape, geotransform and CRS, NaN as
// nodata, and NaN in every cell not computed.

#include <array>
#include <cstddef>
#include <limits>
#include <span>
#include <utility>

#include "par_map.hpp"
#include "raster/raster.hpp"
#include "raster/validate.hpp"
#include "valid_value.hpp"

namespace velmora::imagery {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Sums and denominators smaller than this in magnitude leave the cell NaN.
inline constexpr double kMinDenominator = 1e-10;

// `formula(v0, v1, ...)` over the values of `bands` at each cell, in the
// order the bands are given (which is also the order of the alignment checks).
template <class Formula, class... Band>
Raster<double> map_index(Formula&& formula, const Band&... bands) {
  constexpr std::size_t n = sizeof...(Band);
  static_assert(n >= 1);
  const std::array<const Raster<double>*, n> band{&bands...};
  const Raster<double>& reference = *band[0];
  for (std::size_t i = 1; i < n; ++i) check_aligned({&reference, band[i]});

  const std::array<ValidValue, n> valid_in{ValidValue(bands)...};

  auto cells = par_map_rows(reference.rows(), reference.cols(),
                            [&](std::size_t r, std::span<double> out) {
    std::array<const double*, n> row;
    for (std::size_t i = 0; i < n; ++i) row[i] = band[i]->data.row(r).data();
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      for (std::size_t c = 0; c < out.size(); ++c) {
        const bool valid = (valid_in[I](row[I][c]) && ...);
        const double value = formula(row[I][c]...);
        out[c] = valid ? value : kNaN;
      }
    }(std::make_index_sequence<n>{});
  });
  return Raster<double>::derived_from(reference, std::move(cells));
}

}  // namespace velmora::imagery
