// STAC records, the Planetary Computer and Earth Search paths through the
// client's roots, and SAS signing with its token cache.

#include <gtest/gtest.h>

#include <random>

#include <nlohmann/json.hpp>

#include "cancellation.hpp"
#include "cloud/src/cloud_error.hpp"
#include "cloud/src/json_syntax.hpp"
#include "cloud/src/stac_models.hpp"
#include "cloud/src/sync_api.hpp"
#include "cloud/src/text.hpp"
#include "loopback_server.hpp"

namespace velmora::cloud {
namespace {

using testing::LoopbackServer;
using json = nlohmann::json;

TEST(StacModels, NormaliseDatetime) {
  const std::pair<const char*, const char*> cases[] = {
      {"2023-01-01/2023-12-31", "2023-01-01T00:00:00Z/2023-12-31T23:59:59Z"},
      {" 2023-05-01 ", "2023-05-01T00:00:00Z"},
      {" 2023-05-01T10:00:00Z ", "2023-05-01T10:00:00Z"},
      {"2023-05-01T10:00:00Z / 2023-06-01", "2023-05-01T10:00:00Z/2023-06-01T23:59:59Z"},
      {"2023-05-01t10:00:00z", "2023-05-01t10:00:00zT00:00:00Z"},  // a lower-case t does not count
      {"2023-01-01/..", "2023-01-01T00:00:00Z/.."},
      {"../2023-01-01", "../2023-01-01T23:59:59Z"},  // open starts pass like open ends
      {" /2023-01-01", "/2023-01-01T23:59:59Z"},
      {"../..", "../.."},
      {"2023-01-01/", "2023-01-01T00:00:00Z/"},
      {"", "T00:00:00Z"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalise_datetime(in), out) << in;
}

TEST(StacModels, WritingRequests) {
  EXPECT_EQ(search_params_json({}), "{}");
  StacSearchParams limit_only;
  limit_only.limit = 100;
  EXPECT_EQ(search_params_json(limit_only), R"({"limit":100})");
  StacSearchParams p = StacSearchParams{}.set_collections({});
  p.bbox = std::vector<double>{1.5, std::nan(""), 2, 3};
  p.token = "t";
  EXPECT_EQ(search_params_json(p), R"({"bbox":[1.5,null,2.0,3.0],"collections":[],"token":"t"})");
}

TEST(StacModels, ReadingRequestsAndPages) {
  const auto p = parse_search_params(R"({"limit": null, "other": 1})");
  EXPECT_FALSE(p.limit || p.bbox || p.datetime || p.collections || p.token);
  EXPECT_EQ(parse_search_params("[null, null, null, 5, null]").limit, 5u);
  struct Bad {
    const char* text;
    const char* message_start;
  };
  const Bad bad_params[] = {
      {R"({"limit": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"limit": 1.5})", "invalid type: floating point `1.5`, expected u32"},
      {"[1, 2, 3, 4, 5, 6]", "invalid length 6, expected struct StacSearchParams with 5 elements"},
      {"7", "invalid type: integer `7`, expected struct StacSearchParams"},
  };
  for (const Bad& b : bad_params) {
    try {
      parse_search_params(b.text);
      FAIL() << b.text;
    } catch (const StacJsonError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(b.message_start, 0), 0u) << e.what();
    }
  }
  const auto page = parse_item_collection(R"({"type": "FeatureCollection", "features": [
      {"type": "Feature", "id": "a", "properties": {"gsd": 10, "proj:epsg": 32633, "x": [1],
       "x": 2}, "assets": {"B1": {"href": "h", "roles": ["data"], "eo:bands": []}}, "extra": 1}]})");
  ASSERT_EQ(page.features.size(), 1u);
  const StacItem& it = page.features[0];
  EXPECT_TRUE(page.links.empty());
  EXPECT_EQ(it.properties.gsd, 10.0);
  EXPECT_EQ(it.properties.extra.at("x"), "2");  // a repeated other key keeps its last value
  EXPECT_EQ(it.assets.at("B1").extra.at("eo:bands"), "[]");
  EXPECT_EQ(projection_code(it), 32633u);
  // Array forms: an item may leave its links off.
  const auto arrays = parse_item_collection(
      R"(["FC", [["Feature", "b", null, null, {}, {}, null]], [["next", "u", null, null, null, null]], 3, 1, null])");
  EXPECT_EQ(arrays.features[0].id, "b");
  EXPECT_EQ(arrays.links[0].rel, "next");
  EXPECT_EQ(arrays.number_matched, 3u);
  const Bad bad_pages[] = {
      {R"({"type": "x"})", "missing field `features`"},
      {R"({"type": "x", "features": [{"type": "F", "id": "a", "properties": {}}]})", "missing field `assets`"},
      {R"({"type": "x", "features": [], "numberMatched": -1})", "invalid value: integer `-1`"},
      {R"({"type": "x", "features": [{"type": "F", "id": "a", "properties": {"gsd": "10"}, "assets": {}}]})",
       "invalid type: string \"10\", expected f64"},
      {R"({"type": "x", "features": [], "features": []})", "duplicate field `features`"},
      {R"({"type": "x", "features": [], "links": null})", "invalid type: null, expected a sequence"},
      {R"(["FC", [["Feature", "b", null, null, {}]], [], null, null, null])",
       "invalid length 5, expected struct StacItem with 8 elements"},
  };
  for (const Bad& b : bad_pages) {
    try {
      parse_item_collection(b.text);
      FAIL() << b.text;
    } catch (const StacJsonError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(b.message_start, 0), 0u) << e.what();
    }
  }
}

