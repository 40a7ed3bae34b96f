#pragma once
// What velmora knows of particular catalogues and collections, one table row
// each: whether a catalogue's asset links must be signed before they are
// fetched, how many items a composite asks for per search page, and what a
// window of unknown size is assumed to cost; which asset keys stand for a
// band name; and which mask layer a collection carries and which mask rule
// of imagery/cloud_mask its composites apply. The rules themselves live with
// the imagery algorithms; this table only names them and their values.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "cloud/src/stac_client.hpp"

namespace velmora::imagery {
class CloudMaskStrategy;
}

namespace velmora::cloud {

enum class AssetSigning {
  None,                  // asset links are fetched as the catalogue gives them
  PlanetaryComputerSas,  // a short-lived SAS token from the Planetary Computer
};

struct CatalogueRow {
  StacCatalog::Kind kind;
  AssetSigning signing;
  std::uint32_t composite_page_limit;   // items per search page a composite asks for
  std::uint64_t fallback_window_bytes;  // the decoded size assumed for a window of unknown size
};

// The row of a kind of catalogue; every catalogue root given by URL shares one.
const CatalogueRow& catalogue_row(StacCatalog::Kind kind);

enum class MaskRule {
  None,          // every cell kept
  SceneClasses,  // cloud_mask_scl: a cell's scene class must be kept
  QaBits,        // cloud_mask_qa_pixel: a cell's QA value must set none of the reject bits
};

struct CollectionRow {
  std::string_view collection;                // compared exactly, case included
  std::optional<std::string_view> mask_band;  // the mask layer, resolved like a band name
  MaskRule rule;
  std::span<const std::uint8_t> keep_classes;  // SceneClasses
  std::uint16_t reject_bits;                   // QaBits
};

// The row of a collection id; a collection the table does not name has no
// mask layer and keeps every cell.
const CollectionRow& collection_row(std::string_view collection);

// The mask strategy a row names, with its values.
std::shared_ptr<const imagery::CloudMaskStrategy> cloud_mask_for(const CollectionRow& row);

struct BandAlias {
  std::string_view band;
  std::vector<std::string_view> aliases;  // asset keys, in the order tried
};

// Band names as the catalogues' asset keys spell them. Rows are selected by
// their band name, case-blind; aliases are exact keys and one-way (an alias
// names no row of its own).
extern const std::array<BandAlias, 37> BAND_ALIASES;

}  // namespace velmora::cloud
