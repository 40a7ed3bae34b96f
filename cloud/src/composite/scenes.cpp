/*
 * Turns search items into scenes: each item gets a date key, select_dates_by_coverage picks the
 * dates to keep, and the items of each kept date, in search order, are resolved band by band and
 * signed. tile_of drops an item for which any band cannot be resolved or signed, while a mask that
 * cannot be resolved or signed is simply left empty. Signing errors that signing_outage classifies
 * as an outage escape as a composite error and end scenes_from_items.
 */
#include "cloud/src/composite/scenes.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <variant>

#include "cloud/src/composite/plan.hpp"

namespace velmora::cloud {
namespace {

// A link signed, or nothing when the service refused it.
std::optional<SignedHref> try_sign(const AssetSigner& sign, const std::string& href,
                                   const std::string& collection) {
  try {
    // Only CloudError is caught here; any other exception from the signer passes through.
    return sign(href, collection);
  } catch (const CloudError& e) {
    if (signing_outage(e))
      throw CloudError::composite("asset signing failed, the signing service is unavailable: " +
                                  e.display());
    return std::nullopt;
  }
}

// The item with its signed links, or nothing when it lacks a band.
std::optional<TileRef> tile_of(const StacItem& item, const CompositeSpec& spec,
                               const AssetResolver& resolver, const AssetSigner& sign) {
  // An item that names no collection of its own is signed under the spec's collection.
  const std::string& collection = item.collection ? *item.collection : spec.collection;
  TileRef tile;
  tile.epsg = projection_code(item);
  std::optional<MonotonicTime> oldest;
  // Keeps the earliest issue time over every link signed for this item, so the tile's age is that
  // of its oldest token.
  const auto note = [&](const SignedHref& s) {
    if (!oldest || s.issued < *oldest) oldest = s.issued;
  };
  for (const std::string& band : spec.bands) {
    const std::optional<std::string> source = resolver.resolve(item, band);
    if (!source) return std::nullopt;
    const std::optional<SignedHref> signed_link = try_sign(sign, *source, collection);
    if (!signed_link) return std::nullopt;
    note(*signed_link);
    tile.band_hrefs.push_back({signed_link->href, *source});
  }
  if (spec.mask_band) {
    if (const auto source = resolver.resolve(item, *spec.mask_band)) {
      if (const auto signed_link = try_sign(sign, *source, collection)) {
        note(*signed_link);
        tile.mask_href = signed_link->href;
        tile.mask_source_href = *source;
      }
    }
  }
  // With no link signed at all (no bands requested and no mask), the tile counts as signed now.
  tile.signed_at = oldest.value_or(std::chrono::steady_clock::now());
  return tile;
}

}  // namespace

bool signing_outage(const CloudError& error) {
  const auto* auth = std::get_if<cloud_error_kind::Auth>(&error.kind());
  return auth && auth->outage;
}

std::vector<Scene> scenes_from_items(std::vector<StacItem> items, const CompositeSpec& spec,
                                     const AssetResolver& resolver, const AssetSigner& sign) {
  std::vector<std::string> keys;
  keys.reserve(items.size());
  for (const StacItem& item : items) keys.push_back(date_key(item.properties.datetime));
  const std::vector<std::string> dates = select_dates_by_coverage(keys, spec.max_scenes);

  // Indices are appended in item order, so each date's list keeps the search order and tiles are
  // tried in that order.
  std::map<std::string, std::vector<std::size_t>> by_date;  // search order within a date
  for (std::size_t i = 0; i < items.size(); ++i) by_date[keys[i]].push_back(i);

  std::vector<Scene> scenes;
  for (const std::string& date : dates) {
    Scene scene{date, {}, std::nullopt};
    for (std::size_t i : by_date[date]) {
      std::optional<TileRef> tile = tile_of(items[i], spec, resolver, sign);
      if (!tile) continue;
      // The scene takes the EPSG code of its first kept item that has one; items without a code
      // leave it unset for the next.
      if (!scene.epsg) scene.epsg = tile->epsg;
      scene.tiles.push_back(std::move(*tile));
    }
    // A date whose items were all dropped yields no scene, so fewer scenes than selected dates can
    // come back.
    if (!scene.tiles.empty()) scenes.push_back(std::move(scene));
  }
  return scenes;
}

}  // namespace velmora::cloud