// A hostile catalogue's page, read in bounded stack and time: nesting deeper
// than 128 levels is refused before any reader recurses over it (a page of
// "[[[[..." once exhausted the stack), and a long array of objects is read in
// one pass (marking repeated keys once rescanned the array at every object).
TEST(StacModels, HostilePagesReadInBoundedStackAndTime) {
  // The page, the features array and the item are three levels.
  const auto page_with_geometry = [](std::size_t arrays) {
    return R"({"type": "x", "features": [{"type": "F", "id": "a", "properties": {}, "assets": {},
               "geometry": )" + std::string(arrays, '[') + std::string(arrays, ']') + "}]}";
  };
  EXPECT_EQ(parse_item_collection(page_with_geometry(125)).features[0].geometry,
            std::string(125, '[') + std::string(125, ']'));
  for (const std::size_t arrays : {126, 1000000}) {
    try {
      parse_item_collection(page_with_geometry(arrays));
      FAIL() << arrays;
    } catch (const StacJsonError& e) {
      EXPECT_STREQ(e.what(), "JSON nested deeper than 128 levels");
    }
  }
  std::string many = R"({"type": "x", "features": [], "other": [{})";
  for (int i = 0; i < 500000; ++i) many += R"(,{"k": 1, "k": 2})";
  EXPECT_TRUE(parse_item_collection(many + "]}").features.empty());
}

