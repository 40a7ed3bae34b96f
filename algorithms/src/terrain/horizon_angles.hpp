#pragma once
#include <cstddef>

#include "raster/raster.hpp"

namespace velmora::terrain {

// The horizon angle (radians, >= 0) of every cell looking toward one azimuth
// (radians clockwise from north, north being row 0), scanning at most
// `max_distance` cells; NaN at NaN cells. Throws Error::algorithm "Radius must
// be > 0" for a zero distance.
Raster<double> horizon_angle_map(const Raster<double>& dem, double direction_radians,
                                 std::size_t max_distance);

}  // namespace velmora::terrain
