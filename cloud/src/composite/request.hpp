#pragma once
// The request of one composite and the geometry of its output.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cloud/src/tile_index.hpp"
#include "crs.hpp"
#include "raster/geotransform.hpp"

namespace velmora::cloud {

// The geometry every output band shares.
struct OutputGrid {
  std::optional<Crs> crs;  // a derived grid carries an EPSG code only
  std::size_t width = 0;
  std::size_t height = 0;
  GeoTransform transform;  // north up: origin at the box's top-left corner
  BBox bbox;               // the area in the grid's CRS
};

struct CompositeSpec {
  std::string catalog;     // "pc", "es" or a catalogue root URL
  std::string collection;  // searched for; the fallback collection when signing
  std::vector<std::string> bands;  // in output order
  std::string datetime;            // an instant or "start/end"
  // The cloud-mask asset ("scl", "QA_PIXEL"); run_composite takes it from the
  // collection's row.
  std::optional<std::string> mask_band;
  std::optional<OutputGrid> grid;        // none: derived from the first scene's COG
  BBox bbox;                             // WGS84 degrees
  std::size_t max_scenes = 6;
  std::size_t max_strip_rows = 512;
  std::size_t band_chunk_size = 1;
  double budget_gb = 16.0;  // units of 10^9 bytes
  std::uint64_t max_tile_failures = 0;  // 0 never aborts
  bool use_cache = false;
};

}  // namespace velmora::cloud
