#pragma once
// Test fixtures for the GeoTIFF writer and reader: a scratch directory, a
// byte-level builder for hand-made TIFFs (any tag, type and byte order, one
// uncompressed strip or tile) and a lister for the directory of a written file.
// They know the TIFF layout independently of libtiff, so the tests check the
// files themselves, not libtiff's view of them.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velmora::testing {

// A fresh directory under the system's temporary directory, removed with its
// contents at scope exit.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::filesystem::path path(const std::string& name) const { return dir_ / name; }

 private:
  std::filesystem::path dir_;
};

std::vector<std::uint8_t> read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// TIFF field types.
enum TiffType : std::uint16_t {
  kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kUndefined = 7, kDouble = 12,
  kLong8 = 16
};

// Builds a classic TIFF with one image. A tag added again replaces the
// earlier value, so a test can break any tag that `image` sets.
class TiffBuilder {
 public:
  explicit TiffBuilder(bool big_endian = false) : big_endian_(big_endian) {}

  TiffBuilder& shorts(std::uint16_t tag, const std::vector<std::uint16_t>& values);
  TiffBuilder& longs(std::uint16_t tag, const std::vector<std::uint32_t>& values);
  TiffBuilder& doubles(std::uint16_t tag, const std::vector<double>& values);
  TiffBuilder& text(std::uint16_t tag, const std::string& bytes, TiffType type = kAscii);

  // Width, length, samples per pixel, bits per sample and sample format, with the
  // samples of `bytes_per_sample` bytes each (host order) as one strip, or as
  // one tile of tile_width x tile_length when those are not 0.
  TiffBuilder& image(std::uint32_t width, std::uint32_t height, std::uint16_t samples,
                     std::uint16_t bits, std::uint16_t format, const std::vector<std::uint8_t>& data,
                     std::uint32_t tile_width = 0, std::uint32_t tile_length = 0);

  std::vector<std::uint8_t> bytes() const;

 private:
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count;
    std::vector<std::uint8_t> value;  // in file order
  };
  template <class T>
  TiffBuilder& numbers(std::uint16_t tag, TiffType type, const std::vector<T>& values);
  void put(std::uint16_t tag, std::uint16_t type, std::uint32_t count,
           std::vector<std::uint8_t> value);
  std::vector<std::uint8_t> ordered(const void* host, std::size_t size) const;

  bool big_endian_;
  std::vector<Entry> entries_;
  std::vector<std::uint8_t> pixels_;  // in file order
  bool tiled_ = false;
};

// Host-order bytes of typed samples, for `TiffBuilder::image`.
template <class T>
std::vector<std::uint8_t> sample_bytes(const std::vector<T>& values) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(values.data());
  return std::vector<std::uint8_t>(p, p + values.size() * sizeof(T));
}

// One entry of a little-endian classic or BigTIFF file's first directory.
struct DirEntry {
  std::uint16_t tag, type;
  std::uint64_t count;
  std::vector<std::uint8_t> data;  // the value bytes, wherever they are stored

  std::uint64_t number(std::size_t i = 0) const;  // SHORT, LONG or LONG8 item i
  std::vector<double> doubles() const;
  std::vector<std::uint16_t> shorts() const;
  std::string text() const { return std::string(data.begin(), data.end()); }
};
std::vector<DirEntry> list_directory(const std::vector<std::uint8_t>& file);

}  // namespace velmora::testing
