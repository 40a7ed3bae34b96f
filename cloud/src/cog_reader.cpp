#include "cloud/src/cog_reader.hpp"

#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "cloud/src/cloud_error.hpp"
#include "cloud/src/ranged_read.hpp"
#include "cloud/src/url.hpp"
#include "per_process.hpp"

namespace velmora::cloud {
namespace {

// Reads beyond the header window go out as ranged requests of the reader.
class RangeSource final : public HeaderSource {
 public:
  RangeSource(const HttpClient& client, const std::string& url, const CloudAuth& auth)
      : client_(client), url_(url), auth_(auth) {}
  Task<std::vector<std::uint8_t>> read(std::uint64_t offset, std::uint64_t length) const override {
    co_return co_await fetch_range(client_, url_, offset, length, auth_);
  }

 private:
  const HttpClient& client_;
  const std::string& url_;
  const CloudAuth& auth_;
};

// The box of a level's four corners mapped through its transform (a NaN
// coordinate gives way to the others).
BBox level_extent(const GeoTransform& t, std::uint32_t width, std::uint32_t height) {
  const double w = width, h = height;
  const std::array<std::pair<double, double>, 4> corners = {
      t.pixel_to_geo_corner(0, 0), t.pixel_to_geo_corner(w, 0), t.pixel_to_geo_corner(0, h),
      t.pixel_to_geo_corner(w, h)};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  BBox box{nan, nan, nan, nan};
  auto take = [](double& slot, double v, bool want_max) {
    if (!std::isnan(v) && (std::isnan(slot) || (want_max ? v > slot : v < slot))) slot = v;
  };
  for (const auto& [x, y] : corners) {
    take(box.min_x, x, false);
    take(box.max_x, x, true);
    take(box.min_y, y, false);
    take(box.max_y, y, true);
  }
  return box;
}

bool standard_client_options(const CogReaderOptions& o) {
  return o.timeout == std::chrono::seconds(30) && o.max_retries == 3;
}

}  // namespace

bool cog_debug() { return std::getenv("VELMORA_COG_DEBUG") != nullptr; }

std::shared_ptr<const CachedCogHeader> IfdCache::get(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto* found = entries_.get(key);
  return found ? *found : nullptr;
}

void IfdCache::insert(const std::string& key, std::shared_ptr<const CachedCogHeader> header) {
  std::lock_guard lock(mutex_);
  entries_.insert(key, std::move(header));
}

IfdCache& ifd_cache() {
  // Lives as long as the process; a forked child starts its own, as another
  // thread may have held the parent's lock at the fork.
  static PerProcess<IfdCache> cache([] { return std::make_unique<IfdCache>(); });
  return cache.get();
}

CogReader::CogReader(std::string url, CogReaderOptions options,
                     std::shared_ptr<HttpClient> client,
                     std::shared_ptr<const CachedCogHeader> header)
    : meta_(header->meta),
      url_(std::move(url)),
      ifds_(header->ifds),
      options_(std::move(options)),
      client_(std::move(client)),
      tile_cache_(options_.tile_cache_capacity, kTileWorkingBytes) {}

Task<CogReader> CogReader::open(std::string url, CogReaderOptions options) {
  std::shared_ptr<HttpClient> client;
  if (standard_client_options(options)) {
    client = shared_client();
  } else {
    client = std::make_shared<HttpClient>(
        shared_runtime().get(), HttpClientOptions{options.timeout, options.max_retries});
  }
  co_return co_await open(std::move(url), std::move(options), std::move(client));
}

Task<CogReader> CogReader::open(std::string url, CogReaderOptions options,
                                std::shared_ptr<HttpClient> client) {
  const std::string key(without_query(url));
  std::shared_ptr<const CachedCogHeader> header = ifd_cache().get(key);
  if (!header) {
    const HeadInfo head = co_await client->head(url, *options.auth);
    // Only a successful HEAD says how long the file is.
    const bool ok = head.status >= 200 && head.status <= 299;
    std::uint64_t length = ok ? head.content_length.value_or(0) : 0;
    const std::uint64_t first = length == 0 ? kHeaderWindow : std::min(length, kHeaderWindow);
    std::uint64_t announced_size = 0;
    std::vector<std::uint8_t> bytes =
        co_await fetch_range(*client, url, 0, first, *options.auth, {}, &announced_size);
    // When HEAD gave no length, the first answer does: its Content-Range total,
    // or the end of a body shorter than asked for. Without it, a file that this
    // read took whole would send the directory reads past its end.
    if (length == 0) length = announced_size;
    if (length == 0 && bytes.size() < first) length = bytes.size();
    const RangeSource source(*client, url, *options.auth);
    CogHeader parsed = co_await parse_cog_header(std::move(bytes), length, source);
    auto fresh = std::make_shared<CachedCogHeader>();
    fresh->meta = std::move(parsed.meta);
    fresh->ifds = std::move(parsed.ifds);
    header = fresh;
    ifd_cache().insert(key, header);
  }
  co_return CogReader(std::move(url), std::move(options), std::move(client), std::move(header));
}

CogMetadata CogReader::metadata() const {
  const IfdInfo& first = ifds_.front();
  CogMetadata m;
  m.url = url_;
  m.width = first.width;
  m.height = first.height;
  m.tile_width = first.tile_width;
  m.tile_height = first.tile_height;
  m.bits_per_sample = first.bits_per_sample;
  m.sample_format = first.sample_format;
  m.compression = first.compression;
  m.num_overviews = ifds_.size() - 1;
  m.transform = meta_.transform;
  m.crs = meta_.crs;
  m.nodata = meta_.nodata;
  return m;
}

GeoTransform CogReader::level_transform(std::size_t level) const {
  if (level == 0) return meta_.transform;
  const IfdInfo& full = ifds_.front();
  const IfdInfo& ifd = ifds_[level];
  GeoTransform t = meta_.transform;
  t.pixel_width *= double(full.width) / double(ifd.width);
  t.pixel_height *= double(full.height) / double(ifd.height);
  t.row_rotation = 0.0;
  t.col_rotation = 0.0;
  return t;
}

Task<Raster<double>> CogReader::read_bbox(BBox bbox, std::optional<std::size_t> overview) {
  co_return co_await read_level(bbox, overview);
}

Task<Raster<double>> CogReader::read_full(std::optional<std::size_t> overview) {
  co_return co_await read_level(std::nullopt, overview);
}

Task<Raster<double>> CogReader::read_level(std::optional<BBox> bbox,
                                           std::optional<std::size_t> overview) {
  const std::size_t level = overview.value_or(0);
  if (level >= ifds_.size())
    throw CloudError::invalid_tiff("IFD index " + std::to_string(level) + " out of range (have " +
                                   std::to_string(ifds_.size()) + ")");
  const IfdInfo ifd = ifds_[level];
  const GeoTransform transform = level_transform(level);
  if (!ifd.layout) throw CloudError::invalid_tiff("image " + std::to_string(level) + " is not tiled");
  if (!bbox) {
    // The level's extent: the corners mapped through its transform.
    bbox = level_extent(transform, ifd.width, ifd.height);
  }
  auto window = pixel_window_for_bbox(*bbox, transform, ifd.width, ifd.height, ifd.tile_width,
                                      ifd.tile_height);
  if (!window) throw CloudError::bbox_outside();
  std::vector<std::size_t> band_zero(1, 0);
  auto rasters = co_await assemble_bands(ifd, transform, std::move(*window), std::move(band_zero), level);
  co_return std::move(rasters.front());
}

}  // namespace velmora::cloud
