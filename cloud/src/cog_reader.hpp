#pragma once
// `CogReader`: an opened remote Cloud-Optimized GeoTIFF. Opening costs one HEAD
// and one read of the first 64 KiB (nothing at all when the process-wide
// header cache knows the file); a windowed read fetches only the tiles that
// meet the window and that the reader's tile cache does not hold, merged into
// few range requests, and assembles them into float64 rasters.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cloud/src/auth.hpp"
#include "cloud/src/cache.hpp"
#include "cloud/src/cog_header.hpp"
#include "cloud/src/decompress.hpp"
#include "cloud/src/geotiff_keys.hpp"
#include "cloud/src/http.hpp"
#include "cloud/src/ifd.hpp"
#include "cloud/src/task.hpp"
#include "cloud/src/tile_index.hpp"
#include "cloud/src/tile_layout.hpp"
#include "raster/raster.hpp"

namespace velmora::cloud {

struct CogReaderOptions {
  std::chrono::milliseconds timeout{30000};
  std::unique_ptr<CloudAuth> auth = std::make_unique<NoAuth>();
  std::size_t max_concurrent_tiles = 16;  // tiles per fetch batch
  std::size_t tile_cache_capacity = 256;  // decoded tiles kept by the reader
  std::uint32_t max_retries = 3;
};

struct CogMetadata {
  std::string url;
  std::uint32_t width = 0, height = 0;
  std::uint32_t tile_width = 0, tile_height = 0;
  std::uint16_t bits_per_sample = 0, sample_format = 0, compression = 0;
  std::size_t num_overviews = 0;
  GeoTransform transform;
  std::optional<Crs> crs;
  std::optional<double> nodata;
};

struct TileKey {
  std::size_t ifd_index = 0;
  std::size_t tile_index = 0;
  friend bool operator==(const TileKey&, const TileKey&) = default;
};
struct TileKeyHash {
  std::size_t operator()(const TileKey& k) const noexcept {
    return std::hash<std::size_t>{}(k.ifd_index * 0x9E3779B97F4A7C15ull ^ k.tile_index);
  }
};
using SharedTile = std::shared_ptr<const TileBytes>;
struct SharedTileBytes {
  std::size_t operator()(const SharedTile& t) const noexcept { return t ? t->capacity() : 0; }
};
// Decoded tiles by level and index, bounded in tiles and in bytes: a reader
// keeps no more than the working bound of decoded tiles, whatever their size.
using TileCache = LruCache<TileKey, SharedTile, TileKeyHash, SharedTileBytes>;

// The parsed header of one file, shared between the header cache and readers.
struct CachedCogHeader {
  GeoTiffMeta meta;
  std::vector<IfdInfo> ifds;
};

// The process-wide header cache: 256 files, keyed by the URL up to its "?"
// (a forked child starts its own, empty).
class IfdCache {
 public:
  std::shared_ptr<const CachedCogHeader> get(const std::string& key);
  void insert(const std::string& key, std::shared_ptr<const CachedCogHeader> header);

 private:
  std::mutex mutex_;
  LruCache<std::string, std::shared_ptr<const CachedCogHeader>> entries_{256};
};
IfdCache& ifd_cache();

class CogReader {
 public:
  // Throws CloudError. The first form uses the shared client when the options
  // ask for the standard 30 s and 3 retries; the second takes a given client.
  static Task<CogReader> open(std::string url, CogReaderOptions options);
  static Task<CogReader> open(std::string url, CogReaderOptions options,
                              std::shared_ptr<HttpClient> client);

  CogMetadata metadata() const;
  const std::string& url() const noexcept { return url_; }
  const std::vector<IfdInfo>& ifds() const noexcept { return ifds_; }
  const GeoTiffMeta& meta() const noexcept { return meta_; }

  // Band 0 of the window a box covers at level `overview` (0 when absent).
  Task<Raster<double>> read_bbox(BBox bbox, std::optional<std::size_t> overview);
  // Band 0 of a whole level.
  Task<Raster<double>> read_full(std::optional<std::size_t> overview);
  // The given bands of a window of one level, one raster per band: plans the
  // tiles, fetches and decodes the ones the tile cache lacks, and places each
  // into the band grids as it is decoded.
  Task<std::vector<Raster<double>>> assemble_bands(const IfdInfo& ifd, GeoTransform transform,
                                                   TileWindow window,
                                                   std::vector<std::size_t> bands,
                                                   std::size_t ifd_index);

  // The transform of level k: the file's, with the pixel size scaled by the
  // level's size relative to the full image.
  GeoTransform level_transform(std::size_t level) const;

 private:
  CogReader(std::string url, CogReaderOptions options, std::shared_ptr<HttpClient> client,
            std::shared_ptr<const CachedCogHeader> header);
  Task<Raster<double>> read_level(std::optional<BBox> bbox, std::optional<std::size_t> overview);

  GeoTiffMeta meta_;
  std::string url_;
  std::vector<IfdInfo> ifds_;
  CogReaderOptions options_;
  std::shared_ptr<HttpClient> client_;
  TileCache tile_cache_;
};

// Whether VELMORA_COG_DEBUG is set (to anything, the empty text included).
bool cog_debug();

}  // namespace velmora::cloud
