// The composite engine: scenes from search results (date choice, dropped items,
// masks, signing refusals and outages) with a table signer, and a
// Planetary-Computer-style run through the client's roots against the
// loopback server, whose links are renewed on an injected clock.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <map>
#include <set>

#include "cloud/src/cloud_error.hpp"
#include "cloud/src/composite/buffer_sink.hpp"
#include "cloud/src/composite/engine.hpp"
#include "cloud/src/composite/scenes.hpp"
#include "loopback_server.hpp"
#include "tiff_fixtures.hpp"

namespace velmora::cloud {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

StacItem item(const std::string& id, std::optional<std::string> datetime,
              std::vector<std::string> assets, std::optional<std::uint32_t> epsg = 32633) {
  StacItem it;
  it.type = "Feature";
  it.id = id;
  it.properties.datetime = std::move(datetime);
  if (epsg) it.properties.extra["proj:epsg"] = std::to_string(*epsg);
  for (const std::string& key : assets) it.assets[key] = StacAsset{id + "/" + key, {}, {}, {}, {}};
  return it;
}

CompositeSpec spec_for(std::vector<std::string> bands, std::size_t max_scenes = 6) {
  CompositeSpec spec;
  spec.collection = "sentinel-2-l2a";
  spec.bands = std::move(bands);
  spec.mask_band = "scl";
  spec.max_scenes = max_scenes;
  return spec;
}

const MonotonicTime kT0 = MonotonicTime{} + 100000s;

struct Signer {
  std::vector<std::string> asked;
  std::map<std::string, std::string> refuse;  // href -> Auth message
  std::set<std::string> unreachable;          // hrefs refused by a signing outage
  SignedHref operator()(const std::string& href, const std::string& collection) {
    asked.push_back(href + "|" + collection);
    if (auto r = refuse.find(href); r != refuse.end())
      throw unreachable.count(href) ? CloudError::auth_outage(r->second)
                                    : CloudError::auth(r->second);
    return {href + "?sig=1", kT0 - std::chrono::seconds(asked.size())};
  }
};

std::vector<Scene> scenes(std::vector<StacItem> items, const CompositeSpec& spec, Signer& signer) {
  return scenes_from_items(std::move(items), spec, DefaultAssetResolver(),
                           [&](const std::string& h, const std::string& c) { return signer(h, c); });
}

TEST(CompositeScenes, DatesByItemCountAndItemsInSearchOrder) {
  Signer signer;
  const auto out = scenes({item("a", "2023-06-01T10:00:00Z", {"B04", "SCL"}),
                           item("b", "2023-06-03T10:00:00Z", {"B04"}),
                           item("c", "2023-06-01T10:05:00Z", {"red"}, std::nullopt),
                           item("d", std::nullopt, {"B04"}), item("e", "2023", {"B04"})},
                          spec_for({"red"}, 2), signer);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].date, "2023-06-01");
  ASSERT_EQ(out[0].tiles.size(), 2u);
  EXPECT_EQ(out[0].tiles[0].band_hrefs[0].signed_href, "a/B04?sig=1");
  EXPECT_EQ(out[0].tiles[0].band_hrefs[0].source_href, "a/B04");
  EXPECT_EQ(out[0].tiles[0].mask_href, "a/SCL?sig=1");  // "scl" found case-blind
  EXPECT_EQ(out[0].tiles[0].signed_at, kT0 - 2s);      // the older of its two tokens
  EXPECT_EQ(out[0].tiles[1].mask_href, "");             // no mask asset: kept, unmasked
  EXPECT_FALSE(out[0].tiles[1].epsg);
  EXPECT_EQ(out[0].epsg, 32633u);
  EXPECT_EQ(out[1].date, "unknown");  // d and e: no date, a short one; two items
  // The composite's collection signs items that name none.
  EXPECT_EQ(signer.asked.front(), "a/B04|sentinel-2-l2a");
}

