// Window downloads of a composite against the loopback server: outcomes,
// band-phase blanking, skips and failures, the disk cache; and the pure rules
// (overview choice, permits, retry waits) as tables.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <variant>

#include <nlohmann/json.hpp>

#include "cloud/src/composite/download.hpp"
#include "cloud/src/sync_api.hpp"
#include "loopback_server.hpp"
#include "tiff_fixtures.hpp"

namespace velmora::cloud {
namespace {

using testing::LoopbackServer;
using json = nlohmann::json;

// A one-tile 16 x 16 COG of 10 m cells in 33N with its corner at
// (500000, 4000160); cell (r, c) holds r * 16 + c as uint16 (so cell 0 is 0),
// or `value` everywhere when given; `nodata` as GDAL's nodata text.
std::vector<std::uint8_t> georeferenced_cog(std::optional<std::uint16_t> value = std::nullopt,
                                            std::string nodata = "") {
  std::vector<std::uint16_t> cells(256);
  for (std::size_t i = 0; i < cells.size(); ++i) cells[i] = value ? *value : static_cast<std::uint16_t>(i);
  testing::TiffBuilder b;
  b.image(16, 16, 1, 16, 1, testing::sample_bytes(cells), 16, 16);
  b.doubles(33550, {10.0, 10.0, 0.0});
  b.doubles(33922, {0, 0, 0, 500000.0, 4000160.0, 0});
  b.shorts(34735, {1, 1, 0, 2, 1024, 0, 1, 1, 3072, 0, 1, 32633});
  if (!nodata.empty()) b.text(42113, nodata);
  return b.bytes();
}

struct Downloads {
  std::unique_ptr<Runtime> runtime = std::make_unique<Runtime>(8, "velmora-test-dl");
  DownloadRequest request{MemoryBudget::create(64), 8 << 20, 10.0, true};

