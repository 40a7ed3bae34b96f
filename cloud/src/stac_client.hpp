#pragma once
// The STAC API client: which catalogue a user means, the paged search (POST
// with retries, next links as they ask), and the signing of Planetary
// Computer asset links through a per-client SAS token cache.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/src/http.hpp"
#include "cloud/src/runtime.hpp"
#include "cloud/src/stac_models.hpp"
#include "cloud/src/task.hpp"

namespace velmora::cloud {

struct StacCatalog {
  enum class Kind { PlanetaryComputer, EarthSearch, Custom };
  Kind kind = Kind::Custom;
  std::string root;  // Custom: the text as given

  // "pc", "planetarycomputer", "planetary-computer" (any ASCII case) select the
  // Planetary Computer; "es", "earthsearch", "earth-search" Earth Search; any
  // other text is a catalogue root, kept as given.
  static StacCatalog from_str_or_url(std::string_view text);
};

// The fixed services' roots (settings, so tests can serve them on loopback).
struct StacRoots {
  std::string planetary_computer = "https://planetarycomputer.microsoft.com";
  std::string earth_search = "https://earth-search.aws.element84.com";
};

struct StacClientOptions {
  std::chrono::milliseconds timeout{30000};
  std::size_t max_items = 100;
  std::uint32_t max_retries = 3;
};

// A signed link and when the token it carries was issued (by the service, or
// when the cache entry it came from was stored).
struct SignedHref {
  std::string href;
  std::chrono::steady_clock::time_point issued;
};

// Tokens by storage container, each fresh for `ttl` after it was stored.
class SasTokenCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::seconds kTtl{2700};

  explicit SasTokenCache(Clock clock = &std::chrono::steady_clock::now,
                         std::chrono::seconds ttl = kTtl);

  // "host/container" of an http(s) link; nothing for other links or no path.
  static std::optional<std::string> container_key(std::string_view href);

  // The token of a key and when it was stored, while younger than the TTL.
  std::optional<std::pair<std::string, std::chrono::steady_clock::time_point>> fresh(
      const std::string& key);
  // Stores a token now; returns the time stored.
  std::chrono::steady_clock::time_point store(const std::string& key, std::string token);
  std::chrono::steady_clock::time_point now() const { return clock_(); }

 private:
  Clock clock_;
  std::chrono::seconds ttl_;
  std::mutex mutex_;
  std::map<std::string, std::pair<std::string, std::chrono::steady_clock::time_point>> tokens_;
};

// Pages and signing answers larger than this are refused.
inline constexpr std::uint64_t kMaxStacBody = 64ull << 20;

class StacClient {
 public:
  static constexpr std::size_t kAll = static_cast<std::size_t>(-1);

  // Throws CloudError::Network "failed to build HTTP client: ..." when the
  // connection pool cannot be set up.
  StacClient(StacCatalog catalog, StacClientOptions options, Runtime& runtime,
             StacRoots roots = {}, SasTokenCache::Clock clock = &std::chrono::steady_clock::now);

  const StacCatalog& catalog() const noexcept { return catalog_; }
  std::string search_endpoint() const;

  // Every failure below is CloudError::Network (search) or CloudError::Auth
  // (signing). A page keeps at most `keep` of its items (the others are read
  // and checked, then dropped), with relative links resolved: the page's own
  // (its next link) against the page's URL, asset links against the item's
  // "self" link, else against the page's URL.
  Task<std::vector<StacItem>> search_all(const StacSearchParams& params);
  Task<StacItemCollection> search(const StacSearchParams& params, std::size_t keep = kAll);
  Task<StacItemCollection> post_search(const std::string& url, const StacSearchParams& params,
                                       std::size_t keep = kAll);
  Task<StacItemCollection> follow_next(const StacLink& link, const StacSearchParams& params,
                                       std::size_t keep = kAll);

  // Links of other catalogues come back unchanged, with no request.
  Task<SignedHref> sign_asset_href(const std::string& href, const std::string& collection);
  Task<SignedHref> sign_pc_href(const std::string& href);

 private:
  StacCatalog catalog_;
  StacClientOptions options_;
  StacRoots roots_;
  SasTokenCache sas_cache_;
  std::unique_ptr<HttpClient> http_;
};

// The pages of one search, read one after another: the catalogue's first
// page, then each page's "next" link. Paging ends at a page without a next
// link or without items, and after `max_pages` pages whatever the catalogue
// says.
class SearchPages {
 public:
  // `client` and `params` must outlive the pages.
  SearchPages(StacClient& client, const StacSearchParams& params, std::size_t max_pages)
      : client_(&client), params_(&params), max_pages_(max_pages) {}

  // The next page with at most `keep` of its items, or nothing once paging has
  // ended. Throws the client's CloudError.
  Task<std::optional<StacItemCollection>> next(std::size_t keep);

 private:
  StacClient* client_;
  const StacSearchParams* params_;
  std::size_t max_pages_;
  std::size_t pages_read_ = 0;
  std::optional<StacLink> next_link_;
  bool ended_ = false;
};

}  // namespace velmora::cloud
