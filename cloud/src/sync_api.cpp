/*
 * Blocking wrappers over the asynchronous COG reader and STAC client. Each method hands the
 * matching coroutine to `block_on` and returns its result, or throws its error, on the calling
 * thread. The two factories first take the runtime from its cell, so a runtime that failed to
 * build throws before any reader or client is made. The COG facade keeps that runtime as a
 * borrowed pointer.
 */
#include "cloud/src/sync_api.hpp"

namespace velmora::cloud {

CogReaderBlocking CogReaderBlocking::open(std::string url, CogReaderOptions options,
                                          RuntimeCell& runtime) {
  // `get()` runs before `CogReader::open` is built, so a build failure throws with nothing sent.
  Runtime& rt = runtime.get();  // a stored build failure ends here, before any request
  return CogReaderBlocking(block_on(CogReader::open(std::move(url), std::move(options))), rt);
}

Raster<double> CogReaderBlocking::read_bbox(BBox bbox, std::optional<std::size_t> overview) {
  return block_on(reader_.read_bbox(bbox, overview));
}

Raster<double> CogReaderBlocking::read_full(std::optional<std::size_t> overview) {
  return block_on(reader_.read_full(overview));
}

StacClientBlocking StacClientBlocking::create(StacCatalog catalog, StacClientOptions options,
                                              RuntimeCell& runtime, StacRoots roots,
                                              SasTokenCache::Clock clock) {
  Runtime& rt = runtime.get();
  // The client is held through a pointer, so it keeps one address when the facade is moved.
  return StacClientBlocking(std::make_unique<StacClient>(std::move(catalog), options, rt,
                                                         std::move(roots), std::move(clock)));
}

std::vector<StacItem> StacClientBlocking::search_all(const StacSearchParams& params) {
  return block_on(inner_->search_all(params));
}

SignedHref StacClientBlocking::sign_asset_href_with_time(const std::string& href,
                                                         const std::string& collection) {
  return block_on(inner_->sign_asset_href(href, collection));
}

std::string StacClientBlocking::sign_asset_href(const std::string& href,
                                                const std::string& collection) {
  // Only the signed href is kept; the rest of the `SignedHref` is dropped.
  return sign_asset_href_with_time(href, collection).href;
}

}  // namespace velmora::cloud
