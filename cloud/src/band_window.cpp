/*
 * Keeps one windowed read's output: one NaN-filled grid per requested band, whose size is checked
 * and allocated at construction. place copies each decoded tile's overlap with the window into
 * those grids, deinterleaving samples and turning nodata samples into NaN. A tile whose sample
 * count differs from the layout's comes back as a SampleCountMismatch, which report and error
 * describe. valid_cells counts the filled cells, and into_rasters moves the grids out as rasters
 * placed at the window's corner, leaving the grids moved from.
 */
#include "cloud/src/band_window.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>

#include "cloud/src/sample_decode.hpp"

namespace velmora::cloud {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Page count times page size. If sysconf cannot tell, the maximum is returned, so the size check
// never refuses on this ground.
std::uint64_t physical_memory() {
  const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || size <= 0) return std::numeric_limits<std::uint64_t>::max();
  return std::uint64_t(pages) * std::uint64_t(size);
}

CloudError too_large(const TileWindow& w) {
  return CloudError::invalid_tiff("a window of " + std::to_string(w.window_width) + "x" +
                                  std::to_string(w.window_height) +
                                  " pixels is too large to allocate");
}

// Cells equal to the nodata sample become NaN. Without a nodata value the cells are left as
// decoded.
void blank(double* cells, std::size_t n, std::optional<double> nodata) {
  if (!nodata) return;
  for (std::size_t i = 0; i < n; ++i)
    if (cells[i] == *nodata) cells[i] = kNaN;
}

}  // namespace

BandWindow::BandWindow(const IfdInfo& ifd, const TileWindow& window, std::vector<std::size_t> bands)
    : ifd_(ifd), layout_(*ifd.layout), window_(window), bands_(std::move(bands)) {
  // The output size is width x height x 8 bytes x bands, each product checked for overflow. For
  // example, 4000x4000 with 3 bands is 384,000,000 bytes, and a window larger than physical memory
  // is refused before any allocation.
  std::uint64_t bytes = 0;
  const bool overflow =
      __builtin_mul_overflow(std::uint64_t(window.window_width),
                             std::uint64_t(window.window_height), &bytes) ||
      __builtin_mul_overflow(bytes, std::uint64_t(sizeof(double) * bands_.size()), &bytes);
  if (overflow || bytes > physical_memory()) throw too_large(window);
  // An allocation that fails anyway is reported as the same too-large error.
  try {
    for (std::size_t b = 0; b < bands_.size(); ++b)
      grids_.push_back(Grid<double>::filled(window.window_height, window.window_width, kNaN));
  } catch (const std::bad_alloc&) {
    throw too_large(window);
  }
}

std::optional<SampleCountMismatch> BandWindow::place(const TileRequest& t,
                                                     std::span<const std::uint8_t> bytes) {
  const std::uint16_t bps = ifd_.bits_per_sample, sf = ifd_.sample_format;
  // The sample count follows from the byte length. On a mismatch nothing is written to the grids.
  const std::size_t samples = tile_sample_count(bytes.size(), bps, sf);
  if (samples != layout_.samples) return SampleCountMismatch{t, samples, bytes.size()};

  const std::size_t tw = layout_.tile_width, th = layout_.tile_height;
  const std::size_t spp = layout_.samples_per_pixel;
  const TileWindow& w = window_;
  // These bounds intersect the tile's pixel span with the window, in image pixels. With tw = 256,
  // tile column 2 spans 512..768; against a window from 600 to 1000 this gives x0 = 600, x1 = 768
  // and width 168.
  const std::size_t x0 = std::max(t.col * tw, w.col_off);
  const std::size_t x1 = std::min(t.col * tw + tw, w.col_end);
  const std::size_t y0 = std::max(t.row * th, w.row_off);
  const std::size_t y1 = std::min(t.row * th + th, w.row_end);
  // A tile with no overlap places nothing and is not an error.
  if (x0 >= x1 || y0 >= y1) return std::nullopt;
  const std::size_t width = x1 - x0;
  // A single-sample tile converts straight into the grid; interleaved samples
  // go through one row of scratch.
  const bool direct = spp == 1;
  std::vector<double> row(direct ? 0 : width * spp);
  for (std::size_t y = y0; y < y1; ++y) {
    // `first` is the sample index of pixel (y, x0) inside the tile, scaled by spp for
    // interleaving. `at` is that pixel's cell in the window grid.
    const std::size_t first = ((y - t.row * th) * tw + (x0 - t.col * tw)) * spp;
    const std::size_t at = (y - w.row_off) * w.window_width + (x0 - w.col_off);
    if (direct) {
      double* out = grids_.front().data() + at;
      decode_samples(bytes, bps, sf, first, width, out);
      blank(out, width, layout_.nodata_sample);
      // With one sample per pixel every requested band reads sample 0, so the other grids copy the
      // first grid's row.
      for (std::size_t b = 1; b < bands_.size(); ++b)
        std::copy_n(out, width, grids_[b].data() + at);
      continue;
    }
    // One whole interleaved row of the overlap, width x spp samples, is decoded into scratch
    // before it is split.
    decode_samples(bytes, bps, sf, first, width * spp, row.data());
    blank(row.data(), row.size(), layout_.nodata_sample);
    for (std::size_t b = 0; b < bands_.size(); ++b) {
      double* out = grids_[b].data() + at;
      const double* in = row.data() + bands_[b];
      // Takes every spp-th sample from the band's offset: with spp = 4 and band 2, that is row[2],
      // row[6], row[10] and so on.
      for (std::size_t x = 0; x < width; ++x) out[x] = in[x * spp];
    }
  }
  return std::nullopt;
}

