// Windowed reads: fetch the tiles a window needs (cache first, then batches of
// merged range requests), decode them, and place their samples into one
// float64 grid per band, nodata turned into NaN.

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <new>

#include <tbb/parallel_for.h>

#include "cloud/src/cloud_error.hpp"
#include "cloud/src/cog_reader.hpp"
#include "cloud/src/ranged_read.hpp"
#include "cloud/src/sample_decode.hpp"
#include "raster/nodata_sample.hpp"

namespace velmora::cloud {
namespace {

std::string tile_count_text(std::size_t n) { return std::to_string(n); }

// The nodata value as decoded samples of this type show it: samples are
// compared in their own type, so float32 nodata 0.1 matches float32 cells.
std::optional<double> nodata_in_sample_type(std::optional<double> nodata, std::uint16_t bps,
                                            std::uint16_t sf) {
  if (!nodata || std::isnan(*nodata)) return std::nullopt;
  auto as = [&]<class T>(T) -> std::optional<double> {
    const auto v = nodata_as_sample<T>(*nodata);
    return v ? std::optional<double>(static_cast<double>(*v)) : std::nullopt;
  };
  if (sf == 3) return bps == 32 ? as(float{}) : *nodata;
  const bool is_signed = sf == 2;
  switch (bps) {
    case 8: return is_signed ? as(std::int8_t{}) : as(std::uint8_t{});
    case 16: return is_signed ? as(std::int16_t{}) : as(std::uint16_t{});
    case 32: return is_signed ? as(std::int32_t{}) : as(std::uint32_t{});
    case 15: {
      const auto v = as(std::uint16_t{});
      return v && *v <= 0x7FFF ? v : std::nullopt;
    }
    default: return *nodata;
  }
}

std::uint64_t physical_memory() {
  const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || size <= 0) return std::numeric_limits<std::uint64_t>::max();
  return std::uint64_t(pages) * std::uint64_t(size);
}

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

struct Layout {
  std::size_t tw, th, spp, bytes_per_sample;
  std::size_t expected_bytes, expected_samples;
};

// Refuses tile layouts no real file has before anything is sized by them.
Layout check_layout(const IfdInfo& ifd) {
  if (ifd.tile_width == 0 || ifd.tile_height == 0)
    throw CloudError::invalid_tiff("tile width and height must be at least 1 (got " +
                                   std::to_string(ifd.tile_width) + "x" +
                                   std::to_string(ifd.tile_height) + ")");
  if (ifd.tile_width > kMaxTileSide || ifd.tile_height > kMaxTileSide)
    throw CloudError::invalid_tiff("tile of " + std::to_string(ifd.tile_width) + "x" +
                                   std::to_string(ifd.tile_height) +
                                   " pixels exceeds the limit of " +
                                   std::to_string(kMaxTileSide) + " pixels a side");
  Layout l;
  l.tw = ifd.tile_width;
  l.th = ifd.tile_height;
  l.spp = ifd.samples_per_pixel == 0 ? 1 : ifd.samples_per_pixel;
  l.bytes_per_sample = (std::size_t{ifd.bits_per_sample} + 7) / 8;
  std::uint64_t bytes = 0;
  const bool overflow =
      __builtin_mul_overflow(std::uint64_t(l.tw) * l.th, std::uint64_t(l.spp), &bytes) ||
      __builtin_mul_overflow(bytes, std::uint64_t(l.bytes_per_sample), &bytes);
  if (overflow || bytes > kMaxDecodedTileBytes)
    throw CloudError::invalid_tiff(
        "a decoded tile of " + std::to_string(l.tw) + "x" + std::to_string(l.th) + " pixels, " +
        std::to_string(l.spp) + " samples of " + std::to_string(l.bytes_per_sample) +
        " bytes exceeds the limit of " + std::to_string(kMaxDecodedTileBytes) + " bytes");
  l.expected_bytes = static_cast<std::size_t>(bytes);
  l.expected_samples = l.tw * l.th * l.spp;
  return l;
}

void check_window_size(const TileWindow& w, std::size_t bands) {
  std::uint64_t bytes = 0;
  const bool overflow =
      __builtin_mul_overflow(std::uint64_t(w.window_width), std::uint64_t(w.window_height), &bytes) ||
      __builtin_mul_overflow(bytes, std::uint64_t(sizeof(double) * bands), &bytes);
  if (overflow || bytes > physical_memory())
    throw CloudError::invalid_tiff("a window of " + std::to_string(w.window_width) + "x" +
                                   std::to_string(w.window_height) +
                                   " pixels is too large to allocate");
}

}  // namespace