  std::vector<TileOutcome> get(const std::vector<Window>& windows,
                               const TileDiskCache* cache = nullptr) {
    return download_tiles(*runtime, cache, windows, request);
  }
};

const Raster<double>& loaded(const TileOutcome& o) {
  static const Raster<double> none;
  const auto* l = std::get_if<tile_outcome::Loaded>(&o);
  EXPECT_TRUE(l) << "not loaded";
  return l ? l->raster : none;
}

TEST(WindowDownloads, WindowsAreReadAndBlankedInTheBandPhase) {
  Downloads d;
  EXPECT_TRUE(d.get({}).empty());
  const std::string url = LoopbackServer::instance().put("dl_ramp.tif", georeferenced_cog());
  // Rows 0-3, columns 0-7 of the image.
  const BBox box{500000, 4000120, 500080, 4000160};
  const auto outcomes = d.get({{url + "?sig=1", box}, {url, BBox{400000, 0, 400010, 10}}});
  ASSERT_EQ(outcomes.size(), 2u);
  const Raster<double>& r = loaded(outcomes[0]);
  ASSERT_EQ(r.rows(), 4u);
  ASSERT_EQ(r.cols(), 8u);
  EXPECT_EQ(r.transform, (GeoTransform{500000, 10, 0, 4000160, 0, -10}));
  EXPECT_EQ(r.crs, Crs::from_epsg(32633));
  EXPECT_TRUE(std::isnan(r.data(0, 0)));  // a zero is no data in a band
  EXPECT_EQ(r.data(3, 7), 55.0);
  EXPECT_TRUE(std::holds_alternative<tile_outcome::Skipped>(outcomes[1]));  // outside the image

  d.request.band_phase = false;  // mask layers keep their zeros
  EXPECT_EQ(loaded(d.get({{url, box}})[0]).data(0, 0), 0.0);
}

TEST(WindowDownloads, MissingAssetsAreSkippedAndBrokenOnesFail) {
  Downloads d;
  auto& server = LoopbackServer::instance();
  const std::string broken = server.put("dl_broken.tif", std::vector<std::uint8_t>(64, 'x'));
  const auto outcomes = d.get({{server.url("dl_missing.tif?sig=secret"), BBox{0, 0, 1, 1}},
                               {broken + "?sig=secret", BBox{0, 0, 1, 1}}});
  EXPECT_TRUE(std::holds_alternative<tile_outcome::Skipped>(outcomes[0]));
  const auto* failed = std::get_if<tile_outcome::Failed>(&outcomes[1]);
  ASSERT_TRUE(failed);
  EXPECT_NE(failed->error.find("invalid TIFF"), std::string::npos) << failed->error;
  EXPECT_EQ(failed->error.find("secret"), std::string::npos);
}

TEST(WindowDownloads, NodataIsComparedInTheSampleType) {
  // float32 cells of 0.1 under a nodata text of "0.1": equal as float32, not
  // as float64.
  testing::TiffBuilder b;
  std::vector<float> cells(256, 0.1f);
  cells[1] = 0.25f;
  b.image(16, 16, 1, 32, 3, testing::sample_bytes(cells), 16, 16);
  b.doubles(33550, {10.0, 10.0, 0.0});
  b.doubles(33922, {0, 0, 0, 500000.0, 4000160.0, 0});
  b.shorts(34735, {1, 1, 0, 2, 1024, 0, 1, 1, 3072, 0, 1, 32633});
  b.text(42113, "0.1");
  Downloads d;
  const std::string url = LoopbackServer::instance().put("dl_nodata.tif", b.bytes());
  const auto outcomes = d.get({{url, BBox{500000, 4000150, 500020, 4000160}}});
  const Raster<double>& r = loaded(outcomes[0]);
  ASSERT_EQ(r.cols(), 2u);
  EXPECT_TRUE(std::isnan(r.data[0]));
  EXPECT_EQ(r.data[1], 0.25);
}

// A window is tried twice, each attempt a COG read whose range requests have
// four attempts each: eight requests for a tile that keeps failing, also when
// it fails by status and by a broken body in turns.
TEST(WindowDownloads, AFailingTileIsTriedTwiceFourRequestsEach) {
  auto& server = LoopbackServer::instance();
  const std::string url = server.put("dl_failing.tif", georeferenced_cog(5));
  CogReaderBlocking::open(url, CogReaderOptions{});  // the header is cached from here on
  const BBox box{500000, 4000120, 500080, 4000160};
  const std::string status = R"({"kind": "status", "status": 503, "methods": ["GET"]})";
  const std::string broken = R"({"kind": "truncate", "methods": ["GET"]})";
  std::string by_turns = "[";
  for (int i = 0; i < 8; ++i) by_turns += (i ? "," : "") + (i % 2 ? broken : status);
  const std::pair<std::string, std::string> plans[] = {
      {R"([{"kind": "status", "status": 503, "count": 100, "methods": ["GET"]}])", "HTTP 503 fetching "},
      {by_turns + "]", "HTTP error: response body transfer failed after 4 attempts"},
  };
  for (const auto& [plan, text] : plans) {
    server.reset();
    server.plan("/dl_failing.tif", plan);
    Downloads d;
    const auto outcomes = d.get({{url + "?sig=secret", box}});
    const auto* failed = std::get_if<tile_outcome::Failed>(&outcomes.at(0));
    ASSERT_TRUE(failed) << plan;
    EXPECT_EQ(failed->error.rfind(text, 0), 0u) << failed->error;
    EXPECT_EQ(failed->error.find("secret"), std::string::npos);
    const json log = json::parse(server.log())["requests"];
    std::vector<json> requests;
    for (const json& e : log)
      if (e["path"] == "/dl_failing.tif") requests.push_back(e);
    ASSERT_EQ(requests.size(), 8u) << plan;
    for (const json& e : requests) EXPECT_EQ(e["method"], "GET");
    // Between the attempts: the window's own wait of 500 to 999 ms.
    EXPECT_GE(requests[4]["start"].get<double>() - requests[3]["end"].get<double>(), 0.5);
  }
}

TEST(WindowDownloads, CachedWindowsNeedNoNetwork) {
  testing::TempDir dir;
  auto cache = TileDiskCache::open(dir.path("cache"));
  ASSERT_TRUE(cache);
  Downloads d;
  auto& server = LoopbackServer::instance();
  const std::string url = server.put("dl_cached.tif", georeferenced_cog(5));
  const BBox box{500000, 4000120, 500080, 4000160};
  EXPECT_EQ(loaded(d.get({{url + "?sig=1", box}}, &*cache)[0]).data[0], 5.0);
  // The file is gone from the server; a renewed token still hits the cache.
  server.put("dl_cached.tif", {});
  const auto outcomes = d.get({{url + "?sig=2", box}}, &*cache);
  const Raster<double>& again = loaded(outcomes[0]);
  EXPECT_EQ(again.data[0], 5.0);
  EXPECT_EQ(again.transform, (GeoTransform{500000, 10, 0, 4000160, 0, -10}));
}

// A mask asset also asked for as a band: both phases read one window under one
// cache key. Whichever phase fills the entry, and whichever reads it back,
// each gets what an uncached read gives it, bit for bit (the ramp's cell 0
// is 0: a mask keeps it, a band drops it).
TEST(WindowDownloads, OneCacheEntryServesBothPhasesAsUncached) {
  const std::string url = LoopbackServer::instance().put("dl_both.tif", georeferenced_cog());
  const Window window{url, BBox{500000, 4000120, 500080, 4000160}};
  const auto bits = [](const Raster<double>& r) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(r.data.data());
    return std::vector<std::uint8_t>(p, p + r.data.size() * sizeof(double));
  };
  Downloads d;
  std::vector<std::uint8_t> uncached[2];
  for (bool band : {false, true}) {
    d.request.band_phase = band;
    uncached[band] = bits(loaded(d.get({window})[0]));
  }
  ASSERT_NE(uncached[0], uncached[1]);
  for (bool band_first : {false, true}) {
    testing::TempDir dir;
    auto cache = TileDiskCache::open(dir.path("cache"));
    ASSERT_TRUE(cache);
    // Filling, then hitting in the other phase, then hitting in the first again.
    for (bool band : {band_first, !band_first, band_first}) {
      d.request.band_phase = band;
      EXPECT_EQ(bits(loaded(d.get({window}, &*cache)[0])), uncached[band])
          << "band first: " << band_first << ", band phase: " << band;
    }
  }
}

// One composite reads each asset from one object: the first window of a link
// pins what its answers stated, a later one from another object fails at
// once (its one attempt held the reader's own re-read of the header), and a
// cached window of another object is downloaded again.
TEST(WindowDownloads, WindowsOfAnotherObjectThanTheFirstAreRefused) {
  auto& server = LoopbackServer::instance();
  const std::string url = server.put("dl_replaced.tif", georeferenced_cog(5));
  const BBox box{500000, 4000120, 500080, 4000160};
  testing::TempDir dir;
  auto cache = TileDiskCache::open(dir.path("cache"));
  ASSERT_TRUE(cache);
  Downloads d;
  AssetVersions versions;
  d.request.versions = &versions;
  EXPECT_EQ(loaded(d.get({{url + "?sig=1", box}}, &*cache)[0]).data[0], 5.0);
  server.put("dl_replaced.tif", georeferenced_cog(7));  // another modification time: another ETag
  server.reset();
  const BBox other_box{500000, 4000080, 500080, 4000120};
  const auto outcomes = d.get({{url + "?sig=2", other_box}}, &*cache);
  const auto* failed = std::get_if<tile_outcome::Failed>(&outcomes.at(0));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->error, "HTTP error: " + url +
                               "?<redacted> changed during the composite: an answer states another "
                               "length or ETag than the first answer for it in this composite");
  // The tile answer that told, then the header and the tile once more.
  const json log = json::parse(server.log());
  std::vector<std::string> methods;
  for (const json& e : log["requests"])
    if (e["path"] == "/dl_replaced.tif") methods.push_back(e["method"]);
  EXPECT_EQ(methods, (std::vector<std::string>{"GET", "HEAD", "GET", "GET"}));

