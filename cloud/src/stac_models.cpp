#include "cloud/src/stac_models.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "cloud/src/json_syntax.hpp"
#include "cloud/src/json_text_reader.hpp"
#include "cloud/src/text.hpp"
#include "cloud/src/url.hpp"

namespace velmora::cloud {
namespace {

using json = nlohmann::json;

// Objects that held a key twice carry the repeated names under this member
// (a name no document can hold: JSON texts cannot contain a raw U+0001 key
// from this parser's callback). Readers refuse a repeated named key; values
// kept as read drop the marker.
constexpr const char* kRepeated = "\x01repeated";

[[noreturn]] void fail(const std::string& message) { throw StacJsonError(message); }

// Builds the document as the library's own parser does (a repeated key keeps
// its last value), and gives every object that repeated a key the repeated
// names under kRepeated. (The library's callback parser could mark them too,
// but it rescans the enclosing container at the end of every object: quadratic
// in the length of an array of objects.)
//
// Given a feature sink, the elements of a page's feature list (the root
// object's "features", or the second element of a root array) are handed to
// it one by one as they end and are not kept: a page costs the memory of one
// feature at a time, not of all of them.
class MarkingBuilder {
 public:
  using FeatureSink = std::function<void(json)>;
  json root;

  explicit MarkingBuilder(FeatureSink* features = nullptr) : features_(features) {}

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(json::number_integer_t v) { return put(v); }
  bool number_unsigned(json::number_unsigned_t v) { return put(v); }
  bool number_float(json::number_float_t v, const json::string_t&) { return put(v); }
  bool string(json::string_t& v) { return put(std::move(v)); }
  bool binary(json::binary_t&) { fail("binary values are not JSON"); }
  bool start_object(std::size_t) { return open(json::value_t::object); }
  bool key(json::string_t& name) {
    Level& level = levels_.back();
    if (!level.seen.insert(name).second) level.repeated.push_back(name);
    slot_ = &(*level.value)[name];
    if (levels_.size() == 1) root_key_ = name;
    return true;
  }
  bool end_object() {
    Level& level = levels_.back();
    if (!level.repeated.empty()) (*level.value)[kRepeated] = std::move(level.repeated);
    return close();
  }
  bool start_array(std::size_t) { return open(json::value_t::array); }
  bool end_array() { return close(); }
  // Only checked text is parsed, so this is a safety net: the library's
  // message quotes the token it failed in, and is not passed on.
  bool parse_error(std::size_t at, const std::string&, const nlohmann::detail::exception& e) {
    fail("parse error at byte " + std::to_string(at) + ": refused by the JSON parser (error " +
         std::to_string(e.id) + ")");
  }

 private:
  struct Level {
    json* value;  // stays put: its container grows only after it is closed
    std::set<std::string> seen;
    std::vector<std::string> repeated;
    bool features = false;  // the page's feature list: its elements go to the sink
  };

  template <class V>
  json* place(V&& v) {
    if (levels_.empty()) {
      root = json(std::forward<V>(v));
      return &root;
    }
    if (levels_.back().features) {
      feature_ = json(std::forward<V>(v));
      if (!feature_.is_structured()) hand_over_feature();
      return &feature_;
    }
    json& container = *levels_.back().value;
    if (container.is_array()) {
      container.emplace_back(std::forward<V>(v));
      return &container.back();
    }
    *slot_ = json(std::forward<V>(v));
    return slot_;
  }
  template <class V>
  bool put(V&& v) {
    place(std::forward<V>(v));
    return true;
  }
  bool open(json::value_t type) {
    const bool features =
        features_ && type == json::value_t::array && levels_.size() == 1 &&
        (levels_[0].value->is_object() ? root_key_ == "features" : levels_[0].value->size() == 1);
    json* value = place(type);
    levels_.push_back({value, {}, {}, features});
    return true;
  }
  bool close() {
    levels_.pop_back();
    if (!levels_.empty() && levels_.back().features) hand_over_feature();
    return true;
  }
  void hand_over_feature() {
    (*features_)(std::move(feature_));
    feature_ = json();
  }

