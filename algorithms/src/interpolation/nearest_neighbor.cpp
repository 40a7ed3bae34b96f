#include "interpolation/nearest_neighbor.hpp"

#include <limits>

#include "interpolation/point_index.hpp"

namespace velmora::interpolation {

Raster<double> nearest_neighbor(std::span<const SamplePoint> samples, const NearestParams& params) {
  if (samples.empty()) throw Error::algorithm("No sample points provided");
  const std::optional<double> max_d2 =
      params.max_distance ? std::optional(*params.max_distance * *params.max_distance)
                          : std::nullopt;
  const PointIndex index(samples);
  // Samples whose squared distance is infinite or NaN are never nearest, so
  // those without finite coordinates can stay out of the index.
  return grid_cells(params.rows, params.cols, params.transform, [&](double x, double y) {
    const auto nearest = index.nearest(x, y);
    if (!nearest || (max_d2 && nearest->key > *max_d2))
      return std::numeric_limits<double>::quiet_NaN();
    return samples[nearest->index].value;
  });
}

}  // namespace velmora::interpolation
