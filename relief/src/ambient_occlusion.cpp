// Ambient occlusion as the sky view factor of a fixed fan: 16 directions from
// east turning through south, west and north, 30 whole-cell steps each, every
// rise weighed by the reciprocal of its step's distance.

#include "ambient_occlusion.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "terrain/sky_view_factor.hpp"

namespace velmora::relief {

namespace {

constexpr std::size_t kDirections = 16;
constexpr std::size_t kSteps = 30;

std::int32_t to_offset(double v) noexcept {  // half away from zero, saturated
  const double r = std::round(v);
  if (r <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  if (r >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  return std::int32_t(r);
}

}  // namespace

Raster<double> ambient_occlusion(const Raster<double>& dem) {
  std::vector<terrain::CellOffset> offsets;
  offsets.reserve(kDirections * kSteps);
  for (std::size_t j = 0; j < kDirections; ++j) {
    const double phi = double(j) * 6.283185307179586 * 0.0625;
    for (std::size_t k = 1; k <= kSteps; ++k)
      offsets.push_back({to_offset(std::sin(phi) * double(k)), to_offset(std::cos(phi) * double(k))});
  }
  std::vector<double> weights(kSteps);
  const double cell = std::abs(dem.transform.pixel_width);
  for (std::size_t k = 1; k <= kSteps; ++k) weights[k - 1] = 1.0 / (double(k) * cell);
  return terrain::sky_view_factor_fast(dem, offsets, kDirections, kSteps, weights);
}

}  // namespace velmora::relief
