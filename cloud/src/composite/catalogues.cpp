/*
 * Holds the fixed rows for catalogues, collections and band aliases, with lookups over them.
 * `catalogue_row` and `collection_row` scan their tables linearly, and the collection lookup falls
 * back to a catch-all last row. `cloud_mask_for` turns a collection row's rule and values into an
 * imagery mask strategy.
 */
#include "cloud/src/composite/catalogues.hpp"

#include <algorithm>

#include "imagery/cloud_mask.hpp"

namespace velmora::cloud {
namespace {

// Bytes in a MiB. The fallback window sizes below come out as 2 MiB for the Planetary Computer and
// 8 MiB for the others.
constexpr std::uint64_t kMiB = 1 << 20;

// Columns: kind, signing, items per search page, assumed window bytes. `catalogue_row`
// dereferences what `find_if` finds, so it relies on every kind it is given having a row here.
constexpr std::array<CatalogueRow, 3> kCatalogues = {{
    {StacCatalog::Kind::PlanetaryComputer, AssetSigning::PlanetaryComputerSas, 1000, 2 * kMiB},
    {StacCatalog::Kind::EarthSearch, AssetSigning::None, 250, 8 * kMiB},
    {StacCatalog::Kind::Custom, AssetSigning::None, 250, 8 * kMiB},
}};

// Sentinel-2 scene classes kept: vegetation, bare soil, water, snow and ice.
constexpr std::array<std::uint8_t, 4> kSentinel2Clear = {4, 5, 6, 11};
// Landsat QA_PIXEL bits that reject a cell: fill, dilated cloud, cloud, cloud shadow.
constexpr std::uint16_t kLandsatCloudy = 0x1b;

// Columns: collection id, mask band, rule, kept classes, reject bits. The catch-all row must stay
// last, because `collection_row` returns it when no earlier row matches.
const std::array<CollectionRow, 3> kCollections = {{
    {"sentinel-2-l2a", "scl", MaskRule::SceneClasses, kSentinel2Clear, 0},
    {"landsat-c2-l2", "QA_PIXEL", MaskRule::QaBits, {}, kLandsatCloudy},
    {"", std::nullopt, MaskRule::None, {}, 0},  // every other collection
}};

}  // namespace

const CatalogueRow& catalogue_row(StacCatalog::Kind kind) {
  return *std::find_if(kCatalogues.begin(), kCatalogues.end(),
                       [&](const CatalogueRow& row) { return row.kind == kind; });
}

const CollectionRow& collection_row(std::string_view collection) {
  // The search stops before the last row, so a miss yields `end() - 1`, the catch-all. For
  // example, "sentinel-2-l2a" finds the first row, while "Sentinel-2-L2A" misses because the
  // comparison is exact.
  const auto named = std::find_if(kCollections.begin(), kCollections.end() - 1,
                                  [&](const CollectionRow& row) { return row.collection == collection; });
  return *named;  // the last row when none is named
}

std::shared_ptr<const imagery::CloudMaskStrategy> cloud_mask_for(const CollectionRow& row) {
  switch (row.rule) {
    case MaskRule::SceneClasses:
      // The row's span of kept classes is copied into a vector owned by the mask.
      return std::make_shared<imagery::S2SclMask>(
          std::vector<std::uint8_t>(row.keep_classes.begin(), row.keep_classes.end()));
    case MaskRule::QaBits:
      return std::make_shared<imagery::LandsatQaMask>(row.reject_bits);
    // `None` breaks out to the no-op mask below, which is also what any rule without a case gets.
    case MaskRule::None:
      break;
  }
  return std::make_shared<imagery::NoCloudMask>();
}

// Each row is one band name; its alias keys are tried in the order listed, so "red" tries B04,
// b04, Red, then SR_B4. A two-way link such as "nir"/"B08" exists only because each name has its
// own row. The element count must match the declared 37.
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

}  // namespace velmora::cloud
