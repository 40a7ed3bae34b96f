#include "morphology/extreme_filter.hpp"

#include <cmath>
#include <limits>
#include <span>

#include "par_map.hpp"

namespace velmora::morphology {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The square path: a sliding extreme in which a NaN wins, so that one pass
// over the values both finds the extreme and spots windows with a gap.
template <Extreme E>
Grid<double> square_path(const Raster<double>& raster, std::size_t radius) {
  Grid<double> gaps_as_nan;
  const Grid<double>* grid = &raster.data;
  if (raster.nodata && !std::isnan(*raster.nodata)) {
    gaps_as_nan = raster.data;
    for (double& v : gaps_as_nan)
      if (v == *raster.nodata) v = kNaN;
    grid = &gaps_as_nan;
  }
  Grid<double> out = square_extreme<E, Gaps::Spread>(*grid, radius);
  // Windows reaching beyond the edge have no result.
  par_for_rows(out.rows(), [&](std::size_t r) {
    const std::span<double> row = out.row(r);
    if (r < radius || r + radius >= out.rows()) {
      std::fill(row.begin(), row.end(), kNaN);
      return;
    }
    std::fill(row.begin(), row.begin() + radius, kNaN);
    std::fill(row.end() - radius, row.end(), kNaN);
  });
  return out;
}

// The general path: every offset of every cell far enough from the edges,
// stopping at the first invalid value.
template <Extreme E>
Grid<double> offset_path(const Raster<double>& raster, const StructuringElement& element) {
  const std::vector<Offset> offsets = element.offsets();
  const auto h = static_cast<std::ptrdiff_t>(element.half_width());
  const auto rows = static_cast<std::ptrdiff_t>(raster.rows());
  const auto cols = static_cast<std::ptrdiff_t>(raster.cols());
  return par_map_rows(raster.rows(), raster.cols(), [&](std::size_t row, std::span<double> out) {
    const auto r = static_cast<std::ptrdiff_t>(row);
    if (r < h || r + h >= rows) return;
    for (std::ptrdiff_t c = h; c + h < cols; ++c) {
      if (!raster.is_valid(raster.data(row, std::size_t(c)))) continue;
      double best = ExtremeOf<E, Gaps::Spread>::identity();
      bool complete = true;
      for (const Offset& o : offsets) {
        const double v = raster.data(std::size_t(r + o.dr), std::size_t(c + o.dc));
        if (!raster.is_valid(v)) {
          complete = false;
          break;
        }
        if (E == Extreme::Min ? v < best : v > best) best = v;
      }
      if (complete) out[std::size_t(c)] = best;
    }
  });
}

}  // namespace

Raster<double> extreme_filter(const Raster<double>& raster, const StructuringElement& element,
                              Extreme extreme) {
  element.validate();
  const std::size_t rows = raster.rows(), cols = raster.cols(), h = element.half_width();
  // A footprint as wide as the raster leaves no cell with a result; answering
  // at once also keeps huge radii from allocating anything in proportion.
  if (h >= rows || h >= cols || 2 * h >= rows || 2 * h >= cols)
    return Raster<double>::derived_from(raster, Grid<double>::filled(rows, cols, kNaN));
  Grid<double> cells;
  if (const auto* square = std::get_if<StructuringElement::Square>(&element.shape()))
    cells = extreme == Extreme::Min ? square_path<Extreme::Min>(raster, square->radius)
                                    : square_path<Extreme::Max>(raster, square->radius);
  else
    cells = extreme == Extreme::Min ? offset_path<Extreme::Min>(raster, element)
                                    : offset_path<Extreme::Max>(raster, element);
  return Raster<double>::derived_from(raster, std::move(cells));
}

}  // namespace velmora::morphology
