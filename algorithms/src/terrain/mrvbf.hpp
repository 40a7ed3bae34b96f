#pragma once
#include <cstddef>

#include "raster/raster.hpp"

namespace velmora::terrain {

struct MrvbfParams {
  double initial_slope_threshold = 16.0;  // percent, at the first step
  double threshold_divisor = 2.0;         // the threshold shrinks by this each step
  std::size_t steps = 3;
  double shape_exponent = 4.0;            // of the flatness transform
};

struct MrvbfResult {
  Raster<double> mrvbf, mrrtf;
};

// Multi-resolution valley-bottom and ridge-top flatness (after Gallant and
// Dowling 2003, on the input grid without resampling). Each step smooths the
// surface once more, halves the slope threshold and doubles the window in
// which a cell's lowness is ranked; a step where a cell is flat and low (or
// high) enough lifts its index into that step's band. 0 where no step passed.
MrvbfResult mrvbf(const Raster<double>& dem, const MrvbfParams& params = {});

}  // namespace velmora::terrain