  std::vector<Level> levels_;
  json* slot_ = nullptr;  // the member the next value of the innermost object fills
  FeatureSink* features_;
  std::string root_key_;  // the root object's latest key
  json feature_;          // the feature being built
};

json parse_marked(std::string_view text, MarkingBuilder::FeatureSink* features = nullptr) {
  MarkingBuilder builder(features);
  check_json_syntax(text);
  const char* begin = text.data();
  json::sax_parse(JsonTextReader(begin), JsonTextReader(begin + text.size()), &builder);
  return std::move(builder.root);
}

// The value without repetition markers, as compact text.
json unmarked(const json& v) {
  if (v.is_object()) {
    json out = json::object();
    for (auto it = v.begin(); it != v.end(); ++it)
      if (it.key() != kRepeated) out[it.key()] = unmarked(it.value());
    return out;
  }
  if (v.is_array()) {
    json out = json::array();
    for (const auto& item : v) out.push_back(unmarked(item));
    return out;
  }
  return v;
}
JsonText as_text(const json& v) { return unmarked(v).dump(); }

std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case json::value_t::string: return "string " + v.dump();
    case json::value_t::array: return "sequence";
    default: return "map";
  }
}

[[noreturn]] void wrong_type(const json& v, const std::string& expected) {
  fail("invalid type: " + describe(v) + ", expected " + expected);
}

std::string read_string(const json& v) {
  if (!v.is_string()) wrong_type(v, "a string");
  return v.get<std::string>();
}
double read_f64(const json& v) {
  if (!v.is_number()) wrong_type(v, "f64");
  return v.get<double>();
}
std::uint64_t read_u64(const json& v, std::uint64_t max, const char* name) {
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > max) fail("invalid value: integer `" + std::to_string(n) + "`, expected " + name);
    return n;
  }
  if (v.is_number_integer())
    fail("invalid value: integer `" + v.dump() + "`, expected " + name);
  wrong_type(v, name);
}
bool read_bool(const json& v) {
  if (!v.is_boolean()) wrong_type(v, "a boolean");
  return v.get<bool>();
}
template <class T, class Read>
std::vector<T> read_list(const json& v, Read read) {
  if (!v.is_array()) wrong_type(v, "a sequence");
  std::vector<T> out;
  for (const auto& item : v) out.push_back(read(item));
  return out;
}
std::vector<double> read_f64_list(const json& v) { return read_list<double>(v, read_f64); }
std::vector<std::string> read_string_list(const json& v) {
  return read_list<std::string>(v, read_string);
}

// The fields of one record, read from an object (or, for records without an
// `extra` map, from an array holding them in declaration order).
class Fields {
 public:
  Fields(const json& v, const char* record, std::vector<const char*> names, bool array_form,
         std::size_t optional_tail = 0)
      : record_(record) {
    if (v.is_object()) {
      object_ = &v;
      if (auto it = v.find(kRepeated); it != v.end())
        for (const auto& name : *it) repeated_.insert(name.get<std::string>());
      return;
    }
    if (!array_form || !v.is_array()) wrong_type(v, record_);
    const std::size_t n = names.size();
    if (v.size() > n || v.size() + optional_tail < n)
      fail("invalid length " + std::to_string(v.size()) + ", expected " + record_ + " with " +
           std::to_string(n) + " elements");
    for (std::size_t i = 0; i < v.size(); ++i) from_array_[names[i]] = v[i];
    object_ = &from_array_;
  }

  // The value of a named key; null when the key is missing.
  const json* get(const char* key) const {
    if (repeated_.count(key)) fail(std::string("duplicate field `") + key + "`");
    auto it = object_->find(key);
    return it == object_->end() ? nullptr : &*it;
  }
  const json& required(const char* key) const {
    const json* v = get(key);
    if (!v) fail(std::string("missing field `") + key + "`");
    return *v;
  }
  template <class Read>
  auto optional(const char* key, Read read) const -> std::optional<decltype(read(json()))> {
    const json* v = get(key);
    if (!v || v->is_null()) return std::nullopt;
    return read(*v);
  }
  // Every key the record does not name.
  std::map<std::string, JsonText> rest(std::initializer_list<const char*> named) const {
    std::map<std::string, JsonText> out;
    for (auto it = object_->begin(); it != object_->end(); ++it) {
      if (it.key() == kRepeated) continue;
      bool is_named = false;
      for (const char* n : named) is_named = is_named || it.key() == n;
      if (!is_named) out[it.key()] = as_text(it.value());
    }
    return out;
  }

 private:
  const char* record_;
  const json* object_ = nullptr;
  json from_array_ = json::object();
  std::set<std::string> repeated_;
};

