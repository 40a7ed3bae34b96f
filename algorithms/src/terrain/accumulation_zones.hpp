#pragma once
#include "raster/raster.hpp"

namespace velmora::terrain {

// Flow accumulation and dispersion classes from the signs of plan (P) and
// profile (V) curvature (Evans-Young, full forms), zero counting as convex:
//   1: P < 0, V < 0 (accumulation)    2: P < 0, V >= 0
//   3: P >= 0, V < 0                  4: P >= 0, V >= 0 (dispersion)
// NaN wherever either curvature is NaN; a level window is class 4.
Raster<double> accumulation_zones(const Raster<double>& dem);

}  // namespace velmora::terrain
