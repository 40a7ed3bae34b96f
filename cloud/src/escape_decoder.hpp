#pragma once
// One layer of the escapes in which servers quote a text back: percent-encoding
// (hex digits in either case), JSON string escapes ("\/", "\u0026", any
// "\uXXXX", surrogate pairs) and HTML character references ("&#39;", "&#x27;",
// and every named one that stands for an ASCII character: "&amp;",
// "&period;"). The text is decoded as it arrives, and every decoded byte keeps
// the span of the text it came from, so that what is found in the decoded text
// can be cut from the text as written. Feeding one decoder's bytes into
// another decodes a text escaped twice.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velmora::cloud {

// A byte and the bytes [begin, end) of the original text it stands for.
struct SpanByte {
  std::uint8_t byte = 0;
  std::size_t begin = 0, end = 0;
  bool operator==(const SpanByte&) const = default;
};

class EscapeDecoder {
 public:
  // The longest escape read: "&", a name of 16 letters and ";".
  static constexpr std::size_t kLongestEscape = 18;

  // Takes the next byte; appends to `out` what is decided by now (the bytes
  // of a complete escape, decoded, and anything that cannot begin one).
  void push(SpanByte in, std::vector<SpanByte>& out);
  // The text has ended: what was held back is appended as it stands.
  void finish(std::vector<SpanByte>& out);
  // Where the earliest byte held back begins (SIZE_MAX when none is held).
  std::size_t held_begin() const;
  // Whether no byte is held back: the decoder then reads what follows as a
  // decoder that starts there would.
  bool idle() const { return held_size_ == 0; }
  // Forgets what is held, as a new decoder would.
  void reset() { held_size_ = 0; }
  bool operator==(const EscapeDecoder& other) const { return std::ranges::equal(held(), other.held()); }

 private:
  void drain(bool at_end, std::vector<SpanByte>& out);
  std::span<const SpanByte> held() const { return {held_.data(), held_size_}; }

  // The start of a possible escape: at most one byte short of the longest
  // before a byte comes, and so never more than the longest.
  std::array<SpanByte, kLongestEscape> held_{};
  std::size_t held_size_ = 0;
};

}  // namespace velmora::cloud