StacLink read_link(const json& v) {
  const Fields f(v, "struct StacLink", {"rel", "href", "method", "body", "merge", "type"}, true);
  StacLink link;
  link.rel = read_string(f.required("rel"));
  link.href = read_string(f.required("href"));
  link.method = f.optional("method", read_string);
  link.body = f.optional("body", [](const json& b) { return as_text(b); });
  link.merge = f.optional("merge", read_bool);
  link.type = f.optional("type", read_string);
  return link;
}

std::vector<StacLink> read_links(const Fields& f) {
  const json* v = f.get("links");
  if (!v) return {};
  return read_list<StacLink>(*v, read_link);
}

StacAsset read_asset(const json& v) {
  const Fields f(v, "struct StacAsset", {}, false);
  StacAsset a;
  a.href = read_string(f.required("href"));
  a.type = f.optional("type", read_string);
  a.title = f.optional("title", read_string);
  a.roles = f.optional("roles", read_string_list);
  a.extra = f.rest({"href", "type", "title", "roles"});
  return a;
}

StacItemProperties read_properties(const json& v) {
  const Fields f(v, "struct StacItemProperties", {}, false);
  StacItemProperties p;
  p.datetime = f.optional("datetime", read_string);
  p.cloud_cover = f.optional("eo:cloud_cover", read_f64);
  p.platform = f.optional("platform", read_string);
  p.constellation = f.optional("constellation", read_string);
  p.gsd = f.optional("gsd", read_f64);
  p.extra = f.rest({"datetime", "eo:cloud_cover", "platform", "constellation", "gsd"});
  return p;
}

StacItem read_item(const json& v) {
  const Fields f(v, "struct StacItem",
                 {"type", "id", "geometry", "bbox", "properties", "assets", "collection", "links"},
                 true, /*links may be left off*/ 1);
  StacItem item;
  item.type = read_string(f.required("type"));
  item.id = read_string(f.required("id"));
  item.geometry = f.optional("geometry", [](const json& g) { return as_text(g); });
  item.bbox = f.optional("bbox", read_f64_list);
  item.properties = read_properties(f.required("properties"));
  const json& assets = f.required("assets");
  if (!assets.is_object()) wrong_type(assets, "a map");
  // Asset keys are map keys, not fields: a repeated one keeps its last value.
  for (auto it = assets.begin(); it != assets.end(); ++it) {
    if (it.key() == kRepeated) continue;
    item.assets[it.key()] = read_asset(it.value());
  }
  item.collection = f.optional("collection", read_string);
  item.links = read_links(f);
  return item;
}

StacSearchParams read_params(const json& v) {
  const Fields f(v, "struct StacSearchParams", {"bbox", "datetime", "collections", "limit", "token"},
                 true);
  StacSearchParams p;
  p.bbox = f.optional("bbox", read_f64_list);
  p.datetime = f.optional("datetime", read_string);
  p.collections = f.optional("collections", read_string_list);
  p.limit = f.optional("limit", [](const json& l) {
    return static_cast<std::uint32_t>(read_u64(l, std::numeric_limits<std::uint32_t>::max(), "u32"));
  });
  p.token = f.optional("token", read_string);
  return p;
}

std::string quote(const std::string& s) { return json(s).dump(); }

}  // namespace

StacSearchParams StacSearchParams::set_collections(std::vector<std::string> ids) && {
  collections = std::move(ids);
  return std::move(*this);
}

StacSearchParams StacSearchParams::set_datetime(std::string_view text) && {
  datetime = normalise_datetime(text);
  return std::move(*this);
}

std::string normalise_datetime(std::string_view text) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const auto slash = text.find('/', start);
    parts.push_back(text.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string_view part = trim_unicode_space(parts[i]);
    const bool interval = parts.size() > 1;
    const bool end_of_interval = interval && i + 1 == parts.size();
    // ".." or nothing at either end of an interval leaves that end open.
    const bool open_bound =
        interval && (i == 0 || end_of_interval) && (part == ".." || part.empty());
    if (i) out += '/';
    if (part.find('T') != std::string_view::npos || open_bound) {
      out += part;  // a date-time, or an open end
    } else {
      out += part;
      // A date-only end means the whole of that day.
      out += end_of_interval ? "T23:59:59Z" : "T00:00:00Z";
    }
  }
  return out;
}

