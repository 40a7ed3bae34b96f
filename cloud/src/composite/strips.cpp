/*
 * Drives a composite strip by strip: for each strip, run_strip_loop downloads every scene's mask
 * windows, then every scene's band windows one chunk at a time, and hands one reduced strip per
 * band to the sink. FailureCount gathers failed windows and the dates they hit across all strips,
 * and the failure limit is checked after each strip's bands have gone out. refresh_tokens_if_stale
 * runs before every scene's downloads, so a long run re-signs links partway through, and
 * window_box gives each item its request box in its own CRS.
 */
#include "cloud/src/composite/strips.hpp"

#include <algorithm>
#include <set>
#include <variant>

#include "cancellation.hpp"
#include "cloud/src/cloud_error.hpp"
#include "cloud/src/composite/reduce.hpp"
#include "cloud/src/composite/resample.hpp"
#include "cloud/src/composite/scene_mask.hpp"
#include "cloud/src/reproject.hpp"

namespace velmora::cloud {
namespace {

// Failed windows over the whole run.
struct FailureCount {
  std::uint64_t tiles = 0;
  std::set<std::string> dates;
  std::optional<std::string> last_error;

  // Loaded rasters in window order; failures counted against `date`.
  template <class Take>
  void settle(std::vector<TileOutcome>& outcomes, const std::string& date, Take take) {
    // Loaded rasters are moved out with their window index so the caller can route them back to
    // bands; outcomes that are neither Loaded nor Failed are neither taken nor counted.
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
      if (auto* loaded = std::get_if<tile_outcome::Loaded>(&outcomes[i])) {
        take(i, std::move(loaded->raster));
      } else if (auto* failed = std::get_if<tile_outcome::Failed>(&outcomes[i])) {
        ++tiles;
        dates.insert(date);
        // Only the latest failure's message is kept, for the report and the abort text.
        last_error = failed->error;
      }
    }
  }
};

std::string abort_reason(const FailureCount& failures, std::uint64_t limit) {
  return "aborting: " + std::to_string(failures.tiles) +
         " tiles failed after retries (> max_tile_failures=" + std::to_string(limit) + "), " +
         std::to_string(failures.dates.size()) +
         " scenes affected. Partial output was NOT written. Last error: " +
         failures.last_error.value_or("(none)");
}

}  // namespace

void refresh_tokens_if_stale(std::vector<TileRef>& tiles, StripServices& services) {
  if (tiles.empty()) return;
  const MonotonicTime now = services.now();
  const MonotonicTime first = tiles.front().signed_at;
  // A clock reading earlier than signed_at counts as age zero instead of going negative. Example:
  // signed 0 s, now 1801 s gives 1801 > 1800 and renews; at exactly 1800 s nothing happens.
  const auto age = now > first ? now - first : MonotonicTime::duration::zero();
  if (age <= kRelinkAge) return;
  for (TileRef& tile : tiles) {
    // The tile is as old as the oldest token among its links; a link that
    // could not be renewed keeps its old token and time.
    std::optional<MonotonicTime> oldest;
    const auto renew = [&](std::string& signed_href, const std::string& source) {
      // A refused renewal falls back to the tile's previous time, so the tile never looks newer
      // than the old links it still holds.
      MonotonicTime issued = tile.signed_at;
      if (auto fresh = services.sign(source)) {
        signed_href = std::move(fresh->href);
        issued = fresh->issued_at;
      }
      if (!oldest || issued < *oldest) oldest = issued;
    };
    for (TileRef::Link& link : tile.band_hrefs) renew(link.signed_href, link.source_href);
    // A tile without a mask has an empty source link and skips this renewal.
    if (!tile.mask_source_href.empty()) renew(tile.mask_href, tile.mask_source_href);
    // oldest stays empty only for a tile with no links, whose time is then left unchanged.
    if (oldest) tile.signed_at = *oldest;
  }
}

BBox window_box(const TileRef& tile, const StripBounds& strip,
                std::optional<std::uint32_t> grid_epsg) {
  // Without both codes, or when item and grid share a zone, the strip's fetch box is already in
  // the item's CRS.
  if (!tile.epsg || !grid_epsg || *tile.epsg == *grid_epsg) return strip.fetch_bbox;
  return reproject_bbox_to_cog(reproject_bbox_from_utm(strip.fetch_bbox, *grid_epsg), *tile.epsg);
}

