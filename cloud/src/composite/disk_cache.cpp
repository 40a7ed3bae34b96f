#include "cloud/src/composite/disk_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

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

// A name no other writer uses: this process's id and a counter.
std::string temporary_name(const std::string& final_name) {
  static std::atomic<std::uint64_t> counter{0};
  const std::string stem = final_name.substr(0, final_name.size() - 4);  // without ".tif"
  return stem + "." + std::to_string(::getpid()) + "." + std::to_string(counter++) + ".tmp";
}

}  // namespace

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

std::optional<Raster<double>> TileDiskCache::read(std::string_view href, const BBox& bbox) const {
  Location at = locate(root_, href, bbox, false);
  if (!at.directory.is_open()) return std::nullopt;
  File file(::openat(at.directory.fd(), at.name.c_str(),
                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.is_open()) return std::nullopt;
  const std::optional<std::uint64_t> size = file.size();  // regular files only
  if (!size) return std::nullopt;
  try {
    return decoded_to_raster(decode_raw_inner(std::move(file), size));
  } catch (const std::exception&) {
    return std::nullopt;  // truncated, foreign or corrupt: download it again
  }
}

void TileDiskCache::write(std::string_view href, const BBox& bbox,
                          const Raster<double>& raster) const {
  Location at = locate(root_, href, bbox, true);
  if (!at.directory.is_open()) return;
  const int dir = at.directory.fd();
  const std::string temporary = temporary_name(at.name);
  File file(::openat(dir, temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     kFileMode));
  if (!file.is_open()) return;
  try {
    encode_geotiff(raster, std::move(file), GeoTiffOptions{"DEFLATE", false});
  } catch (const std::exception&) {
    ::unlinkat(dir, temporary.c_str(), 0);
    return;
  }
  if (::renameat(dir, temporary.c_str(), dir, at.name.c_str()) != 0)
    ::unlinkat(dir, temporary.c_str(), 0);
}

}  // namespace velmora::cloud
