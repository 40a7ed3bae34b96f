#pragma once
// A raster as a colour image: its value range stretched onto a colour scheme,
// the base layer of a shaded relief.

#include "color_scheme.hpp"
#include "raster/raster.hpp"
#include "rgba_image.hpp"

namespace velmora::colormap {

// Colours a raster by a scheme after stretching its usable values (finite,
// not NaN, not the nodata value) linearly to 0..1; unusable cells stay
// transparent black (0, 0, 0, 0), usable ones are opaque. A raster without
// usable cells stretches 0..1, a constant one maps every cell to t = 0.
RgbaImage raster_to_rgba(const Raster<double>& raster, ColorScheme scheme);

}  // namespace velmora::colormap
