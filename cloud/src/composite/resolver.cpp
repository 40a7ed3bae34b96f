/*
 * Finds which asset of a STAC item holds a band the caller names, and returns that asset's href.
 * band_asset_key tries an exact key, then a key equal after full Unicode lowercasing, then the
 * aliases listed for the band in BAND_ALIASES; DefaultAssetResolver::resolve gathers the item's
 * asset keys and looks up the href of the one chosen.
 */
#include "cloud/src/composite/resolver.hpp"

#include <algorithm>
#include <string>

#include "cloud/src/composite/lowercase.hpp"

namespace velmora::cloud {

// Rows are matched by the lowercased band name, so "RED" reaches the "red" row; several rows lower
// to the same name (e.g. "QA_PIXEL" and "qa_pixel"), and they are tried in table order. Aliases
// are tried in the order listed, which sets the preference when an item has more than one.
const std::array<BandAlias, 37> BAND_ALIASES = {{
    {"red", {"B04", "b04", "Red", "SR_B4"}},
    {"green", {"B03", "b03", "Green", "SR_B3"}},
    {"blue", {"B02", "b02", "Blue", "SR_B2"}},
    {"nir", {"B08", "b08", "nir08", "Nir", "SR_B5"}},
    {"nir08", {"B08", "b08", "nir", "SR_B5"}},
    {"nir09", {"B09", "b09"}},
    {"rededge1", {"B05", "b05"}},
    {"rededge2", {"B06", "b06"}},
    {"rededge3", {"B07", "b07"}},
    {"swir16", {"B11", "b11", "swir1", "SWIR1", "SR_B6"}},
    {"swir22", {"B12", "b12", "swir2", "SWIR2", "SR_B7"}},
    {"scl", {"SCL"}},
    {"coastal", {"B01", "b01", "SR_B1"}},
    {"wvp", {"B09", "b09"}},
    {"B02", {"blue", "Blue"}},
    {"B03", {"green", "Green"}},
    {"B04", {"red", "Red"}},
    {"B08", {"nir", "nir08"}},
    {"B05", {"rededge1"}},
    {"B06", {"rededge2"}},
    {"B07", {"rededge3"}},
    {"B11", {"swir16", "swir1"}},
    {"B12", {"swir22", "swir2"}},
    {"SCL", {"scl"}},
    {"SR_B1", {"coastal", "B01"}},
    {"SR_B2", {"blue", "Blue", "B02"}},
    {"SR_B3", {"green", "Green", "B03"}},
    {"SR_B4", {"red", "Red", "B04"}},
    {"SR_B5", {"nir", "nir08", "B08"}},
    {"SR_B6", {"swir16", "swir1", "B11"}},
    {"SR_B7", {"swir22", "swir2", "B12"}},
    {"QA_PIXEL", {"qa_pixel", "QA_pixel"}},
    {"qa_pixel", {"QA_PIXEL", "QA_pixel"}},
    {"vv", {"VV"}},
    {"vh", {"VH"}},
    {"VV", {"vv"}},
    {"VH", {"vh"}},
}};

std::optional<std::string_view> band_asset_key(std::string_view band,
                                               const std::vector<std::string_view>& keys) {
  if (keys.empty()) return std::nullopt;
  // An exact match wins even when another key differs from the band only in case.
  if (auto it = std::find(keys.begin(), keys.end(), band); it != keys.end()) return *it;

  const std::string lowered = to_lower_full(band);
  // Keys are scanned in the order given, so among keys that differ only in case the first one
  // wins.
  for (std::string_view key : keys)
    if (to_lower_full(key) == lowered) return key;

  // Aliases must match a key exactly; an alias present only in another case is not found here.
  for (const BandAlias& row : BAND_ALIASES) {
    if (to_lower_full(row.band) != lowered) continue;
    for (std::string_view alias : row.aliases)
      if (auto it = std::find(keys.begin(), keys.end(), alias); it != keys.end()) return *it;
  }
  return std::nullopt;
}

std::optional<std::string> DefaultAssetResolver::resolve(const StacItem& item,
                                                         std::string_view band) const {
  std::vector<std::string_view> keys;
  keys.reserve(item.assets.size());
  // The views point into the map's own key strings, so they stay valid while the item is
  // unchanged.
  for (const auto& [key, asset] : item.assets) keys.push_back(key);
  const auto key = band_asset_key(band, keys);
  if (!key) return std::nullopt;
  // The lookup cannot miss, since the key was taken from this map's own keys.
  return item.assets.find(std::string(*key))->second.href;
}

}  // namespace velmora::cloud
