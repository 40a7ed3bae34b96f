#include "cloud/src/composite/disk_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "cloud/src/composite/temporary_files.hpp"
#include "geotiff/geotiff_reader.hpp"
#include "geotiff/geotiff_writer.hpp"
#include "siphash.hpp"

namespace velmora::cloud {
namespace {

constexpr mode_t kDirectoryMode = 0700;
constexpr mode_t kFileMode = 0666;  // before the umask; the directories keep others out

std::string two_decimals(double v) {
  if (std::isnan(v)) return "NaN";
  std::array<char, 400> buffer;  // the largest double has 309 digits
  const auto result =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), v, std::chars_format::fixed, 2);
  return std::string(buffer.data(), result.ptr);
}

// A directory that is ours: a real directory (no link) owned by this user.
bool owned_directory(int fd) {
  struct stat info;
  return ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

// Opens (making it when missing) the directory `name` below `parent`, never
// through a symbolic link.
File open_subdirectory(int parent, const std::string& name, bool create) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(parent, name.c_str(), kFlags);
  if (fd < 0 && errno == ENOENT && create) {
    if (::mkdirat(parent, name.c_str(), kDirectoryMode) != 0 && errno != EEXIST) return File();
    fd = ::openat(parent, name.c_str(), kFlags);
  }
  File dir(fd);
  if (!dir.is_open() || !owned_directory(dir.fd())) return File();
  return dir;
}

// The directory of a window's file below the root, and the file's name.
struct Location {
  File directory;
  std::string name;
};

Location locate(const File& root, std::string_view href, const BBox& bbox, bool create) {
  const std::filesystem::path relative = cache_relative_path(href, bbox);
  Location location;
  File current;
  int parent = root.fd();
  for (const auto& part : relative.parent_path()) {
    current = open_subdirectory(parent, part.string(), create);
    if (!current.is_open()) return location;
    parent = current.fd();
  }
  location.directory = std::move(current);
  location.name = relative.filename().string();
  return location;
}

// Each file ends with a trailer the GeoTIFF does not know about (TIFF readers
// find everything by offsets and ignore trailing bytes): the version of the
// remote file the window was read from (the ETag's bytes, then the ETag's
// size in 4 bytes and the file's length in 8), a marker, and the checksum of
// the window and that version as written; numbers little-endian. Version 3
// added the remote file's version: files of version 2 cannot say which object
// they were read from, and those of version 1 may hold a band's view of a mask
// asset; both are misses.
constexpr std::array<std::uint8_t, 8> kTrailerMarker = {'v', 'e', 'l', 'm', 'o', 'r', 'a', 3};
constexpr std::size_t kVersionNumbers = 4 + 8;  // the ETag's size, the file's length
constexpr std::size_t kTrailerTail = kVersionNumbers + kTrailerMarker.size() + 8;

template <class T>
void append_bytes(std::vector<std::uint8_t>& out, const T& value) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
  out.insert(out.end(), p, p + sizeof value);
}

void append_le(std::vector<std::uint8_t>& out, std::uint64_t value, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint64_t read_le(const std::uint8_t* p, std::size_t bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < bytes; ++i) value |= std::uint64_t{p[i]} << (8 * i);
  return value;
}

// SipHash-1-3 of the key text, the shape, the transform, the EPSG code, the
// remote file's version and the cells' bits: a file that decodes but was cut,
// altered, or written for another window does not match.
std::uint64_t window_checksum(const std::string& key_text, const Raster<double>& raster,
                              const FileVersion& version) {
  std::vector<std::uint8_t> head(key_text.begin(), key_text.end());
  head.push_back(0xFF);
  append_bytes(head, std::uint64_t{raster.rows()});
  append_bytes(head, std::uint64_t{raster.cols()});
  for (double c : raster.transform.coefficients()) append_bytes(head, c);
  const std::uint32_t epsg = raster.crs && raster.crs->epsg ? *raster.crs->epsg : 0;
  append_bytes(head, epsg);
  append_bytes(head, version.length);
  append_bytes(head, std::uint64_t{version.etag.size()});
  head.insert(head.end(), version.etag.begin(), version.etag.end());
  const std::span<const std::uint8_t> cells(
      reinterpret_cast<const std::uint8_t*>(raster.data.data()), raster.data.size() * sizeof(double));
  return siphash13(siphash13(0, 0, head), 0, cells);
}

