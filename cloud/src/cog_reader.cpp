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

// Reads beyond the header window go out as ranged requests of the reader,
// each of which must come from the file the first answer came from.
class RangeSource final : public HeaderSource {
 public:
  RangeSource(const HttpClient& client, const std::string& url, const CloudAuth& auth,
              const FileVersion& version)
      : client_(client), url_(url), auth_(auth), version_(version) {}
  Task<std::vector<std::uint8_t>> read(std::uint64_t offset, std::uint64_t length) const override {
    co_return co_await fetch_range(client_, url_, offset, length, auth_, {}, &version_);
  }

 private:
  const HttpClient& client_;
  const std::string& url_;
  const CloudAuth& auth_;
  const FileVersion& version_;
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

std::size_t text_bytes(const std::optional<std::string>& text) {
  return text ? text->capacity() : 0;
}

// The memory a parsed header holds, as the header cache weighs it.
std::size_t header_bytes(const CachedCogHeader& h) {
  std::size_t n = sizeof(CachedCogHeader) + h.version.etag.capacity();
  if (h.meta.crs) n += text_bytes(h.meta.crs->wkt) + text_bytes(h.meta.crs->proj4);
  for (const IfdInfo& ifd : h.ifds)
    n += sizeof(IfdInfo) +
         (ifd.tile_offsets.capacity() + ifd.tile_byte_counts.capacity()) * sizeof(std::uint64_t) +
         ifd.entries.capacity() * sizeof(RawTagEntry);
  return n;
}

// The header as the server holds it now: a HEAD, the first 64 KiB and
// whatever the directories need beyond them, all from one file (FileChanged
// otherwise).
Task<SharedHeader> read_header_once(const std::string& url, const HttpClient& client,
                                    const CloudAuth& auth) {
  const HeadInfo head = co_await client.head(url, auth);
  // Only a successful HEAD says how long the file is.
  const bool ok = head.status >= 200 && head.status <= 299;
  const std::uint64_t head_length = ok ? head.content_length.value_or(0) : 0;
  const std::uint64_t first =
      head_length == 0 ? kHeaderWindow : std::min(head_length, kHeaderWindow);
  FileVersion version;
  std::vector<std::uint8_t> bytes =
      co_await fetch_range(client, url, 0, first, auth, {}, nullptr, &version);
  // The first answer's Content-Range total is the length of the file these
  // bytes come from; without it HEAD's length stands, else the end of a body
  // shorter than asked for. Without a length, a file that this read took
  // whole would send the directory reads past its end.
  std::uint64_t length = version.length != 0 ? version.length : head_length;
  if (length == 0 && bytes.size() < first) length = bytes.size();
  const RangeSource source(client, url, auth, version);
  CogHeader parsed = co_await parse_cog_header(std::move(bytes), length, source);
  auto fresh = std::make_shared<CachedCogHeader>();
  fresh->meta = std::move(parsed.meta);
  fresh->ifds = std::move(parsed.ifds);
  fresh->version = std::move(version);
  fresh->bytes = header_bytes(*fresh);
  co_return fresh;
}

// The header read from the server (a second time when the file changed
// between its reads) and put into the header cache.
Task<SharedHeader> read_header(const std::string& url, const HttpClient& client,
                               const CloudAuth& auth) {
  SharedHeader header;
  try {
    header = co_await read_header_once(url, client, auth);
  } catch (const FileChanged&) {
  }
  if (!header) header = co_await read_header_once(url, client, auth);
  ifd_cache().insert(std::string(without_query(url)), header);
  co_return header;
}

}  // namespace

bool cog_debug() { return std::getenv("VELMORA_COG_DEBUG") != nullptr; }

SharedHeader IfdCache::get(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto* found = entries_.get(key);
  return found ? *found : nullptr;
}

void IfdCache::insert(const std::string& key, SharedHeader header) {
  std::lock_guard lock(mutex_);
  entries_.insert(key, std::move(header));
}

void IfdCache::drop(const std::string& key, const CachedCogHeader* stale) {
  std::lock_guard lock(mutex_);
  if (auto* found = entries_.get(key); found && found->get() == stale) entries_.erase(key);
}

IfdCache& ifd_cache() {
  // Lives as long as the process; a forked child starts its own, as another
  // thread may have held the parent's lock at the fork.
  static PerProcess<IfdCache> cache([] { return std::make_unique<IfdCache>(); });
  return cache.get();
}

CogReader::CogReader(std::string url, CogReaderOptions options,
                     std::shared_ptr<HttpClient> client, SharedHeader header)
    : header_(std::move(header)),
      url_(std::move(url)),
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
  SharedHeader header = ifd_cache().get(std::string(without_query(url)));
  if (!header) header = co_await read_header(url, *client, *options.auth);
  co_return CogReader(std::move(url), std::move(options), std::move(client), std::move(header));
}

Task<void> CogReader::reopen() {
  ifd_cache().drop(std::string(without_query(url_)), header_.get());
  header_ = co_await read_header(url_, *client_, *options_.auth);
  tile_cache_.clear();
}

CogMetadata CogReader::metadata() const {
  const GeoTiffMeta& meta = header_->meta;
  const IfdInfo& first = header_->ifds.front();
  CogMetadata m;
  m.url = url_;
  m.width = first.width;
  m.height = first.height;
  m.tile_width = first.tile_width;
  m.tile_height = first.tile_height;
  m.bits_per_sample = first.bits_per_sample;
  m.sample_format = first.sample_format;
  m.compression = first.compression;
  m.num_overviews = header_->ifds.size() - 1;
  m.transform = meta.transform;
  m.crs = meta.crs;
  m.nodata = meta.nodata;
  return m;
}

GeoTransform CogReader::level_transform(std::size_t level) const {
  const std::vector<IfdInfo>& ifds = header_->ifds;
  if (level == 0) return header_->meta.transform;
  const IfdInfo& full = ifds.front();
  const IfdInfo& ifd = ifds[level];
  GeoTransform t = header_->meta.transform;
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
  try {
    co_return co_await read_level_once(bbox, overview);
  } catch (const FileChanged&) {
  }
  // The tiles came from another file than the header describes (a new object
  // behind the same path): its header, then the window, once more.
  co_await reopen();
  try {
    co_return co_await read_level_once(bbox, overview);
  } catch (const FileChanged&) {
    // It changed again: no header of it is worth keeping.
    ifd_cache().drop(std::string(without_query(url_)), header_.get());
    throw;
  }
}

Task<Raster<double>> CogReader::read_level_once(std::optional<BBox> bbox,
                                                std::optional<std::size_t> overview) {
  // Held for the whole read: the level below is a part of it.
  const SharedHeader header = header_;
  const std::size_t level = overview.value_or(0);
  if (level >= header->ifds.size())
    throw CloudError::invalid_tiff("IFD index " + std::to_string(level) + " out of range (have " +
                                   std::to_string(header->ifds.size()) + ")");
  const IfdInfo& ifd = header->ifds[level];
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
