#pragma once
// Water masks by thresholding backscatter (dB, water below the threshold) or a
// water index (water above it).

#include <cstdint>

#include "raster/raster.hpp"

namespace velmora::imagery {

inline constexpr std::uint8_t kLand = 0, kWater = 1, kNoMaskData = 255;

// 1 where a valid value lies strictly on the water side of `threshold`, 0 for
// other valid values (the threshold itself included), 255 for invalid cells,
// which is also the declared nodata value. A NaN threshold gives no water.
Raster<std::uint8_t> sar_water_mask(const Raster<double>& raster, double threshold,
                                    bool water_above);

}  // namespace velmora::imagery
