/*
 * Checks the parameters, turns the window shape and radius into per-row half-widths, and hands the
 * raster to the path for its statistic: running moments for mean, standard deviation, sum and
 * count, sliding extremes for minimum, maximum and range, the rank filter for median and
 * percentile, and a full gather of every window for the majority. The grid that comes back is
 * wrapped with the input's georeferencing.
 */
#include "statistics/focal.hpp"

#include <span>
#include <vector>

#include "par_map.hpp"
#include "statistics/focal_extremes.hpp"
#include "statistics/focal_median.hpp"
#include "statistics/focal_moments.hpp"
#include "window/window_shape.hpp"

namespace velmora::stats {

namespace {

using Kind = FocalStatistic::Kind;

// The statistic of every window from its gathered values.
Grid<double> focal_gathered(const Raster<double>& raster, const std::vector<std::size_t>& half_widths,
                            FocalStatistic statistic) {
  return par_map_rows(raster.rows(), raster.cols(), [&](std::size_t r, std::span<double> row) {
    // One buffer per row, cleared and refilled for each column, so a row allocates only as its
    // largest window needs.
    std::vector<double> values;
    for (std::size_t c = 0; c < row.size(); ++c) {
      values.clear();
      gather_window(raster, r, c, half_widths, values);
      // A window with no valid value leaves its cell unwritten here.
      if (!values.empty()) row[c] = compute_statistic(values, statistic);
    }
  });
}

Grid<double> dispatch(const Raster<double>& raster, const std::vector<std::size_t>& half_widths,
                      bool square, FocalStatistic statistic) {
  switch (statistic.kind) {
    case Kind::Mean: return focal_moment(raster, half_widths, square, Moment::Mean);
    case Kind::StdDev: return focal_moment(raster, half_widths, square, Moment::StdDev);
    case Kind::Sum: return focal_moment(raster, half_widths, square, Moment::Sum);
    case Kind::Count: return focal_moment(raster, half_widths, square, Moment::Count);
    case Kind::Min: return focal_extreme(raster, half_widths, square, ExtremeKind::Min);
    case Kind::Max: return focal_extreme(raster, half_widths, square, ExtremeKind::Max);
    case Kind::Range: return focal_extreme(raster, half_widths, square, ExtremeKind::Range);
    // An empty percent makes the rank filter take the median.
    case Kind::Median: return focal_rank(raster, half_widths, std::nullopt);
    case Kind::Percentile: return focal_rank(raster, half_widths, statistic.percent);
    case Kind::Majority: return focal_gathered(raster, half_widths, statistic);
  }
  return Grid<double>{};
}

}  // namespace

Raster<double> focal_statistics(const Raster<double>& raster, const FocalParams& params) {
  if (params.radius == 0) throw Error::algorithm("Focal radius must be > 0");
  // Written as a negated range test so that a NaN percent, failing both comparisons, is rejected
  // too.
  if (params.statistic.kind == Kind::Percentile &&
      !(params.statistic.percent >= 0.0 && params.statistic.percent <= 100.0))
    throw Error::algorithm("Percentile must be between 0 and 100");

  const std::size_t rows = raster.rows(), cols = raster.cols();
  // An empty raster returns at once, before any half-widths are built.
  if (rows == 0 || cols == 0) return Raster<double>::derived_from(raster, Grid<double>(rows, cols));
  const WindowShape shape = params.circular ? WindowShape::Circle : WindowShape::Square;
  const auto half_widths =
      window_half_widths(shape, effective_radius(shape, params.radius, rows, cols));
  // The square flag is the opposite of circular; only the moment and extreme paths take it.
  return Raster<double>::derived_from(raster,
                                      dispatch(raster, half_widths, !params.circular, params.statistic));
}

}  // namespace velmora::stats
