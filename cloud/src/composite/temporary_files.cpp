#include "cloud/src/composite/temporary_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace velmora::cloud {
namespace {

constexpr std::string_view kSuffix = ".tmp";
constexpr std::string_view kFinalSuffix = ".tif";

// The digits of `text`, as a number up to `limit`; nothing when it holds
// anything else, is empty, or exceeds the limit.
std::optional<std::uint64_t> decimal(std::string_view text, std::uint64_t limit) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

bool lowercase_hex(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The writer of a file named "<hex stem>.<pid>.<n>.tmp"; nothing for any
// other name.
std::optional<pid_t> writer_of(std::string_view name) {
  if (!name.ends_with(kSuffix)) return std::nullopt;
  name.remove_suffix(kSuffix.size());
  const auto first = name.find('.');
  if (first == std::string_view::npos || !lowercase_hex(name.substr(0, first)))
    return std::nullopt;
  const auto second = name.find('.', first + 1);
  if (second == std::string_view::npos || !decimal(name.substr(second + 1), UINT64_MAX))
    return std::nullopt;
  const auto pid = decimal(name.substr(first + 1, second - first - 1), INT32_MAX);
  if (!pid || *pid == 0) return std::nullopt;
  return static_cast<pid_t>(*pid);
}

struct DirCloser {
  void operator()(DIR* d) const noexcept { ::closedir(d); }
};

}  // namespace

std::string temporary_name(const std::string& final_name) {
  static std::atomic<std::uint64_t> counter{0};
  std::string_view stem(final_name);
  if (stem.ends_with(kFinalSuffix)) stem.remove_suffix(kFinalSuffix.size());
  return std::string(stem) + "." + std::to_string(::getpid()) + "." +
         std::to_string(counter++) + std::string(kSuffix);
}

void remove_orphaned_temporaries(int directory) {
  // The listing reads through a descriptor of its own (closedir closes it).
  const int listing = ::fcntl(directory, F_DUPFD_CLOEXEC, 0);
  if (listing < 0) return;
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(listing));
  if (!dir) {
    ::close(listing);
    return;
  }
  ::rewinddir(dir.get());
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name(entry->d_name);
    const std::optional<pid_t> writer = writer_of(name);
    // Signal 0 only asks whether the process exists; one of another user
    // (EPERM) does. A writer in another process namespace sharing the cache
    // looks dead: its file may go, its rename then fails, and that window is
    // simply not stored.
    if (!writer || *writer == self || ::kill(*writer, 0) == 0 || errno != ESRCH) continue;
    struct stat info;
    if (::fstatat(directory, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode))
      continue;
    ::unlinkat(directory, entry->d_name, 0);
  }
}

}  // namespace velmora::cloud