  // Another composite reads the new object, and does not take the old
  // object's cached window for it.
  Downloads next;
  AssetVersions next_versions;
  next.request.versions = &next_versions;
  EXPECT_EQ(loaded(next.get({{url, other_box}})[0]).data[0], 7.0);
  EXPECT_EQ(loaded(next.get({{url, box}}, &*cache)[0]).data[0], 7.0);
  // Its window replaced the old one in the cache.
  EXPECT_EQ(cache->read(url, box)->raster.data[0], 7.0);
}

TEST(AssetVersions, TheFirstWindowOfALinkPinsWhatItStated) {
  const FileVersion a{1000, "\"a\""}, b{1000, "\"b\""};
  AssetVersions v;
  EXPECT_TRUE(v.admit("https://h/x.tif?sig=1", a));
  EXPECT_TRUE(v.admit("https://h/x.tif?sig=2", a));  // a renewed signature: the same link
  EXPECT_FALSE(v.admit("https://h/x.tif", b));
  EXPECT_FALSE(v.admit("https://h/x.tif", FileVersion{1001, ""}));
  EXPECT_TRUE(v.admit("https://h/x.tif", FileVersion{}));  // states nothing to compare
  EXPECT_TRUE(v.admit("https://h/y.tif", b));              // another link, its own pin
  // A first window that stated a length alone: the first ETag stated joins it.
  EXPECT_TRUE(v.admit("https://h/z.tif", FileVersion{1000, ""}));
  EXPECT_TRUE(v.admit("https://h/z.tif", a));
  EXPECT_FALSE(v.admit("https://h/z.tif", b));
  EXPECT_EQ(changed_during_composite("https://user:pw@h/x.tif?sig=SECRET"),
            "HTTP error: https://<redacted>@h/x.tif?<redacted> changed during the composite: an "
            "answer states another length or ETag than the first answer for it in this composite");
}

