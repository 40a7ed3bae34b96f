// Windowed reads in three steps: plan (which of the window's tiles the
// reader's cache holds, and which byte ranges to fetch for the others), fetch
// and decode (batch by batch, the compressed bodies held and the tiles being
// decoded together within the working bound), and place (each decoded tile's
// share of the window copied into the band grids, after which the tile is let
// go). Whatever a window's size, a read holds its output, the reader's tile
// cache and the working bound (or one tile's body and decoding, when a single
// tile needs more).

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>
#include <span>
#include <utility>

#include "cloud/src/band_window.hpp"
#include "cloud/src/cloud_error.hpp"
#include "cloud/src/cog_reader.hpp"
#include "cloud/src/ranged_read.hpp"
#include "cloud/src/sample_decode.hpp"
#include "pool.hpp"

namespace velmora::cloud {
namespace {

struct TileFetch {
  std::size_t position;  // in the window's tile list
  std::uint64_t offset, length;
};

struct TilePlan {
  std::vector<std::pair<std::size_t, SharedTile>> cached;  // (position, decoded bytes)
  std::vector<TileFetch> fetches;
};

// The diagnostic switch, and which of the first-tile lines are still due.
struct AssemblyLog {
  bool debug = cog_debug();
  bool decode_line_due = true;
  bool tile_lines_due = true;
  std::size_t assembled = 0;
};

// Everything one read's fetching, decoding and placing work with.
struct TileRead {
  const HttpClient& client;
  const std::string& url;
  const CloudAuth& auth;
  std::size_t batch_size;
  const IfdInfo& ifd;
  std::size_t ifd_index;
  const TileWindow& window;
  TileCache& cache;
  BandWindow& out;
  AssemblyLog& log;
  const FileVersion* version;  // of the file whose header the reader holds
};

std::string hex_bytes(const std::uint8_t* p, std::size_t n) {
  std::string out;
  char buf[4];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", p[i]);
    if (i) out += ' ';
    out += buf;
  }
  return out;
}

void write_decode_line(const IfdInfo& ifd, const TileBytes& bytes) {
  const TileLayout& l = *ifd.layout;
  if (ifd.predictor == 2) {
    std::fprintf(stderr, "    [pred] undo horiz-diff: bps=%zu tw=%zu len=%zu\n",
                 l.bytes_per_sample, l.tile_width, bytes.size());
  } else if (ifd.predictor == 3) {
    float first = 0;
    if (bytes.size() >= 4) std::memcpy(&first, bytes.data(), 4);
    std::fprintf(stderr, "    [pred] undo fp-predictor: bps=%zu tw=%zu sample[0]=%s\n",
                 l.bytes_per_sample, l.tile_width, std::to_string(first).c_str());
  }
}

void write_tile_lines(const IfdInfo& ifd, const TileRequest& t, std::span<const std::uint8_t> b) {
  if (b.size() < 10) return;
  const TileLayout& l = *ifd.layout;
  std::fprintf(stderr, "    [cog] tile(%zu,%zu) idx=%zu raw[0..10]: %s \u2192 u16 LE: [%u, %u, ...]\n",
               t.col, t.row, t.index, hex_bytes(b.data(), 10).c_str(), unsigned(read_u16(b.data())),
               unsigned(read_u16(b.data() + 2)));
  std::fprintf(stderr, "    [cog] pred=%u comp=%u bps=%u sf=%u raw_len=%zu expected=%zu\n",
               unsigned(ifd.predictor), unsigned(ifd.compression), unsigned(ifd.bits_per_sample),
               unsigned(ifd.sample_format), b.size(),
               l.tile_width * l.tile_height * l.bytes_per_sample);
}

// Plan: lists the window's tiles, takes the ones the cache holds, and lists
// the byte ranges of the others. Sparse tiles (byte count 0) are neither.
TilePlan plan_tiles(const IfdInfo& ifd, TileWindow& window, std::size_t ifd_index,
                    TileCache& cache) {
  if (window.tiles.empty()) {
    // Every tile the window meets must have an entry in TileByteCounts (else it
    // can be neither read nor sparse): refuse a header that lists fewer before
    // listing them.
    if (window.tile_count() > ifd.tile_byte_counts.size())
      throw CloudError::invalid_tiff("the window meets " + std::to_string(window.tile_count()) +
                                     " tiles but the file lists " +
                                     std::to_string(ifd.tile_byte_counts.size()));
    list_tiles(window);
  }
  TilePlan plan;
  // A stored tile holds exactly its decoded bytes; a compressed one never
  // needs twice what it decodes to (the codecs' worst growth is far less).
  const bool stored = ifd.compression == 1;
  const std::uint64_t max_body = stored ? ifd.layout->decoded_bytes
                                        : 2 * decompressed_cap(ifd.layout->decoded_bytes) + 65536;
  for (std::size_t pos = 0; pos < window.tiles.size(); ++pos) {
    const TileRequest& t = window.tiles[pos];
    if (SharedTile* hit = cache.get({ifd_index, t.index})) {
      plan.cached.emplace_back(pos, *hit);
      continue;
    }
    const bool listed = t.index < ifd.tile_byte_counts.size();
    if (listed && ifd.tile_byte_counts[t.index] == 0) continue;  // sparse: stays NaN
    if (!listed || t.index >= ifd.tile_offsets.size())
      throw CloudError::invalid_tiff(
          "tile " + std::to_string(t.index) + " (col " + std::to_string(t.col) + ", row " +
          std::to_string(t.row) +
          ") was requested but never fetched or decoded; refusing to return a partially-empty "
          "raster");
    const std::uint64_t length = ifd.tile_byte_counts[t.index];
    if (length > max_body && stored)
      throw CloudError::invalid_tiff("tile " + std::to_string(t.index) + " declares " +
                                     std::to_string(length) + " bytes, more than the " +
                                     std::to_string(max_body) +
                                     " of an uncompressed tile of this layout");
    if (length > max_body)
      throw CloudError::invalid_tiff("tile " + std::to_string(t.index) + " declares " +
                                     std::to_string(length) +
                                     " compressed bytes, more than a tile of this layout holds");
    plan.fetches.push_back({pos, ifd.tile_offsets[t.index], length});
  }
  return plan;
}

// A tile of the wrong sample count ends the read, with its report on
// standard error whatever the debug switch says.
[[noreturn]] void refuse(const BandWindow& out, const SampleCountMismatch& mismatch) {
  std::fputs(out.report(mismatch).c_str(), stderr);
  throw out.error(mismatch);
}

TileBytes decode_tile(std::span<const std::uint8_t> body, const IfdInfo& ifd) {
  const TileLayout& l = *ifd.layout;
  TileBytes bytes = decompress_tile(body, ifd.compression, l.decoded_bytes);
  if (ifd.predictor == 2)
    undo_horizontal_differencing_multi(bytes, l.tile_width, l.bytes_per_sample,
                                       l.samples_per_pixel);
  else if (ifd.predictor == 3)
    undo_floating_point_predictor_multi(bytes, l.tile_width, l.bytes_per_sample,
                                        l.samples_per_pixel);
  return bytes;
}

// The memory a decode step may use besides the bodies still held: one tile's
// decoding room each, at least one tile.
std::uint64_t decode_room(const IfdInfo& ifd) {
  return decompressed_cap(ifd.layout->decoded_bytes);
}

// Bytes of the bodies that these tiles hold (a body that several tiles share
// counts once).
std::uint64_t bytes_held(std::span<const RangeBody> bodies) {
  std::set<const Bytes*> owners;
  std::uint64_t held = 0;
  for (const RangeBody& b : bodies)
    if (b.owner && owners.insert(b.owner.get()).second) held += b.owner->size();
  return held;
}

// Decodes and places one batch's tiles, as many side by side on the data-
// parallel pool as the working bound leaves room for beside the bodies still
// held; each tile's result does not depend on how many run at once, and its
// decoded bytes go to the cache (or are let go) once it is placed, its body
// as soon as no tile of the batch names it any more.
void decode_and_place(TileRead& read, std::span<const TileFetch> batch,
                      std::vector<RangeBody>& bodies) {
  const IfdInfo& ifd = read.ifd;
  const std::uint64_t per_tile = decode_room(ifd);
  for (std::size_t start = 0, count = 0; start < batch.size(); start += count) {
    const std::uint64_t held = bytes_held(std::span(bodies).subspan(start));
    const std::uint64_t room = held < kTileWorkingBytes ? kTileWorkingBytes - held : 0;
    count = static_cast<std::size_t>(std::clamp<std::uint64_t>(room / std::max<std::uint64_t>(per_tile, 1),
                                                                1, batch.size() - start));
    std::vector<SharedTile> decoded(count);
    std::vector<std::exception_ptr> failures(count);
    std::vector<std::optional<SampleCountMismatch>> mismatches(count);
    const bool decode_line = read.log.debug && read.log.decode_line_due;
    const bool tile_lines = read.log.debug && read.log.tile_lines_due;
    read.log.decode_line_due = read.log.tile_lines_due = false;
    parallel_indices(std::size_t{0}, count, [&](std::size_t k) {
      try {
        const TileRequest& t = read.window.tiles[batch[start + k].position];
        TileBytes bytes = decode_tile(bodies[start + k].bytes, ifd);
        bodies[start + k] = RangeBody{};
        if (k == 0 && decode_line) write_decode_line(ifd, bytes);
        if (k == 0 && tile_lines) write_tile_lines(ifd, t, bytes);
        mismatches[k] = read.out.place(t, bytes);
        if (!mismatches[k]) decoded[k] = std::make_shared<const TileBytes>(std::move(bytes));
      } catch (...) {
        failures[k] = std::current_exception();
      }
    });
    for (std::size_t k = 0; k < count; ++k) {
      if (failures[k]) std::rethrow_exception(failures[k]);
      if (mismatches[k]) refuse(read.out, *mismatches[k]);
      ++read.log.assembled;
      const TileRequest& t = read.window.tiles[batch[start + k].position];
      read.cache.insert({read.ifd_index, t.index}, std::move(decoded[k]));
    }
  }
}

// One past the last tile of the batch that starts at `start`: at most `most`
// tiles, whose bodies (each distinct range counted once, with the gap a merged
// request may add to it) leave room for one tile's decoding within the working
// bound. A tile whose range the batch already holds costs nothing more; the
// first tile always goes.
std::size_t batch_end(std::span<const TileFetch> fetches, std::size_t start, std::size_t most,
                      std::uint64_t per_tile) {
  std::set<std::pair<std::uint64_t, std::uint64_t>> ranges;
  std::uint64_t held = 0;
  std::size_t end = start;
  for (; end < fetches.size() && end - start < most; ++end) {
    const TileFetch& f = fetches[end];
    if (ranges.contains({f.offset, f.length})) continue;
    const std::uint64_t cost = f.length + kCoalesceGap;
    if (end > start && held + cost + per_tile > kTileWorkingBytes) break;
    ranges.insert({f.offset, f.length});
    held += cost;
  }
  return end;
}

// Fetch and decode: the planned ranges in batches, each requested only after
// the previous one is placed.
Task<void> fetch_and_decode(TileRead& read, const std::vector<TileFetch>& fetches) {
  const std::uint64_t per_tile = decode_room(read.ifd);
  for (std::size_t start = 0, end = 0; start < fetches.size(); start = end) {
    end = batch_end(fetches, start, read.batch_size, per_tile);
    std::vector<RangeRequest> ranges;
    for (std::size_t i = start; i < end; ++i)
      ranges.push_back({fetches[i].offset, fetches[i].length});
    std::vector<RangeBody> bodies =
        co_await fetch_ranges(read.client, read.url, std::move(ranges), read.auth, read.version);
    decode_and_place(read, std::span(fetches).subspan(start, end - start), bodies);
  }
}

}  // namespace

