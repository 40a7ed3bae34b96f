#pragma once
#include "raster/raster.hpp"

namespace velmora::terrain {

// Plan curvature is the tangential (horizontal) form.
enum class CurvatureType { General, Profile, Plan };

struct CurvatureParams {
  double z_factor = 1.0;  // multiplies every derivative, as scaling the elevations would
  CurvatureType curvature_type = CurvatureType::General;
  bool use_zevenbergen_thorne = false;  // false: the Evans-Young quadratic fit
  bool simplified = false;              // true: the small-slope forms
};

// General, profile or plan curvature of every cell from the derivatives of its
// 3x3 window, with the pixel width as cell size in both directions. Convex
// forms are positive; a level window gives 0 profile and plan curvature.
Raster<double> curvature(const Raster<double>& dem, const CurvatureParams& params);

}  // namespace velmora::terrain