Task<std::vector<Raster<double>>> CogReader::assemble_bands(const IfdInfo& ifd,
                                                            GeoTransform transform,
                                                            TileWindow window,
                                                            std::vector<std::size_t> bands,
                                                            std::size_t ifd_index) {
  const std::uint16_t spp_raw = ifd.samples_per_pixel == 0 ? 1 : ifd.samples_per_pixel;
  if (spp_raw > 1 && ifd.planar_config == 2)
    throw CloudError::invalid_tiff(
        "planar (PlanarConfiguration = 2) multi-band COGs are not supported; rewrite with "
        "INTERLEAVE=PIXEL");
  for (std::size_t band : bands)
    if (band >= spp_raw)
      throw CloudError::invalid_tiff("band " + std::to_string(band) +
                                     " out of range: the COG has " + std::to_string(spp_raw) +
                                     " band(s)");
  // (Plain locals: structured bindings do not survive suspension in this compiler's coroutines.)
  // Bytes under an unknown predictor are no samples: refuse rather than return them.
  if (ifd.predictor != 1 && ifd.predictor != 2 && ifd.predictor != 3)
    throw CloudError::invalid_tiff("predictor " + std::to_string(ifd.predictor) +
                                   " is not supported (only 1, 2 and 3)");
  const Layout layout = check_layout(ifd);
  const std::size_t tw = layout.tw, th = layout.th, spp = layout.spp, B = layout.bytes_per_sample;
  const std::size_t expected_bytes = layout.expected_bytes;
  const std::size_t expected_samples = layout.expected_samples;
  check_window_size(window, bands.size());
  if (window.tiles.empty()) {
    // Every tile the window meets must have an entry in TileByteCounts (else it
    // can be neither read nor sparse): refuse a header that lists fewer before
    // listing them.
    if (window.tile_count() > ifd.tile_byte_counts.size())
      throw CloudError::invalid_tiff("the window meets " + tile_count_text(window.tile_count()) +
                                     " tiles but the file lists " +
                                     std::to_string(ifd.tile_byte_counts.size()));
    list_tiles(window);
  }
  const bool debug = cog_debug();

  // The call's own decoded tiles, by position in the window's list: a window of
  // more tiles than the cache holds still has all of them at assembly.
  std::vector<SharedTile> decoded(window.tiles.size());
  struct Fetch {
    std::size_t position;
    std::uint64_t offset, length;
  };
  std::vector<Fetch> fetches;
  const std::uint64_t max_body = 2 * decompressed_cap(expected_bytes) + 65536;
  for (std::size_t pos = 0; pos < window.tiles.size(); ++pos) {
    const TileRequest& t = window.tiles[pos];
    if (SharedTile* hit = tile_cache_.get({ifd_index, t.index})) {
      decoded[pos] = *hit;
      continue;
    }
    if (t.index < ifd.tile_offsets.size() && t.index < ifd.tile_byte_counts.size() &&
        ifd.tile_byte_counts[t.index] != 0) {
      const std::uint64_t length = ifd.tile_byte_counts[t.index];
      if (length > max_body)
        throw CloudError::invalid_tiff("tile " + std::to_string(t.index) + " declares " +
                                       std::to_string(length) +
                                       " compressed bytes, more than a tile of this layout holds");
      fetches.push_back({pos, ifd.tile_offsets[t.index], length});
    }
  }
  // Every decoded tile is kept until assembly: a thin window across many huge
  // tiles (or many tiles sharing one small, highly compressed body) must be
  // refused rather than exhaust memory.
  std::uint64_t decoded_bytes = 0;
  for (const Fetch& f : fetches) {
    const std::uint64_t tile = decoded_size_bound(ifd.compression, f.length, expected_bytes);
    decoded_bytes = tile > UINT64_MAX - decoded_bytes ? UINT64_MAX : decoded_bytes + tile;
  }
  if (decoded_bytes > physical_memory())
    throw CloudError::invalid_tiff("the window's " + std::to_string(fetches.size()) +
                                   " tiles decode to up to " + std::to_string(decoded_bytes) +
                                   " bytes, more than this machine's memory");

  bool first_decoded = true;
  const std::size_t batch_size = std::max<std::size_t>(options_.max_concurrent_tiles, 1);
  for (std::size_t start = 0; start < fetches.size(); start += batch_size) {
    const std::size_t end = std::min(fetches.size(), start + batch_size);
    std::vector<RangeRequest> ranges;
    for (std::size_t i = start; i < end; ++i) ranges.push_back({fetches[i].offset, fetches[i].length});
    std::vector<Bytes> bodies = co_await fetch_ranges(*client_, url_, std::move(ranges), *options_.auth);
    // The batch's tiles decode side by side on the data-parallel pool; each
    // tile's bytes do not depend on how many run at once, and the first
    // failure in batch order is the one reported.
    const std::size_t count = end - start;
    std::vector<TileBytes> batch(count);
    std::vector<std::exception_ptr> failures(count);
    tbb::parallel_for(std::size_t{0}, count, [&](std::size_t k) {
      try {
        batch[k] = decompress_tile(bodies[k], ifd.compression, expected_bytes);
        Bytes{}.swap(bodies[k]);
        if (ifd.predictor == 2)
          undo_horizontal_differencing_multi(batch[k], tw, B, spp);
        else if (ifd.predictor == 3)
          undo_floating_point_predictor_multi(batch[k], tw, B, spp);
      } catch (...) {
        failures[k] = std::current_exception();
      }
    });
    for (const auto& failure : failures)
      if (failure) std::rethrow_exception(failure);
    for (std::size_t i = start; i < end; ++i) {
      const TileRequest& t = window.tiles[fetches[i].position];
      TileBytes& bytes = batch[i - start];
      if (first_decoded && debug) {
        if (ifd.predictor == 2) {
          std::fprintf(stderr, "    [pred] undo horiz-diff: bps=%zu tw=%zu len=%zu\n", B, tw,
                       bytes.size());
        } else if (ifd.predictor == 3) {
          float first = 0;
          if (bytes.size() >= 4) std::memcpy(&first, bytes.data(), 4);
          std::fprintf(stderr, "    [pred] undo fp-predictor: bps=%zu tw=%zu sample[0]=%s\n", B,
                       tw, std::to_string(first).c_str());
        }
      }
      first_decoded = false;
      auto shared = std::make_shared<const TileBytes>(std::move(bytes));
      tile_cache_.insert({ifd_index, t.index}, shared);
      decoded[fetches[i].position] = std::move(shared);
    }
  }

  std::vector<Grid<double>> grids;
  try {
    for (std::size_t b = 0; b < bands.size(); ++b)
      grids.push_back(Grid<double>::filled(window.window_height, window.window_width,
                                           std::numeric_limits<double>::quiet_NaN()));
  } catch (const std::bad_alloc&) {
    throw CloudError::invalid_tiff("a window of " + std::to_string(window.window_width) + "x" +
                                   std::to_string(window.window_height) +
                                   " pixels is too large to allocate");
  }

  std::size_t assembled = 0, skipped = 0;
  bool first_with_bytes = true;
  std::vector<double> samples;
  for (std::size_t pos = 0; pos < window.tiles.size(); ++pos) {
    const TileRequest& t = window.tiles[pos];
    SharedTile bytes = decoded[pos];
    if (!bytes) {
      if (SharedTile* hit = tile_cache_.get({ifd_index, t.index})) bytes = *hit;
    }
    if (!bytes) {
      if (t.index < ifd.tile_byte_counts.size() && ifd.tile_byte_counts[t.index] == 0) {
        ++skipped;
        continue;
      }
      throw CloudError::invalid_tiff(
          "tile " + std::to_string(t.index) + " (col " + std::to_string(t.col) + ", row " +
          std::to_string(t.row) +
          ") was requested but never fetched or decoded; refusing to return a partially-empty "
          "raster");
    }
    const std::size_t n = bytes->size();
    if (first_with_bytes && debug && n >= 10) {
      const std::uint8_t* p = bytes->data();
      std::fprintf(stderr, "    [cog] tile(%zu,%zu) idx=%zu raw[0..10]: %s \u2192 u16 LE: [%u, %u, ...]\n",
                   t.col, t.row, t.index, hex_bytes(p, 10).c_str(), unsigned(read_u16(p)),
                   unsigned(read_u16(p + 2)));
      std::fprintf(stderr, "    [cog] pred=%u comp=%u bps=%u sf=%u raw_len=%zu expected=%zu\n",
                   unsigned(ifd.predictor), unsigned(ifd.compression),
                   unsigned(ifd.bits_per_sample), unsigned(ifd.sample_format), n, tw * th * B);
    }
    first_with_bytes = false;
    decode_tile_samples_into(*bytes, ifd.bits_per_sample, ifd.sample_format, samples);
    if (samples.size() != expected_samples) {
      std::fprintf(stderr,
                   "    [cog] FATAL tile(%zu,%zu) idx=%zu decoded %zu px, expected %zu (raw=%zu "
                   "bytes, bps=%u sf=%u tw=%zu th=%zu).\n"
                   "          Aborting to prevent silent striping; see "
                   "BUG_TILE_DECODE_BPS15_STRIPING.md.\n",
                   t.col, t.row, t.index, samples.size(), expected_samples, n,
                   unsigned(ifd.bits_per_sample), unsigned(ifd.sample_format), tw, th);
      throw CloudError::decompress(
          "tile decode produced " + std::to_string(samples.size()) + " samples, expected " +
          std::to_string(expected_samples) + " (bps=" + std::to_string(ifd.bits_per_sample) +
          " sf=" + std::to_string(ifd.sample_format) + " tw=" + std::to_string(tw) +
          " th=" + std::to_string(th) + " raw_len=" + std::to_string(n) + ")");
    }
    ++assembled;

    // The tile's pixels that fall inside the window.
    const std::size_t x0 = std::max(t.col * tw, window.col_off);
    const std::size_t x1 = std::min(t.col * tw + tw, window.col_end);
    const std::size_t y0 = std::max(t.row * th, window.row_off);
    const std::size_t y1 = std::min(t.row * th + th, window.row_end);
    for (std::size_t y = y0; y < y1; ++y) {
      const double* src = samples.data() + ((y - t.row * th) * tw + (x0 - t.col * tw)) * spp;
      for (std::size_t b = 0; b < bands.size(); ++b) {
        double* dst = grids[b].data() + (y - window.row_off) * window.window_width +
                      (x0 - window.col_off);
        const double* s = src + bands[b];
        if (spp == 1) {
          std::memcpy(dst, s, (x1 - x0) * sizeof(double));
        } else {
          for (std::size_t x = 0; x < x1 - x0; ++x) dst[x] = s[x * spp];
        }
      }
    }
  }

  if (const auto missing = nodata_in_sample_type(meta_.nodata, ifd.bits_per_sample, ifd.sample_format)) {
    for (auto& grid : grids)
      for (double& v : grid)
        if (v == *missing) v = std::numeric_limits<double>::quiet_NaN();
  }

  if (debug) {
    const std::size_t cells = window.window_width * window.window_height;
    std::size_t valid = 0;
    for (double v : grids.front())
      if (!std::isnan(v)) ++valid;
    const double pct = cells == 0 ? 0.0 : double(valid) / double(cells) * 100.0;
    std::fprintf(stderr,
                 "    [cog] assembled: %zu tiles (%zu+%zu skip), output=%zux%zu, tw=%zu th=%zu, "
                 "valid=%zu/%zu (%.0f%%)\n",
                 window.tiles.size(), assembled, skipped, window.window_width,
                 window.window_height, tw, th, valid, cells, pct);
  }

  const std::pair<double, double> origin =
      transform.pixel_to_geo_corner(double(window.col_off), double(window.row_off));
  const GeoTransform out_transform{origin.first, transform.pixel_width, 0.0,
                                   origin.second, 0.0, transform.pixel_height};
  const std::optional<double> out_nodata =
      meta_.nodata ? std::optional(std::numeric_limits<double>::quiet_NaN()) : std::nullopt;
  std::vector<Raster<double>> rasters;
  for (auto& grid : grids)
    rasters.push_back(Raster<double>{std::move(grid), out_transform, meta_.crs, out_nodata});
  co_return rasters;
}

}  // namespace velmora::cloud
