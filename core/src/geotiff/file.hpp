#pragma once
// `File`: an owned operating-system file descriptor. The GeoTIFF writer and
// reader take one over and close it before they return, so a caller never has
// to track who closes what.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

namespace velmora {

class File {
 public:
  // Creates (or truncates) `path` for writing; throws `Error::io` on failure.
  static File create(const std::filesystem::path& path);
  // Opens `path` for reading; throws `Error::io` on failure.
  static File open(const std::filesystem::path& path);

  File() = default;
  explicit File(int fd) noexcept : fd_(fd) {}
  File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { close(); }

  int fd() const noexcept { return fd_; }
  bool is_open() const noexcept { return fd_ >= 0; }
  // The length in bytes of a regular file; nothing for pipes, devices or errors.
  std::optional<std::uint64_t> size() const;
  // Closes now; returns the error that close reported (data that failed to
  // reach the file shows up here on some file systems).
  std::error_code close() noexcept;

 private:
  int fd_ = -1;
};

}  // namespace velmora
