#pragma once
// The strip loop of a composite: the output grid is made in horizontal strips,
// top to bottom. For each strip a mask phase downloads and mosaics every
// scene's cloud-mask windows; then, one chunk of bands at a time, a band phase
// downloads every scene's band windows, mosaics them into the grid's zone,
// masks them, resamples them onto the strip and reduces the scenes to one
// strip per band for the sink. Failed windows are counted, and too many of
// them end the composite. Links whose token has grown old are signed again
// before use.
//
// Downloads, signing and the clock come in as services, so the loop runs the
// same against the network and against a table of outcomes.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cloud/src/composite/plan.hpp"
#include "cloud/src/composite/scene.hpp"
#include "cloud/src/composite/request.hpp"
#include "cloud/src/composite/tiles.hpp"
#include "imagery/cloud_mask.hpp"

namespace velmora::cloud {

// One window to download: an asset link and a box in the asset's CRS.
struct Window {
  std::string href;
  BBox bbox;
};

struct SignedLink {
  std::string href;
  MonotonicTime issued_at;  // when the token in it was issued
};

struct StripServices {
  // One outcome per window, in window order; blocks until all are settled.
  std::function<std::vector<TileOutcome>(const std::vector<Window>&, bool band_phase)> download;
  // The source link signed again, or nothing when signing refused it (the old
  // link is kept). Throws CloudError when the signing service is out.
  std::function<std::optional<SignedLink>(const std::string& source_href)> sign;
  std::function<MonotonicTime()> now = [] { return std::chrono::steady_clock::now(); };
};

// Links are signed again once the token they carry is older than this.
inline constexpr std::chrono::seconds kRelinkAge{1800};

// Signs every link of a scene again when the first item's token is older than
// kRelinkAge; the scene's links are renewed together.
void refresh_tokens_if_stale(std::vector<TileRef>& tiles, StripServices& services);

// The box of a strip window in the CRS of an item: the strip's fetch box, moved
// through WGS84 when the item's zone differs from the grid's.
BBox window_box(const TileRef& tile, const StripBounds& strip,
                std::optional<std::uint32_t> grid_epsg);

// Runs every strip of `plan` and returns the report; throws CloudError from the
// sink, from signing, or when failed windows exceed spec.max_tile_failures (not 0).
CompositeReport run_strip_loop(std::vector<Scene>& scenes, const OutputGrid& grid,
                               const CompositeSpec& spec, const StripPlan& plan,
                               const imagery::CloudMaskStrategy& mask, StripSink& sink,
                               StripServices& services);

}  // namespace velmora::cloud
