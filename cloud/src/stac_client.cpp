#include "cloud/src/stac_client.hpp"

#include <algorithm>

#include "cloud/src/cloud_error.hpp"
#include "cloud/src/composite/catalogues.hpp"
#include "cloud/src/text.hpp"
#include "cloud/src/url.hpp"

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

std::string body_text(const HttpResponse& response) {
  return utf8_lossy(std::string_view(reinterpret_cast<const char*>(response.body.data()),
                                     response.body.size()));
}

// Every text a server wrote that goes into a message (an error body, a
// parser's quote of a page) passes here: a server that echoes the request
// must not show the user's secrets, those of the URLs it involved.
using Secrets = std::vector<std::string_view>;

// The links whose secrets an answer may quote: those the request involved
// and every link it was redirected to on its way. A search involves the
// catalogue root as the user typed it too: the search path goes after the
// root's query, so where the user wrote "?K" the server receives "K/search",
// and may quote "K" alone.
Secrets secrets_of(const HttpResponse& response, std::initializer_list<std::string_view> links) {
  Secrets secrets(links);
  secrets.insert(secrets.end(), response.redirects.begin(), response.redirects.end());
  return secrets;
}

// The first `characters` characters of a text, scrubbed before the cut so
// that no secret survives cut in half (a character is at most four bytes).
// Only that start is read: the text may be a page of many megabytes.
std::string excerpt(std::string_view text, std::size_t characters, const Secrets& secrets) {
  return first_characters(scrub_secrets(text, secrets, 4 * characters), characters);
}

std::string excerpt(const HttpResponse& response, std::size_t characters, const Secrets& secrets) {
  return excerpt(body_text(response), characters, secrets);
}

// How much of a parser's description a message shows: a parser quotes the
// value or token it failed in, and that may be a whole page.
constexpr std::size_t kDescriptionCharacters = 300;

std::string description(const StacJsonError& error, const Secrets& secrets) {
  return excerpt(error.what(), kDescriptionCharacters, secrets);
}

// A wait of `first` ms doubling with every further attempt (a shift capped
// well below the width of the type: no caller asks for that many attempts).
std::chrono::milliseconds doubling(std::uint64_t first, std::uint32_t attempt) {
  return std::chrono::milliseconds(first << std::min<std::uint32_t>(attempt - 1, 40));
}

// A search POST: no answer, or an answer other than 2xx and 4xx, is tried
// again after 500 ms doubling; Retry-After is not consulted.
RetryPolicy<TransferResult> search_policy(std::uint32_t max_retries) {
  RetryPolicy<TransferResult> policy;
  policy.attempts = max_retries + 1;
  policy.backoff = [](std::uint32_t attempt) { return doubling(500, attempt); };
  policy.retried = [](const TransferResult& result) {
    const auto* response = std::get_if<HttpResponse>(&result);
    if (!response) return true;
    const std::uint16_t s = response->status;
    return !(s >= 200 && s <= 299) && !(s >= 400 && s <= 499);
  };
  return policy;
}

bool signing_retried_status(std::uint16_t status) {
  return status == 429 || (status >= 500 && status <= 599);
}

// A signing request: at least six attempts, the first after 200 ms, then 2 s
// doubling; no answer, 429 and 5xx are tried again.
RetryPolicy<TransferResult> signing_policy(std::uint32_t max_retries) {
  RetryPolicy<TransferResult> policy;
  policy.attempts = std::max<std::uint32_t>(max_retries, 5) + 1;
  policy.first_wait = std::chrono::milliseconds(200);
  policy.backoff = [](std::uint32_t attempt) { return doubling(2000, attempt); };
  policy.retried = [](const TransferResult& result) {
    const auto* response = std::get_if<HttpResponse>(&result);
    return !response || signing_retried_status(response->status);
  };
  return policy;
}

struct PageErrors {
  const char* reading;
  const char* parsing;
};

