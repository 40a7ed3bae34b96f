// Sky view factor (Zaksek, Ostir and Kokalj, 2011): 1 minus the mean over a
// fan of directions of sin^2 of the horizon angle, the share of the sky
// hemisphere the horizon in each direction leaves open.

#include "terrain/sky_view_factor.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "par_map.hpp"
#include "terrain/horizon_fan.hpp"
#include "terrain/ray_sweep.hpp"

namespace velmora::terrain {

Raster<double> sky_view_factor(const Raster<double>& dem, std::size_t radius,
                               std::size_t directions) {
  const double n = double(directions);
  return map_horizon_fan(
      dem, radius, directions, HorizonMode::Elevation,
      [](double h) { return h == 0.0 ? 0.0 : std::sin(h) * std::sin(h); },
      [n](double sum) { return 1.0 - sum / n; });
}

namespace {

// One direction of the offset table as a walk of the row sweep.
struct OffsetWalk {
  std::span<const CellOffset> offsets;  // step k at offsets[k - 1]

  std::size_t steps() const noexcept { return offsets.size(); }
  bool uniform() const noexcept { return true; }
  StepTarget target(std::size_t r, std::size_t k) const noexcept {
    const CellOffset o = offsets[k - 1];
    return {std::int64_t(r) + o.row, o.col, true};
  }
  std::int64_t column(std::size_t c, std::size_t k) const noexcept {
    return std::int64_t(c) + offsets[k - 1].col;
  }
};

// The largest weighted rise per cell.
struct WeightedRise {
  const double* __restrict z0;
  std::span<const double> weights;
  double* __restrict t;

  void take(std::size_t c, double z, double w) noexcept {
    // Only a rise above 0 counts. t never falls below its start of 0, so a
    // rise clamped to 0 offers at most 0 (or NaN, which max ignores) instead of
    // being skipped: branch-free, the loops vectorise.
    const double rise = std::max(z - z0[c], 0.0);
    t[c] = std::max(t[c], rise * w);
  }
  void samples(std::size_t k, const double* __restrict at, std::size_t lo, std::size_t hi,
               const std::uint8_t* __restrict ended) noexcept {
    const double w = weights[k - 1];
    if (ended) {
      constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();  // offers nothing
      for (std::size_t c = lo; c < hi; ++c) take(c, ended[c] ? kNaN : at[c - lo], w);
    } else {
      for (std::size_t c = lo; c < hi; ++c) take(c, at[c - lo], w);
    }
  }
  void sample(std::size_t k, std::size_t c, double z) noexcept { take(c, z, weights[k - 1]); }
};

}  // namespace

Raster<double> sky_view_factor_fast(const Raster<double>& dem, std::span<const CellOffset> offsets,
                                    std::size_t n_dirs, std::size_t n_steps,
                                    std::span<const double> weights) {
  const bool has_nan = any_nan(dem.data);
  const double n = double(n_dirs);
  auto cells = par_map_rows(dem.rows(), dem.cols(), [&](std::size_t r, std::span<double> out) {
    RowSweep sweep(dem.data, has_nan);
    const std::span<const double> z0 = dem.data.row(r);
    std::vector<double> t(out.size()), sum(out.size(), 0.0);
    for (std::size_t j = 0; j < n_dirs; ++j) {
      std::fill(t.begin(), t.end(), 0.0);
      WeightedRise visitor{z0.data(), weights.first(n_steps), t.data()};
      sweep.run(r, OffsetWalk{offsets.subspan(j * n_steps, n_steps)}, visitor);
      for (std::size_t c = 0; c < out.size(); ++c) {
        const double tt = t[c] * t[c];
        sum[c] = sum[c] + tt / (tt + 1.0);
      }
    }
    for (std::size_t c = 0; c < out.size(); ++c)
      if (!std::isnan(z0[c])) out[c] = 1.0 - sum[c] / n;
  });
  return Raster<double>::derived_from(dem, std::move(cells));
}

}  // namespace velmora::terrain
