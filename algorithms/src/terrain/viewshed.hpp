#pragma once
#include <cstddef>
#include <cstdint>

#include "raster/raster.hpp"

namespace velmora::terrain {

struct ViewshedParams {
  std::size_t observer_row = 0, observer_col = 0;
  double observer_height = 1.8;  // eye above the observer cell's elevation
  double target_height = 0.0;    // added to every target cell in the test
  std::size_t max_radius = 0;    // cells; 0: the grid's longer side
  bool earth_curvature = false;  // lower distant cells by the curvature drop
  double refraction_coeff = 0.14286;
};

// Cells an observer can see (1) or not (0), by a line-of-sight ray to every
// cell of the square of half-width max_radius around it: a cell is visible
// when its sight line (raised by target_height) is at least as steep as every
// terrain sight line met before it on some ray; a ray ends at a NaN cell.
// Radii beyond the grid's longer side act as that side. Throws
// Error::index_out_of_bounds for an observer outside the grid and
// Error::algorithm "Observer is on NaN cell" when the eye elevation is NaN.
Raster<std::uint8_t> viewshed(const Raster<double>& dem, const ViewshedParams& params);

// The approximate viewshed of XDraw: cells are visited outward from the
// observer over a disc of radius max_radius, each taking the steepest sight
// line from an interpolation of the two neighbours one step nearer. NaN cells
// are invisible but do not block the view. Same errors as `viewshed`.
Raster<std::uint8_t> viewshed_xdraw(const Raster<double>& dem, const ViewshedParams& params);

}  // namespace velmora::terrain
