/*
 * Supplies the TIFF test fixtures: a mkdtemp scratch directory, whole-file read and write, a
 * builder that keeps each tag value and the pixel samples already in file byte order and lays them
 * out only in bytes(), and a lister for the first directory of a little-endian classic or BigTIFF
 * file. Builder calls may come in any order, because every tag, including those image() sets,
 * passes through put(), and bytes() adds the pixel offset tag and sorts the entries.
 */
#include "tiff_fixtures.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace velmora::testing {

// mkdtemp fills in the XXXXXX in place, hence the string's mutable buffer; a failure throws
// instead of leaving an empty path.
TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "velmora-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
}

// Removal errors go into the error_code, so the destructor never throws.
TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// ---- Builder ------------------------------------------------------------------

namespace {

// Bytes per item of each field type; BYTE, ASCII, UNDEFINED and any unlisted type count 1, so
// their byte size equals their count.
constexpr std::size_t type_size(std::uint16_t type) {
  switch (type) {
    case kShort: return 2;
    case kLong: return 4;
    case kRational: case kDouble: case kLong8: return 8;
    default: return 1;
  }
}

}  // namespace

// Reversing the whole run turns a little-endian host value into big-endian order, so callers pass
// one value at a time: reversing two packed values together would also swap them.
std::vector<std::uint8_t> TiffBuilder::ordered(const void* host, std::size_t size) const {
  std::vector<std::uint8_t> out(static_cast<const std::uint8_t*>(host),
                                static_cast<const std::uint8_t*>(host) + size);
  if (big_endian_) std::reverse(out.begin(), out.end());
  return out;
}

void TiffBuilder::put(std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                      std::vector<std::uint8_t> value) {
  // Each tag is kept once and the last call wins; the order of entries_ does not matter because
  // bytes() sorts.
  std::erase_if(entries_, [tag](const Entry& e) { return e.tag == tag; });
  entries_.push_back({tag, type, count, std::move(value)});
}

template <class T>
TiffBuilder& TiffBuilder::numbers(std::uint16_t tag, TiffType type, const std::vector<T>& values) {
  std::vector<std::uint8_t> bytes;
  for (const T& v : values) {
    const auto b = ordered(&v, sizeof v);
    bytes.insert(bytes.end(), b.begin(), b.end());
  }
  put(tag, type, static_cast<std::uint32_t>(values.size()), std::move(bytes));
  return *this;
}

TiffBuilder& TiffBuilder::shorts(std::uint16_t tag, const std::vector<std::uint16_t>& values) {
  return numbers(tag, kShort, values);
}
TiffBuilder& TiffBuilder::longs(std::uint16_t tag, const std::vector<std::uint32_t>& values) {
  return numbers(tag, kLong, values);
}
TiffBuilder& TiffBuilder::doubles(std::uint16_t tag, const std::vector<double>& values) {
  return numbers(tag, kDouble, values);
}

// The count is the string's byte count and no terminating NUL is added, so a test wanting one puts
// it in the string.
TiffBuilder& TiffBuilder::text(std::uint16_t tag, const std::string& bytes, TiffType type) {
  put(tag, type, static_cast<std::uint32_t>(bytes.size()),
      std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  return *this;
}

TiffBuilder& TiffBuilder::image(std::uint32_t width, std::uint32_t height, std::uint16_t samples,
                                std::uint16_t bits, std::uint16_t format,
                                const std::vector<std::uint8_t>& data, std::uint32_t tile_width,
                                std::uint32_t tile_length) {
  // Samples under 8 bits are handled as single bytes, which reversal leaves alone; 16-bit samples
  // are swapped in pairs, and trailing bytes shorter than a sample are dropped.
  const std::size_t sample_size = std::max<std::size_t>(bits / 8, 1);
  pixels_.clear();
  for (std::size_t at = 0; at + sample_size <= data.size(); at += sample_size) {
    auto b = ordered(data.data() + at, sample_size);
    pixels_.insert(pixels_.end(), b.begin(), b.end());
  }
  // Dimensions as SHORT where they fit, as most writers store them.
  for (auto [tag, value] : {std::pair<std::uint16_t, std::uint32_t>{256, width}, {257, height}}) {
    // A width of 70000 exceeds 0xFFFF and is written as LONG.
    if (value <= 0xFFFF)
      shorts(tag, {static_cast<std::uint16_t>(value)});
    else
      longs(tag, {value});
  }
  // BitsPerSample and Compression 1 (none); PhotometricInterpretation is RGB for three samples,
  // BlackIsZero otherwise.
  shorts(258, {bits}).shorts(259, {1});
  shorts(262, {static_cast<std::uint16_t>(samples == 3 ? 2 : 1)});
  shorts(277, {samples}).shorts(339, {format});
  // One strip or one tile: RowsPerStrip equals the height and the byte count covers the whole
  // pixel buffer, while the offset tag (273 or 324) is added only in bytes(), once the pixel
  // position is fixed.
  tiled_ = tile_width != 0;
  if (tiled_) {
    longs(322, {tile_width}).longs(323, {tile_length});
    longs(325, {static_cast<std::uint32_t>(pixels_.size())});
  } else {
    longs(278, {height});
    longs(279, {static_cast<std::uint32_t>(pixels_.size())});
  }
  return *this;
}

std::vector<std::uint8_t> TiffBuilder::bytes() const {
  // Layout: header, pixels, out-of-line values, directory.
  std::vector<std::uint8_t> out = {static_cast<std::uint8_t>(big_endian_ ? 'M' : 'I'),
                                   static_cast<std::uint8_t>(big_endian_ ? 'M' : 'I')};
  auto append = [&](const std::vector<std::uint8_t>& b) { out.insert(out.end(), b.begin(), b.end()); };
  const std::uint16_t magic = 42;
  append(ordered(&magic, 2));
  append(std::vector<std::uint8_t>(4, 0));  // directory offset, patched below
  const auto pixel_offset = static_cast<std::uint32_t>(out.size());
  append(pixels_);

  // The offset tag goes into a copy, so bytes() stays const and repeated calls give the same file.
  std::vector<Entry> entries = entries_;
  if (!pixels_.empty())
    entries.push_back({static_cast<std::uint16_t>(tiled_ ? 324 : 273), kLong, 1,
                       ordered(&pixel_offset, 4)});
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
  std::vector<std::uint32_t> value_offsets;
  for (const auto& e : entries) {
    value_offsets.push_back(static_cast<std::uint32_t>(out.size()));
    // Values over 4 bytes go out of line, padded to an even offset: a 5-byte string at 100 ends at
    // 105, so a zero byte moves the next value to 106.
    if (e.value.size() > 4) {
      append(e.value);
      if (out.size() % 2) out.push_back(0);
    }
  }
  // The directory follows the values; its offset is patched into header bytes 4 to 7.
  const auto directory = static_cast<std::uint32_t>(out.size());
  const auto patch = ordered(&directory, 4);
  std::copy(patch.begin(), patch.end(), out.begin() + 4);
  const auto count = static_cast<std::uint16_t>(entries.size());
  append(ordered(&count, 2));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    append(ordered(&e.tag, 2));
    append(ordered(&e.type, 2));
    append(ordered(&e.count, 4));
    if (e.value.size() > 4) {
      append(ordered(&value_offsets[i], 4));
    } else {
      // Values of up to 4 bytes sit in the entry itself, left-justified and zero-filled.
      auto inline_value = e.value;
      inline_value.resize(4, 0);
      append(inline_value);
    }
  }
  append(std::vector<std::uint8_t>(4, 0));  // no next directory
  return out;
}

