#pragma once
// Square windows of radius R, shared by the neighbourhood indices (TPI, TRI,
// DEV, VRM).
//
// Borders: a cell is computed only when its whole window, plus any extra
// margin an index asks for, lies inside the grid; every other cell stays NaN.
// A radius as large as the grid leaves every cell NaN without doing any work,
// and (2R + 1)^2 is never formed.
//
// Two ways to evaluate windows:
//  - `map_radius_window` calls a kernel for every cell whose window fits and
//    whose centre is valid; the kernel walks the window with
//    `for_each_neighbour`, rows north to south and columns west to east, the
//    centre skipped.
//  - `map_window_sums` keeps running sums of per-cell contributions while the
//    window slides down the rows and across the columns, so a cell costs the
//    same whatever the radius. The sums are double-double: after sliding
//    through a whole grid they still round to what a fresh sum over the window
//    gives, to the last bit of the result in all but ill-conditioned windows,
//    which the indices recompute directly. Rows are taken in blocks whose size
//    depends only on the radius, each block starting its sums afresh, so the
//    result is the same for any number of threads. `map_elevation_sums` is the
//    form for indices of a DEM's elevations: it adds the rules for invalid
//    cells and hands windows holding an infinity to a direct walk.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <span>
#include <vector>

#include "double_double.hpp"
#include "par_map.hpp"
#include "raster/raster.hpp"

namespace velmora::terrain {

// The indices [begin, end) along an axis of n cells whose windows reach
// `margin` cells to either side without leaving the axis.
struct AxisBand {
  std::size_t begin = 0, end = 0;
  bool empty() const noexcept { return begin >= end; }
};

constexpr AxisBand axis_band(std::size_t n, std::size_t margin) noexcept {
  if (margin >= n || n - margin <= margin) return {};
  return {margin, n - margin};
}

// Calls visit(value) for every cell of the window of radius `radius` around
// (r, c) except the centre, row by row from north to south and west to east
// within a row. The window must fit in the grid.
template <class Visit>
void for_each_neighbour(const Grid<double>& grid, std::size_t r, std::size_t c,
                        std::size_t radius, Visit&& visit) {
  for (std::size_t rr = r - radius; rr <= r + radius; ++rr) {
    const double* row = grid.row(rr).data();
    for (std::size_t cc = c - radius; cc <= c + radius; ++cc)
      if (rr != r || cc != c) visit(row[cc]);
  }
}

// out(r, c) = kernel(r, c) for every cell whose window of radius `radius`
// fits and whose centre is valid (not NaN, not the nodata value); NaN
// elsewhere. The result carries the DEM's transform and CRS, nodata NaN.
template <class Kernel>
Raster<double> map_radius_window(const Raster<double>& dem, std::size_t radius, Kernel&& kernel) {
  const AxisBand rows = axis_band(dem.rows(), radius), cols = axis_band(dem.cols(), radius);
  auto cells = par_map_rows(dem.rows(), dem.cols(), [&](std::size_t r, std::span<double> out) {
    if (r < rows.begin || r >= rows.end) return;
    const std::span<const double> centre = dem.data.row(r);
    for (std::size_t c = cols.begin; c < cols.end; ++c)
      if (dem.is_valid(centre[c])) out[c] = kernel(r, c);
  });
  return Raster<double>::derived_from(dem, std::move(cells));
}

// What one cell adds to the sums of the windows that contain it: whether it
// takes part (is counted) and N values. A cell that takes part with a
// non-finite value is only counted, in `nonfinite`, so that an infinity can
// neither poison nor vanish from the running sums; indices recompute such
// windows directly.
template <std::size_t N>
struct Contribution {
  bool takes_part = false;
  std::array<DoubleDouble, N> values{};
};

template <std::size_t N>
struct WindowSums {
  std::size_t count = 0;      // cells taking part, the centre included if it does
  std::size_t nonfinite = 0;  // of those, cells whose values are not all finite
  std::array<DoubleDouble, N> sum{};

  template <bool Remove>
  void take(const WindowSums& other) noexcept {
    if constexpr (Remove) {
      count -= other.count;
      nonfinite -= other.nonfinite;
      for (std::size_t k = 0; k < N; ++k) sum[k] -= other.sum[k];
    } else {
      count += other.count;
      nonfinite += other.nonfinite;
      for (std::size_t k = 0; k < N; ++k) sum[k] += other.sum[k];
    }
  }
};

namespace detail {

// WindowSums for a row of cells, stored channel by channel so that the
// column-wise updates stream through memory.
template <std::size_t N>
class SumsRow {
 public:
  explicit SumsRow(std::size_t n) : count_(n, 0), nonfinite_(n, 0) {
    for (std::size_t k = 0; k < N; ++k) {
      hi_[k].assign(n, 0.0);
      lo_[k].assign(n, 0.0);
    }
  }

  WindowSums<N> at(std::size_t i) const noexcept {
    WindowSums<N> w{count_[i], nonfinite_[i], {}};
    for (std::size_t k = 0; k < N; ++k) w.sum[k] = {hi_[k][i], lo_[k][i]};
    return w;
  }

  template <bool Remove>
  void take(std::size_t i, const Contribution<N>& x) noexcept {
    bool finite = true;
    for (const DoubleDouble& v : x.values) finite &= std::isfinite(v.hi);
    const bool summed = x.takes_part && finite;
    const std::size_t counted = x.takes_part, skipped = x.takes_part && !finite;
    if constexpr (Remove) {
      count_[i] -= counted;
      nonfinite_[i] -= skipped;
    } else {
      count_[i] += counted;
      nonfinite_[i] += skipped;
    }
    for (std::size_t k = 0; k < N; ++k) {
      DoubleDouble v = summed ? x.values[k] : DoubleDouble{};
      if constexpr (Remove) v = -v;
      const DoubleDouble s = DoubleDouble{hi_[k][i], lo_[k][i]} + v;
      hi_[k][i] = s.hi;
      lo_[k][i] = s.lo;
    }
  }

