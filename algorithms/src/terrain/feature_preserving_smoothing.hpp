#pragma once
#include <cstddef>

#include "raster/grid.hpp"
#include "raster/raster.hpp"

namespace velmora::terrain {

struct UnitVector {
  double x, y, z;
};

// The unit surface normal at (r, c) from central differences of its four axis
// neighbours (rows grow southward); (0, 0, 1) on the border. A NaN neighbour
// gives a NaN normal.
UnitVector compute_normal(const Grid<double>& z, std::size_t r, std::size_t c, std::size_t rows,
                          std::size_t cols, double cell_size);

// Iterative DEM denoising that keeps breaks of slope: each iteration averages
// the surface normals of a 5 x 5 window, leaving out those tilted more than
// `threshold_degrees` from the cell's own, then moves the cell towards the
// planes its smoothed normal lays through its neighbours. Border cells are
// kept; NaN cells stay NaN. Throws Error::algorithm for zero iterations.
Raster<double> feature_preserving_smoothing(const Raster<double>& dem, std::size_t iterations,
                                            double threshold_degrees);

}  // namespace velmora::terrain
