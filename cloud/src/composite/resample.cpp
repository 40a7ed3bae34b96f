/*
 * Bilinearly resamples a source raster onto a reference grid, turning each output cell centre into
 * a fractional source position from both transforms' origins and cell sizes. Column positions are
 * located once and shared; each output row is then located and filled in parallel from the two
 * source rows either side of it. Samples that are non-finite or equal to the source's nodata drop
 * out and the remaining weights are renormalised; cells outside the source stay NaN.
 */
#include "cloud/src/composite/resample.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "par_map.hpp"

namespace velmora::cloud {
namespace {

// Where one output row or column falls in the source: the two cells either
// side of its centre (clamped to the source) and the weight of the second.
struct Axis {
  std::size_t i0 = 0, i1 = 0;
  double w = 0.0;
  bool inside = false;
};

// f is a fractional source index with cell centres at integers; it is inside while it lies within
// half a cell of the source. E.g. f = 2.3 over 10 cells gives i0 2, i1 3, w 0.3; f = -0.4 gives i0
// 0 and a clamped w of 0, so only the first cell weighs.
Axis locate(double f, std::size_t extent) {
  const double last = static_cast<double>(extent) - 1.0;
  Axis axis;
  axis.inside = f >= -0.5 && f < static_cast<double>(extent) - 0.5;
  if (!axis.inside) return axis;
  const double i0 = std::min(std::max(std::floor(f), 0.0), last);
  axis.i0 = static_cast<std::size_t>(i0);
  // At the last cell i1 equals i0, so both samples come from it; f = 9.4 over 10 cells reads cell
  // 9 twice.
  axis.i1 = std::min(axis.i0 + 1, extent - 1);
  axis.w = std::min(std::max(f - i0, 0.0), 1.0);
  return axis;
}

}  // namespace

Raster<double> resample_bilinear(const Raster<double>& source, const Raster<double>& reference) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  const std::size_t rows = reference.rows(), cols = reference.cols();
  Raster<double> out{Grid<double>::filled(rows, cols, kNan), reference.transform, reference.crs,
                     kNan};
  const std::size_t src_rows = source.rows(), src_cols = source.cols();
  if (src_rows == 0 || src_cols == 0) return out;

  const GeoTransform& s = source.transform;
  const GeoTransform& t = reference.transform;
  // A NaN or infinite nodata is ignored; non-finite samples drop out through the isfinite test
  // anyway.
  const bool has_nd = source.nodata && std::isfinite(*source.nodata);
  const double nd = source.nodata.value_or(0.0);
  // Nodata matches within 1e-10 rather than exactly.
  const auto counts = [&](double v) { return std::isfinite(v) && !(has_nd && std::abs(v - nd) < 1e-10); };

  // The columns' positions are the same on every row.
  std::vector<Axis> columns(cols);
  for (std::size_t c = 0; c < cols; ++c) {
    // Output column centre in map units, offset from the source origin, over the source cell
    // width, less 0.5 so that integers land on source cell centres; e.g. equal origins, 20-unit
    // output and 10-unit source cells put column 0 at 10 / 10 - 0.5 = 0.5.
    const double fx =
        ((static_cast<double>(c) + 0.5) * t.pixel_width + t.origin_x - s.origin_x) / s.pixel_width -
        0.5;
    columns[c] = locate(fx, src_cols);
  }
  // Rows are independent: each is computed by one task of the shared pool.
  par_for_rows(rows, [&](std::size_t r) {
    // The same mapping on the vertical axis; with north-up transforms both pixel heights are
    // negative and their signs cancel.
    const double fy =
        ((static_cast<double>(r) + 0.5) * t.pixel_height + t.origin_y - s.origin_y) /
            s.pixel_height -
        0.5;
    const Axis row = locate(fy, src_rows);
    if (!row.inside) return;
    const std::span<const double> top = source.data.row(row.i0);
    const std::span<const double> bottom = source.data.row(row.i1);
    const std::span<double> dst = out.data.row(r);
    const double wy = row.w;
    for (std::size_t c = 0; c < cols; ++c) {
      const Axis& col = columns[c];
      if (!col.inside) continue;
      const double wx = col.w;
      const double samples[4] = {top[col.i0], top[col.i1], bottom[col.i0], bottom[col.i1]};
      const double weights[4] = {(1.0 - wy) * (1.0 - wx), (1.0 - wy) * wx, wy * (1.0 - wx),
                                 wy * wx};
      double sum = 0.0, weight = 0.0;
      for (int k = 0; k < 4; ++k) {
        if (!counts(samples[k])) continue;
        sum += samples[k] * weights[k];
        weight += weights[k];
      }
      // With no sample counting, the cell keeps the NaN it was filled with.
      if (weight > 0.0) dst[c] = sum / weight;
    }
  });
  return out;
}

}  // namespace velmora::cloud
