#pragma once
// Inverse-distance weighting: every cell takes the mean of the sample values
// weighted by 1 / d^p, d being the distance from the cell centre (Shepard 1968).
// A sample within `epsilon` of the centre gives the cell its value outright.
// Options: a search radius, a cap on the number of nearest samples, geometric
// anisotropy, and a power that follows the local sample spacing.

#include <cstddef>
#include <optional>
#include <span>

#include "interpolation/point_grid.hpp"

namespace velmora::interpolation {

// Distances are stretched by 1 / ratio across the direction `angle` (radians,
// counter-clockwise from +x); in force only for 0 < ratio < 1.
struct Anisotropy {
  double angle = 0.0;
  double ratio = 1.0;
};

// p = clamp(power * (L / R)^exponent, min_power, max_power), L being the mean
// distance of the `neighbors` nearest candidates and R the reference distance
// (by default the mean nearest-neighbour spacing of the samples).
struct AdaptivePower {
  std::optional<double> reference_distance;
  std::size_t neighbors = 8;
  double exponent = 1.0;
  double max_power = 4.0;
  double min_power = 1.0;
};

struct IdwParams {
  std::optional<double> search_radius;
  std::optional<std::size_t> max_points;
  std::optional<Anisotropy> anisotropy;
  std::optional<AdaptivePower> adaptive_power;
  double power = 2.0;
  double epsilon = 1e-10;
  std::size_t rows = 0, cols = 0;
  GeoTransform transform;
};

Raster<double> idw(std::span<const SamplePoint> samples, const IdwParams& params);

// The weight of a candidate at squared distance d2 under a fixed power p:
// 1 / d^p with d = sqrt(d2). Powers 2, 1 and 0 take the exact short forms
// 1 / d2, 1 / d and 1; any other power the library power function.
double inverse_distance_weight(double d2, double power);

}  // namespace velmora::interpolation
