#pragma once
// What the tiles of one image level hold, checked once when the level's
// directory is read: tile sides, decoded size and predictor. These protect the
// reader itself (request counts, memory, byte order within samples), so a
// level that fails them makes the file invalid. Sample types and interleaving
// the reader cannot decode are no reason to refuse the header: the file's
// description is still worth reading, and only pixel reads refuse them.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace velmora::cloud {

struct IfdInfo;

// What a read holds beyond its output: its tiles in the middle of decoding at
// any one time, and the reader's tile cache. A single tile may decode to at
// most this many bytes.
inline constexpr std::uint64_t kTileWorkingBytes = 64ull << 20;

struct TileLayout {
  std::size_t tile_width = 0, tile_height = 0;  // multiples of 16
  std::size_t samples_per_pixel = 1;           // at least 1
  std::size_t bytes_per_sample = 1;
  std::size_t decoded_bytes = 0;  // one whole decoded tile, at most kTileWorkingBytes
  std::size_t samples = 0;        // tile_width x tile_height x samples_per_pixel
  // The file's nodata value as this level's samples hold it (none when no
  // sample can equal it, or the file declares none or NaN).
  std::optional<double> nodata_sample;
};

// The layout of a tiled level; throws CloudError::InvalidTiff.
TileLayout check_tile_layout(const IfdInfo& ifd);

}  // namespace velmora::cloud
