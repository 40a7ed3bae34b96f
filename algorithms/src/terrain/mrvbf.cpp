// MRVBF and MRRTF (Gallant and Dowling 2003), every step on the input grid
// (nothing is resampled). At step k a cell's flatness F = 1 / (1 + (S / t_k)^4),
// from its Horn slope S in percent against the threshold t_k, meets its lowness
// L, the share of the cells in a square window of radius R_k that lie strictly
// below it: valley bottoms are flat and low (min(F, 1 - L)), ridge tops flat
// and high (min(F, L)). A value above 0.5 at step k sets the index to the
// value plus k + 0.5, so later steps, on a smoother surface with a stricter
// threshold and a wider window, land in higher bands.
//
// Every cell of every pass depends only on the surface of the step before, so
// rows run in parallel and the result does not depend on the thread count.

#include "terrain/mrvbf.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <span>
#include <vector>

#include "par_map.hpp"
#include "terrain/horn_gradient.hpp"
#include "window/window3.hpp"

namespace velmora::terrain {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Slope in percent from Horn's gradient; the cell's own value takes no part.
Raster<double> slope_percent(const Raster<double>& surface, double cell_size) {
  return map_window3(
      surface,
      [=](std::size_t) {
        return [=](const Window3& w) {
          const Gradient g = horn_gradient(w, cell_size, cell_size);
          return 100.0 * std::sqrt(g.dzdx * g.dzdx + g.dzdy * g.dzdy);
        };
      },
      CentreRule::Ignored);
}

// Lowness of the cells [begin, end) of row r, none of them NaN: for each, the
// share of the non-NaN cells of its window (clipped at the grid's edges, the
// cell included) whose value is strictly below its own. The window is walked
// one offset at a time along the whole run, so the comparisons of neighbouring
// cells run side by side.
void lowness_run(const Grid<double>& grid, std::size_t r, std::size_t begin, std::size_t end,
                 std::size_t radius, std::vector<double>& below, std::vector<double>& counted,
                 std::span<double> lowness) {
  const std::size_t cols = grid.cols(), n = end - begin;
  below.assign(n, 0.0);
  counted.assign(n, 0.0);
  const double* z = grid.row(r).data() + begin;
  const std::size_t first_row = r >= radius ? r - radius : 0;
  const std::size_t last_row = std::min(grid.rows() - 1, r + radius);
  for (std::size_t rr = first_row; rr <= last_row; ++rr) {
    const double* source = grid.row(rr).data();
    for (std::size_t k = 0; k <= 2 * radius; ++k) {
      // Cells c of the run whose neighbour c + k - radius lies in the grid.
      const std::size_t from = std::max(begin, radius > k ? radius - k : 0);
      const std::size_t to = std::min(end, cols + radius - k);
      if (from >= to) continue;
      const double* neighbour = source + (from + k - radius);
      double* __restrict b = below.data() + (from - begin);
      double* __restrict m = counted.data() + (from - begin);
      const double* centre = z + (from - begin);
      for (std::size_t i = 0; i < to - from; ++i) {
        b[i] += neighbour[i] < centre[i] ? 1.0 : 0.0;
        m[i] += neighbour[i] == neighbour[i] ? 1.0 : 0.0;
      }
    }
  }
  for (std::size_t i = 0; i < n; ++i) lowness[begin + i] = below[i] / counted[i];
}

// The mean of the non-NaN values of each interior cell's 3 x 3 window, the
// cell included; the outer rows and columns, and windows of NaN alone, keep
// their values.
Grid<double> smooth(const Grid<double>& z) {
  const std::size_t rows = z.rows(), cols = z.cols();
  auto out = Grid<double>::uninitialized(rows, cols);
  par_for_rows(rows, [&](std::size_t r) {
    const auto in = z.row(r);
    const auto row = out.row(r);
    std::copy(in.begin(), in.end(), row.begin());
    if (r == 0 || r + 1 >= rows) return;
    for (std::size_t c = 1; c + 1 < cols; ++c) {
      double sum = 0.0, count = 0.0;
      for (std::size_t rr = r - 1; rr <= r + 1; ++rr)
        for (std::size_t cc = c - 1; cc <= c + 1; ++cc) {
          const double v = z(rr, cc);
          if (std::isnan(v)) continue;
          sum += v;
          count += 1.0;
        }
      if (count > 0.0) row[c] = sum / count;
    }
  });
  return out;
}

std::size_t window_radius(std::size_t rows, std::size_t cols, std::size_t step) {
  const std::size_t limit = std::min(rows, cols) / 4;
  // 3 * 2^step, saturating long before it could overflow.
  if (step >= 60) return limit;
  return std::min(limit, std::size_t(3) << step);
}

}  // namespace

MrvbfResult mrvbf(const Raster<double>& dem, const MrvbfParams& params) {
  if (dem.has_no_cells()) return {Raster<double>::empty_like(dem), Raster<double>::empty_like(dem)};
  const std::size_t rows = dem.rows(), cols = dem.cols();
  const double cell_size = std::abs(dem.transform.pixel_width);
  Raster<double> surface{dem.data, dem.transform, dem.crs, std::nullopt};
  Grid<double> valley(rows, cols), ridge(rows, cols);

  for (std::size_t k = 0; k < params.steps; ++k) {
    const double threshold =
        params.initial_slope_threshold / std::pow(params.threshold_divisor, double(k));
    const std::size_t radius = window_radius(rows, cols, k);
    const Raster<double> slope = slope_percent(surface, cell_size);
    const double band = double(k);

    par_for_rows(rows, [&](std::size_t r) {
      const std::span<const double> z = surface.data.row(r), s = slope.data.row(r);
      // Flatness where it is defined, and runs of cells flat enough (F > 0.5)
      // for either value to pass, since both are at most F: only those are
      // ranked in their windows.
      std::vector<double> flatness(cols, kNaN), low(cols, kNaN), below, counted;
      for (std::size_t c = 0; c < cols; ++c)
        if (!std::isnan(s[c]) && !std::isnan(z[c]))
          flatness[c] = 1.0 / (1.0 + std::pow(s[c] / threshold, params.shape_exponent));
      for (std::size_t c = 0; c < cols;) {
        if (!(flatness[c] > 0.5)) {
          ++c;
          continue;
        }
        std::size_t end = c + 1;
        while (end < cols && flatness[end] > 0.5) ++end;
        lowness_run(surface.data, r, c, end, radius, below, counted, low);
        c = end;
      }
      const auto vb = valley.row(r), rt = ridge.row(r);
      for (std::size_t c = 0; c < cols; ++c) {
        if (!(flatness[c] > 0.5)) continue;  // v = w = 0, or both at most 0.5
        const double v = std::min(flatness[c], 1.0 - low[c]);
        const double w = std::min(flatness[c], low[c]);
        if (v > 0.5) vb[c] = std::max(vb[c], v + band + 0.5);
        if (w > 0.5) rt[c] = std::max(rt[c], w + band + 0.5);
      }
    });
    surface.data = smooth(surface.data);
  }
  return {Raster<double>::derived_from(dem, std::move(valley)),
          Raster<double>::derived_from(dem, std::move(ridge))};
}

}  // namespace velmora::terrain
