// The strip loop against a table of window outcomes: what goes to the sink and
// in which order, failure counting and the abort rule, masks that fail, band
// chunks, and token renewal on an injected clock.

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "cloud/src/cloud_error.hpp"
#include "cloud/src/composite/strips.hpp"

namespace velmora::cloud {
namespace {

using namespace std::chrono_literals;

// A 4 x 10 grid of 10 m cells in 33N.
OutputGrid test_grid(std::size_t height = 10) {
  OutputGrid g;
  g.crs = Crs::from_epsg(32633);
  g.width = 4;
  g.height = height;
  g.transform = GeoTransform{500000, 10, 0, 4000100, 0, -10};
  g.bbox = BBox{500000, 4000100 - 10.0 * height, 500040, 4000100};
  return g;
}

// What a download of an href gives: a constant raster over the window, a
// failure text, or a skip.
struct World {
  std::map<std::string, double> values;
  std::map<std::string, std::string> failures;
  std::vector<std::vector<Window>> calls;
  std::vector<bool> phases;

  std::vector<TileOutcome> download(const std::vector<Window>& windows, bool band_phase) {
    calls.push_back(windows);
    phases.push_back(band_phase);
    std::vector<TileOutcome> out;
    for (const Window& w : windows) {
      const std::string base = w.href.substr(0, w.href.find('?'));
      if (auto f = failures.find(base); f != failures.end()) {
        out.emplace_back(std::in_place_type<tile_outcome::Failed>, f->second);
      } else if (auto v = values.find(base); v != values.end()) {
        const auto cols = static_cast<std::size_t>(std::lround((w.bbox.max_x - w.bbox.min_x) / 10));
        const auto rows = static_cast<std::size_t>(std::lround((w.bbox.max_y - w.bbox.min_y) / 10));
        Raster<double> r{Grid<double>::filled(rows, cols, v->second),
                         GeoTransform{w.bbox.min_x, 10, 0, w.bbox.max_y, 0, -10},
                         Crs::from_epsg(32633), std::nullopt};
        out.emplace_back(std::in_place_type<tile_outcome::Loaded>, std::move(r));
      } else {
        out.emplace_back(std::in_place_type<tile_outcome::Skipped>);
      }
    }
    return out;
  }
};

struct Sink final : StripSink {
  std::vector<std::tuple<std::size_t, std::size_t, std::size_t>> accepted;  // band, row, rows
  std::map<std::size_t, std::vector<double>> first_values;
  void begin(std::size_t, std::size_t) override {}
  void accept(std::size_t band, std::size_t row, Grid<double> strip) override {
    accepted.emplace_back(band, row, strip.rows());
    first_values[band].push_back(strip[0]);
  }
};

TileRef item(const std::string& name, std::size_t bands, bool with_mask, MonotonicTime t = {}) {
  TileRef tile;
  for (std::size_t b = 0; b < bands; ++b) {
    const std::string href = name + "_b" + std::to_string(b);
    tile.band_hrefs.push_back({href + "?sig=0", href});
  }
  if (with_mask) {
    tile.mask_href = name + "_mask?sig=0";
    tile.mask_source_href = name + "_mask";
  }
  tile.epsg = 32633;
  tile.signed_at = t;
  return tile;
}

struct StripRun {
  World world;
  Sink sink;
  CompositeSpec spec;
  StripServices services;
  MonotonicTime clock{};
  std::vector<std::string> signed_sources;

  StripRun() {
    services.download = [this](const std::vector<Window>& w, bool band) { return world.download(w, band); };
    services.sign = [this](const std::string& source) -> std::optional<SignedLink> {
      signed_sources.push_back(source);
      return SignedLink{source + "?sig=new", clock};
    };
    services.now = [this] { return clock; };
  }

