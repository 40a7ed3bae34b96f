#include "cloud/src/stac_client.hpp"

#include <algorithm>

#include "cloud/src/cloud_error.hpp"
#include "cloud/src/text.hpp"

namespace velmora::cloud {
namespace {

// Keyword comparison is case-blind over ASCII: no other character lower-cases
// into a letter of a keyword.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Upper case as far as it can make "POST": ASCII letters, long s (U+017F ->
// S) and the st ligatures (U+FB05, U+FB06 -> ST).
std::string upper_for_method(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::string_view rest = text.substr(i);
    if (rest.starts_with("\xC5\xBF")) {
      out += 'S';
      i += 1;
    } else if (rest.starts_with("\xEF\xAC\x85") || rest.starts_with("\xEF\xAC\x86")) {
      out += "ST";
      i += 2;
    } else {
      const char c = text[i];
      out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
  }
  return out;
}

std::string excerpt(const HttpResponse& response, std::size_t characters) {
  return first_characters(utf8_lossy(std::string_view(
                              reinterpret_cast<const char*>(response.body.data()),
                              response.body.size())),
                          characters);
}

std::string body_text(const HttpResponse& response) {
  return utf8_lossy(std::string_view(reinterpret_cast<const char*>(response.body.data()),
                                     response.body.size()));
}

}  // namespace

StacCatalog StacCatalog::from_str_or_url(std::string_view text) {
  const std::string key = ascii_lower(text);
  if (key == "pc" || key == "planetarycomputer" || key == "planetary-computer")
    return {Kind::PlanetaryComputer, {}};
  if (key == "es" || key == "earthsearch" || key == "earth-search") return {Kind::EarthSearch, {}};
  return {Kind::Custom, std::string(text)};
}

SasTokenCache::SasTokenCache(Clock clock, std::chrono::seconds ttl)
    : clock_(std::move(clock)), ttl_(ttl) {}

std::optional<std::string> SasTokenCache::container_key(std::string_view href) {
  std::string_view rest;
  if (href.starts_with("https://"))
    rest = href.substr(8);
  else if (href.starts_with("http://"))
    rest = href.substr(7);
  else
    return std::nullopt;
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view after = rest.substr(slash + 1);
  return std::string(rest.substr(0, slash)) + "/" + std::string(after.substr(0, after.find('/')));
}

std::optional<std::pair<std::string, std::chrono::steady_clock::time_point>> SasTokenCache::fresh(
    const std::string& key) {
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  const auto it = tokens_.find(key);
  if (it == tokens_.end()) return std::nullopt;
  const auto age = std::max(now - it->second.second, std::chrono::steady_clock::duration::zero());
  // Never served as old as the TTL.
  if (age >= ttl_) return std::nullopt;
  return it->second;
}

std::chrono::steady_clock::time_point SasTokenCache::store(const std::string& key,
                                                           std::string token) {
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  tokens_[key] = {std::move(token), now};
  return now;
}

StacClient::StacClient(StacCatalog catalog, StacClientOptions options, Runtime& runtime,
                       StacRoots roots, SasTokenCache::Clock clock)
    : catalog_(std::move(catalog)),
      options_(options),
      roots_(std::move(roots)),
      sas_cache_(std::move(clock)) {
  try {
    http_ = std::make_unique<HttpClient>(runtime, HttpClientOptions{options_.timeout, 0});
  } catch (const CloudError& e) {
    throw CloudError::network("failed to build HTTP client: " +
                              std::get<cloud_error_kind::Http>(e.kind()).msg);
  }
}

std::string StacClient::search_endpoint() const {
  switch (catalog_.kind) {
    case StacCatalog::Kind::PlanetaryComputer: return roots_.planetary_computer + "/api/stac/v1/search";
    case StacCatalog::Kind::EarthSearch: return roots_.earth_search + "/v1/search";
    default: break;
  }
  std::string_view t = catalog_.root;
  while (t.ends_with('/')) t.remove_suffix(1);
  if (t.ends_with("/search")) return std::string(t);
  return std::string(t) + "/search";
}

Task<StacItemCollection> StacClient::search(const StacSearchParams& params) {
  const std::string url = search_endpoint();
  co_return co_await post_search(url, params);
}

Task<StacItemCollection> StacClient::post_search(const std::string& url,
                                                 const StacSearchParams& params) {
  std::string last_error;
  for (std::uint32_t n = 0; n <= options_.max_retries; ++n) {
    if (n >= 1) co_await sleep_for(http_->io(), std::chrono::milliseconds(500ull << (n - 1)));
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = search_params_json(params);
    request.max_body = kMaxStacBody;
    TransferResult result = co_await http_->send(request);
    if (auto* error = std::get_if<TransportError>(&result)) {
      last_error = "STAC search request failed: " + error->description;
      continue;
    }
    const HttpResponse& response = std::get<HttpResponse>(result);
    if (response.status >= 200 && response.status <= 299) {
      if (response.body_error)
        throw CloudError::network("reading response body: " + response.body_error->description);
      try {
        co_return parse_item_collection(body_text(response));
      } catch (const StacJsonError& e) {
        throw CloudError::network(std::string("parsing STAC response: ") + e.what());
      }
    }
    last_error = "STAC search returned HTTP " + status_text(response.status) + ": " +
                 excerpt(response, 500);
    if (response.status >= 400 && response.status <= 499) throw CloudError::network(last_error);
  }
  throw CloudError::network(last_error);
}

Task<StacItemCollection> StacClient::follow_next(const StacLink& link,
                                                 const StacSearchParams& params) {
  if (upper_for_method(link.method.value_or("GET")) == "POST") {
    StacSearchParams next;
    try {
      next = next_link_params(params, link);
    } catch (const StacJsonError& e) {
      throw CloudError::network(e.what());
    }
    co_return co_await post_search(link.href, next);
  }
  HttpRequest request;
  request.url = link.href;
  request.max_body = kMaxStacBody;
  TransferResult result = co_await http_->send(request);
  if (auto* error = std::get_if<TransportError>(&result))
    throw CloudError::network("GET pagination: " + error->description);
  const HttpResponse& response = std::get<HttpResponse>(result);
  if (response.status < 200 || response.status > 299)
    throw CloudError::network("STAC pagination returned HTTP " + status_text(response.status) +
                              ": " + excerpt(response, 500));
  if (response.body_error)
    throw CloudError::network("reading pagination body: " + response.body_error->description);
  try {
    co_return parse_item_collection(body_text(response));
  } catch (const StacJsonError& e) {
    throw CloudError::network(std::string("parsing pagination response: ") + e.what());
  }
}

Task<std::vector<StacItem>> StacClient::search_all(const StacSearchParams& params) {
  std::vector<StacItem> items;
  StacItemCollection page = co_await search(params);
  // Paging ends at the item cap, at a page without a next link or without
  // items, and after max_items + 1 pages whatever the catalogue says.
  for (std::size_t pages = 1;; ++pages) {
    const auto next = std::find_if(page.links.begin(), page.links.end(),
                                   [](const StacLink& l) { return l.rel == "next"; });
    const bool empty = page.features.empty();
    for (auto& item : page.features) items.push_back(std::move(item));
    if (items.size() >= options_.max_items || next == page.links.end() || empty ||
        pages > options_.max_items)
      break;
    const StacLink link = *next;
    page = co_await follow_next(link, params);
  }
  if (items.size() > options_.max_items) items.resize(options_.max_items);
  co_return items;
}

Task<SignedHref> StacClient::sign_asset_href(const std::string& href, const std::string&) {
  if (catalog_.kind != StacCatalog::Kind::PlanetaryComputer)
    co_return SignedHref{href, sas_cache_.now()};
  if (const auto key = SasTokenCache::container_key(href)) {
    if (auto entry = sas_cache_.fresh(*key))
      co_return SignedHref{href.substr(0, href.find('?')) + "?" + entry->first, entry->second};
  }
  co_return co_await sign_pc_href(href);
}

Task<SignedHref> StacClient::sign_pc_href(const std::string& href) {
  // The link travels as one query value, whatever "&" or "#" it holds.
  const std::string url =
      roots_.planetary_computer + "/api/sas/v1/sign?href=" + percent_encode(href);
  const std::uint32_t top = std::max<std::uint32_t>(options_.max_retries, 5);
  std::string last_error;
  co_await sleep_for(http_->io(), std::chrono::milliseconds(200));
  for (std::uint32_t n = 0; n <= top; ++n) {
    if (n >= 1) co_await sleep_for(http_->io(), std::chrono::milliseconds(2000ull << (n - 1)));
    HttpRequest request;
    request.url = url;
    request.max_body = kMaxStacBody;
    TransferResult result = co_await http_->send(request);
    if (auto* error = std::get_if<TransportError>(&result)) {
      last_error = "PC sign request failed: " + error->description;
      continue;
    }
    const HttpResponse& response = std::get<HttpResponse>(result);
    const std::uint16_t status = response.status;
    if (status == 429 || (status >= 500 && status <= 599)) {
      last_error = "PC sign HTTP " + status_text(status) + " (attempt " + std::to_string(n + 1) +
                   "/" + std::to_string(top + 1) + "): " + excerpt(response, 200);
      continue;
    }
    if (status >= 200 && status <= 299) {
      if (response.body_error)
        throw CloudError::auth("parsing PC sign response: " + response.body_error->description);
      std::optional<std::string> signed_href;
      try {
        signed_href = signed_link_from_json(body_text(response));
      } catch (const StacJsonError& e) {
        throw CloudError::auth(std::string("parsing PC sign response: ") + e.what());
      }
      if (!signed_href) throw CloudError::auth("PC sign response missing 'href'");
      auto issued = sas_cache_.now();
      const auto key = SasTokenCache::container_key(href);
      const auto q = signed_href->find('?');
      if (key && q != std::string::npos) issued = sas_cache_.store(*key, signed_href->substr(q + 1));
      co_return SignedHref{*signed_href, issued};
    }
    throw CloudError::auth("PC sign returned HTTP " + status_text(status) + ": " +
                           excerpt(response, 300));
  }
  throw CloudError::auth_outage(last_error);
}

}  // namespace velmora::cloud
