/*
 * Runs one composite from start to end. run_composite takes the collection's mask layer and rule,
 * builds a STAC client and an 8-worker download runtime, and hands both to a CompositeEngine. run
 * searches the catalogue, turns the items into scenes with signed links, fixes and checks the
 * output grid, and tells the sink its size. run_strips then plans the strips and gives the strip
 * loop its services: downloads on the engine's runtime under one budget and one AssetVersions,
 * link renewal, and the clock.
 */
#include "cloud/src/composite/engine.hpp"

#include "cloud/src/cloud_error.hpp"
#include "cloud/src/composite/catalogues.hpp"
#include "cloud/src/composite/output_grid.hpp"
#include "cloud/src/composite/plan.hpp"
#include "cloud/src/composite/resolver.hpp"
#include "cloud/src/composite/scenes.hpp"

namespace velmora::cloud {
namespace {

constexpr std::size_t kDownloadWorkers = 8;

// The catalog string is parsed again on each call; the row supplies the search page limit and the
// fallback window size.
const CatalogueRow& catalogue_of(const CompositeSpec& spec) {
  return catalogue_row(StacCatalog::from_str_or_url(spec.catalog).kind);
}

}  // namespace

CompositeEngine::CompositeEngine(CompositeSpec spec, StacClientBlocking client,
                                 std::unique_ptr<Runtime> download_runtime)
    : spec_(std::move(spec)),
      client_(std::move(client)),
      download_runtime_(std::move(download_runtime)) {}

SignedHref CompositeEngine::sign(const std::string& href, const std::string& collection) {
  return client_.sign_asset_href_with_time(href, collection);
}

OutputGrid CompositeEngine::output_grid(const std::vector<Scene>& scenes) const {
  // A grid given in the spec wins. Otherwise the first band of the first tile of the first scene
  // is opened, so those lists must not be empty; run throws before this point when there are no
  // scenes.
  if (spec_.grid) return *spec_.grid;
  const Scene& first = scenes.front();
  const std::string& href = first.tiles.front().band_hrefs.front().signed_href;
  CogReaderBlocking reader = CogReaderBlocking::open(href, CogReaderOptions{});
  const CogMetadata meta = reader.metadata();
  // The grid's code: the scene's "proj:epsg", else the COG's own.
  std::optional<std::uint32_t> epsg = first.epsg;
  if (!epsg && meta.crs) epsg = meta.crs->epsg;
  // The cell size is the full-resolution pixel width and height of that one COG, applied over the
  // spec's box.
  return derive_output_grid(spec_.bbox, epsg, meta.transform.pixel_width,
                            meta.transform.pixel_height);
}

CompositeReport CompositeEngine::run(std::shared_ptr<const imagery::CloudMaskStrategy> mask,
                                     StripSink& sink) {
  StacSearchParams params;
  params.bbox = std::vector<double>{spec_.bbox.min_x, spec_.bbox.min_y, spec_.bbox.max_x,
                                    spec_.bbox.max_y};
  params = std::move(params).set_datetime(spec_.datetime).set_collections({spec_.collection});
  params.limit = catalogue_of(spec_).composite_page_limit;
  std::vector<StacItem> items = client_.search_all(params);
  if (items.empty())
    throw CloudError::composite("no items found matching the search criteria");

  const DefaultAssetResolver resolver;
  std::vector<Scene> scenes = scenes_from_items(
      std::move(items), spec_, resolver,
      [this](const std::string& href, const std::string& collection) {
        return sign(href, collection);
      });
  if (scenes.empty())
    throw CloudError::composite("no valid scenes found (all bands must be present in each item)");

  const OutputGrid grid = output_grid(scenes);
  // The size is checked before sink.begin, so an output that is too large throws before the sink
  // is told anything.
  check_output_size(spec_.bands.size(), grid.width, grid.height);
  sink.begin(grid.width, grid.height);
  return run_strips(scenes, grid, *mask, sink);
}

CompositeReport CompositeEngine::run_strips(std::vector<Scene>& scenes, const OutputGrid& grid,
                                            const imagery::CloudMaskStrategy& mask,
                                            StripSink& sink) {
  const StripPlan plan = plan_strips({spec_.bands.size(), grid.width, grid.height, scenes.size(),
                                      spec_.band_chunk_size, spec_.budget_gb,
                                      spec_.max_strip_rows});
  // A cache that cannot be opened leaves this empty, and the run goes on without a cache.
  const std::optional<TileDiskCache> cache =
      spec_.use_cache ? TileDiskCache::open_from_environment() : std::nullopt;
  // Each asset is read from one object for the whole composite.
  AssetVersions versions;
  DownloadRequest request;
  request.versions = &versions;
  request.budget = MemoryBudget::create(plan.total_permits);
  request.fallback_tile_bytes = catalogue_of(spec_).fallback_window_bytes;
  // The absolute value is used because a north-up grid's pixel width may carry a sign;
  // choose_overview takes the absolute value of the native width too.
  request.target_resolution = std::abs(grid.transform.pixel_width);

  StripServices services;
  services.download = [&](const std::vector<Window>& windows, bool band_phase) {
    // Each call copies the request only to set band_phase. The budget pointer and the versions
    // pointer stay shared, so every phase draws on one budget.
    DownloadRequest phase = request;
    phase.band_phase = band_phase;
    return download_tiles(*download_runtime_, cache ? &*cache : nullptr, windows, phase);
  };
  // A renewal the service refuses keeps the old link; an outage ends the run.
  services.sign = [this](const std::string& source) -> std::optional<SignedLink> {
    try {
      // Renewal signs with an empty collection; the issue time goes with the link so the strip
      // loop can age it against services.now.
      SignedHref fresh = sign(source, "");
      return SignedLink{std::move(fresh.href), fresh.issued};
    } catch (const CloudError& e) {
      if (signing_outage(e))
        throw CloudError::composite(
            "asset signing failed, the signing service is unavailable: " + e.display());
      return std::nullopt;
    }
  };
  // The clock is copied here, so a set_clock call made after this point does not reach this run.
  services.now = clock_;
  return run_strip_loop(scenes, grid, spec_, plan, mask, sink, services);
}

CompositeReport run_composite(CompositeSpec spec, StripSink& sink,
                              const CompositeServices& services) {
  // The collection names its mask layer and the rule that reads it.
  const CollectionRow& collection = collection_row(spec.collection);
  // Any mask band given in the spec is dropped; the collection alone decides it.
  spec.mask_band.reset();
  if (collection.mask_band) spec.mask_band = std::string(*collection.mask_band);
  std::shared_ptr<const imagery::CloudMaskStrategy> mask = cloud_mask_for(collection);
  // With no runtime passed in, the process-wide shared runtime is used.
  RuntimeCell& shared = services.runtime ? *services.runtime : shared_runtime();
  StacClientOptions options;
  options.timeout = std::chrono::seconds(30);
  options.max_items = max_items_for(spec.bbox, spec.max_scenes);
  options.max_retries = 3;
  StacClientBlocking client =
      StacClientBlocking::create(StacCatalog::from_str_or_url(spec.catalog), options, shared,
                                 services.roots, services.clock);
  std::unique_ptr<Runtime> downloads;
  try {
    // A failure to build the runtime becomes a CloudError, so callers deal with one error type.
    downloads = std::make_unique<Runtime>(kDownloadWorkers, "velmora-dl");
  } catch (const std::exception& e) {
    throw CloudError::composite(std::string("failed to build download runtime: ") + e.what());
  }
  CompositeEngine engine(std::move(spec), std::move(client), std::move(downloads));
  // The engine ages signed links by the same clock that the client's token cache was given.
  engine.set_clock([clock = services.clock] { return clock(); });
  return engine.run(std::move(mask), sink);
}

}  // namespace velmora::cloud