  CompositeReport go(std::vector<Scene>& scenes, const OutputGrid& grid, std::uint64_t rows,
                     const imagery::CloudMaskStrategy& mask = imagery::NoCloudMask()) {
    StripPlanInput in{spec.bands.size(), grid.width, grid.height, scenes.size(),
                      spec.band_chunk_size, 16.0, rows};
    return run_strip_loop(scenes, grid, spec, plan_strips(in), mask, sink, services);
  }
};

TEST(StripLoop, DeliversEveryBandsStripsInOrder) {
  StripRun run;
  run.spec.bands = {"red", "nir"};
  run.world.values = {{"a_b0", 1}, {"a_b1", 10}, {"b_b0", 5}, {"b_b1", 50}, {"c_b0", 9}};
  std::vector<Scene> scenes = {{"d1", {item("a", 2, false)}, 32633},
                               {"d2", {item("b", 2, false)}, 32633},
                               {"d3", {item("c", 2, false)}, 32633}};  // c lacks band 1: skipped
  const CompositeReport report = run.go(scenes, test_grid(), 4);
  using Entry = std::tuple<std::size_t, std::size_t, std::size_t>;
  EXPECT_EQ(run.sink.accepted, (std::vector<Entry>{{0, 0, 4}, {1, 0, 4}, {0, 4, 4}, {1, 4, 4},
                                                    {0, 8, 2}, {1, 8, 2}}));
  EXPECT_EQ(run.sink.first_values[0], (std::vector<double>{5, 5, 5}));   // median of 1, 5, 9
  EXPECT_EQ(run.sink.first_values[1], (std::vector<double>{30, 30, 30}));  // of 10 and 50
  EXPECT_EQ(report.scenes_used, 3u);
  EXPECT_EQ(report.total_tiles, 3u);
  EXPECT_EQ(report.failed_tiles, 0u);
  EXPECT_FALSE(report.last_error);
  // Per strip: a mask call per scene (no mask links), then one band call per
  // scene and band (chunks of one band).
  ASSERT_EQ(run.world.calls.size(), 3u * (3 + 3 * 2));
  EXPECT_TRUE(run.world.calls[0].empty());
  // The fetch box reaches two cells beyond the strip.
  const Window& first_band = run.world.calls[3][0];
  EXPECT_EQ(first_band.bbox.min_x, 499980.0);
  EXPECT_EQ(first_band.bbox.max_y, 4000120.0);
  EXPECT_EQ(first_band.bbox.min_y, 4000040.0);
}

TEST(StripLoop, ChunksPutSeveralBandsInOneDownload) {
  for (std::size_t chunk : {0u, 1u, 3u, 10u}) {
    StripRun run;
    run.spec.bands = {"a", "b", "c"};
    run.spec.band_chunk_size = chunk;
    std::vector<Scene> scenes = {{"d1", {item("x", 3, false), item("y", 3, false)}, 32633}};
    run.go(scenes, test_grid(), 512);
    const std::size_t band_calls = chunk >= 3 ? 1 : 3;
    ASSERT_EQ(run.world.calls.size(), 1 + band_calls) << chunk;
    EXPECT_EQ(run.world.calls[1].size(), 2 * (chunk >= 3 ? 3 : 1));
    if (chunk >= 3) {
      EXPECT_EQ(run.world.calls[1][2].href, "x_b1?sig=0");  // band by band, item by item
    }
  }
}

TEST(StripLoop, FailuresAreCountedAndAbortAfterTheStrip) {
  for (std::uint64_t limit : {3u, 0u}) {
    StripRun run;
    run.spec.bands = {"red"};
    run.spec.max_tile_failures = limit;
    run.world.values = {{"a_b0", 1}, {"c_b0", 3}};
    run.world.failures = {{"b_b0", "HTTP 503 fetching http://h/b.tif?<redacted>"},
                          {"b_mask", "mask failed"},
                          {"c_mask", "connection refused"}};
    std::vector<Scene> scenes = {{"d1", {item("a", 1, false)}, 32633},
                                 {"d2", {item("b", 1, true)}, 32633},
                                 {"d3", {item("c", 1, true)}, 32633}};
    if (limit == 3) {
      try {
        run.go(scenes, test_grid(), 4);
        FAIL() << "no abort";
      } catch (const CloudError& e) {
        // Strip 1: masks of b and c, band of b: 3; strip 2: 6 > 3.
        EXPECT_EQ(e.display(),
                  "composite error: aborting: 6 tiles failed after retries (> max_tile_failures=3), "
                  "2 scenes affected. Partial output was NOT written. Last error: HTTP 503 "
                  "fetching http://h/b.tif?<redacted>");
      }
      EXPECT_EQ(run.sink.accepted.size(), 2u);  // the first two strips went to the sink
    } else {
      const CompositeReport report = run.go(scenes, test_grid(), 4);
      EXPECT_EQ(report.failed_tiles, 9u);
      EXPECT_EQ(report.failed_dates, 2u);
      EXPECT_EQ(report.last_error, "HTTP 503 fetching http://h/b.tif?<redacted>");
      // c's masks failed: its band is used unmasked; b gives nothing.
      EXPECT_EQ(run.sink.first_values[0], (std::vector<double>{2, 2, 2}));
    }
  }
}

TEST(StripLoop, MasksRejectCellsOfTheirScene) {
  StripRun run;
  run.spec.bands = {"red"};
  run.world.values = {{"a_b0", 1}, {"a_mask", 8}, {"b_b0", 3}, {"b_mask", 4}, {"c_b0", 7}};
  std::vector<Scene> scenes = {{"d1", {item("a", 1, true)}, 32633},
                               {"d2", {item("b", 1, true)}, 32633},
                               {"d3", {item("c", 1, true)}, 32633}};  // c's mask is skipped (404)
  run.go(scenes, test_grid(), 512, imagery::S2SclMask({4, 5, 6, 11}));
  EXPECT_EQ(run.sink.first_values[0], (std::vector<double>{5}));  // a is cloud: median of 3 and 7
}

TEST(StripLoop, AGridWithoutRowsDownloadsNothing) {
  StripRun run;
  run.spec.bands = {"red"};
  std::vector<Scene> scenes = {{"d1", {item("a", 1, true), item("b", 1, true)}, 32633}};
  const CompositeReport report = run.go(scenes, test_grid(0), 512);
  EXPECT_TRUE(run.world.calls.empty());
  EXPECT_TRUE(run.sink.accepted.empty());
  EXPECT_EQ(report.scenes_used, 1u);
  EXPECT_EQ(report.total_tiles, 2u);
}

TEST(StripLoop, LinksAreRenewedOnceTheirTokenIsOld) {
  for (auto age : {1799s, 1800s, 1801s}) {
    StripRun run;
    run.spec.bands = {"red"};
    run.clock = MonotonicTime{} + 10000s;
    std::vector<TileRef> tiles = {item("a", 1, true, run.clock - age), item("b", 1, false, run.clock)};
    refresh_tokens_if_stale(tiles, run.services);
    if (age <= 1800s) {
      EXPECT_TRUE(run.signed_sources.empty());
      EXPECT_EQ(tiles[0].band_hrefs[0].signed_href, "a_b0?sig=0");
    } else {
      // Every link of the scene, the second item's fresh ones included.
      EXPECT_EQ(run.signed_sources, (std::vector<std::string>{"a_b0", "a_mask", "b_b0"}));
      EXPECT_EQ(tiles[0].band_hrefs[0].signed_href, "a_b0?sig=new");
      EXPECT_EQ(tiles[0].mask_href, "a_mask?sig=new");
      EXPECT_EQ(tiles[0].signed_at, run.clock);
    }
  }
  // A renewal answered by a token issued earlier keeps that token's time, and
  // a link that cannot be renewed keeps its old link and time.
  StripRun run;
  run.clock = MonotonicTime{} + 10000s;
  const MonotonicTime old = run.clock - 2000s;
  run.services.sign = [&](const std::string& source) -> std::optional<SignedLink> {
    if (source == "a_mask") return std::nullopt;
    return SignedLink{source + "?sig=cached", run.clock - 100s};
  };
  std::vector<TileRef> tiles = {item("a", 1, true, old)};
  refresh_tokens_if_stale(tiles, run.services);
  EXPECT_EQ(tiles[0].band_hrefs[0].signed_href, "a_b0?sig=cached");
  EXPECT_EQ(tiles[0].mask_href, "a_mask?sig=0");
  EXPECT_EQ(tiles[0].signed_at, old);
}

TEST(StripLoop, WindowsOfAnotherZoneAreMovedThroughWgs84) {
  const OutputGrid grid = test_grid();
  const StripBounds strip = StripBounds::of(grid, 0, 4);
  TileRef tile = item("a", 1, false);
  EXPECT_EQ(window_box(tile, strip, 32633).min_x, strip.fetch_bbox.min_x);
  tile.epsg.reset();
  EXPECT_EQ(window_box(tile, strip, 32633).min_x, strip.fetch_bbox.min_x);
  tile.epsg = 32632;
  EXPECT_EQ(window_box(tile, strip, std::nullopt).min_x, strip.fetch_bbox.min_x);
  const BBox moved = window_box(tile, strip, 32633);
  EXPECT_GT(moved.min_x, 1000000.0);  // 15 degrees east lies far east of zone 32's meridian
}

}  // namespace
}  // namespace velmora::cloud
