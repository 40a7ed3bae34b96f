#pragma once
// Measures that average the horizon scan over a fan of directions (sky view
// factor, openness): per cell, sum a term of each direction's horizon angle in
// fan order, then finish the sum.

#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

#include "par_map.hpp"
#include "raster/raster.hpp"
#include "terrain/horizon_scan.hpp"

namespace velmora::terrain {

// out = finish(sum over directions of term(h)) for every non-NaN cell, NaN
// elsewhere. Refuses a zero radius or fan ("Radius and directions must be >
// 0") and fans larger than the grid can tell apart.
template <class Term, class Finish>
Raster<double> map_horizon_fan(const Raster<double>& dem, std::size_t radius,
                               std::size_t directions, HorizonMode mode, Term&& term,
                               Finish&& finish) {
  if (radius == 0 || directions == 0) throw Error::algorithm("Radius and directions must be > 0");
  check_fan_size(directions, dem.rows(), dem.cols());
  if (dem.has_no_cells()) return Raster<double>::empty_like(dem);
  const double cell_size = dem.transform.pixel_width;
  std::vector<HorizonRay> rays;
  rays.reserve(directions);
  for (const FanDirection& d : direction_fan(directions))
    rays.emplace_back(d.dr, d.dc, radius, cell_size, dem.rows(), dem.cols());
  const bool has_nan = any_nan(dem.data);
  auto cells = par_map_rows(dem.rows(), dem.cols(), [&](std::size_t r, std::span<double> out) {
    HorizonRowScanner scanner(dem, has_nan);
    std::vector<double> angle(out.size()), sum(out.size(), 0.0);
    const std::span<const double> z0 = dem.data.row(r);
    for (const HorizonRay& ray : rays) {
      scanner.scan_row(r, ray, mode, angle);
      for (std::size_t c = 0; c < out.size(); ++c)
        if (!std::isnan(z0[c])) sum[c] = sum[c] + term(angle[c]);
    }
    for (std::size_t c = 0; c < out.size(); ++c)
      if (!std::isnan(z0[c])) out[c] = finish(sum[c]);
  });
  return Raster<double>::derived_from(dem, std::move(cells));
}

}  // namespace velmora::terrain
