#include "cloud/src/composite/resolver.hpp"

#include <algorithm>
#include <string>

#include "cloud/src/composite/lowercase.hpp"

namespace velmora::cloud {

std::optional<std::string_view> band_asset_key(std::string_view band,
                                               const std::vector<std::string_view>& keys) {
  if (keys.empty()) return std::nullopt;
  if (auto it = std::find(keys.begin(), keys.end(), band); it != keys.end()) return *it;

  const std::string lowered = to_lower_full(band);
  for (std::string_view key : keys)
    if (to_lower_full(key) == lowered) return key;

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
  for (const auto& [key, asset] : item.assets) keys.push_back(key);
  const auto key = band_asset_key(band, keys);
  if (!key) return std::nullopt;
  return item.assets.find(std::string(*key))->second.href;
}

}  // namespace velmora::cloud
