#pragma once
// The header of a Cloud-Optimized GeoTIFF: byte order and magic, the chain of
// image directories and the georeferencing of the first image. The reader
// works on the first bytes of the file and asks its source for anything beyond
// them, so it runs as well over HTTP ranges as over bytes in memory.

#include <cstdint>
#include <span>
#include <vector>

#include "cloud/src/geotiff_keys.hpp"
#include "cloud/src/ifd.hpp"
#include "cloud/src/task.hpp"

namespace velmora::cloud {

// How many bytes of the file the first read takes.
inline constexpr std::uint64_t kHeaderWindow = 65536;
// Each directory is read from a window of this many bytes.
inline constexpr std::uint64_t kIfdWindow = 4096;
// A chain of more directories than this is refused (COGs hold a handful).
inline constexpr std::size_t kMaxIfds = 64;
// No tag's value list is read beyond this size.
inline constexpr std::uint64_t kMaxValueBytes = 16u << 20;

class HeaderSource {
 public:
  virtual ~HeaderSource() = default;
  // Up to `length` bytes at `offset` (fewer near the end of the file).
  virtual Task<std::vector<std::uint8_t>> read(std::uint64_t offset, std::uint64_t length) const = 0;
};

struct CogHeader {
  GeoTiffMeta meta;
  std::vector<IfdInfo> ifds;  // the full image, then the overviews; masks left out
};

// `head` holds the first bytes of the file; `content_length` is the file's size
// when known, else 0. Throws CloudError (InvalidTiff, NoIfd, or a read's error).
Task<CogHeader> parse_cog_header(std::vector<std::uint8_t> head, std::uint64_t content_length,
                                 const HeaderSource& source);

// The header of a file held in memory, read as the remote reader would
// (for tests and tools).
CogHeader parse_cog_header_from_bytes(std::span<const std::uint8_t> file,
                                      bool known_length = true);

}  // namespace velmora::cloud