TEST(CompositeScenes, ItemsLackingABandOrRefusedAreDropped) {
  Signer signer;
  signer.refuse["b/B08"] = "PC sign returned HTTP 403 Forbidden: no";
  signer.refuse["c/SCL"] = "PC sign response missing 'href'";
  const auto out = scenes({item("a", "2023-06-01", {"B04"}), item("b", "2023-06-01", {"B04", "B08"}),
                           item("c", "2023-06-01", {"B04", "B08", "SCL"}),
                           item("d", "2023-06-02", {"B08"})},
                          spec_for({"red", "nir"}), signer);
  // a lacks nir, b's nir is refused; c stays without its refused mask; the
  // date of d yields no scene, and no other date is promoted for it.
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(out[0].tiles.size(), 1u);
  EXPECT_EQ(out[0].tiles[0].band_hrefs[1].source_href, "c/B08");
  EXPECT_EQ(out[0].tiles[0].mask_href, "");
  EXPECT_TRUE(scenes({item("a", "2023-06-01", {"B04"})}, spec_for({"red"}, 0), signer).empty());
}

TEST(CompositeScenes, ASigningOutageEndsTheCompositeAtOnce) {
  for (const std::string& message :
       {std::string("PC sign HTTP 503 Service Unavailable (attempt 6/6): busy"),
        std::string("PC sign request failed: Could not connect")}) {
    Signer signer;
    signer.refuse["a/B04"] = message;
    signer.unreachable.insert("a/B04");
    try {
      scenes({item("a", "2023-06-01", {"B04"}), item("b", "2023-06-01", {"B04"})}, spec_for({"red"}),
             signer);
      FAIL() << "no error";
    } catch (const CloudError& e) {
      EXPECT_EQ(e.display(),
                "composite error: asset signing failed, the signing service is unavailable: "
                "authentication error: " + message);
    }
    EXPECT_EQ(signer.asked.size(), 1u);  // b is never tried
  }
  EXPECT_TRUE(signing_outage(CloudError::auth_outage("PC sign HTTP 429 Too Many Requests (attempt 6/6): x")));
  EXPECT_FALSE(signing_outage(CloudError::auth("PC sign returned HTTP 404 Not Found: x")));
  EXPECT_FALSE(signing_outage(CloudError::network("PC sign request failed: x")));
}

// -- a Planetary-Computer-style run ------------------------------------------

// A one-tile 32 x 32 uint16 COG of 10 m cells in 33N, cell value `value`
// (SCL codes or band values), with its corner at (500000, 4000320).
std::vector<std::uint8_t> cog(std::uint16_t value, std::uint16_t bits = 16) {
  testing::TiffBuilder b;
  if (bits == 16)
    b.image(32, 32, 1, 16, 1, testing::sample_bytes(std::vector<std::uint16_t>(1024, value)), 32, 32);
  else
    b.image(32, 32, 1, 8, 1, std::vector<std::uint8_t>(1024, static_cast<std::uint8_t>(value)), 32, 32);
  b.doubles(33550, {10.0, 10.0, 0.0});
  b.doubles(33922, {0, 0, 0, 500000.0, 4000320.0, 0});
  b.shorts(34735, {1, 1, 0, 2, 1024, 0, 1, 1, 3072, 0, 1, 32633});
  return b.bytes();
}

struct ManualClock {
  std::shared_ptr<MonotonicTime> now = std::make_shared<MonotonicTime>(kT0);
  // Every reading moves the clock on by `step`, so links age strip by strip.
  std::chrono::seconds step{0};
  SasTokenCache::Clock clock() const {
    return [now = now, step = step] {
      *now += step;
      return *now;
    };
  }
};

