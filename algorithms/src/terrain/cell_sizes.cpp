/*
 * Turns a DEM's geotransform and CRS into metric cell sizes for each row. `for_dem` first warns on
 * standard error when a DEM without CRS has cells that look like degrees. It then uses
 * `is_geographic_crs` to choose between fixed planar sizes and the geographic parameters needed
 * later. For a geographic DEM, `at_row` works out the ground span of one pixel at the row's centre
 * latitude on the WGS84 ellipsoid. A `CellSizes` can only be made through `for_dem`.
 */
#include "terrain/cell_sizes.hpp"

#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

namespace velmora::terrain {
namespace {

constexpr double kSemiMajor = 6378137.0;
constexpr double kEccentricitySquared = 0.0066943799901413165;
constexpr double kMeridionalNumerator = 6335439.3272928195;  // a (1 - e^2)
constexpr double kDegToRad = 0.017453292519943295;

// Decodes one UTF-8 code point at `i`; returns its length (1 for stray bytes).
std::size_t utf8_at(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b = static_cast<unsigned char>(s[i]);
  // Lead bytes 110xxxxx, 1110xxxx and 11110xxx start 2-, 3- and 4-byte sequences; continuation
  // bytes and invalid leads count as a single byte.
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  // A sequence cut off by the end of the string is read as one byte, so no read goes past the end.
  if (i + len > s.size()) len = 1;
  if (len == 1) {
    cp = b;
    return 1;
  }
  // Keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07 for four.
  // Continuation bytes are not checked; only their low six bits are used.
  cp = b & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return len;
}

bool is_unicode_space(char32_t c) {
  // These are the code points with the Unicode White_Space property.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

bool wkt_is_geographic(std::string_view wkt) {
  std::size_t i = 0;
  // Leading whitespace, including non-ASCII spaces, is skipped before the keyword is read.
  while (i < wkt.size()) {
    char32_t cp;
    const std::size_t len = utf8_at(wkt, i, cp);
    if (!is_unicode_space(cp)) break;
    i += len;
  }
  // Seven characters is the length of "GEOGCRS"; `substr` clamps on shorter text.
  std::string head(wkt.substr(i, 7));
  // ASCII upper-casing, so lower-case keywords such as "geogcs" also match.
  for (char& ch : head)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return head.starts_with("GEOGCS") || head.starts_with("GEOGCRS");
}

// Exponent text without '+' or zero padding: 0.001 -> "1.000e-3".
std::string short_exponent(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3e", v);
  std::string s(buf);
  const auto e = s.find('e');
  if (e == std::string::npos) return s;
  std::string exponent = s.substr(e + 1);
  const bool negative = exponent[0] == '-';
  exponent.erase(0, exponent.find_first_not_of("+-"));
  // Strips leading zeros but keeps at least one digit: "+00" becomes "0", and "-03" (from 0.001)
  // becomes "3" with the sign added back.
  exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
  return s.substr(0, e) + "e" + (negative ? "-" : "") + exponent;
}

// Cells that small over an extent that fits on the globe were almost certainly
// meant as degrees; say so, because every metric product would be wrong.
void warn_if_degrees_without_crs(const Raster<double>& dem) {
  const GeoTransform& t = dem.transform;
  const double pw = t.pixel_width, ph = t.pixel_height, ox = t.origin_x, oy = t.origin_y;
  const double rows = static_cast<double>(dem.rows()), cols = static_cast<double>(dem.cols());
  // Both sizes must be nonzero and below 0.01 in magnitude.
  const bool tiny = std::fabs(ph) > 0 && std::fabs(ph) < 0.01 && std::fabs(pw) > 0 &&
                    std::fabs(pw) < 0.01;
  // `ph` is signed, so `oy + ph * rows` is the opposite edge. Both latitude edges must lie within
  // ±90 and both longitude edges within ±180.
  const bool on_globe = std::fabs(oy) <= 90 && std::fabs(oy + ph * rows) <= 90 &&
                        std::fabs(ox) <= 180 && std::fabs(ox + pw * cols) <= 180;
  if (!(tiny && on_globe)) return;
  char lon[64], lat[64];
  std::snprintf(lon, sizeof lon, "%.3f", ox);
  std::snprintf(lat, sizeof lat, "%.3f", oy + ph * (rows * 0.5));
  const std::string line =
      "warning: DEM has no CRS and its cell size (" + short_exponent(std::fabs(pw)) +
      ") with extent (lon " + lon + ", lat " + lat +
      ") looks like degrees, but it is being used as metres \u2014 slope/aspect/TWI and every "
      "cell-size-dependent product will be wrong (slope saturates near 90\u00b0). Set the CRS "
      "(EPSG:4326 gets automatic metric cell sizes) or reproject to a projected CRS such as "
      "UTM.\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

bool is_geographic_crs(const Crs& crs) {
  // The first CRS field present decides: EPSG codes 4000 to 4999 count as geographic, then the WKT
  // keyword, then the PROJ string.
  if (crs.epsg) return *crs.epsg >= 4000 && *crs.epsg <= 4999;
  if (crs.wkt) return wkt_is_geographic(*crs.wkt);
  if (crs.proj4) return crs.proj4->find("+proj=longlat") != std::string::npos;
  return false;
}

CellSizes CellSizes::for_dem(const Raster<double>& dem) {
  const GeoTransform& t = dem.transform;
  // Only a DEM with no CRS at all is checked, and it stays planar even when the warning fires.
  if (!dem.crs) warn_if_degrees_without_crs(dem);
  if (dem.crs && is_geographic_crs(*dem.crs))
    return CellSizes(Geographic{t.origin_y, t.pixel_height, std::fabs(t.pixel_width),
                                std::fabs(t.pixel_height)});
  return CellSizes(Planar{std::fabs(t.pixel_width), std::fabs(t.pixel_height)});
}

std::pair<double, double> CellSizes::at_row(std::size_t row) const {
  if (const auto* planar = std::get_if<Planar>(&sizes_)) return {planar->dx, planar->dy};
  const auto& g = std::get<Geographic>(sizes_);
  // Latitude of the row's centre, in radians. With origin_y 60 and pixel_height -0.001, row 0 lies
  // at 59.9995 degrees.
  const double phi = ((static_cast<double>(row) + 0.5) * g.pixel_height + g.origin_y) * kDegToRad;
  const double sin_phi = std::sin(phi);
  // w = 1 - e² sin²φ gives the prime-vertical radius a/√w and the meridional radius a(1 -
  // e²)/w^1.5.
  const double w = 1.0 - kEccentricitySquared * (sin_phi * sin_phi);
  const double prime_vertical = kSemiMajor / std::sqrt(w);
  const double meridional = kMeridionalNumerator / std::pow(w, 1.5);
  // At the equator w = 1, so a 0.001-degree pixel spans about 111.32 m east and 110.57 m north.
  return {std::fabs((g.lon_step * kDegToRad) * prime_vertical * std::cos(phi)),
          std::fabs((g.lat_step * kDegToRad) * meridional)};
}

}  // namespace velmora::terrain
