#include "geotiff/geokeys.hpp"

#include "geotiff/geo_tags.hpp"

namespace velmora {

using namespace geo_tags;

namespace {

bool is_storable_epsg(std::uint32_t code) { return code > 0 && code < kUserDefined; }

}  // namespace

std::vector<std::uint16_t> geokeys_for_crs(const std::optional<Crs>& crs) {
  const std::optional<std::uint32_t> epsg = crs ? crs->epsg : std::nullopt;
  if (!epsg || !is_storable_epsg(*epsg)) {
    return {1, 1, 0, 2,  //
            kModelTypeKey, 0, 1, kModelProjected,
            kRasterTypeKey, 0, 1, kRasterPixelIsArea};
  }
  const auto code = static_cast<std::uint16_t>(*epsg);
  const bool geographic = code == 4326;
  return {1, 1, 0, 3,  //
          kModelTypeKey, 0, 1, geographic ? kModelGeographic : kModelProjected,
          kRasterTypeKey, 0, 1, kRasterPixelIsArea,
          geographic ? kGeographicTypeKey : kProjectedCsTypeKey, 0, 1, code};
}

namespace {

// What one CRS key says: nothing (absent, or the value 0 = undefined), an EPSG
// code, or a CRS that has no EPSG code (user-defined, private, or stored in
// another tag).
struct KeyReading {
  bool present = false;
  std::optional<std::uint32_t> code;
};

}  // namespace

std::optional<std::uint32_t> epsg_from_geokeys(std::span<const std::uint16_t> directory) {
  if (directory.size() < 4) return std::nullopt;
  const std::size_t announced = directory[3];
  KeyReading projected, geographic;
  for (std::size_t k = 0; k < announced && 4 * k + 7 < directory.size(); ++k) {
    const std::uint16_t id = directory[4 * k + 4];
    const std::uint16_t location = directory[4 * k + 5];
    const std::uint16_t value = directory[4 * k + 7];
    KeyReading* reading = id == kProjectedCsTypeKey   ? &projected
                          : id == kGeographicTypeKey ? &geographic
                                                     : nullptr;
    if (!reading || reading->present) continue;
    if (location == 0 && value == 0) continue;  // undefined: as if absent
    reading->present = true;
    if (location == 0 && is_storable_epsg(value)) reading->code = value;
  }
  // A projected CRS that is not an EPSG code must not fall back to the
  // geographic key, which then names only the datum it is built on.
  return projected.present ? projected.code : geographic.code;
}

}  // namespace velmora