// ---- Directory lister -------------------------------------------------------

namespace {

template <class T>
T little(const std::vector<std::uint8_t>& b, std::size_t at) {
  T v;
  std::memcpy(&v, b.data() + at, sizeof v);  // the test machine is little-endian
  return v;
}

}  // namespace

// Any type other than SHORT or LONG is read as 8-byte items, which covers LONG8.
std::uint64_t DirEntry::number(std::size_t i) const {
  switch (type) {
    case kShort: return little<std::uint16_t>(data, 2 * i);
    case kLong: return little<std::uint32_t>(data, 4 * i);
    default: return little<std::uint64_t>(data, 8 * i);
  }
}

std::vector<double> DirEntry::doubles() const {
  std::vector<double> out(count);
  std::memcpy(out.data(), data.data(), data.size());
  return out;
}

std::vector<std::uint16_t> DirEntry::shorts() const {
  std::vector<std::uint16_t> out(count);
  std::memcpy(out.data(), data.data(), data.size());
  return out;
}

std::vector<DirEntry> list_directory(const std::vector<std::uint8_t>& file) {
  EXPECT_EQ(file.at(0), 'I');
  // Version 43 marks BigTIFF: 20-byte entries, 8-byte counts and value fields, the first directory
  // offset at byte 8 and an 8-byte entry count, against 12-byte entries, 4-byte fields, offset at
  // byte 4 and a 2-byte count in classic TIFF.
  const bool big = little<std::uint16_t>(file, 2) == 43;
  const std::size_t entry_size = big ? 20 : 12, inline_size = big ? 8 : 4;
  std::uint64_t at = big ? little<std::uint64_t>(file, 8) : little<std::uint32_t>(file, 4);
  const std::uint64_t n = big ? little<std::uint64_t>(file, at) : little<std::uint16_t>(file, at);
  at += big ? 8 : 2;
  std::vector<DirEntry> entries;
  for (std::uint64_t i = 0; i < n; ++i, at += entry_size) {
    DirEntry e{little<std::uint16_t>(file, at), little<std::uint16_t>(file, at + 2), 0, {}};
    e.count = big ? little<std::uint64_t>(file, at + 4) : little<std::uint32_t>(file, at + 4);
    // A value that fits the entry's value field is read from the entry, otherwise that field holds
    // its offset: a classic LONG of count 1 is inline, of count 2 (8 bytes) out of line.
    const std::size_t bytes = e.count * type_size(e.type);
    const std::size_t value_at = at + (big ? 12 : 8);
    const std::uint64_t from =
        bytes <= inline_size
            ? value_at
            : (big ? little<std::uint64_t>(file, value_at) : little<std::uint32_t>(file, value_at));
    e.data.assign(file.begin() + static_cast<std::ptrdiff_t>(from),
                  file.begin() + static_cast<std::ptrdiff_t>(from + bytes));
    entries.push_back(std::move(e));
  }
  return entries;
}

}  // namespace velmora::testing
