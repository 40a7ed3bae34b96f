/*
 * Parses a COG header from the file's first bytes, asking a HeaderSource only for what lies beyond
 * them. It checks the byte order and magic, then walks the chain of image directories, refusing
 * loops and over-long chains. For each directory it reads the out-of-line image tag values under a
 * per-tag and a per-header budget, and keeps the first image and every non-mask level, checking
 * the tile layout of tiled ones. Only after the walk are the first image's GeoTIFF tags read and
 * its nodata value converted into each level's sample type.
 */
#include "cloud/src/cog_header.hpp"

#include <algorithm>
#include <set>

#include "cloud/src/cloud_error.hpp"
#include "cloud/src/runtime.hpp"
#include "cloud/src/sample_decode.hpp"

namespace velmora::cloud {
namespace {

using Bytes = std::vector<std::uint8_t>;

// All the tag values one header may have read: twice the two largest tile
// lists an image may have, which leaves room for its overviews. (Every image
// of the chain may point at the same 16 MiB of values; without a total, 64 of
// them would cost gigabytes of lists from one small file.)
constexpr std::uint64_t kMaxHeaderValueBytes = 4 * kMaxValueBytes;

// Shared by every read of one parse. values_read refers to the counter in parse_cog_header, so the
// budget spans all directories and the later GeoTIFF pass alike.
struct Context {
  const Bytes& head;
  std::uint64_t content_length;
  const HeaderSource& source;
  std::uint64_t& values_read;  // bytes of tag values asked for so far
};

// `length` bytes at `offset`: from the head when they lie in it, else one read
// (cut at the file's end when its size is known).
Task<Bytes> fetch_or_slice(const Context& ctx, std::uint64_t offset, std::uint64_t length) {
  if (offset + length <= ctx.head.size()) {
    const auto first = ctx.head.begin() + static_cast<std::ptrdiff_t>(offset);
    co_return Bytes(first, first + static_cast<std::ptrdiff_t>(length));
  }
  // With the size known, a request is cut at the end of the file: length 50 at offset 990 of a
  // 1000-byte file becomes 10. An offset at or past the end yields no bytes without any read.
  if (ctx.content_length != 0)
    length = offset >= ctx.content_length ? 0 : std::min(length, ctx.content_length - offset);
  if (length == 0) co_return Bytes{};
  co_return co_await ctx.source.read(offset, length);
}

// Returns the kIfdWindow bytes at offset that a directory parse needs. They are sliced from the
// head, read whole when they lie past the head, or, when the window straddles the head's end, made
// of the head's tail plus one read from there. Example: a 65536-byte head and offset 64000 give
// 1536 bytes from the head and a read of 2560 bytes at 65536.
Task<Bytes> ifd_window(const Context& ctx, std::uint64_t offset) {
  const std::uint64_t h = ctx.head.size();
  const std::uint64_t L = ctx.content_length;
  if (offset + kIfdWindow <= h) co_return co_await fetch_or_slice(ctx, offset, kIfdWindow);
  if (offset >= h) {
    std::uint64_t n = kIfdWindow;
    if (L != 0) n = offset >= L ? 0 : std::min(n, L - offset);
    if (n == 0) co_return Bytes{};
    co_return co_await ctx.source.read(offset, n);
  }
  Bytes window(ctx.head.begin() + static_cast<std::ptrdiff_t>(offset), ctx.head.end());
  std::uint64_t n = kIfdWindow - (h - offset);
  if (L != 0) n = h >= L ? 0 : std::min(n, L - h);
  if (n != 0) {
    const Bytes rest = co_await ctx.source.read(h, n);
    window.insert(window.end(), rest.begin(), rest.end());
  }
  co_return window;
}

// The value lists of the entries `wanted` picks, read one after another.
template <class Wanted>
Task<std::vector<Bytes>> read_values(const Context& ctx, const std::vector<RawTagEntry>& entries,
                                     Wanted wanted) {
  // One slot per entry, in entry order; inline entries and unwanted tags keep an empty slot.
  std::vector<Bytes> values(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const RawTagEntry& e = entries[i];
    if (e.is_inline || !wanted(e.tag)) continue;
    // The per-tag cap is checked, and the total charged, before any bytes are fetched, so a
    // declared size alone can end the parse.
    if (e.byte_length() > kMaxValueBytes)
      throw CloudError::invalid_tiff("tag " + std::to_string(e.tag) + " declares " +
                                     std::to_string(e.byte_length()) +
                                     " bytes of values (at most " +
                                     std::to_string(kMaxValueBytes) + " are read)");
    ctx.values_read += e.byte_length();
    if (ctx.values_read > kMaxHeaderValueBytes)
      throw CloudError::invalid_tiff("the header's tag values exceed " +
                                     std::to_string(kMaxHeaderValueBytes) + " bytes");
    values[i] = co_await fetch_or_slice(ctx, e.value_offset, e.byte_length());
  }
  co_return values;
}

bool has_tag(const std::vector<RawTagEntry>& entries, std::uint16_t tag) {
  return std::any_of(entries.begin(), entries.end(),
                     [&](const RawTagEntry& e) { return e.tag == tag; });
}

}  // namespace

Task<CogHeader> parse_cog_header(std::vector<std::uint8_t> head, std::uint64_t content_length,
                                 const HeaderSource& source) {
  std::uint64_t values_read = 0;
  const Context ctx{head, content_length, source, values_read};
  // Eight bytes hold the byte order mark, the magic and the first directory's offset.
  if (head.size() < 8) throw CloudError::invalid_tiff("header too short");
  const bool little = head[0] == 'I' && head[1] == 'I';
  const bool big = head[0] == 'M' && head[1] == 'M';
  if (!little && !big) throw CloudError::invalid_tiff("invalid byte order marker");
  // The magic is taken in the file's own byte order, so a big-endian file with a wrong magic
  // reports that error before being refused as big-endian.
  const std::uint16_t magic = little ? read_u16(&head[2]) : std::uint16_t(head[2] << 8 | head[3]);
  if (magic != 42)
    throw CloudError::invalid_tiff("expected magic 42, got " + std::to_string(magic));
  if (big)
    throw CloudError::invalid_tiff(
        "big-endian TIFF byte order ('MM') is not yet supported by the tile decoder (only "
        "little-endian 'II' COGs are supported); re-encode as little-endian, e.g. via "
        "`gdal_translate`");

  CogHeader header;
  std::vector<RawTagEntry> first_entries;
  std::vector<Bytes> first_values;
  std::set<std::uint64_t> visited;
  for (std::uint64_t offset = read_u32(&head[4]); offset != 0;) {
    if (!visited.insert(offset).second)
      throw CloudError::invalid_tiff("IFD chain loops back to offset " + std::to_string(offset));
    // Checked after the insert, so the 65th distinct offset ends the walk.
    if (visited.size() > kMaxIfds)
      throw CloudError::invalid_tiff("IFD chain holds more than " + std::to_string(kMaxIfds) +
                                     " images");
    const Bytes window = co_await ifd_window(ctx, offset);
    ParsedIfd parsed = parse_ifd(window);
    // Only image-structure tags are read per directory. GeoTIFF values wait for the first image
    // alone, so overviews spend none of the budget on them.
    std::vector<Bytes> values = co_await read_values(ctx, parsed.entries, is_image_field_tag);
    const bool first = visited.size() == 1;
    // Copied before the next line moves the entries away, because the GeoTIFF pass and the strip
    // check below both need them.
    if (first) first_entries = parsed.entries;
    IfdInfo info = ifd_info_from_entries(std::move(parsed.entries), values);
    // A transparency mask is no resolution level: it is left out of the list.
    // Each level is checked here, once: what its tiles hold decides whether
    // the file can be read at all.
    if (first || !info.is_mask) {
      if (!info.tile_offsets.empty()) info.layout = check_tile_layout(info);
      header.ifds.push_back(std::move(info));
    }
    offset = parsed.next_offset;
  }
  if (header.ifds.empty()) throw CloudError::no_ifd();
  if (header.ifds[0].tile_offsets.empty()) {
    // Tag 273 is TIFF's StripOffsets; its presence marks a striped image, which gets its own
    // message.
    if (has_tag(first_entries, 273))
      throw CloudError::invalid_tiff(
          "striped (non-tiled) TIFF is not supported by the COG reader; convert to a tiled COG "
          "(e.g. gdal_translate -of COG)");
    throw CloudError::invalid_tiff("no TileOffsets found: not a valid tiled TIFF");
  }
  first_values = co_await read_values(ctx, first_entries, is_geotiff_tag);
  header.meta = geotiff_meta_from_entries(first_entries, first_values);
  // Levels without a layout (untiled) are skipped; each other level gets the file's nodata value
  // in its own sample type.
  for (IfdInfo& level : header.ifds)
    if (level.layout)
      level.layout->nodata_sample =
          nodata_in_sample_type(header.meta.nodata, level.bits_per_sample, level.sample_format);
  co_return header;
}

namespace {

class MemorySource final : public HeaderSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> file) : file_(file) {}
  Task<std::vector<std::uint8_t>> read(std::uint64_t offset, std::uint64_t length) const override {
    if (offset >= file_.size()) co_return std::vector<std::uint8_t>{};
    const auto n = std::min<std::uint64_t>(length, file_.size() - offset);
    co_return std::vector<std::uint8_t>(file_.begin() + static_cast<std::ptrdiff_t>(offset),
                                        file_.begin() + static_cast<std::ptrdiff_t>(offset + n));
  }

 private:
  std::span<const std::uint8_t> file_;
};

}  // namespace

// The head is at most kHeaderWindow bytes. With known_length false the size is passed as 0, so the
// unknown-length path runs, and block_on waits for the task to finish.
CogHeader parse_cog_header_from_bytes(std::span<const std::uint8_t> file, bool known_length) {
  MemorySource source(file);
  const auto n = std::min<std::uint64_t>(file.size(), kHeaderWindow);
  std::vector<std::uint8_t> head(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
  return block_on(parse_cog_header(std::move(head), known_length ? file.size() : 0, source));
}

}  // namespace velmora::cloud
