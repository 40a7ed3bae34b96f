#pragma once
// Knickpoints: abrupt changes of channel gradient, found on the chi-elevation
// profiles of channel segments after total-variation denoising.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "raster/raster.hpp"

namespace velmora::fluvial {

struct KnickpointParams {
  double cell_size_m;        // > 0
  double tvd_lambda = 0.5;   // weight of the denoising, > 0
  double theta_ref = 0.45;   // reference concavity of chi
};

struct Knickpoint {
  std::size_t row, col;
  double elevation_m;  // denoised elevation at the cell
  double magnitude_m;  // |denoised elevation two cells below - two cells above|
  double chi;
  bool convex;         // curvature <= 0; concave otherwise
};

// Segments run upstream from every outlet and from every donor of a confluence
// (an outlet that is itself a confluence included) to the next confluence or
// channel head. In each segment of at least 13 cells with finite elevations
// and chi, every position at least 5 cells from both ends whose second
// derivative of denoised elevation over chi is at least 1 in magnitude and
// whose elevation changes by at least 10 m over four cells is a knickpoint.
// Knickpoints come in order of their segments' starts, downstream first within
// a segment. Throws Error for a cell size or lambda not above 0 or rasters
// whose shapes disagree.
std::vector<Knickpoint> detect_knickpoints(const Raster<std::uint8_t>& stream,
                                           const Raster<std::uint8_t>& flow_dir,
                                           const Raster<double>& flow_acc,
                                           const Raster<double>& dem,
                                           const KnickpointParams& params);

}  // namespace velmora::fluvial