std::string search_params_json(const StacSearchParams& p) {
  std::vector<std::string> members;
  if (p.bbox) {
    std::string list = "[";
    for (std::size_t i = 0; i < p.bbox->size(); ++i) {
      if (i) list += ',';
      const double v = (*p.bbox)[i];
      list += std::isfinite(v) ? json(v).dump() : "null";
    }
    members.push_back("\"bbox\":" + list + "]");
  }
  if (p.datetime) members.push_back("\"datetime\":" + quote(*p.datetime));
  if (p.collections) members.push_back("\"collections\":" + json(*p.collections).dump());
  if (p.limit) members.push_back("\"limit\":" + std::to_string(*p.limit));
  if (p.token) members.push_back("\"token\":" + quote(*p.token));
  std::string out = "{";
  for (std::size_t i = 0; i < members.size(); ++i) out += (i ? "," : "") + members[i];
  return out + "}";
}

StacItemCollection parse_item_collection(std::string_view text, std::size_t keep) {
  // Every feature is read (a bad one fails the page, as when all are kept),
  // the first `keep` are kept. The first failure is raised where the feature
  // list is read, after the fields that come before it.
  std::vector<StacItem> kept;
  std::optional<std::string> feature_error;
  MarkingBuilder::FeatureSink read_feature = [&](json feature) {
    if (feature_error) return;
    try {
      StacItem item = read_item(feature);
      if (kept.size() < keep) kept.push_back(std::move(item));
    } catch (const StacJsonError& e) {
      feature_error = e.what();
    }
  };
  const json v = parse_marked(text, &read_feature);
  const Fields f(v, "struct StacItemCollection",
                 {"type", "features", "links", "numberMatched", "numberReturned", "context"}, true);
  StacItemCollection c;
  c.type = read_string(f.required("type"));
  const json& features = f.required("features");
  if (!features.is_array()) wrong_type(features, "a sequence");
  if (feature_error) fail(*feature_error);
  c.features = std::move(kept);
  c.links = read_links(f);
  const auto u64 = [](const json& n) {
    return read_u64(n, std::numeric_limits<std::uint64_t>::max(), "u64");
  };
  c.number_matched = f.optional("numberMatched", u64);
  c.number_returned = f.optional("numberReturned", u64);
  c.context = f.optional("context", [](const json& x) { return as_text(x); });
  return c;
}

void resolve_relative_href(std::string& href, std::string_view base) {
  if (!href.empty() && !has_scheme(href)) href = resolve_reference(base, href);
}

void resolve_relative_hrefs(StacItem& item, std::string_view page_url) {
  std::string base(page_url);
  const auto self = std::find_if(item.links.begin(), item.links.end(),
                                 [](const StacLink& l) { return l.rel == "self"; });
  if (self != item.links.end()) base = resolve_reference(page_url, self->href);
  for (auto& [key, asset] : item.assets) resolve_relative_href(asset.href, base);
}

void resolve_relative_hrefs(StacItemCollection& page, std::string_view page_url) {
  for (StacLink& link : page.links) resolve_relative_href(link.href, page_url);
  for (StacItem& item : page.features) resolve_relative_hrefs(item, page_url);
}

StacSearchParams parse_search_params(std::string_view text) { return read_params(parse_marked(text)); }

StacSearchParams next_link_params(const StacSearchParams& params, const StacLink& link) {
  json body;
  try {
    const bool merge = link.merge.value_or(false);
    if (merge || !link.body) body = json::parse(search_params_json(params));
    if (merge && link.body) {
      const json extra = parse_marked(*link.body);
      if (extra.is_object())
        for (auto it = extra.begin(); it != extra.end(); ++it)
          if (it.key() != kRepeated) body[it.key()] = it.value();
    } else if (!merge && link.body) {
      body = parse_marked(*link.body);
    }
  } catch (const std::exception& e) {
    throw StacJsonError(std::string("serializing params: ") + e.what());
  }
  try {
    return read_params(body);
  } catch (const StacJsonError& e) {
    throw StacJsonError(std::string("parsing merged params: ") + e.what());
  }
}

std::optional<std::string> signed_link_from_json(std::string_view text) {
  const json v = parse_marked(text);  // nesting bounded like the pages'
  if (!v.is_object()) return std::nullopt;
  const auto it = v.find("href");
  if (it == v.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::uint32_t> projection_code(const StacItem& item) {
  const auto it = item.properties.extra.find("proj:epsg");
  if (it == item.properties.extra.end()) return std::nullopt;
  const json v = json::parse(it->second, nullptr, false);
  if (!v.is_number_unsigned()) return std::nullopt;
  const auto code = v.get<std::uint64_t>();
  if (code < 1 || code > 0x7FFFFFFF) return std::nullopt;
  return static_cast<std::uint32_t>(code);
}

}  // namespace velmora::cloud