CompositeReport run_strip_loop(std::vector<Scene>& scenes, const OutputGrid& grid,
                               const CompositeSpec& spec, const StripPlan& plan,
                               const imagery::CloudMaskStrategy& mask, StripSink& sink,
                               StripServices& services) {
  const std::optional<std::uint32_t> grid_epsg =
      grid.crs ? grid.crs->epsg : std::optional<std::uint32_t>();
  const std::size_t bands = spec.bands.size();
  const std::size_t chunk = static_cast<std::size_t>(plan.chunk);
  FailureCount failures;

  for (std::uint64_t s = 0; s < plan.strips; ++s) {
    throw_if_cancelled();
    // Example: plan.rows 256 and grid.height 600 make strip 2 cover rows 512 to 600, the last
    // strip being shorter.
    const std::size_t row_start = static_cast<std::size_t>(s * plan.rows);
    const std::size_t row_end =
        std::min(row_start + static_cast<std::size_t>(plan.rows), grid.height);
    const StripBounds strip = StripBounds::of(grid, row_start, row_end);
    const Raster<double> reference = strip.reference_raster(
        grid.width, grid.transform.pixel_width, grid.transform.pixel_height);
    // Every scene's windows are brought into the grid's zone, on its lattice,
    // as far as the strip needs them.
    MosaicOptions mosaic_options{grid_epsg, strip.fetch_bbox, Resampling::Bilinear};
    MosaicOptions mask_options = mosaic_options;
    mask_options.realign = Resampling::Nearest;  // class codes are not averaged

    // Mask phase.
    std::vector<std::optional<Raster<double>>> masks(scenes.size());
    for (std::size_t j = 0; j < scenes.size(); ++j) {
      Scene& scene = scenes[j];
      // Checked per scene here and again before each band chunk, so tokens can be renewed between
      // long downloads; the sign service may throw CloudError from inside.
      refresh_tokens_if_stale(scene.tiles, services);
      std::vector<Window> windows;
      for (const TileRef& tile : scene.tiles)
        if (!tile.mask_href.empty())
          windows.push_back({tile.mask_href, window_box(tile, strip, grid_epsg)});
      std::vector<TileOutcome> outcomes = services.download(windows, false);
      std::vector<Raster<double>> loaded;
      failures.settle(outcomes, scene.date,
                      [&](std::size_t, Raster<double> r) { loaded.push_back(std::move(r)); });
      // masks[j] is empty when the scene has no mask windows, none of them loaded, or they could
      // not be mosaicked; that scene's bands then go unmasked.
      masks[j] = mosaic_tile_rasters(std::move(loaded), mask_options);
    }

    // Band phases, one chunk of bands at a time.
    for (std::size_t c0 = 0; c0 < bands; c0 += chunk) {
      const std::size_t c1 = std::min(c0 + chunk, bands);
      std::vector<Stack> stacks(c1 - c0);
      for (std::size_t j = 0; j < scenes.size(); ++j) {
        Scene& scene = scenes[j];
        refresh_tokens_if_stale(scene.tiles, services);
        std::vector<Window> windows;
        std::vector<std::size_t> window_band;
        // Windows are ordered by band, then by tile; window_band records each window's band so
        // settle's index can route rasters back.
        for (std::size_t b = c0; b < c1; ++b)
          for (const TileRef& tile : scene.tiles)
            if (b < tile.band_hrefs.size() && !tile.band_hrefs[b].signed_href.empty()) {
              windows.push_back({tile.band_hrefs[b].signed_href, window_box(tile, strip, grid_epsg)});
              window_band.push_back(b);
            }
        std::vector<TileOutcome> outcomes = services.download(windows, true);
        std::vector<std::vector<Raster<double>>> per_band(c1 - c0);
        failures.settle(outcomes, scene.date, [&](std::size_t i, Raster<double> r) {
          per_band[window_band[i] - c0].push_back(std::move(r));
        });
        for (std::size_t b = c0; b < c1; ++b) {
          // A band with no loaded raster for this scene adds nothing to its stack, so the scene is
          // absent from that band's reduction.
          if (per_band[b - c0].empty()) continue;
          std::optional<Raster<double>> mosaic =
              mosaic_tile_rasters(std::move(per_band[b - c0]), mosaic_options);
          if (!mosaic) continue;
          const Raster<double> masked =
              masks[j] ? apply_scene_mask(mask, *mosaic, *masks[j]) : std::move(*mosaic);
          // Each scene's band is resampled onto the strip's reference grid before admit adds it to
          // that band's stack.
          admit(resample_bilinear(masked, reference), stacks[b - c0]);
        }
      }
      // Bands go out in band order, chunk after chunk, all with the same row_start, so within a
      // strip the sink sees bands 0 to n-1 in turn.
      for (std::size_t b = c0; b < c1; ++b)
        sink.accept(b, row_start, reduce_stack(stacks[b - c0], strip.rows, grid.width));
    }

    // A limit of 0 disables the check. It runs only after the strip's bands have reached the sink,
    // so strips already sent stay sent when it throws.
    if (spec.max_tile_failures != 0 && failures.tiles > spec.max_tile_failures)
      throw CloudError::composite(abort_reason(failures, spec.max_tile_failures));
  }

  CompositeReport report;
  report.grid = grid;
  report.scenes_used = scenes.size();
  // total_tiles counts kept items per scene, while failed_tiles counts windows, so the two are in
  // different units.
  for (const Scene& scene : scenes) report.total_tiles += scene.tiles.size();
  report.failed_tiles = failures.tiles;
  report.failed_dates = failures.dates.size();
  report.last_error = failures.last_error;
  return report;
}

}  // namespace velmora::cloud
