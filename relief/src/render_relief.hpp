#pragma once
// The shaded-relief renderer: a DEM coloured by a scheme and composed, layer by
// layer (relief_builder), with its hillshade, cast shadows (shadow_ray) and
// ambient occlusion (the sky view factor).

#include <functional>

#include "color_scheme.hpp"
#include "raster/raster.hpp"
#include "rgba_image.hpp"

namespace velmora::relief {

struct ReliefParams {
  colormap::ColorScheme scheme = colormap::ColorScheme::Terrain;
  double sun_azimuth = 315.0;   // degrees clockwise from north
  double sun_altitude = 45.0;   // degrees above the horizon
  bool shadows = true;          // darken what the terrain hides from the sun
  bool ambient = false;         // darken pits and valleys by their sky view
};

// Runs a heavy stage; a caller holding an interpreter lock releases it there.
using StageRunner = std::function<void(const std::function<void()>& stage)>;

// The DEM coloured by the scheme and darkened, in this order, by its hillshade
// (opacity 0.6), its cast shadows (0.7) and its ambient occlusion (0.3), each
// as a grey Multiply layer. The hillshade, shadows, ambient occlusion and the
// composition run through `unlocked`; colouring and layer building do not.
// Throws ReliefError.
colormap::RgbaImage render_relief(const Raster<double>& dem, const ReliefParams& params,
                                  const StageRunner& unlocked);

}  // namespace velmora::relief
