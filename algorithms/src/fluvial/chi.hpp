#pragma once
// The chi transform (Perron and Royden 2013): along every channel, the integral
// from the outlet upstream of (A0 / A)^theta over the path length, A being the
// drainage area. Channel profiles of different drainage areas become comparable
// on this one axis.

#include <cstdint>
#include <vector>

#include "fluvial/stream_traversal.hpp"
#include "raster/raster.hpp"

namespace velmora::fluvial {

struct ChiParams {
  double cell_size_m;         // > 0
  double a_0_m2 = 1000000.0;  // reference drainage area, > 0
  double theta_ref = 0.45;    // reference concavity, any value
};

// Chi at every channel cell reached from an outlet (0 at the outlets), NaN
// elsewhere, on the stream mask's georeferencing. Drainage areas are
// (upstream count + 1) x cell size^2; a cell whose area or whose receiver's
// area is not finite and positive, and everything upstream of it, gets NaN.
// Throws Error for a cell size or reference area not above 0, or rasters whose
// shapes disagree.
Raster<double> chi_transform(const Raster<std::uint8_t>& stream,
                             const Raster<std::uint8_t>& flow_dir,
                             const Raster<double>& flow_acc, const ChiParams& params);

// The same values per graph index, on a graph already built from the stream
// mask (parameters and shapes already checked).
std::vector<double> chi_along(const StreamGraph& graph, const Raster<double>& flow_acc,
                              const ChiParams& params);

}  // namespace velmora::fluvial
