/*
 * Classifies every cell of a double raster as water or land by comparing it with one threshold,
 * row by row in parallel, and returns the bytes as a raster derived from the source with
 * kNoMaskData declared as its nodata.
 */
#include "imagery/water_mask.hpp"

#include <span>

#include "par_map.hpp"

namespace velmora::imagery {

Raster<std::uint8_t> sar_water_mask(const Raster<double>& raster, double threshold,
                                    bool water_above) {
  auto cells = par_map_rows<std::uint8_t>(
      raster.rows(), raster.cols(),
      [&](std::size_t r, std::span<std::uint8_t> out) {
        const std::span<const double> in = raster.data.row(r);
        for (std::size_t c = 0; c < out.size(); ++c) {
          const double v = in[c];
          if (!raster.is_valid(v)) continue;
          // With water_above false and a threshold of -18, a value of -20 is water, while exactly
          // -18 is land.
          const bool water = water_above ? v > threshold : v < threshold;
          out[c] = water ? kWater : kLand;
        }
      },
      kNoMaskData);
  auto mask = Raster<std::uint8_t>::derived_from(raster, std::move(cells));
  mask.nodata = kNoMaskData;
  return mask;
}

}  // namespace velmora::imagery
