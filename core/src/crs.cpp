#include "crs.hpp"

namespace velmora {

std::string Crs::display() const {
  if (epsg) return "EPSG:" + std::to_string(*epsg);
  if (proj4) return *proj4;
  if (!wkt) return "Unknown";
  constexpr std::size_t kMaxBytes = 50;
  std::size_t cut = std::min(wkt->size(), kMaxBytes);
  // Back up over UTF-8 continuation bytes so no character is split.
  while (cut < wkt->size() && cut > 0 && (static_cast<unsigned char>((*wkt)[cut]) & 0xC0) == 0x80)
    --cut;
  return "WKT:" + wkt->substr(0, cut);
}

}  // namespace velmora
