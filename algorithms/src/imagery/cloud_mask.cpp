#include "imagery/cloud_mask.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "par_map.hpp"

namespace velmora::imagery {
namespace {

// Class codes and bit fields arrive as floats: NaN and negatives count as 0,
// values beyond the type saturate, the rest are cut toward zero (4.9 is 4).
template <class T>
T saturating_code(double v) noexcept {
  constexpr double highest = std::numeric_limits<T>::max();
  if (!(v > 0.0)) return 0;
  if (v >= highest) return std::numeric_limits<T>::max();
  return static_cast<T>(v);
}

// Which mask cell each band cell reads: the band's position scaled by the
// ratio of the two sizes, floored and kept inside the mask.
std::size_t scaled_index(std::size_t i, double ratio, std::size_t mask_extent) noexcept {
  const auto scaled = static_cast<std::size_t>(std::floor(static_cast<double>(i) * ratio));
  return std::min(scaled, mask_extent - 1);
}

// Runs `keep(data_value, mask_value)` over every band cell on the shared pool;
// a cell is written only when it is kept.
template <class Keep>
Raster<double> mask_cells(const Raster<double>& data, const Raster<double>& mask, Keep keep) {
  const std::size_t rows = data.rows(), cols = data.cols();
  const std::size_t mask_rows = mask.rows(), mask_cols = mask.cols();
  Grid<double> cells;
  if (mask_rows == 0 || mask_cols == 0) {
    cells = Grid<double>::filled(rows, cols, std::numeric_limits<double>::quiet_NaN());
  } else {
    const double row_ratio = static_cast<double>(mask_rows) / static_cast<double>(rows);
    const double col_ratio = static_cast<double>(mask_cols) / static_cast<double>(cols);
    std::vector<std::size_t> mask_col(cols);
    for (std::size_t c = 0; c < cols; ++c) mask_col[c] = scaled_index(c, col_ratio, mask_cols);
    cells = par_map_rows(rows, cols, [&](std::size_t r, std::span<double> out) {
      const std::span<const double> in = data.data.row(r);
      const std::span<const double> codes = mask.data.row(scaled_index(r, row_ratio, mask_rows));
      for (std::size_t c = 0; c < cols; ++c)
        if (keep(in[c], codes[mask_col[c]])) out[c] = in[c];
    });
  }
  return Raster<double>{std::move(cells), data.transform, data.crs,
                        std::numeric_limits<double>::quiet_NaN()};
}

}  // namespace

Raster<double> cloud_mask_scl(const Raster<double>& data, const Raster<double>& mask,
                              std::span<const std::uint8_t> keep_classes) {
  return mask_cells(data, mask, [&](double, double code) {
    const std::uint8_t scene_class = saturating_code<std::uint8_t>(code);
    return scene_class == 0 ||
           std::find(keep_classes.begin(), keep_classes.end(), scene_class) != keep_classes.end();
  });
}

Raster<double> cloud_mask_qa_pixel(const Raster<double>& data, const Raster<double>& mask,
                                   std::uint16_t reject_bits) {
  return mask_cells(data, mask, [&](double value, double code) {
    const std::uint16_t qa = saturating_code<std::uint16_t>(code);
    return qa != 0 && value != 0.0 && (qa & reject_bits) == 0;
  });
}

Raster<double> S2SclMask::mask(const Raster<double>& data, const Raster<double>& mask) const {
  return cloud_mask_scl(data, mask, keep_classes_);
}

Raster<double> LandsatQaMask::mask(const Raster<double>& data, const Raster<double>& mask) const {
  return cloud_mask_qa_pixel(data, mask, reject_bits_);
}

Raster<double> NoCloudMask::mask(const Raster<double>& data, const Raster<double>&) const {
  return data;
}

}  // namespace velmora::imagery
