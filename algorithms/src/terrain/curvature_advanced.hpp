#pragma once
#include <optional>
#include <string_view>

#include "raster/raster.hpp"

namespace velmora::terrain {

// The curvatures of the Florinsky system, from the Evans-Young derivatives of
// each 3x3 window (pixel width as the cell size). Mean, horizontal, vertical,
// minimal and maximal curvature are positive on convex forms; the Laplacian
// keeps the sign of the second derivatives (a dome is negative).
enum class AdvancedCurvatureType {
  MeanH,
  GaussianK,
  UnsphericityM,
  DifferenceE,
  MinimalKmin,
  MaximalKmax,
  HorizontalKh,
  VerticalKv,
  HorizontalExcessKhe,
  VerticalExcessKve,
  AccumulationKa,
  RingKr,
  Rotor,
  Laplacian,
};

// The type a keyword names ("mean_h" or "mean", ...), matched exactly.
std::optional<AdvancedCurvatureType> advanced_curvature_type(std::string_view keyword);

Raster<double> advanced_curvatures(const Raster<double>& dem, AdvancedCurvatureType type);

}  // namespace velmora::terrain
