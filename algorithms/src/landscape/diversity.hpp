#pragma once
// Moving-window diversity of a classification raster: the Shannon and
// Simpson indices of the class composition, and patch density, over the
// square window of a radius around every cell.

#include <cstddef>

#include "raster/raster.hpp"

namespace velmora::landscape {

// Windows are clipped at the raster's edges; NaN cells take no part (the
// nodata value is not consulted) and a window without a non-NaN cell gives
// NaN. The centre is an ordinary window cell. Classes are values rounded half
// away from zero (to 64-bit integers for the indices; compared within 0.5 as
// floats for patch density). A radius of 0 fails with Error::Algorithm. The
// results carry the input's transform and CRS, nodata NaN.

// -sum p ln p over the window's classes, p the class's share of its cells;
// the terms are added in ascending class order.
Raster<double> shannon_diversity(const Raster<double>& classification, std::size_t radius);

// 1 - sum p^2, the terms added in ascending class order.
Raster<double> simpson_diversity(const Raster<double>& classification, std::size_t radius);

// The number of 4-connected patches inside the window (cells of one class
// joined only outside it count as two) divided by its number of non-NaN cells.
Raster<double> patch_density(const Raster<double>& classification, std::size_t radius);

}  // namespace velmora::landscape
