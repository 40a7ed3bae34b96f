#pragma once
#include "raster/raster.hpp"
#include "terrain/curvature.hpp"
#include "terrain/surface_derivatives.hpp"

namespace velmora::terrain {

// First-order propagation of a DEM's root-mean-square elevation error through
// the Evans-Young derivatives of each 3x3 window: with the nine elevation
// errors independent and of equal variance s^2, a derived quantity f has the
// error s * sqrt(sum_k (df/dz_k)^2). Cells are computed when no cell of their
// window is NaN; the nodata value is an ordinary elevation here.
struct UncertaintyResult {
  Raster<double> slope_rmse;              // radians
  Raster<double> aspect_rmse;             // radians; NaN on level windows
  Raster<double> general_curvature_rmse;  // of the full forms of `curvature`
  Raster<double> profile_curvature_rmse;
  Raster<double> plan_curvature_rmse;
};

// Throws Error::algorithm("DEM RMSE must be > 0") unless dem_rmse > 0.
UncertaintyResult uncertainty(const Raster<double>& dem, double dem_rmse);

// The `slope_rmse` grid of `uncertainty` alone, without computing the others.
Raster<double> slope_uncertainty(const Raster<double>& dem, double dem_rmse);

// RMSE of one curvature at one cell, from its derivatives, the cell size D and
// the elevation variance.
double curvature_uncertainty_generic(CurvatureType type, const SurfaceDerivatives& d,
                                     double cell_size, double variance);

}  // namespace velmora::terrain
