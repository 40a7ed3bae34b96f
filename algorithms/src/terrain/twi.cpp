// The topographic wetness index of Beven and Kirkby (1979), cell by cell from
// rasters made elsewhere (the D8 upstream count of the filled DEM and the Horn
// slope); the chain of steps lives with the Python function.

#include "terrain/twi.hpp"

#include <algorithm>
#include <cmath>

#include "par_map.hpp"
#include "raster/validate.hpp"

namespace velmora::terrain {
namespace {
constexpr double kMinimumSlope = 0.001;  // radians; keeps flat cells finite
}  // namespace

Raster<double> twi(const Raster<double>& upstream, const Raster<double>& slope_radians) {
  check_aligned({&upstream, &slope_radians});
  const double cell = std::fabs(upstream.transform.pixel_width);
  auto cells = par_map_rows(upstream.rows(), upstream.cols(),
                            [&](std::size_t r, std::span<double> out) {
                              const auto count = upstream.data.row(r);
                              const auto slope = slope_radians.data.row(r);
                              for (std::size_t c = 0; c < out.size(); ++c) {
                                if (std::isnan(count[c]) || std::isnan(slope[c])) continue;
                                const double area = (count[c] + 1.0) * cell;
                                const double tangent = std::tan(std::max(slope[c], kMinimumSlope));
                                out[c] = std::log(area / tangent);
                              }
                            });
  return Raster<double>::derived_from(upstream, std::move(cells));
}

}  // namespace velmora::terrain