std::vector<std::uint8_t> trailer(const FileVersion& version, std::uint64_t checksum) {
  std::vector<std::uint8_t> out(version.etag.begin(), version.etag.end());
  append_le(out, version.etag.size(), 4);
  append_le(out, version.length, 8);
  out.insert(out.end(), kTrailerMarker.begin(), kTrailerMarker.end());
  append_le(out, checksum, 8);
  return out;
}

struct Trailer {
  FileVersion version;
  std::uint64_t checksum = 0;
};

// What a file's trailer holds; nothing when it has none (a file cut short, a
// foreign file, or one of an earlier layout).
std::optional<Trailer> stored_trailer(const File& file, std::uint64_t size) {
  if (size < kTrailerTail) return std::nullopt;
  std::array<std::uint8_t, kTrailerTail> tail;
  if (::pread(file.fd(), tail.data(), tail.size(), static_cast<off_t>(size - kTrailerTail)) !=
      static_cast<ssize_t>(tail.size()))
    return std::nullopt;
  const std::uint8_t* marker = tail.data() + kVersionNumbers;
  if (!std::equal(kTrailerMarker.begin(), kTrailerMarker.end(), marker)) return std::nullopt;
  Trailer out;
  const std::uint64_t etag_size = read_le(tail.data(), 4);
  out.version.length = read_le(tail.data() + 4, 8);
  out.checksum = read_le(marker + kTrailerMarker.size(), 8);
  if (etag_size > kMaxStoredEtag || etag_size > size - kTrailerTail) return std::nullopt;
  out.version.etag.resize(etag_size);
  const off_t at = static_cast<off_t>(size - kTrailerTail - etag_size);
  if (etag_size != 0 && ::pread(file.fd(), out.version.etag.data(), etag_size, at) !=
                            static_cast<ssize_t>(etag_size))
    return std::nullopt;
  return out;
}

// Whether a GeoTIFF gives this raster back unchanged: it stores neither
// rotation terms nor a south-up pixel height.
bool round_trips(const Raster<double>& raster) {
  const GeoTransform& t = raster.transform;
  return t.row_rotation == 0.0 && t.col_rotation == 0.0 && t.pixel_height < 0.0;
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

bool is_window_of(const Raster<double>& raster, const BBox& bbox) {
  const GeoTransform& t = raster.transform;
  if (raster.rows() == 0 || raster.cols() == 0 || t.row_rotation != 0.0 ||
      t.col_rotation != 0.0 || !std::isfinite(t.pixel_width) || !std::isfinite(t.pixel_height) ||
      t.pixel_width == 0.0 || t.pixel_height == 0.0)
    return false;
  // The box in the raster's own cells: it must reach into the first and the
  // last cell on both axes (beyond them only where the image ended). A millionth
  // of a cell absorbs the rounding of the window's origin.
  constexpr double kSlack = 1e-6;
  auto spans = [](double a, double b, double origin, double size, std::size_t n) {
    double lo = (a - origin) / size, hi = (b - origin) / size;
    if (lo > hi) std::swap(lo, hi);
    return lo < 1.0 + kSlack && hi > double(n) - 1.0 - kSlack;
  };
  return spans(bbox.min_x, bbox.max_x, t.origin_x, t.pixel_width, raster.cols()) &&
         spans(bbox.max_y, bbox.min_y, t.origin_y, t.pixel_height, raster.rows());
}

std::string cache_key_text(std::string_view href, const BBox& bbox) {
  std::string key(href.substr(0, href.find('?')));
  key += "__";
  key += two_decimals(bbox.min_x) + "_" + two_decimals(bbox.min_y) + "_" +
         two_decimals(bbox.max_x) + "_" + two_decimals(bbox.max_y);
  return key;
}

std::string cache_key_hash(std::string_view key_text) {
  std::vector<std::uint8_t> bytes(key_text.begin(), key_text.end());
  bytes.push_back(0xFF);  // how a text is fed to a hasher: its bytes, then an end marker
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx",
                static_cast<unsigned long long>(siphash13(0, 0, bytes)));
  return hex;
}

