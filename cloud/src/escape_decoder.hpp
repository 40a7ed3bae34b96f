#pragma once
// One layer of the escapes in which servers quote a text back: percent-encoding
// (hex digits in either case), JSON string escapes ("\/", "\u0026", any
// "\uXXXX", surrogate pairs) and HTML character references ("&#39;", "&#x27;",
// and every named one that stands for an ASCII character: "&amp;",
// "&period;"). The text is decoded as it arrives, and every decoded byte keeps
// the span of the text it came from, so that what is found in the decoded text
// can be cut from the text as written. Feeding one decoder's bytes into
// another decodes a text escaped twice.

#include <cstddef>
#include <cstdint>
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
  // Takes the next byte; appends to `out` what is decided by now (the bytes
  // of a complete escape, decoded, and anything that cannot begin one).
  void push(SpanByte in, std::vector<SpanByte>& out);
  // The text has ended: what was held back is appended as it stands.
  void finish(std::vector<SpanByte>& out);
  // Where the earliest byte held back begins (SIZE_MAX when none is held).
  std::size_t held_begin() const;
  // Whether no byte is held back: the decoder then reads what follows as a
  // decoder that starts there would.
  bool idle() const { return held_.empty(); }
  // Forgets what is held, as a new decoder would.
  void reset() { held_.clear(); }
  bool operator==(const EscapeDecoder&) const = default;

 private:
  void drain(bool at_end, std::vector<SpanByte>& out);

  std::vector<SpanByte> held_;  // the start of a possible escape (at most 18 bytes)
};

}  // namespace velmora::cloud
