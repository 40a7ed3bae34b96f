#pragma once
// Numbers of the georeferencing tags and GeoKeys that the GeoTIFF writer and
// reader exchange; the baseline TIFF tags come from libtiff's headers.

#include <cstdint>

namespace velmora::geo_tags {

inline constexpr std::uint32_t kModelPixelScale = 33550;
inline constexpr std::uint32_t kModelTiepoint = 33922;
inline constexpr std::uint32_t kGeoKeyDirectory = 34735;
inline constexpr std::uint32_t kGdalMetadata = 42112;
inline constexpr std::uint32_t kGdalNodata = 42113;

inline constexpr std::uint16_t kModelTypeKey = 1024;       // GTModelTypeGeoKey
inline constexpr std::uint16_t kRasterTypeKey = 1025;      // GTRasterTypeGeoKey
inline constexpr std::uint16_t kGeographicTypeKey = 2048;  // GeographicTypeGeoKey
inline constexpr std::uint16_t kProjectedCsTypeKey = 3072; // ProjectedCSTypeGeoKey

inline constexpr std::uint16_t kModelProjected = 1;
inline constexpr std::uint16_t kModelGeographic = 2;
inline constexpr std::uint16_t kRasterPixelIsArea = 1;
// Key values from here on mean "user-defined" (32767) or private codes, never
// an EPSG code.
inline constexpr std::uint16_t kUserDefined = 32767;

}  // namespace velmora::geo_tags
