#pragma once
// Guards for operations that combine rasters cell by cell: same shape, same
// geotransform (relative tolerance 1e-9) and no conflicting EPSG codes. Raster 0
// is the reference; the first failure is thrown.

#include <initializer_list>
#include <span>
#include <string>

#include "raster/raster.hpp"

namespace velmora {

void check_aligned(std::span<const Raster<double>* const> rasters);

// Whether two geotransform coefficients differ beyond the relative tolerance
// 1e-9 (of the larger magnitude, at least 1); a NaN difference never does.
bool coefficients_differ(double a, double b) noexcept;
// The six coefficients in GDAL order, e.g. "[0.0, 1.0, 0.0, 0.0, 0.0, -1.0]".
std::string geotransform_text(const GeoTransform& transform);
void check_same_crs(std::span<const Raster<double>* const> rasters);

inline void check_aligned(std::initializer_list<const Raster<double>*> rasters) {
  check_aligned(std::span(rasters.begin(), rasters.size()));
}
inline void check_same_crs(std::initializer_list<const Raster<double>*> rasters) {
  check_same_crs(std::span(rasters.begin(), rasters.size()));
}

}  // namespace velmora
