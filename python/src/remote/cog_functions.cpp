// Python functions of the remote COG reader: cog_info, cog_fetch, cog_fetch_full.

#include <optional>
#include <string>
#include <tuple>

#include "binding/bridge.hpp"
#include "binding/result.hpp"
#include "cloud/src/sync_api.hpp"
#include "lib/tables.hpp"
#include "remote/arguments.hpp"
#include "remote/cloud_call.hpp"
#include "remote/meta_dict.hpp"

namespace velmora::python {
namespace {

// Every call opens its reader with the standard options (the shared client).
cloud::CogReaderOptions standard_options() { return cloud::CogReaderOptions{}; }

// Width comes from the raster's column count and height from its row count, matching the GridMeta
// field order.
PyRef raster_meta_dict(const Raster<double>& raster) {
  return meta_dict({raster.transform, raster.crs, raster.cols(), raster.rows()}, raster.nodata);
}

PyRef array_and_meta(Raster<double>&& raster) {
  // The metadata is built first because raster_to_numpy consumes the raster. Reversing these steps
  // would read a moved-from raster.
  PyRef meta = raster_meta_dict(raster);
  PyRef array = PyRef::steal(raster_to_numpy(std::move(raster)));
  return PyRef::steal(to_python(std::make_tuple(std::move(array), std::move(meta))));
}

// Opening the reader and reading its header both happen inside run_cloud. All network work runs
// without the lock, and a CloudError reaches Python as ValueError.
PyRef cog_info_py(const std::string& url) {
  const cloud::CogMetadata m = run_cloud(
      [&] { return cloud::CogReaderBlocking::open(url, standard_options()).metadata(); });
  // The two extra keys are set after the standard ones, so they come last in the dict's order.
  PyRef dict = meta_dict({m.transform, m.crs, m.width, m.height}, m.nodata);
  set_item(dict.get(), "num_overviews", PyRef::steal(to_python(m.num_overviews)));
  // Brace initialisation rejects a narrowing conversion, so this compiles only while the field's
  // type fits in std::size_t.
  set_item(dict.get(), "bits_per_sample",
           PyRef::steal(to_python(std::size_t{m.bits_per_sample})));
  return dict;
}

// A Python None overview arrives as an empty optional and is passed on unchanged. The reader is
// opened and read in the same lambda so that both steps run without the lock.
PyRef cog_fetch_py(const std::string& url, cloud::BBox bbox, std::optional<std::size_t> overview) {
  Raster<double> raster = run_cloud([&] {
    auto reader = cloud::CogReaderBlocking::open(url, standard_options());
    return reader.read_bbox(bbox, overview);
  });
  return array_and_meta(std::move(raster));
}

PyRef cog_fetch_full_py(const std::string& url, std::optional<std::size_t> overview) {
  Raster<double> raster = run_cloud([&] {
    auto reader = cloud::CogReaderBlocking::open(url, standard_options());
    // Reads the whole extent at the requested overview level. Otherwise this follows cog_fetch.
    return reader.read_full(overview);
  });
  return array_and_meta(std::move(raster));
}

// These docstring prefixes give the Python names cog_fetch, cog_fetch_full and cog_info, which the
// registration order must list.
constexpr FunctionDef kFunctions[] = {
    def<cog_fetch_py>(R"(cog_fetch(url, bbox, overview=None)
--

Fetch a bounding-box window from a remote Cloud-Optimized GeoTIFF.

Only the tiles that meet the box are downloaded (nearby tiles merged into one
range request), decoded and assembled.

Args:
    url: HTTP(S) or s3:// URL of the COG
    bbox: (min_x, min_y, max_x, max_y) in the COG's CRS
    overview: optional overview level; 0 (or None) is full resolution

Returns:
    (array, meta): a 2D float64 array of band 0 (nodata and sparse tiles as
    NaN) and a metadata dict with transform, crs, nodata, width, height
)"),

    def<cog_fetch_full_py>(R"(cog_fetch_full(url, overview=None)
--

Fetch the full extent of a remote COG (optionally at an overview level).

Args:
    url: HTTP(S) or s3:// URL of the COG
    overview: optional overview level; 0 (or None) is full resolution. A level
        above 0 avoids downloading every full-resolution tile of a large scene.

Returns:
    (array, meta) like cog_fetch
)"),

    def<cog_info_py>(R"(cog_info(url)
--

Read a remote COG's header metadata without downloading pixel data.

Args:
    url: HTTP(S) or s3:// URL of the COG

Returns:
    dict with transform, crs, nodata, width, height, num_overviews and
    bits_per_sample (width and height of the full-resolution image)
)"),
};

}  // namespace

FunctionTable cog_functions() { return kFunctions; }

}  // namespace velmora::python