TEST(CompositeEngine, PlanetaryComputerRunSignsAndRenewsLinks) {
  auto& server = testing::LoopbackServer::instance();
  server.reset();
  // Two items of one date on one container: B04 of 100 under cloud (SCL 8)
  // and 300 under vegetation (SCL 4), the later one written over the first;
  // and a second date of 200, unmasked.
  const std::string blob = server.base() + "/blob/container";
  server.put("blob/container/a_B04.tif", cog(100));
  server.put("blob/container/a_SCL.tif", cog(8, 8));
  server.put("blob/container/b_B04.tif", cog(300));
  server.put("blob/container/b_SCL.tif", cog(4, 8));
  server.put("blob/container/c_B04.tif", cog(200));
  const auto feature = [&](const std::string& id, const std::string& when, bool scl) {
    json assets = {{"B04", {{"href", blob + "/" + id + "_B04.tif"}}}};
    if (scl) assets["SCL"] = {{"href", blob + "/" + id + "_SCL.tif"}};
    return json{{"type", "Feature"}, {"id", id}, {"collection", "sentinel-2-l2a"},
                {"properties", {{"datetime", when}, {"proj:epsg", 32633}}}, {"assets", assets}};
  };
  const json page = {{"type", "FeatureCollection"},
                     {"features", {feature("a", "2023-06-01T10:00:00Z", true),
                                   feature("b", "2023-06-01T10:01:00Z", true),
                                   feature("c", "2023-06-02T10:00:00Z", false)}}};
  server.plan("/pc/api/stac/v1/search",
              R"([{"kind": "respond", "body": )" + json(page.dump()).dump() + "}]");
  server.plan("/pc/api/sas/v1/sign", R"([{"kind": "sign", "suffix": "?se=1&sig=FIRST"},
                                         {"kind": "sign", "suffix": "?se=2&sig=LATER", "count": 100}])");

  // The box is the grid's: 32 x 32 cells from the COGs' corner; 8-row strips.
  CompositeSpec spec = spec_for({"B04"});
  spec.catalog = "pc";
  OutputGrid grid;
  grid.crs = Crs::from_epsg(32633);
  grid.width = grid.height = 32;
  grid.transform = GeoTransform{500000, 10, 0, 4000320, 0, -10};
  grid.bbox = BBox{500000, 4000000, 500320, 4000320};
  spec.grid = grid;
  spec.budget_gb = 0;
  ManualClock clock;
  clock.step = 300s;  // every reading: links grow old within the run
  CompositeServices services;
  services.roots = StacRoots{server.base() + "/pc", server.base() + "/es"};
  services.clock = clock.clock();
  BufferSink sink(1);
  const CompositeReport report = run_composite(
      spec, std::make_shared<imagery::S2SclMask>(std::vector<std::uint8_t>{4, 5, 6, 11}), sink,
      services);

  EXPECT_EQ(report.scenes_used, 2u);
  EXPECT_EQ(report.total_tiles, 3u);
  EXPECT_EQ(report.failed_tiles, 0u) << report.last_error.value_or("");
  const Buffer<double> band = sink.take(0);
  ASSERT_EQ(band.size(), 32u * 32u);
  for (double v : band) EXPECT_EQ(v, 250.0);  // the median of b's 300 and c's 200

  // One signing for the container at first (the cache serves the other four
  // links), another once the cached token is as old as its time to live;
  // windows went out with both tokens.
  const json log = json::parse(server.log())["requests"];
  std::size_t signings = 0, first = 0, later = 0;
  for (const json& e : log) {
    const std::string path = e["path"];
    if (path == "/pc/api/sas/v1/sign") ++signings;
    if (path.starts_with("/blob/") && e["method"] == "GET") {
      const std::string query = e["query"];
      first += query.find("sig=FIRST") != std::string::npos;
      later += query.find("sig=LATER") != std::string::npos;
    }
  }
  EXPECT_GE(signings, 2u);
  EXPECT_GT(first, 0u);
  EXPECT_GT(later, 0u);
  // The search asked the catalogue's page cap of the Planetary Computer.
  for (const json& e : log)
    if (e["path"] == "/pc/api/stac/v1/search") {
      EXPECT_EQ(json::parse(e["body"].get<std::string>())["limit"], 1000);
    }
}

}  // namespace
}  // namespace velmora::cloud
