#pragma once
// What a composite works on and hands out: the acquisition dates with their
// items' signed links, the report of a run, and the interface the output
// strips go to.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cloud/src/composite/request.hpp"
#include "raster/grid.hpp"

namespace velmora::cloud {

using MonotonicTime = std::chrono::steady_clock::time_point;

// One kept item of a date.
struct TileRef {
  struct Link {
    std::string signed_href;  // the link to download
    std::string source_href;  // the asset's link as the item stores it
  };
  std::vector<Link> band_hrefs;  // one per requested band, in band order
  std::string mask_href;         // empty when the item has no mask asset
  std::string mask_source_href;
  std::optional<std::uint32_t> epsg;
  // When the oldest token in the links was issued; links are renewed once it
  // is old enough.
  MonotonicTime signed_at{};
};

// One acquisition date.
struct Scene {
  std::string date;
  std::vector<TileRef> tiles;  // never empty
  std::optional<std::uint32_t> epsg;
};

struct CompositeReport {
  OutputGrid grid;
  std::uint64_t scenes_used = 0;
  std::uint64_t total_tiles = 0;
  std::uint64_t failed_tiles = 0;  // windows: one item in one strip, phase and band
  std::uint64_t failed_dates = 0;
  std::optional<std::string> last_error;
};

// Where the output goes: `begin` once with the grid's size, then every band's
// rows strip by strip, top to bottom. Either may throw CloudError, which ends
// the composite.
class StripSink {
 public:
  virtual ~StripSink() = default;
  virtual void begin(std::size_t width, std::size_t height) = 0;
  // `strip` holds rows x width values, row-major; `row_offset` is its first row.
  virtual void accept(std::size_t band, std::size_t row_offset, Grid<double> strip) = 0;
};

}  // namespace velmora::cloud
