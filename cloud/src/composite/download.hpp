#pragma once
// Window downloads of a composite: each window (an asset link and a box in the
// asset's CRS) is served from the on-disk cache when there is one, or read from
// its COG on the composite's download runtime, all windows of a call at once
// under the shared memory budget. A coarser overview is read when the output
// cells are more than 1.5 times the asset's. Each download is tried at most
// twice; an asset that answers 404, or a window outside the image, is skipped.
// A window whose answers come from another object than the composite's
// earlier windows of that asset (asset_versions.hpp) fails, and is not retried.
// Failure texts reach the caller, so every URL in them is redacted.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "cloud/src/composite/asset_versions.hpp"
#include "cloud/src/composite/budget.hpp"
#include "cloud/src/composite/disk_cache.hpp"
#include "cloud/src/composite/strips.hpp"
#include "cloud/src/composite/tiles.hpp"
#include "cloud/src/ifd.hpp"
#include "cloud/src/runtime.hpp"

namespace velmora::cloud {

struct DownloadRequest {
  std::shared_ptr<MemoryBudget> budget;
  std::uint64_t fallback_tile_bytes = 8 << 20;  // the cost of a window of unknown size
  double target_resolution = 0.0;                // the output's cell size, in its CRS units
  bool band_phase = true;                        // bands: zeros become NaN
  // The objects the composite reads, held across its calls (none: windows are
  // not compared); used only by the thread that calls download_tiles.
  AssetVersions* versions = nullptr;
};

// One outcome per window, in window order; blocks the calling thread (never a
// runtime thread) until every window is settled.
std::vector<TileOutcome> download_tiles(Runtime& runtime, const TileDiskCache* cache,
                                        const std::vector<Window>& windows,
                                        const DownloadRequest& request);

// The overview level to read (0: full resolution): the image level whose
// reduction factor is the largest one not above target / native pixel width,
// when that ratio exceeds 1.5. `levels` are the file's image levels, masks left out.
std::size_t choose_overview(double target_resolution, double native_pixel_width,
                            const std::vector<IfdInfo>& levels);

// Permits (MiB) for a window of `cost_bytes`: at least 1, at most the total.
std::uint64_t permits_for(std::uint64_t cost_bytes, std::uint64_t total_permits);

// The wait before a second attempt: 500 to 999 ms, spread by the window's index.
std::chrono::milliseconds retry_delay(std::uint64_t seed, std::uint64_t subsecond_nanos);

}  // namespace velmora::cloud
