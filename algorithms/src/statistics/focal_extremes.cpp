// Focal extremes: invalid cells become NaN, which the sliding extremes skip,
// so that windows clipped at the edges or holding gaps need no special case
// and a window without any valid cell ends as NaN.

#include "statistics/focal_extremes.hpp"

#include <limits>
#include <span>

#include "par_map.hpp"
#include "window/sliding_extreme.hpp"

namespace velmora::stats {

namespace {

using MinOf = ExtremeOf<Extreme::Min, Gaps::Skip>;
using MaxOf = ExtremeOf<Extreme::Max, Gaps::Skip>;

// The cells with every invalid one as NaN: the raster's own grid when only
// NaN is invalid.
const Grid<double>& with_gaps_as_nan(const Raster<double>& raster, Grid<double>& copy) {
  if (!raster.nodata || std::isnan(*raster.nodata)) return raster.data;
  copy = raster.data;
  for (double& v : copy)
    if (v == *raster.nodata) v = std::numeric_limits<double>::quiet_NaN();
  return copy;
}

Grid<double> difference(const Grid<double>& max, const Grid<double>& min) {
  return par_map_rows(max.rows(), max.cols(), [&](std::size_t r, std::span<double> row) {
    const std::span<const double> hi = max.row(r), lo = min.row(r);
    for (std::size_t c = 0; c < row.size(); ++c) row[c] = hi[c] - lo[c];
  });
}

// Each output row combines, for every window row dr, the sliding extreme of
// row r + dr over its own half-width.
template <class Op>
void combine_window_rows(const Grid<double>& grid, const std::vector<std::size_t>& half_widths,
                         std::size_t r, std::span<double> out, SlidingScratch& scratch,
                         std::vector<double>& row_extreme) {
  const std::size_t radius = half_widths.size() / 2, rows = grid.rows();
  const std::size_t first = r >= radius ? r - radius : 0;
  const std::size_t last = radius < rows - r ? r + radius : rows - 1;
  for (std::size_t rr = first; rr <= last; ++rr) {
    sliding_extreme<Op>(grid.row(rr), half_widths[rr + radius - r], row_extreme, scratch);
    for (std::size_t c = 0; c < out.size(); ++c) out[c] = Op::combine(out[c], row_extreme[c]);
  }
}

}  // namespace

Grid<double> focal_extreme(const Raster<double>& raster, const std::vector<std::size_t>& half_widths,
                           bool square, ExtremeKind kind) {
  Grid<double> copy;
  const Grid<double>& grid = with_gaps_as_nan(raster, copy);
  const std::size_t radius = half_widths.size() / 2;
  if (square) {
    if (kind == ExtremeKind::Min) return square_extreme<Extreme::Min, Gaps::Skip>(grid, radius);
    if (kind == ExtremeKind::Max) return square_extreme<Extreme::Max, Gaps::Skip>(grid, radius);
    return difference(square_extreme<Extreme::Max, Gaps::Skip>(grid, radius),
                      square_extreme<Extreme::Min, Gaps::Skip>(grid, radius));
  }
  // NaN, the identity of both operations, is what the rows start from.
  return par_map_rows(grid.rows(), grid.cols(), [&](std::size_t r, std::span<double> out) {
    SlidingScratch scratch;
    std::vector<double> row_extreme(grid.cols());
    if (kind == ExtremeKind::Min) {
      combine_window_rows<MinOf>(grid, half_widths, r, out, scratch, row_extreme);
    } else if (kind == ExtremeKind::Max) {
      combine_window_rows<MaxOf>(grid, half_widths, r, out, scratch, row_extreme);
    } else {
      std::vector<double> low(out.size(), std::numeric_limits<double>::quiet_NaN());
      combine_window_rows<MaxOf>(grid, half_widths, r, out, scratch, row_extreme);
      combine_window_rows<MinOf>(grid, half_widths, r, low, scratch, row_extreme);
      for (std::size_t c = 0; c < out.size(); ++c) out[c] -= low[c];
    }
  });
}

}  // namespace velmora::stats
