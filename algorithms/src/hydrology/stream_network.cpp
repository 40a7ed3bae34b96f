// The stream network as a mask of the cells whose D8 upstream cell count
// reaches a threshold: channels begin where enough area drains.

#include "hydrology/stream_network.hpp"

namespace velmora::hydrology {

Raster<std::uint8_t> stream_mask(const Raster<double>& upstream, double threshold) {
  auto mask = Raster<std::uint8_t>::with_same_meta(upstream, upstream.rows(), upstream.cols());
  for (std::size_t i = 0; i < mask.data.size(); ++i) mask.data[i] = upstream.data[i] >= threshold;
  return mask;
}

}  // namespace velmora::hydrology
