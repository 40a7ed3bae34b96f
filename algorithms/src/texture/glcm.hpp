#pragma once
// Haralick texture features (Haralick, Shanmugam and Dinstein 1973) from
// grey-level co-occurrence matrices (GLCM).
//
// Every cell gets one symmetric co-occurrence matrix of the window of radius r
// around it (clipped at the raster's edges): each window cell is paired with
// its partners d cells to the east, north-east, north and north-west (the
// partner may lie outside the window but not outside the raster), both values
// finite, and each pair is counted in both orders. The matrix, divided by its
// total, is reduced to the requested features. Grey levels come from one
// linear scaling of the raster's whole finite range.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "raster/raster.hpp"

namespace velmora::texture {

enum class GlcmFeature { Energy, Contrast, Homogeneity, Correlation, Entropy, Dissimilarity };

// "energy"/"asm", "contrast", "homogeneity"/"idm", "correlation", "entropy",
// "dissimilarity" (exact, case-sensitive); nothing for any other name.
std::optional<GlcmFeature> glcm_feature_named(std::string_view name);

inline constexpr std::size_t kGlcmLevels = 32;

// One raster per requested feature (NaN where a window yields no pair), with
// `raster`'s transform and CRS, nodata NaN. A finite value v has the grey level
// (v - min) / (max - min) x (levels - 1), rounded half away from zero and
// clamped to 0..levels-1; needs min < max and 1 <= levels <= 255.
std::vector<Raster<double>> haralick_glcm_multi(const Raster<double>& raster, std::size_t radius,
                                                std::size_t distance, std::size_t levels,
                                                double min, double max,
                                                std::span<const GlcmFeature> features);

// The checks and the raster's range, then `haralick_glcm_multi` with 32 grey
// levels. Throws Error::Algorithm for radius 0 and for a raster with no two
// different finite values.
std::vector<Raster<double>> haralick_glcm(const Raster<double>& raster, std::size_t radius,
                                          std::size_t distance,
                                          std::span<const GlcmFeature> features);

}  // namespace velmora::texture