std::filesystem::path cache_relative_path(std::string_view href, const BBox& bbox) {
  const std::string hash = cache_key_hash(cache_key_text(href, bbox));
  return std::filesystem::path("velmora") / "cog" / hash.substr(0, 2) / hash.substr(2, 2) /
         (hash.substr(4) + ".tif");
}

std::optional<std::filesystem::path> cache_root(const char* xdg_cache_home, const char* home) {
  if (xdg_cache_home && xdg_cache_home[0] == '/') return std::filesystem::path(xdg_cache_home);
  if (home && home[0] == '/') return std::filesystem::path(home) / ".cache";
  return std::nullopt;
}

std::optional<TileDiskCache> TileDiskCache::open(const std::filesystem::path& root,
                                                 std::string* why_not) {
  const auto refuse = [&](const std::string& reason) -> std::optional<TileDiskCache> {
    if (why_not) *why_not = root.string() + ": " + reason;
    return std::nullopt;
  };
  std::error_code ec;
  if (!std::filesystem::exists(root, ec)) {
    std::filesystem::create_directories(root, ec);
    if (ec) return refuse(ec.message());
    ::chmod(root.c_str(), kDirectoryMode);
  }
  // The root itself may be a link (a cache directory kept elsewhere); what it
  // leads to must be the user's.
  File dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.is_open()) return refuse(std::strerror(errno));
  if (!owned_directory(dir.fd())) return refuse("not a directory owned by this user");
  return TileDiskCache(std::move(dir));
}

std::optional<TileDiskCache> TileDiskCache::open_from_environment() {
  const auto root = cache_root(std::getenv("XDG_CACHE_HOME"), std::getenv("HOME"));
  std::string why_not = "neither XDG_CACHE_HOME nor HOME is an absolute path";
  std::optional<TileDiskCache> cache;
  if (root) cache = open(*root, &why_not);
  if (!cache)
    std::fprintf(stderr, "velmora: warning: tile cache disabled for this call (%s)\n",
                 why_not.c_str());
  return cache;
}

std::optional<StoredWindow> TileDiskCache::read(std::string_view href, const BBox& bbox) const {
  Location at = locate(root_, href, bbox, false);
  if (!at.directory.is_open()) return std::nullopt;
  File file(::openat(at.directory.fd(), at.name.c_str(),
                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.is_open()) return std::nullopt;
  const std::optional<std::uint64_t> size = file.size();  // regular files only
  if (!size) return std::nullopt;
  std::optional<Trailer> stored = stored_trailer(file, *size);
  if (!stored) return std::nullopt;
  try {
    Raster<double> raster = decoded_to_raster(decode_raw_inner(std::move(file), size));
    if (!is_window_of(raster, bbox) ||
        window_checksum(cache_key_text(href, bbox), raster, stored->version) != stored->checksum)
      return std::nullopt;
    return StoredWindow{std::move(raster), std::move(stored->version)};
  } catch (const std::exception&) {
    return std::nullopt;  // truncated, foreign or corrupt: download it again
  }
}

void TileDiskCache::write(std::string_view href, const BBox& bbox, const Raster<double>& raster,
                          const FileVersion& version) const {
  if (!round_trips(raster) || version.etag.size() > kMaxStoredEtag) return;
  Location at = locate(root_, href, bbox, true);
  if (!at.directory.is_open()) return;
  const int dir = at.directory.fd();
  remove_orphaned_temporaries(dir);
  const std::string temporary = temporary_name(at.name);
  File file(::openat(dir, temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     kFileMode));
  if (!file.is_open()) return;
  // The writer closes its descriptor; the trailer goes through a second one.
  File tail(::dup(file.fd()));
  bool written = tail.is_open();
  if (written) {
    try {
      encode_geotiff(raster, std::move(file), GeoTiffOptions{"DEFLATE", false});
      const auto end =
          trailer(version, window_checksum(cache_key_text(href, bbox), raster, version));
      written = ::lseek(tail.fd(), 0, SEEK_END) >= 0 && write_all(tail.fd(), end) && !tail.close();
    } catch (const std::exception&) {
      written = false;
    }
  }
  if (!written || ::renameat(dir, temporary.c_str(), dir, at.name.c_str()) != 0)
    ::unlinkat(dir, temporary.c_str(), 0);
}

}  // namespace velmora::cloud
