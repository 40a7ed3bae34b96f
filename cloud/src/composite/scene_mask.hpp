#pragma once
// Masking one band mosaic of a scene with the scene's mask mosaic. The two
// mosaics may differ in cell size and in extent (an item without a mask asset
// widens the band mosaic only), so the mask is matched by coordinates, not by
// shape: each band cell takes the mask cell under its centre. Band cells the
// mask does not cover keep their data, as a scene without a mask does.

#include "imagery/cloud_mask.hpp"
#include "raster/raster.hpp"

namespace velmora::cloud {

// The band with the cells the strategy rejects set to NaN. A strategy that
// fails leaves the band unmasked.
Raster<double> apply_scene_mask(const imagery::CloudMaskStrategy& strategy,
                                const Raster<double>& band, const Raster<double>& mask);

}  // namespace velmora::cloud