Task<std::vector<Raster<double>>> CogReader::assemble_bands(const IfdInfo& ifd,
                                                            GeoTransform transform,
                                                            TileWindow window,
                                                            std::vector<std::size_t> bands,
                                                            std::size_t ifd_index) {
  if (!ifd.layout)
    throw CloudError::invalid_tiff("image " + std::to_string(ifd_index) + " is not tiled");
  const std::size_t spp = ifd.layout->samples_per_pixel;
  if (spp > 1 && ifd.planar_config == 2)
    throw CloudError::invalid_tiff(
        "planar (PlanarConfiguration = 2) multi-band COGs are not supported; rewrite with "
        "INTERLEAVE=PIXEL");
  for (std::size_t band : bands)
    if (band >= spp)
      throw CloudError::invalid_tiff("band " + std::to_string(band) +
                                     " out of range: the COG has " + std::to_string(spp) +
                                     " band(s)");
  const std::shared_ptr<const CachedCogHeader> header = header_;
  const TilePlan plan = plan_tiles(ifd, window, ifd_index, tile_cache_);
  // Samples the reader cannot decode fail the first tile with bytes; a window
  // of sparse tiles reads without decoding any. Refused before the download,
  // not after it.
  if (!plan.fetches.empty() && !is_decodable_sample_type(ifd.bits_per_sample, ifd.sample_format))
    throw CloudError::unsupported_data_type(ifd.bits_per_sample, ifd.sample_format);
  BandWindow out(ifd, window, std::move(bands));
  AssemblyLog log;
  const std::size_t batch_size = std::max<std::size_t>(options_.max_concurrent_tiles, 1);
  TileRead read{*client_, url_, *options_.auth, batch_size, ifd, ifd_index,
                window, tile_cache_, out, log, &header->version};

  for (const auto& cached : plan.cached) {
    const TileRequest& t = window.tiles[cached.first];
    if (log.debug && log.tile_lines_due) write_tile_lines(ifd, t, *cached.second);
    log.tile_lines_due = false;
    if (auto mismatch = out.place(t, *cached.second)) refuse(out, *mismatch);
    ++log.assembled;
  }
  co_await fetch_and_decode(read, plan.fetches);

  if (log.debug) {
    const std::size_t cells = window.window_width * window.window_height;
    const std::size_t valid = out.valid_cells();
    const double pct = cells == 0 ? 0.0 : double(valid) / double(cells) * 100.0;
    std::fprintf(stderr,
                 "    [cog] assembled: %zu tiles (%zu+%zu skip), output=%zux%zu, tw=%zu th=%zu, "
                 "valid=%zu/%zu (%.0f%%)\n",
                 window.tiles.size(), log.assembled,
                 window.tiles.size() - plan.cached.size() - plan.fetches.size(),
                 window.window_width, window.window_height, ifd.layout->tile_width,
                 ifd.layout->tile_height, valid, cells, pct);
  }
  co_return out.into_rasters(transform, header->meta.crs, header->meta.nodata.has_value());
}

}  // namespace velmora::cloud