 private:
  std::vector<std::size_t> count_, nonfinite_;
  std::array<std::vector<double>, N> hi_, lo_;
};

}  // namespace detail

// out(r, c) = finish(r, c, sums) for every cell at least `margin` (>= radius)
// cells from each edge, where `sums` gathers sample(rr, cc) over the window of
// radius `radius` around (r, c), the centre included; NaN elsewhere.
// `sample(rr, cc)` returns the Contribution<N> of a cell; `finish` may return
// NaN. Cost: a few double-double additions per cell, whatever the radius.
template <std::size_t N, class Sample, class Finish>
Grid<double> map_window_sums(std::size_t rows, std::size_t cols, std::size_t radius,
                             std::size_t margin, Sample&& sample, Finish&& finish) {
  const AxisBand band_r = axis_band(rows, margin), band_c = axis_band(cols, margin);
  if (band_r.empty() || band_c.empty())
    return par_map_rows(rows, cols, [](std::size_t, std::span<double>) {});

  // Blocks long enough that starting the column sums afresh (2R + 1 rows)
  // costs little next to sliding them (two rows per output row).
  const std::size_t block = std::max<std::size_t>(64, 2 * radius + 1);
  const std::size_t first_column = band_c.begin - radius, end_column = band_c.end + radius;
  // Each row's band is cut into lanes whose running sums advance side by side:
  // independent chains of additions keep the processor busy.
  constexpr std::size_t kLanes = 4;
  const std::size_t lane_length = (band_c.end - band_c.begin + kLanes - 1) / kLanes;

  auto out = Grid<double>::uninitialized(rows, cols);
  par_for_rows((rows + block - 1) / block, [&](std::size_t b) {
    const std::size_t first = b * block, last = std::min(rows, first + block);
    std::fill(out.data() + first * cols, out.data() + last * cols,
              std::numeric_limits<double>::quiet_NaN());
    const std::size_t r0 = std::max(first, band_r.begin), r1 = std::min(last, band_r.end);
    if (r0 >= r1) return;

    // Each column's sums over the rows of the current window.
    detail::SumsRow<N> columns(cols);
    auto take_row = [&]<bool Remove>(std::size_t rr) {
      for (std::size_t c = first_column; c < end_column; ++c)
        columns.template take<Remove>(c, sample(rr, c));
    };
    for (std::size_t rr = r0 - radius; rr <= r0 + radius; ++rr) take_row.template operator()<false>(rr);

    for (std::size_t r = r0; r < r1; ++r) {
      if (r > r0) {
        take_row.template operator()<true>(r - radius - 1);
        take_row.template operator()<false>(r + radius);
      }
      std::array<WindowSums<N>, kLanes> lane{};
      std::array<std::size_t, kLanes> lane_begin{}, lane_end{};
      for (std::size_t l = 0; l < kLanes; ++l) {
        lane_begin[l] = std::min(band_c.end, band_c.begin + l * lane_length);
        lane_end[l] = std::min(band_c.end, lane_begin[l] + lane_length);
        if (lane_begin[l] == lane_end[l]) continue;
        for (std::size_t c = lane_begin[l] - radius; c <= lane_begin[l] + radius; ++c)
          lane[l].template take<false>(columns.at(c));
      }
      const std::span<double> row = out.row(r);
      for (std::size_t i = 0; i < lane_length; ++i) {
        for (std::size_t l = 0; l < kLanes; ++l) {
          const std::size_t c = lane_begin[l] + i;
          if (c >= lane_end[l]) continue;
          row[c] = finish(r, c, static_cast<const WindowSums<N>&>(lane[l]));
          if (c + 1 == lane_end[l]) continue;
          lane[l].template take<true>(columns.at(c - radius));
          lane[l].template take<false>(columns.at(c + radius + 1));
        }
      }
    }
  });
  return out;
}

// Window sums of the DEM's valid elevations (NaN and nodata left out), for
// indices of a cell against its neighbours. `values(v)` gives the N values a
// valid elevation v adds. For every cell whose window of radius `radius` fits
// and whose centre z is valid, out = finish(r, c, z, sums), where the sums
// include the centre; windows holding an infinite value go to direct(r, c)
// instead, which walks the window itself. NaN elsewhere; the result carries
// the DEM's transform and CRS, nodata NaN.
template <std::size_t N, class Values, class Finish, class Direct>
Raster<double> map_elevation_sums(const Raster<double>& dem, std::size_t radius, Values&& values,
                                  Finish&& finish, Direct&& direct) {
  auto cells = map_window_sums<N>(
      dem.rows(), dem.cols(), radius, radius,
      [&](std::size_t r, std::size_t c) {
        const double v = dem.data(r, c);
        return Contribution<N>{dem.is_valid(v), values(v)};
      },
      [&](std::size_t r, std::size_t c, const WindowSums<N>& window) {
        const double z = dem.data(r, c);
        if (!dem.is_valid(z)) return std::numeric_limits<double>::quiet_NaN();
        if (window.nonfinite > 0) return direct(r, c);
        return finish(r, c, z, window);
      });
  return Raster<double>::derived_from(dem, std::move(cells));
}

}  // namespace velmora::terrain
