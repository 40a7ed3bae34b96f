#pragma once
// Band names to asset keys. Catalogues store one band under different keys (a
// band number, a common name in either case, a surface-reflectance key), so a
// requested name is tried as the key itself, then case-blind, then through
// the aliases of the rows that name it.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/src/stac_models.hpp"

namespace velmora::cloud {

struct BandAlias {
  std::string_view band;
  std::vector<std::string_view> aliases;  // asset keys, in the order tried
};

// Rows are selected by their band name, case-blind; aliases are exact keys and
// one-way (an alias names no row of its own).
extern const std::array<BandAlias, 37> BAND_ALIASES;

// The asset key of `band` among `keys` (an item's asset keys in the map's
// iteration order): the band name itself; else the first key equal to it
// after full Unicode lower-casing of both; else the first alias present, rows
// in table order. Nothing when none is found; a key found is never looked up again.
std::optional<std::string_view> band_asset_key(std::string_view band,
                                               const std::vector<std::string_view>& keys);

// An item's asset link for a band name.
class AssetResolver {
 public:
  virtual ~AssetResolver() = default;
  // The asset's href as the item stores it (unsigned); nothing when absent.
  virtual std::optional<std::string> resolve(const StacItem& item, std::string_view band) const = 0;
};

class DefaultAssetResolver final : public AssetResolver {
 public:
  std::optional<std::string> resolve(const StacItem& item, std::string_view band) const override;
};

}  // namespace velmora::cloud
