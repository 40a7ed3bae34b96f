// Python function of the composite engine: composite.

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "binding/bridge.hpp"
#include "binding/result.hpp"
#include "cloud/src/composite/buffer_sink.hpp"
#include "cloud/src/composite/engine.hpp"
#include "imagery/cloud_mask.hpp"
#include "lib/tables.hpp"
#include "remote/arguments.hpp"
#include "remote/cloud_call.hpp"
#include "remote/meta_dict.hpp"

namespace velmora::python {
namespace {

// The cloud mask of a collection (compared exactly) and its mask asset.
struct MaskChoice {
  // Shared because the same strategy object is handed to run_composite, while this choice keeps
  // its own reference.
  std::shared_ptr<const imagery::CloudMaskStrategy> strategy;
  // Empty when the collection has no mask asset, so the engine gets no mask band to download.
  std::optional<std::string> band;
};

// Collection ids are compared exactly, so a different case or spelling falls through to
// NoCloudMask with no mask band.
MaskChoice mask_for(const std::string& collection) {
  if (collection == "sentinel-2-l2a")
    return {std::make_shared<imagery::S2SclMask>(std::vector<std::uint8_t>{4, 5, 6, 11}), "scl"};
  if (collection == "landsat-c2-l2")
    return {std::make_shared<imagery::LandsatQaMask>(0x1b), "QA_PIXEL"};
  return {std::make_shared<imagery::NoCloudMask>(), std::nullopt};
}

PyRef composite_py(const std::string& catalog, const std::string& collection, cloud::BBox bbox,
                   std::vector<std::string> bands, const std::string& datetime,
                   std::size_t max_scenes, std::size_t band_chunk_size, double budget_gb,
                   std::size_t max_tile_failures, bool use_cache) {
  // Rejected before any network work; the Python layer cannot express this rule in the argument
  // type.
  if (bands.empty()) throw ValueErrorMessage{"bands must not be empty"};
  const MaskChoice mask = mask_for(collection);
  // One buffer per requested band, filled by the engine and emptied again by index below.
  cloud::BufferSink sink(bands.size());

  cloud::CompositeSpec spec;
  spec.catalog = catalog;
  spec.collection = collection;
  // Copied, not moved, because the band names are still needed afterwards as keys of the returned
  // dict.
  spec.bands = bands;
  spec.datetime = datetime;
  spec.mask_band = mask.band;
  spec.bbox = bbox;
  spec.max_scenes = max_scenes;
  // Fixed here; the Python signature does not expose it.
  spec.max_strip_rows = 512;
  spec.band_chunk_size = band_chunk_size;
  spec.budget_gb = budget_gb;
  spec.max_tile_failures = max_tile_failures;
  spec.use_cache = use_cache;

  cloud::CompositeReport report =
      run_cloud([&] { return cloud::run_composite(std::move(spec), mask.strategy, sink); });

  // Keys follow the order of bands. A repeated band name leaves one key, holding the later band's
  // array.
  PyRef band_dict = PyRef::steal(check(PyDict_New()));
  for (std::size_t b = 0; b < bands.size(); ++b) {
    // Every band shares the sink's height and width, so each buffer is reshaped to the same grid.
    auto raster = Raster<double>::from_vec(sink.take(b), sink.height(), sink.width());
    PyRef array = PyRef::steal(raster_to_numpy(std::move(raster)));
    set_item(band_dict.get(), bands[b].c_str(), std::move(array));
  }

  // Uses the overload without a nodata key, since the bands mark missing data as NaN.
  PyRef meta = meta_dict({report.grid.transform, report.grid.crs, report.grid.width,
                          report.grid.height});
  // Each count is converted to std::size_t before reaching Python as an int.
  set_item(meta.get(), "scenes_used", PyRef::steal(to_python(std::size_t(report.scenes_used))));
  set_item(meta.get(), "total_tiles", PyRef::steal(to_python(std::size_t(report.total_tiles))));
  set_item(meta.get(), "failed_tiles", PyRef::steal(to_python(std::size_t(report.failed_tiles))));
  set_item(meta.get(), "failed_dates", PyRef::steal(to_python(std::size_t(report.failed_dates))));
  // Moved, because the report is not read again.
  set_item(meta.get(), "last_error", PyRef::steal(to_python(std::move(report.last_error))));
  // The result is the pair (band dict, meta dict).
  return PyRef::steal(to_python(std::make_tuple(std::move(band_dict), std::move(meta))));
}

// The docstring prefix "composite" is the name matched against the registration order.
constexpr FunctionDef kFunctions[] = {
    def<composite_py>(
        R"(composite(catalog, collection, bbox, bands, datetime, max_scenes=6, band_chunk_size=1, budget_gb=16.0, max_tile_failures=0, use_cache=False)
--

Build a cloud-free multiband composite from a STAC catalog.

Searches the catalog, downloads and mosaics each band across the selected
scene dates, applies cloud masking and reduces per pixel to a median
composite, with coverage- and neighbour-based gap filling.

Experimental: mirrors the command-line tool's STAC composite command; the API
may change in a minor release.

Args:
    catalog: "pc", "es" or a full STAC API URL
    collection: collection id, e.g. "sentinel-2-l2a"
    bbox: (min_x, min_y, max_x, max_y) in WGS84 degrees
    bands: band or asset keys, e.g. ["red", "nir"] (a str is not accepted;
        must not be empty)
    datetime: STAC datetime query, an instant or "start/end"
    max_scenes: most scene dates to composite
    band_chunk_size: bands downloaded together per chunk (1 uses the least
        memory)
    budget_gb: memory budget in GB for strip sizing
    max_tile_failures: abort after more failed tiles than this; 0 means never
    use_cache: keep decoded tiles on disk between strips

Returns:
    (bands, meta): `bands` a dict of band key to 2D float64 array (NaN for no
    data); `meta` a dict with the six-coefficient transform, crs, width and
    height shared by every band, plus the quality report (scenes_used,
    total_tiles, failed_tiles, failed_dates, last_error), so that degraded
    output from failed tiles is visible rather than silently gap-filled
)"),
};

}  // namespace

// Exposes this table to the module's import, which adds each entry by its docstring name.
FunctionTable composite_functions() { return kFunctions; }

}  // namespace velmora::python