std::string BandWindow::report(const SampleCountMismatch& m) const {
  // snprintf truncates to the 512-byte buffer, so an overlong report is cut, never overrun.
  char text[512];
  std::snprintf(text, sizeof text,
                "    [cog] FATAL tile(%zu,%zu) idx=%zu decoded %zu px, expected %zu (raw=%zu "
                "bytes, bps=%u sf=%u tw=%zu th=%zu).\n"
                "          Aborting to prevent silent striping.\n",
                m.tile.col, m.tile.row, m.tile.index, m.samples, layout_.samples, m.raw_bytes,
                unsigned(ifd_.bits_per_sample), unsigned(ifd_.sample_format), layout_.tile_width,
                layout_.tile_height);
  return text;
}

CloudError BandWindow::error(const SampleCountMismatch& m) const {
  // Carries the same facts as report, as a decompression error for the caller to throw.
  return CloudError::decompress(
      "tile decode produced " + std::to_string(m.samples) + " samples, expected " +
      std::to_string(layout_.samples) + " (bps=" + std::to_string(ifd_.bits_per_sample) +
      " sf=" + std::to_string(ifd_.sample_format) + " tw=" + std::to_string(layout_.tile_width) +
      " th=" + std::to_string(layout_.tile_height) + " raw_len=" + std::to_string(m.raw_bytes) +
      ")");
}

std::size_t BandWindow::valid_cells() const {
  // Counts only the first band's grid.
  return static_cast<std::size_t>(std::count_if(grids_.front().begin(), grids_.front().end(),
                                                [](double v) { return !std::isnan(v); }));
}

std::vector<Raster<double>> BandWindow::into_rasters(const GeoTransform& transform,
                                                     const std::optional<Crs>& crs,
                                                     bool file_has_nodata) {
  // The geographic position of the window's top-left corner. The output transform keeps the source
  // pixel size and sets both rotation terms to zero.
  const std::pair<double, double> origin =
      transform.pixel_to_geo_corner(double(window_.col_off), double(window_.row_off));
  const GeoTransform out_transform{origin.first, transform.pixel_width, 0.0,
                                   origin.second, 0.0, transform.pixel_height};
  // NaN is declared as nodata only when the file declares a nodata value. Otherwise the rasters
  // carry none, though unfilled cells still hold NaN.
  const std::optional<double> out_nodata = file_has_nodata ? std::optional(kNaN) : std::nullopt;
  std::vector<Raster<double>> rasters;
  // Each grid is moved into its raster, so the BandWindow's grids are left moved from.
  for (auto& grid : grids_)
    rasters.push_back(Raster<double>{std::move(grid), out_transform, crs, out_nodata});
  return rasters;
}

}  // namespace velmora::cloud
