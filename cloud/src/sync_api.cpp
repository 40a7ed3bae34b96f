#include "sync_api.hpp"

namespace velmora::cloud {

CogReaderBlocking CogReaderBlocking::open(std::string url, CogReaderOptions options,
                                          RuntimeCell& runtime) {
  Runtime& rt = runtime.get();  // a stored build failure ends here, before any request
  return CogReaderBlocking(block_on(CogReader::open(std::move(url), std::move(options))), rt);
}

Raster<double> CogReaderBlocking::read_bbox(BBox bbox, std::optional<std::size_t> overview) {
  return block_on(reader_.read_bbox(bbox, overview));
}

Raster<double> CogReaderBlocking::read_full(std::optional<std::size_t> overview) {
  return block_on(reader_.read_full(overview));
}

}  // namespace velmora::cloud
