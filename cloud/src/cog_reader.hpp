#pragma once
// `CogReader`: an opened remote Cloud-Optimized GeoTIFF. Opening costs one HEAD
// and one read of the first 64 KiB (nothing at all when the process-wide
// header cache knows the file); a windowed read fetches only the tiles that
// meet the window and that the reader's tile cache does not hold, merged into
// few range requests, and assembles them into float64 rasters. When a tile's
// answer comes from another file than the header (a new object behind the
// same path), the header is read again and the window with it.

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
#include "cloud/src/ranged_read.hpp"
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

// The parsed header of one file, shared between the header cache and readers,
// with what the answers it was read from stated of the file, and the memory
// it holds.
struct CachedCogHeader {
  GeoTiffMeta meta;
  std::vector<IfdInfo> ifds;
  FileVersion version;
  std::size_t bytes = 0;
};
using SharedHeader = std::shared_ptr<const CachedCogHeader>;
struct SharedHeaderBytes {
  std::size_t operator()(const SharedHeader& h) const noexcept { return h ? h->bytes : 0; }
};

// The memory the header cache may hold: headers of honest COGs take a few KB,
// while one tile table can take tens of MB.
inline constexpr std::size_t kHeaderCacheBytes = 64u << 20;

// The process-wide header cache: 256 files and 64 MiB, keyed by the URL up to
// its "?" (a forked child starts its own, empty).
class IfdCache {
 public:
  SharedHeader get(const std::string& key);
  void insert(const std::string& key, SharedHeader header);
  // Removes the entry of `key` if it is still `stale` (another open may have
  // put a newer one there).
  void drop(const std::string& key, const CachedCogHeader* stale);

 private:
  std::mutex mutex_;
  LruCache<std::string, SharedHeader, std::hash<std::string>, SharedHeaderBytes> entries_{
      256, kHeaderCacheBytes};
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
  // The header's parts, valid until the next read (which reads the header
  // again when the file has changed).
  const std::vector<IfdInfo>& ifds() const noexcept { return header_->ifds; }
  const GeoTiffMeta& meta() const noexcept { return header_->meta; }
  // What the answers the header was read from stated of the file; every tile
  // answer of a read that succeeded agrees with it.
  const FileVersion& version() const noexcept { return header_->version; }

  // Band 0 of the window a box covers at level `overview` (0 when absent).
  // A tile answer from another file than the header makes the reader read
  // the header again (and forget its tiles), then the window; when that
  // happens twice, the read fails with FileChanged.
  Task<Raster<double>> read_bbox(BBox bbox, std::optional<std::size_t> overview);
  // Band 0 of a whole level, as read_bbox.
  Task<Raster<double>> read_full(std::optional<std::size_t> overview);
  // The given bands of a window of one level, one raster per band: plans the
  // tiles, fetches and decodes the ones the tile cache lacks, and places each
  // into the band grids as it is decoded. Throws FileChanged when an answer
  // comes from another file than the header.
  Task<std::vector<Raster<double>>> assemble_bands(const IfdInfo& ifd, GeoTransform transform,
                                                   TileWindow window,
                                                   std::vector<std::size_t> bands,
                                                   std::size_t ifd_index);

  // The transform of level k: the file's, with the pixel size scaled by the
  // level's size relative to the full image.
  GeoTransform level_transform(std::size_t level) const;

 private:
  CogReader(std::string url, CogReaderOptions options, std::shared_ptr<HttpClient> client,
            SharedHeader header);
  Task<Raster<double>> read_level(std::optional<BBox> bbox, std::optional<std::size_t> overview);
  Task<Raster<double>> read_level_once(std::optional<BBox> bbox,
                                       std::optional<std::size_t> overview);
  // Reads the header again (its cache entry dropped first) and forgets the
  // tiles of the old one.
  Task<void> reopen();

  SharedHeader header_;  // never null; the cache may drop or replace its entry
  std::string url_;
  CogReaderOptions options_;
  std::shared_ptr<HttpClient> client_;
  TileCache tile_cache_;
};

// Whether VELMORA_COG_DEBUG is set (to anything, the empty text included).
bool cog_debug();

}  // namespace velmora::cloud
