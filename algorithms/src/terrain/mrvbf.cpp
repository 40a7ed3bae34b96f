// MRVBF and MRRTF. At step k a cell's flatness F = 1 / (1 + (S / t_k)^4), from
// its Horn slope S in percent against the threshold t_k, meets its lowness L,
// the share of the cells in a square window of radius R_k that lie strictly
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
#include "terrain/window3x3.hpp"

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

// Lowness of each cell of row r: the share of the non-NaN cells of its window
// (clipped at the grid's edges, the cell included) whose value is strictly
// below its own; NaN for a NaN cell. The window is walked one offset at a
// time along the whole row, so the comparisons run side by side.
void lowness_row(const Grid<double>& z, std::size_t r, std::size_t radius,
                 std::span<double> lowness) {
  const std::size_t rows = z.rows(), cols = z.cols();
  std::vector<double> below(cols, 0.0), counted(cols, 0.0);
  const double* centre = z.row(r).data();
  const std::size_t first_row = r >= radius ? r - radius : 0;
  const std::size_t last_row = std::min(rows - 1, r + radius);
  for (std::size_t rr = first_row; rr <= last_row; ++rr) {
    const double* source = z.row(rr).data();
    for (std::size_t k = 0; k <= 2 * radius; ++k) {
      // Column offset k - radius: the cells c whose neighbour c + offset exists.
      const std::size_t left = k < radius ? radius - k : 0;   // -offset when negative
      const std::size_t right = k > radius ? k - radius : 0;  // offset when positive
      if (left >= cols || right >= cols) continue;
      const double* shifted = source + right;  // shifted[c - left] is the neighbour of c
      for (std::size_t c = left; c + right < cols; ++c) {
        const double v = shifted[c - left];
        below[c] += v < centre[c] ? 1.0 : 0.0;
        counted[c] += v == v ? 1.0 : 0.0;
      }
    }
  }
  for (std::size_t c = 0; c < cols; ++c)
    lowness[c] = std::isnan(centre[c]) ? kNaN : below[c] / counted[c];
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
      std::vector<double> lowness(cols);
      lowness_row(surface.data, r, radius, lowness);
      const auto s = slope.data.row(r);
      const auto vb = valley.row(r), rt = ridge.row(r);
      for (std::size_t c = 0; c < cols; ++c) {
        double v = 0.0, w = 0.0;
        if (!std::isnan(s[c]) && !std::isnan(lowness[c])) {
          const double flatness =
              1.0 / (1.0 + std::pow(s[c] / threshold, params.shape_exponent));
          v = std::min(flatness, 1.0 - lowness[c]);
          w = std::min(flatness, lowness[c]);
        }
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
