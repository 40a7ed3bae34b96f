#pragma once
// The GeoKey directory (a list of 16-bit values: a header of four, then one
// entry of key id, tag location, count and value per key) as far as it names
// the coordinate reference system by EPSG code.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "crs.hpp"

namespace velmora {

// The directory the writer stores for a raster's CRS: model type and "pixel is
// area", plus the EPSG code under the geographic key for 4326 and under the
// projected key for any other code. A code that a GeoKey cannot carry as an
// EPSG code (0, or 32767 and above) is left out rather than cut down.
std::vector<std::uint16_t> geokeys_for_crs(const std::optional<Crs>& crs);

// The EPSG code a directory names, if any. Only a value stored in the entry
// itself and below 32767 is a code (larger values are user-defined or private).
// A projected key with a value decides; otherwise the geographic key does. A
// directory that announces more entries than it holds is read up to its last
// complete entry.
std::optional<std::uint32_t> epsg_from_geokeys(std::span<const std::uint16_t> directory);

}  // namespace velmora
