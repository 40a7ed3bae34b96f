#pragma once
// Blocking facades over the asynchronous readers, for callers that are plain
// blocking code (the Python functions). Each operation runs on the calling
// thread until it completes, using the shared runtime for its I/O and timers.

#include <cstddef>
#include <optional>
#include <string>

#include "cloud/src/cog_reader.hpp"
#include "cloud/src/runtime.hpp"
#include "cloud/src/stac_client.hpp"

namespace velmora::cloud {

class CogReaderBlocking {
 public:
  // Throws CloudError: Network when the runtime could not be built (nothing is
  // sent then), else the open's own error.
  static CogReaderBlocking open(std::string url, CogReaderOptions options,
                                RuntimeCell& runtime = shared_runtime());

  CogMetadata metadata() const { return reader_.metadata(); }
  Raster<double> read_bbox(BBox bbox, std::optional<std::size_t> overview);
  Raster<double> read_full(std::optional<std::size_t> overview);
  CogReader& reader() noexcept { return reader_; }

 private:
  CogReaderBlocking(CogReader reader, Runtime& runtime)
      : reader_(std::move(reader)), runtime_(&runtime) {}

  CogReader reader_;
  Runtime* runtime_;  // borrowed; lives as long as the process
};

class StacClientBlocking {
 public:
  // Throws CloudError::Network when the runtime or the HTTP client cannot be
  // built. Sends nothing.
  static StacClientBlocking create(StacCatalog catalog, StacClientOptions options,
                                   RuntimeCell& runtime = shared_runtime(), StacRoots roots = {},
                                   SasTokenCache::Clock clock = &std::chrono::steady_clock::now);

  std::vector<StacItem> search_all(const StacSearchParams& params);
  std::string sign_asset_href(const std::string& href, const std::string& collection);
  SignedHref sign_asset_href_with_time(const std::string& href, const std::string& collection);
  StacClient& inner() noexcept { return *inner_; }

 private:
  explicit StacClientBlocking(std::unique_ptr<StacClient> inner) : inner_(std::move(inner)) {}
  std::unique_ptr<StacClient> inner_;
};

}  // namespace velmora::cloud