TEST(WindowDownloads, OverviewLevelFollowsTheOutputCellSize) {
  const auto levels = [](std::vector<std::uint32_t> widths) {
    std::vector<IfdInfo> out(widths.size());
    for (std::size_t i = 0; i < widths.size(); ++i) out[i].width = widths[i];
    return out;
  };
  const auto pyramid = levels({8000, 4000, 2000, 1000});
  EXPECT_EQ(choose_overview(15, 10, pyramid), 0u);   // ratio 1.5: full resolution
  EXPECT_EQ(choose_overview(60, 10, pyramid), 2u);   // factors 2, 4, 8: 4 is the largest <= 6
  EXPECT_EQ(choose_overview(1000, 10, pyramid), 3u);
  EXPECT_EQ(choose_overview(60, -10, pyramid), 2u);  // a negative pixel width counts by size
  EXPECT_EQ(choose_overview(60, 0, pyramid), 0u);
  EXPECT_EQ(choose_overview(0, 10, pyramid), 0u);
  EXPECT_EQ(choose_overview(60, 10, levels({8000, 0, 2000})), 2u);  // width 0 is no level
  EXPECT_EQ(choose_overview(60, 10, levels({8000, 4000, 4000})), 1u);  // ties: the lower level
  EXPECT_EQ(choose_overview(60, 10, levels({8000})), 0u);
}

TEST(WindowDownloads, PermitsAndRetryWaits) {
  EXPECT_EQ(permits_for(8000000, 1024), 8u);  // 1000 x 1000 cells
  EXPECT_EQ(permits_for(8 << 20, 1024), 8u);
  EXPECT_EQ(permits_for((8 << 20) + 1, 1024), 9u);
  EXPECT_EQ(permits_for(0, 1024), 1u);
  EXPECT_EQ(permits_for(2097152, 1024), 2u);  // the fallback cost on the Planetary Computer
  EXPECT_EQ(permits_for(1ull << 40, 64), 64u);  // never more than the budget holds
  for (std::uint64_t seed : {0u, 1u, 499u, 12345u})
    for (std::uint64_t nanos : {0u, 999999999u, 123456u}) {
      const auto wait = retry_delay(seed, nanos).count();
      EXPECT_GE(wait, 500);
      EXPECT_LE(wait, 999);
    }
}

}  // namespace
}  // namespace velmora::cloud
