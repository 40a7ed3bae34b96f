#pragma once
#include "raster/raster.hpp"

namespace velmora::terrain {

// Contour levels k * interval marked on the grid: a cell takes the lowest level
// that lies between its value and its right neighbour's, failing that between
// its value and its lower neighbour's; NaN elsewhere. Only NaN cells are
// invalid. Throws Error::algorithm unless interval > 0.
Raster<double> contour_lines(const Raster<double>& dem, double interval);

}  // namespace velmora::terrain