// A page keeps the items a search still wants and reads the others only to
// check them: a bad item fails the page wherever it stands, and the fields
// before the feature list are checked first, as when every item is kept.
TEST(StacModels, PagesKeepTheirFirstItemsAndCheckTheRest) {
  const auto feature = [](const std::string& id) {
    return R"({"type": "Feature", "id": ")" + id + R"(", "properties": {}, "assets": {}})";
  };
  const std::string five = R"({"type": "x", "features": [)" + feature("a") + "," + feature("b") +
                           "," + feature("c") + "," + feature("d") + "," + feature("e") + "]}";
  const StacItemCollection two = parse_item_collection(five, 2);
  ASSERT_EQ(two.features.size(), 2u);
  EXPECT_EQ(two.features[1].id, "b");
  EXPECT_TRUE(parse_item_collection(five, 0).features.empty());
  EXPECT_EQ(parse_item_collection(five).features.size(), 5u);
  // The array form of a page: its second element is the feature list.
  EXPECT_EQ(parse_item_collection(R"(["x", [)" + feature("a") + "," + feature("b") +
                                  "], [], null, null, null]", 1)
                .features.at(0).id,
            "a");

  struct Bad {
    std::string page;
    const char* message_start;
  };
  const std::string bad_item = R"({"type": "Feature", "id": 5, "properties": {}, "assets": {}})";
  const Bad cases[] = {
      {R"({"type": "x", "features": [)" + feature("a") + "," + bad_item + "]}",
       "invalid type: integer `5`, expected a string"},
      {R"({"type": 1, "features": [)" + bad_item + "]}", "invalid type: integer `1`"},
      {R"({"type": "x", "features": [)" + feature("a") + "," + bad_item + "], \"features\": []}",
       "duplicate field `features`"},
      {R"({"type": "x", "features": [)" + feature("a") + "], ", "syntax error"},
      {R"({"type": "x", "features": [7]})", "invalid type: integer `7`, expected struct StacItem"},
  };
  for (const Bad& b : cases) {
    try {
      parse_item_collection(b.page, 1);
      FAIL() << b.page;
    } catch (const StacJsonError& e) {
      EXPECT_NE(std::string(e.what()).find(b.message_start), std::string::npos) << e.what();
    }
  }
}

// The syntax check accepts exactly the texts the JSON library accepts, so
// that the library only reads checked text and no valid page is refused: edge
// cases of the grammar, then seeded random splices of JSON fragments.
TEST(JsonSyntax, AcceptsWhatTheLibraryAccepts) {
  const auto checked = [](const std::string& text) {
    try {
      check_json_syntax(text);
      return true;
    } catch (const StacJsonError&) {
      return false;
    }
  };
  const auto library = [](const std::string& text) {
    return json::accept(text.begin(), text.end());
  };
  using namespace std::string_literals;
  const std::string edges[] = {
      "", " ", "\xEF\xBB\xBF[]", "\xEF\xBB[]", " \xEF\xBB\xBF[]", "[1]\0garbage"s, "\0[1]"s, "[1,\0]"s,
      " \t\r\n{} \n", "-0", "-", "01", "1.", "1.e2", "1E+2", "1e-400", "-1.5E-2",
      "123456789012345678901234567890", "-9223372036854775809", "18446744073709551616",
      "1e400", "-1e309", "1.7976931348623157e308", "1.7976931348623158e308",
      "179769313486231580793728971405303415079934132710037826936173778980444968292764750946649"
      "017977587207096330286416692887910946555547851940402630657488671505820681908902000708383"
      "676273854845817711531764475730270069855571366959622842914819860834936475292719074168444"
      "365510704342711559699508093042880177904174497792",  // halfway to infinity: rounds up
      "179769313486231580793728971405303415079934132710037826936173778980444968292764750946649"
      "017977587207096330286416692887910946555547851940402630657488671505820681908902000708383"
      "676273854845817711531764475730270069855571366959622842914819860834936475292719074168444"
      "365510704342711559699508093042880177904174497791.999999999999999999999",
      "0.0000000000000000000000000000000000000000000000000000000001e366", "0e99999999999999999999",
      "\"\\ud83d\\ude00\"", "\"\\ud83d\"", "\"\\ude00\"", "\"\\ud83d\\u0041\"", "\"\\u00e9\\/\\b\"",
      "\"\\x\"", "\"\x01\"", "\"\x7f\"", "\"\xC3\xA9\"", "\"\xC3\"", "\"\xED\xA0\x80\"",
      "\"\xF4\x90\x80\x80\"", "\"\xC0\xAF\"", "\"\0\""s, "\"\\u0000\"", "tru", "truex", "nul",
      "[1,]", "{\"a\":1,}", "{\"a\" 1}", "{1:2}", "[1 2]", "{}{}", "[]]", "{\"a\":[{}]}",
  };
  for (const std::string& text : edges) EXPECT_EQ(checked(text), library(text)) << text;

  const std::string fragments[] = {"{", "}", "[", "]", ",", ":", "\"", "\\", "\\u", "d83d", "DC00",
                                   "0", "1", "-", ".", "e", "+", "true", "nul", " ", "\n", "\x01",
                                   "\0"s, "\xEF\xBB\xBF", "\xC3\xA9", "\xC3", "\"k\"", "1e400",
                                   "\\n", "\\q", "x"};
  std::mt19937 random(54);
  int accepted = 0;
  for (int i = 0; i < 200000; ++i) {
    std::string text;
    for (int n = random() % 10; n > 0; --n) text += fragments[random() % std::size(fragments)];
    const bool valid = library(text);
    accepted += valid;
    ASSERT_EQ(checked(text), valid) << text;
  }
  EXPECT_GT(accepted, 1000);  // the splices reach valid texts too
}

