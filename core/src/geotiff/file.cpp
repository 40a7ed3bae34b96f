/*
 * Opens paths with POSIX open, with close-on-exec always set, and turns a failed open into an
 * Error::io that carries the path and the errno message. The returned File owns the descriptor and
 * closes it when it is reassigned or destroyed.
 */
#include "geotiff/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "error.hpp"

namespace velmora {
namespace {

File open_or_throw(const std::filesystem::path& path, int flags) {
  // The 0644 mode applies only when O_CREAT actually creates the file.
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) {
    const std::error_code code(errno, std::system_category());
    throw Error::io(code, path.string() + ": " + code.message());
  }
  return File(fd);
}

}  // namespace

File File::create(const std::filesystem::path& path) {
  return open_or_throw(path, O_RDWR | O_CREAT | O_TRUNC);
}

File File::open(const std::filesystem::path& path) { return open_or_throw(path, O_RDONLY); }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    // Closing first releases the descriptor this object held; the source is left at -1, so its own
    // destructor then does nothing.
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

std::optional<std::uint64_t> File::size() const {
  struct stat info;
  if (fd_ < 0 || ::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

std::error_code File::close() noexcept {
  if (fd_ < 0) return {};
  // Linux releases the descriptor even when close fails, so never retry.
  const int result = ::close(std::exchange(fd_, -1));
  return result == 0 ? std::error_code{} : std::error_code(errno, std::system_category());
}

}  // namespace velmora
