#pragma once
// Normalised channel steepness (Wobus et al. 2006) k_sn = S x A^theta per
// channel cell (S the gradient to the receiver, A the drainage area), averaged
// along the channel over a window centred on the cell.

#include <cstdint>

#include "raster/raster.hpp"

namespace velmora::fluvial {

struct KsnParams {
  double cell_size_m;               // > 0
  double segment_length_m = 500.0;  // window length along the channel, > 0 and finite
  double theta_ref = 0.45;          // reference concavity, any value
};

// k_sn at channel cells (NaN where the window holds no raw value), NaN
// elsewhere, on the stream mask's georeferencing. A cell has a raw value of its
// own when it has a receiver, both elevations are finite and its area
// (upstream count + 1) x cell size^2 is at least 1 km^2; a reversed gradient
// counts as flat. The window reaches half the segment length downstream along
// the receivers and upstream along the main stem (the donor with the largest
// upstream count, the first in raster order on a tie); on a loop of codes a
// walk stops where it would count a cell a second time.
// Throws Error for a cell size or segment length not above 0, an infinite
// segment length, or rasters whose shapes disagree.
Raster<double> channel_steepness(const Raster<std::uint8_t>& stream,
                                 const Raster<std::uint8_t>& flow_dir,
                                 const Raster<double>& flow_acc, const Raster<double>& dem,
                                 const KsnParams& params);

}  // namespace velmora::fluvial
