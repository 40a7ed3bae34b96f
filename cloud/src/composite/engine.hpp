#pragma once
// `CompositeEngine`: one cloud-free median composite. `run` searches the
// catalogue, keeps the dates with the most items, signs every kept item's band
// and mask links, fixes the output grid from the first band's COG, tells the
// sink the output size and hands over to the strip loop (strips.hpp), whose
// windows download on the engine's own runtime (download.hpp).

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "cloud/src/composite/disk_cache.hpp"
#include "cloud/src/composite/download.hpp"
#include "cloud/src/composite/scene.hpp"
#include "cloud/src/composite/request.hpp"
#include "cloud/src/composite/strips.hpp"
#include "cloud/src/runtime.hpp"
#include "cloud/src/sync_api.hpp"
#include "imagery/cloud_mask.hpp"

namespace velmora::cloud {

class CompositeEngine {
 public:
  CompositeEngine(CompositeSpec spec, StacClientBlocking client,
                  std::unique_ptr<Runtime> download_runtime);

  // Blocks the calling thread until the composite is done; throws CloudError.
  CompositeReport run(std::shared_ptr<const imagery::CloudMaskStrategy> mask, StripSink& sink);
  // The strips of `grid` from `scenes`, whose links are renewed in place.
  CompositeReport run_strips(std::vector<Scene>& scenes, const OutputGrid& grid,
                             const imagery::CloudMaskStrategy& mask, StripSink& sink);

  // The clock that ages signed links (tests move it on).
  void set_clock(std::function<MonotonicTime()> clock) { clock_ = std::move(clock); }

 private:
  OutputGrid output_grid(const std::vector<Scene>& scenes) const;
  SignedHref sign(const std::string& href, const std::string& collection);

  CompositeSpec spec_;
  StacClientBlocking client_;
  std::unique_ptr<Runtime> download_runtime_;
  std::function<MonotonicTime()> clock_ = [] { return std::chrono::steady_clock::now(); };
};

// Where a composite's services live; the defaults are the real ones.
struct CompositeServices {
  RuntimeCell* runtime = nullptr;  // the shared runtime when null
  StacRoots roots;
  SasTokenCache::Clock clock = &std::chrono::steady_clock::now;
};

// Takes the collection's mask layer and mask rule (catalogues.hpp), builds the
// STAC client and the 8-worker download runtime, runs the composite and shuts
// the runtime down; what the Python function does with the interpreter lock
// released.
CompositeReport run_composite(CompositeSpec spec, StripSink& sink,
                              const CompositeServices& services = {});

}  // namespace velmora::cloud
