#pragma once
// The records a STAC client exchanges with a catalogue: the search request and
// the item collections it answers with. JSON values that are kept as read
// (geometry, link bodies, extra properties) are held as compact JSON text, so
// no JSON library reaches this header.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::cloud {

using JsonText = std::string;  // one JSON value, compact

// A document that does not read as the record asked for; the message names
// the record ("struct StacItem", ...) where the reader expected one.
struct StacJsonError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct StacSearchParams {
  std::optional<std::vector<double>> bbox;
  std::optional<std::string> datetime;  // stored normalised
  std::optional<std::vector<std::string>> collections;
  std::optional<std::uint32_t> limit;
  std::optional<std::string> token;

  // Builders: the collection ids in the given order; the normalised datetime.
  StacSearchParams set_collections(std::vector<std::string> ids) &&;
  StacSearchParams set_datetime(std::string_view text) &&;
};

struct StacLink {
  std::string rel;
  std::string href;
  std::optional<std::string> method;
  std::optional<JsonText> body;
  std::optional<bool> merge;
  std::optional<std::string> type;
};

struct StacAsset {
  std::string href;
  std::optional<std::string> type;
  std::optional<std::string> title;
  std::optional<std::vector<std::string>> roles;
  std::map<std::string, JsonText> extra;
};

struct StacItemProperties {
  std::optional<std::string> datetime;
  std::optional<double> cloud_cover;  // "eo:cloud_cover"
  std::optional<std::string> platform;
  std::optional<std::string> constellation;
  std::optional<double> gsd;
  std::map<std::string, JsonText> extra;
};

struct StacItem {
  std::string type;
  std::string id;
  std::optional<JsonText> geometry;
  std::optional<std::vector<double>> bbox;
  StacItemProperties properties;
  std::map<std::string, StacAsset> assets;
  std::optional<std::string> collection;
  std::vector<StacLink> links;
};

struct StacItemCollection {
  std::string type;
  std::vector<StacItem> features;
  std::vector<StacLink> links;
  std::optional<std::uint64_t> number_matched;
  std::optional<std::uint64_t> number_returned;
  std::optional<JsonText> context;
};

// "2023-01-01" -> "2023-01-01T00:00:00Z"; in an interval a date-only end is the
// end of that day ("2023-12-31T23:59:59Z"), and an open start or end (".." or
// empty) passes through. Parts that hold an upper-case T are used as given; blanks
// around parts are removed.
std::string normalise_datetime(std::string_view text);

// The request body: keys in the order bbox, datetime, collections, limit,
// token, absent ones left out, NaN and infinite coordinates as null; {} when empty.
std::string search_params_json(const StacSearchParams& params);

// One page: exactly one JSON value (white space may follow). Every feature is
// read, the first `keep` are kept. Throws StacJsonError.
StacItemCollection parse_item_collection(std::string_view text,
                                         std::size_t keep = static_cast<std::size_t>(-1));

// A link that names no scheme resolved as a URL reference against `base`.
// Links with a scheme, and empty ones, stay as they are.
void resolve_relative_href(std::string& href, std::string_view base);
// The item's asset links resolved as above against the item's "self" link
// (itself resolved against `page_url`), else against `page_url`, the URL its
// page came from.
void resolve_relative_hrefs(StacItem& item, std::string_view page_url);
// The page's own links (its "next" link among them) and its items' asset
// links, resolved as above against `page_url`.
void resolve_relative_hrefs(StacItemCollection& page, std::string_view page_url);
// A request read back from JSON text. Throws StacJsonError.
StacSearchParams parse_search_params(std::string_view text);

// The request a POST next link asks for: the link's body merged into `params`
// (merge true) or in its place; only the five request keys survive. Throws
// StacJsonError with "serializing params: ..." or "parsing merged params: ...".
StacSearchParams next_link_params(const StacSearchParams& params, const StacLink& link);

// The "href" text member of a signing answer (one JSON value); nothing when the
// value is no object or has no such text member. Throws StacJsonError when the
// text is no JSON.
std::optional<std::string> signed_link_from_json(std::string_view text);

// The item's "proj:epsg": a JSON integer from 1 to 2^31 - 1, else nothing.
std::optional<std::uint32_t> projection_code(const StacItem& item);

}  // namespace velmora::cloud