// The link an answer came from: the last one it was redirected to, or the
// one asked for.
std::string_view answered_link(const HttpResponse& response, std::string_view requested) {
  return response.redirects.empty() ? requested : std::string_view(response.redirects.back());
}

// A 2xx answer to a request of `url`, read as a page of at most `keep` items,
// its relative links (the next page's, the items' and the assets') resolved
// against the link the page came from (RFC 3986, 5.1.3: the last link of a
// redirected retrieval).
StacItemCollection read_page(const HttpResponse& response, std::string_view url,
                             std::size_t keep, PageErrors errors, const Secrets& secrets) {
  if (response.body_error)
    throw CloudError::network(errors.reading + response.body_error->description);
  StacItemCollection page;
  try {
    // Read in place when the body is valid text: a page need not be held twice.
    const std::string_view bytes(reinterpret_cast<const char*>(response.body.data()),
                                 response.body.size());
    page = is_valid_utf8(bytes) ? parse_item_collection(bytes, keep)
                                : parse_item_collection(utf8_lossy(bytes), keep);
  } catch (const StacJsonError& e) {
    throw CloudError::network(errors.parsing + description(e, secrets));
  }
  resolve_relative_hrefs(page, answered_link(response, url));
  return page;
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

Task<StacItemCollection> StacClient::search(const StacSearchParams& params, std::size_t keep) {
  const std::string url = search_endpoint();
  co_return co_await post_search(url, params, keep);
}

Task<StacItemCollection> StacClient::post_search(const std::string& url,
                                                 const StacSearchParams& params,
                                                 std::size_t keep) {
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = search_params_json(params);
  request.max_body = kMaxStacBody;
  const RetryPolicy<TransferResult> policy = search_policy(options_.max_retries);
  auto attempt = [&](std::uint32_t) { return http_->send(request); };
  TransferResult result = co_await with_retries(http_->io(), policy, std::move(attempt));
  if (auto* error = std::get_if<TransportError>(&result))
    throw CloudError::network("STAC search request failed: " + error->description);
  const HttpResponse& response = std::get<HttpResponse>(result);
  const std::string endpoint = search_endpoint();
  const Secrets secrets = secrets_of(response, {url, endpoint, catalog_.root});
  if (response.status < 200 || response.status > 299)
    throw CloudError::network("STAC search returned HTTP " + status_text(response.status) + ": " +
                              excerpt(response, 500, secrets));
  co_return read_page(response, url, keep, {"reading response body: ", "parsing STAC response: "},
                      secrets);
}

Task<StacItemCollection> StacClient::follow_next(const StacLink& link,
                                                 const StacSearchParams& params,
                                                 std::size_t keep) {
  const std::string endpoint = search_endpoint();
  if (upper_for_method(link.method.value_or("GET")) == "POST") {
    StacSearchParams next;
    try {
      next = next_link_params(params, link);
    } catch (const StacJsonError& e) {
      throw CloudError::network(description(e, {link.href, endpoint, catalog_.root}));
    }
    co_return co_await post_search(link.href, next, keep);
  }
  // A GET page is asked for once.
  HttpRequest request;
  request.url = link.href;
  request.max_body = kMaxStacBody;
  TransferResult result = co_await http_->send(request);
  if (auto* error = std::get_if<TransportError>(&result))
    throw CloudError::network("GET pagination: " + error->description);
  const HttpResponse& response = std::get<HttpResponse>(result);
  const Secrets secrets = secrets_of(response, {link.href, endpoint, catalog_.root});
  if (response.status < 200 || response.status > 299)
    throw CloudError::network("STAC pagination returned HTTP " + status_text(response.status) +
                              ": " + excerpt(response, 500, secrets));
  co_return read_page(response, link.href, keep,
                      {"reading pagination body: ", "parsing pagination response: "}, secrets);
}

Task<std::optional<StacItemCollection>> SearchPages::next(std::size_t keep) {
  if (ended_ || pages_read_ >= max_pages_) co_return std::nullopt;
  // (One co_await per statement: this compiler mishandles them inside
  // conditional expressions and conditions.)
  StacItemCollection page;
  if (pages_read_ == 0)
    page = co_await client_->search(*params_, keep);
  else
    page = co_await client_->follow_next(*next_link_, *params_, keep);
  ++pages_read_;
  const auto next = std::find_if(page.links.begin(), page.links.end(),
                                 [](const StacLink& l) { return l.rel == "next"; });
  if (next == page.links.end() || page.features.empty())
    ended_ = true;
  else
    next_link_ = *next;
  co_return std::optional<StacItemCollection>(std::move(page));
}

Task<std::vector<StacItem>> StacClient::search_all(const StacSearchParams& params) {
  std::vector<StacItem> items;
  // Every page but the last adds at least one item, so max_items pages give
  // all that are kept.
  SearchPages pages(*this, params, std::max<std::size_t>(options_.max_items, 1));
  for (;;) {
    std::optional<StacItemCollection> page = co_await pages.next(options_.max_items - items.size());
    if (!page) break;
    for (auto& item : page->features) items.push_back(std::move(item));
    if (items.size() >= options_.max_items) break;
  }
  co_return items;
}

Task<SignedHref> StacClient::sign_asset_href(const std::string& href, const std::string&) {
  if (catalogue_row(catalog_.kind).signing != AssetSigning::PlanetaryComputerSas)
    co_return SignedHref{href, sas_cache_.now()};
  if (const auto key = SasTokenCache::container_key(href)) {
    if (auto entry = sas_cache_.fresh(*key))
      co_return SignedHref{href.substr(0, href.find('?')) + "?" + entry->first, entry->second};
  }
  co_return co_await sign_pc_href(href);
}

Task<SignedHref> StacClient::sign_pc_href(const std::string& href) {
  // The link travels as one query value, whatever "&" or "#" it holds.
  HttpRequest request;
  request.url = roots_.planetary_computer + "/api/sas/v1/sign?href=" + percent_encode(href);
  request.max_body = kMaxStacBody;
  const RetryPolicy<TransferResult> policy = signing_policy(options_.max_retries);
  std::uint32_t last_attempt = 0;
  auto attempt = [&](std::uint32_t k) {
    last_attempt = k;
    return http_->send(request);
  };
  TransferResult result = co_await with_retries(http_->io(), policy, std::move(attempt));
  if (auto* error = std::get_if<TransportError>(&result))
    throw CloudError::auth_outage("PC sign request failed: " + error->description);
  const HttpResponse& response = std::get<HttpResponse>(result);
  const std::uint16_t status = response.status;
  // The link being signed travels in the request's query; its own query too.
  const Secrets secrets = secrets_of(response, {request.url, href});
  if (signing_retried_status(status))
    throw CloudError::auth_outage("PC sign HTTP " + status_text(status) + " (attempt " +
                                  std::to_string(last_attempt + 1) + "/" +
                                  std::to_string(policy.attempts) +
                                  "): " + excerpt(response, 200, secrets));
  if (status < 200 || status > 299)
    throw CloudError::auth("PC sign returned HTTP " + status_text(status) + ": " +
                           excerpt(response, 300, secrets));
  if (response.body_error)
    throw CloudError::auth("parsing PC sign response: " + response.body_error->description);
  std::optional<std::string> signed_href;
  try {
    signed_href = signed_link_from_json(body_text(response));
  } catch (const StacJsonError& e) {
    throw CloudError::auth("parsing PC sign response: " + description(e, secrets));
  }
  if (!signed_href) throw CloudError::auth("PC sign response missing 'href'");
  auto issued = sas_cache_.now();
  const auto key = SasTokenCache::container_key(href);
  const auto q = signed_href->find('?');
  if (key && q != std::string::npos) issued = sas_cache_.store(*key, signed_href->substr(q + 1));
  co_return SignedHref{*signed_href, issued};
}

}  // namespace velmora::cloud
