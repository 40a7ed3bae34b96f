#pragma once
// The on-disk cache of a composite's downloaded windows: one GeoTIFF per
// window, named by a hash of the asset link without its query (so renewed
// tokens hit the same file) and the window's box. Nothing is ever evicted.
// A file holds the window as the COG reader gave it, before the band phase's
// rule: a mask asset also asked for as a band is one entry for both phases.
//
// The cache lives in the user's own cache directory and trusts nothing there
// that it did not make: the root must belong to the user, every directory
// below it is the user's and no symbolic link, files are opened without
// following links and must be regular, and a file appears under its name only
// by an atomic rename of a uniquely named temporary file, so readers (other
// processes included) never see a half-written window.
//
// Nor does it trust what a file holds: each file is the window's GeoTIFF
// followed by what the answers it was read from stated of the remote file
// (its length and ETag) and a checksum of both, and a window is used only
// when it decodes, is the window its box covers, and matches its checksum.
// Anything else is a miss, downloaded again and rewritten.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/src/file_version.hpp"
#include "cloud/src/tile_index.hpp"
#include "geotiff/file.hpp"
#include "raster/raster.hpp"

namespace velmora::cloud {

// "<href up to '?'>__<min_x>_<min_y>_<max_x>_<max_y>", each number with two
// decimals, correctly rounded (ties to even).
std::string cache_key_text(std::string_view href, const BBox& bbox);
// SipHash-1-3 (keys 0) of the key text and a 0xFF byte, as 16 hex digits.
std::string cache_key_hash(std::string_view key_text);
// "velmora/cog/hh/hh/<12 hex>.tif", relative to the cache root.
std::filesystem::path cache_relative_path(std::string_view href, const BBox& bbox);

// The cache root from the environment's values: XDG_CACHE_HOME when it is an
// absolute path, else HOME/.cache when HOME is absolute; nothing otherwise
// (a relative or empty value would put the cache wherever the process runs).
std::optional<std::filesystem::path> cache_root(const char* xdg_cache_home, const char* home);

// Whether `raster` is what a read of `bbox` gives on the raster's own grid:
// the box reaches into its first and last cell on both axes (and beyond them
// only where the image ended).
bool is_window_of(const Raster<double>& raster, const BBox& bbox);

// A window as stored, with the version of the remote file it was read from.
struct StoredWindow {
  Raster<double> raster;
  FileVersion version;
};

// The longest ETag stored with a window; a window whose file states a longer
// one is not cached.
inline constexpr std::size_t kMaxStoredEtag = 1024;

class TileDiskCache {
 public:
  // The cache under `root`, made when missing; nothing when the root cannot be
  // made or opened, or belongs to another user. Reasons go to `why_not`.
  static std::optional<TileDiskCache> open(const std::filesystem::path& root,
                                           std::string* why_not = nullptr);
  // The cache under the environment's root, or nothing with one warning line
  // on standard error.
  static std::optional<TileDiskCache> open_from_environment();

  // The window stored for this link and box; nothing when there is none, or it
  // does not decode, cover the box, or match its checksum.
  std::optional<StoredWindow> read(std::string_view href, const BBox& bbox) const;
  // Stores the window and the version of the file it was read from; failures
  // are dropped (the window simply stays uncached), and so are windows a
  // GeoTIFF cannot give back unchanged (rotated or south-up grids).
  void write(std::string_view href, const BBox& bbox, const Raster<double>& raster,
             const FileVersion& version) const;

 private:
  explicit TileDiskCache(File root) : root_(std::move(root)) {}
  File root_;  // opened once, so the checked directory is the one used
};

}  // namespace velmora::cloud