TEST(JsonSyntax, FaultsAreNamedWithTheirOffsetAndChecksAnswerCancellation) {
  const std::pair<std::string, const char*> cases[] = {
      {"", "parse error at byte 0: syntax error: unexpected end of text"},
      {"[1] x", "parse error at byte 4: syntax error: expected the end of the text"},
      {"{\"a\" 1}", "parse error at byte 5: syntax error: expected ':'"},
      {"{1:2}", "parse error at byte 1: syntax error: expected a string as object key"},
      {"[1 2]", "parse error at byte 3: syntax error: expected ',' or ']'"},
      {"\xEF\xBB[]", "parse error at byte 0: invalid byte order mark"},
      {"[\"\xC3\"]",
       "parse error at byte 2: invalid string: ill-formed UTF-8 byte (the string starts at byte 1)"},
      {"[-]", "parse error at byte 2: invalid number (the number starts at byte 1)"},
      {"[1e309]",
       "parse error at byte 1: number beyond the range of a double (the number starts at byte 1)"},
  };
  for (const auto& [text, message] : cases) {
    try {
      check_json_syntax(text);
      FAIL() << text;
    } catch (const StacJsonError& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
  // A long broken string is read in polled slices: a cancelled call stops
  // before it reaches the fault.
  CancellationToken token;
  token.cancel();
  CancellationScope scope(&token);
  EXPECT_THROW(check_json_syntax("\"" + std::string(1 << 20, 'a') + "\\q\""), Cancelled);
}

TEST(StacModels, ProjectionCode) {
  auto code = [](const char* value) {
    StacItem item;
    item.properties.extra["proj:epsg"] = value;
    return projection_code(item);
  };
  EXPECT_EQ(code("32633"), 32633u);
  EXPECT_EQ(code("2147483647"), 2147483647u);
  for (const char* none : {"32633.0", "\"32633\"", "-1", "0", "null", "4294967297"})
    EXPECT_EQ(code(none), std::nullopt) << none;
}

TEST(StacText, ReasonPhrasesAndExcerpts) {
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  EXPECT_EQ(status_text(299), "299 <unknown status code>");
  EXPECT_EQ(utf8_lossy("a\xff" "b\xe2\x82"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  EXPECT_EQ(first_characters("\xc3\xa9\xc3\xa9\xc3\xa9", 2), "\xc3\xa9\xc3\xa9");
  EXPECT_EQ(SasTokenCache::container_key("https://acct.blob/cont/a/b.tif?x=1"), "acct.blob/cont");
  EXPECT_EQ(SasTokenCache::container_key("https://acct.blob/"), "acct.blob/");
  EXPECT_EQ(SasTokenCache::container_key("https://acct.blob"), std::nullopt);
  EXPECT_EQ(SasTokenCache::container_key("HTTPS://acct.blob/c/x"), std::nullopt);
  EXPECT_EQ(StacCatalog::from_str_or_url("Planetary-Computer").kind,
            StacCatalog::Kind::PlanetaryComputer);
  EXPECT_EQ(StacCatalog::from_str_or_url("eS").kind, StacCatalog::Kind::EarthSearch);
  EXPECT_EQ(StacCatalog::from_str_or_url("es ").kind, StacCatalog::Kind::Custom);
}

// A clock the test moves by hand.
struct ManualClock {
  std::shared_ptr<std::chrono::steady_clock::time_point> now =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  SasTokenCache::Clock clock() const {
    return [now = now] { return *now; };
  }
};

StacClientBlocking pc_client(const ManualClock& clock = {}) {
  auto& server = LoopbackServer::instance();
  StacRoots roots{server.base() + "/pc", server.base() + "/es"};
  return StacClientBlocking::create(StacCatalog::from_str_or_url("pc"), StacClientOptions{},
                                    shared_runtime(), roots, clock.clock());
}

int requests_to(const std::string& path) {
  const json log = json::parse(LoopbackServer::instance().log());
  int n = 0;
  for (const auto& e : log["requests"])
    if (e["path"] == path) ++n;
  return n;
}

TEST(StacClient, FixedCataloguePaths) {
  auto& server = LoopbackServer::instance();
  server.reset();
  const std::string empty_page = R"({"type": "FeatureCollection", "features": []})";
  server.plan("/pc/api/stac/v1/search", R"([{"kind": "respond", "body": )" + json(empty_page).dump() + "}]");
  server.plan("/es/v1/search", R"([{"kind": "respond", "body": )" + json(empty_page).dump() + "}]");
  EXPECT_TRUE(pc_client().search_all({}).empty());
  StacRoots roots{server.base() + "/pc", server.base() + "/es"};
  auto es = StacClientBlocking::create(StacCatalog::from_str_or_url("earth-search"),
                                       StacClientOptions{}, shared_runtime(), roots);
  EXPECT_TRUE(es.search_all({}).empty());
  EXPECT_EQ(requests_to("/pc/api/stac/v1/search"), 1);
  EXPECT_EQ(requests_to("/es/v1/search"), 1);
}

TEST(StacClient, TwoLinksOfOneContainerCostOneRequestUntilTheTtl) {
  auto& server = LoopbackServer::instance();
  server.reset();
  server.plan("/pc/api/sas/v1/sign", R"([{"kind": "sign", "count": 5}])");
  ManualClock clock;
  auto client = pc_client(clock);
  const std::string first = "https://acct.blob.core.windows.net/cont/a b&c#d.tif";
  EXPECT_EQ(client.sign_asset_href(first, "x"), first + "?st=2024&sig=TEST");
  // The href arrived whole, "&" and "#" included.
  std::string query;
  const json log = json::parse(server.log());
  for (const auto& e : log["requests"])
    if (e["path"] == "/pc/api/sas/v1/sign") query = e["query"].get<std::string>();
  EXPECT_EQ(query, "href=https%3A%2F%2Facct.blob.core.windows.net%2Fcont%2Fa%20b%26c%23d.tif");
  const auto second = client.sign_asset_href_with_time(
      "https://acct.blob.core.windows.net/cont/b.tif?old=1", "y");
  EXPECT_EQ(second.href, "https://acct.blob.core.windows.net/cont/b.tif?st=2024&sig=TEST");
  EXPECT_EQ(requests_to("/pc/api/sas/v1/sign"), 1);
  *clock.now += std::chrono::seconds(2699);
  const auto still = client.sign_asset_href_with_time("https://acct.blob.core.windows.net/cont/c.tif", "");
  EXPECT_EQ(still.issued, second.issued);  // reports when its token was issued
  EXPECT_EQ(requests_to("/pc/api/sas/v1/sign"), 1);
  *clock.now += std::chrono::seconds(1);  // 2700 s: as old as the TTL, not served
  client.sign_asset_href("https://acct.blob.core.windows.net/cont/c.tif", "");
  EXPECT_EQ(requests_to("/pc/api/sas/v1/sign"), 2);
}

TEST(StacClient, SigningFaults) {
  auto& server = LoopbackServer::instance();
  const std::string href = "https://acct.blob.core.windows.net/cont/x.tif";
  struct Case {
    std::string faults;
    std::string message;
  };
  const std::string long_text(400, 'z');
  const Case cases[] = {
      {R"([{"kind": "status", "status": 403, "body": ")" + long_text + R"("}])",
       "authentication error: PC sign returned HTTP 403 Forbidden: " + long_text.substr(0, 300)},
      {R"([{"kind": "respond", "body": "not json"}])", "authentication error: parsing PC sign response: "},
      {R"([{"kind": "respond", "body": "{\"other\": 1}"}])", "authentication error: PC sign response missing 'href'"},
      {R"([{"kind": "respond", "body": "{\"href\": 5}"}])", "authentication error: PC sign response missing 'href'"},
  };
  for (const Case& c : cases) {
    server.reset();
    server.plan("/pc/api/sas/v1/sign", c.faults);
    try {
      pc_client().sign_asset_href(href, "c");
      FAIL() << c.faults;
    } catch (const CloudError& e) {
      EXPECT_EQ(e.display().rfind(c.message, 0), 0u) << e.display();
    }
    EXPECT_EQ(requests_to("/pc/api/sas/v1/sign"), 1);
  }
  // A link without "?" comes back as received and is not cached.
  server.reset();
  server.plan("/pc/api/sas/v1/sign", R"([{"kind": "sign", "suffix": "", "count": 2}])");
  auto client = pc_client();
  EXPECT_EQ(client.sign_asset_href(href, "c"), href);
  EXPECT_EQ(client.sign_asset_href(href, "c"), href);
  EXPECT_EQ(requests_to("/pc/api/sas/v1/sign"), 2);
}

// A signing service that quotes the request back quotes the link being
// signed, and the old token in its query; one that redirected the request
// first also quotes where to: that link's query, and the Basic credentials
// made of its user information.
TEST(StacClient, SigningErrorsDoNotQuoteTheLinksToken) {
  auto& server = LoopbackServer::instance();
  const std::string redirect_target =
      "http://us3r:pa55word@127.0.0.1:" + std::to_string(server.port()) + "/pc/signed?sig=N3WT0KEN";
  struct Case {
    int status;
    const char* body;  // an error page, or a string left open in a JSON answer
    bool redirected;
  };
  const Case cases[] = {{403, "{request}", false}, {200, "\"{request}", false}, {403, "{request}", true}};
  for (const Case& c : cases) {
    server.reset();
    const std::string echoing = c.redirected ? "/pc/signed" : "/pc/api/sas/v1/sign";
    if (c.redirected)
      server.plan("/pc/api/sas/v1/sign",
                  json::array({{{"kind", "redirect"}, {"location", redirect_target}}}).dump());
    server.plan(echoing, json::array({{{"kind", "echo"}, {"status", c.status},
                                       {"form", "json"}, {"body", c.body}}}).dump());
    try {
      pc_client().sign_asset_href(
          "https://acct.blob.core.windows.net/cont/x.tif?se=old&sig=0LDT0KEN", "c");
      FAIL();
    } catch (const CloudError& e) {
      // An error page is quoted, redacted; a broken answer is named by its
      // fault alone.
      const std::string quoted =
          c.status == 200 ? "parse error at byte " : "GET " + echoing + "?<redacted>";
      EXPECT_NE(e.display().find(quoted), std::string::npos) << e.display();
      for (const char* secret : {"0LDT0KEN", "N3WT0KEN", "dXMzcjpwYTU1d29yZA"})
        EXPECT_EQ(e.display().find(secret), std::string::npos) << e.display();
      if (c.redirected) {
        EXPECT_NE(e.display().find("Authorization: Basic <redacted>"), std::string::npos)
            << e.display();
      }
    }
  }
}

TEST(StacClient, SigningRetries429AfterTwoSeconds) {
  auto& server = LoopbackServer::instance();
  server.reset();
  server.plan("/pc/api/sas/v1/sign", R"([{"kind": "status", "status": 429}, {"kind": "sign"}])");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(pc_client().sign_asset_href("https://a.blob/c/x.tif", "c"),
            "https://a.blob/c/x.tif?st=2024&sig=TEST");
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2200));
  EXPECT_EQ(requests_to("/pc/api/sas/v1/sign"), 2);
}

}  // namespace
}  // namespace velmora::cloud
