#pragma once
// Coordinate reference systems are carried from input to result, compared and
// shown in messages, never transformed here: the one reprojection the system
// needs (bounding boxes for the composites) lives with the cloud component.

#include <cstdint>
#include <optional>
#include <string>

namespace velmora {

// A coordinate reference system as far as rasters need one: any of a WKT text, a
// PROJ text and an EPSG code.
struct Crs {
  std::optional<std::string> wkt;
  std::optional<std::string> proj4;
  std::optional<std::uint32_t> epsg;

  static Crs from_epsg(std::uint32_t code) { return Crs{std::nullopt, std::nullopt, code}; }

  // "EPSG:4326", else the PROJ text, else "WKT:" and at most 50 bytes of the WKT
  // (cut at a character boundary), else "Unknown".
  std::string display() const;

  friend bool operator==(const Crs&, const Crs&) = default;
};

}  // namespace velmora
