// Energy cones (Malin and Sheridan 1982), evaluated directly: every valid cell
// takes the highest of the cones over it, one distance per source, with no
// line-of-sight test, so cells are independent and rows run in parallel.

#include "hydrology/energy_cone.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include "float_text.hpp"
#include "par_map.hpp"
#include "source_cells.hpp"

namespace velmora::hydrology {
namespace {

constexpr double kDegToRad = 0.017453292519943295;

struct Apex {
  double row, col, elevation;
};

}  // namespace

Raster<double> energy_cone(const Raster<double>& dem, std::span<const CellIndex> sources,
                           double cone_angle_degrees, double collapse_height) {
  if (sources.empty()) throw Error::other("at least one source is required");
  if (!(cone_angle_degrees > 0.0 && cone_angle_degrees < 90.0))
    throw Error::other("cone_angle_degrees must be in the open interval (0, 90)");
  const double cell = std::abs(dem.transform.pixel_width);
  if (!(cell > 0.0) || !std::isfinite(cell)) throw Error::other("cell size must be positive");
  if (!std::isfinite(collapse_height))
    throw Error::invalid_parameter("collapse_height", plain_float_text(collapse_height),
                                   "must be finite");
  std::vector<Apex> apexes;
  apexes.reserve(sources.size());
  for (const CellIndex& source : sources) {
    check_source_on_data(source, dem);
    apexes.push_back({double(source.row), double(source.col),
                      dem.data(source.row, source.col) + collapse_height});
  }

  const double slope = std::tan(cone_angle_degrees * kDegToRad);
  // Every cell is computed on its own, so rows run in parallel.
  auto heights = par_map_rows(dem.rows(), dem.cols(), [&](std::size_t r, std::span<double> out) {
    const auto z = dem.data.row(r);
    for (std::size_t c = 0; c < out.size(); ++c) {
      if (!dem.is_valid(z[c])) continue;  // NaN
      double highest = 0.0;
      for (const Apex& apex : apexes) {
        const double dr = double(r) - apex.row, dc = double(c) - apex.col;
        const double h = apex.elevation - std::sqrt(dr * dr + dc * dc) * cell * slope - z[c];
        if (h > highest) highest = h;
      }
      out[c] = highest;
    }
  });
  return Raster<double>::derived_from(dem, std::move(heights));
}

}  // namespace velmora::hydrology
