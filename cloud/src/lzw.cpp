#include "cloud/src/lzw.hpp"

#include <cstring>

namespace velmora::cloud {
namespace {

constexpr unsigned kClear = 256, kEnd = 257, kFirstFree = 258;
constexpr unsigned kMaxWidth = 12, kTableSize = 1u << kMaxWidth;

// Every string the table holds has been written to the output before, so an
// entry is just where (and how long): decoding a code is one copy from earlier
// output, with no chain of prefixes to walk.
struct Entry {
  std::size_t start;
  std::size_t length;
};

class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> in) : in_(in) {}
  // The next `width` bits, or false at the end of the input.
  bool read(unsigned width, unsigned& code) {
    while (count_ < width && next_ < in_.size()) {
      bits_ = bits_ << 8 | in_[next_++];
      count_ += 8;
    }
    if (count_ < width) return false;
    count_ -= width;
    code = static_cast<unsigned>(bits_ >> count_) & ((1u << width) - 1);
    return true;
  }
  // Bytes that held any bit read so far.
  std::size_t consumed() const { return next_ - count_ / 8; }

 private:
  std::span<const std::uint8_t> in_;
  std::size_t next_ = 0;
  std::uint64_t bits_ = 0;
  unsigned count_ = 0;
};

}  // namespace

LzwResult lzw_decode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  static thread_local Entry table[kTableSize];
  LzwResult result;
  BitReader reader(in);
  unsigned width = 9, next = kFirstFree, code = 0;
  bool have_previous = false;
  std::size_t pos = 0, prev_start = 0, prev_length = 0;
  std::uint8_t* const o = out.data();

  while (reader.read(width, code)) {
    if (code == kClear) {
      width = 9;
      next = kFirstFree;
      have_previous = false;
      continue;
    }
    if (code == kEnd) break;

    std::size_t length;
    if (code < 256) {
      length = 1;
      if (pos + 1 > out.size()) {
        result.output_full = true;
        break;
      }
      o[pos] = static_cast<std::uint8_t>(code);
    } else if (!have_previous || code > next || (code == next && next == kTableSize) ||
               code == kEnd) {
      result.error = "invalid code " + std::to_string(code) + " (next free code " +
                     std::to_string(next) + ")";
      break;
    } else if (code < next) {
      const Entry e = table[code];
      length = e.length;
      if (pos + length > out.size()) {
        result.output_full = true;
        break;
      }
      std::memcpy(o + pos, o + e.start, length);
    } else {  // the code being defined: the previous string and its own first byte
      length = prev_length + 1;
      if (pos + length > out.size()) {
        result.output_full = true;
        break;
      }
      std::memcpy(o + pos, o + prev_start, prev_length);
      o[pos + prev_length] = o[prev_start];
    }

    if (have_previous && next < kTableSize) {
      table[next++] = Entry{prev_start, prev_length + 1};
      if (next + 1 >= (1u << width) && width < kMaxWidth) ++width;
    }
    have_previous = true;
    prev_start = pos;
    prev_length = length;
    pos += length;
  }
  result.produced = pos;
  result.consumed = reader.consumed();
  return result;
}

}  // namespace velmora::cloud
