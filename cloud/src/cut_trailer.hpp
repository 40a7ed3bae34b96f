#pragma once
// What servers write after a text they cut short: blanks, closing quotes
// ("'` and the Unicode ’ ” »), closing brackets, end tags ("</Password>"),
// ellipses (a run of dots, U+2026, "&hellip;", "[...]"), up to a line end or
// the end of the text. The start of a secret followed by only these is where
// a server cut the secret; followed by anything else it is ordinary text (a
// value that begins with "https://" must not hide every link).
//
// Read byte by byte from kReady, the state right after such a start. The
// states are few and small numbers, so that a reader can keep one pending
// cut for each.

#include <cstddef>
#include <cstdint>

namespace velmora::cloud::cut_trailer {

enum State : std::uint8_t {
  kReady,         // between the parts of a trailer
  kDot,           // "." (one dot alone is a full stop, not an ellipsis)
  kDots,          // ".."
  kE2,            // the first byte of U+2026, U+2019 or U+201D
  kE2_80,         // and its second
  kC2,            // the first byte of U+00BB
  kBracket,       // "[" before an ellipsis
  kBracketDot,    // "[."
  kBracketDots,   // "[.."
  kBracketE2,     // "[" and the first byte of U+2026
  kBracketE2_80,  // and its second
  kLess,          // "<"
  kEndTag,        // "</"
  kTagName,       // "</name"
  kTagBlanks,     // "</name  "
  kAmp,           // "&", then each letter of "hellip": kAmp + letters read
  kAmpHellip = kAmp + 6,
};
inline constexpr std::size_t kStates = kAmpHellip + 1;

enum class Verdict : std::uint8_t {
  kGoesOn,        // still what servers append: read on
  kCut,           // a line end or a whole ellipsis: the start before it was cut
  kNotCut,        // something else: the start was ordinary text
};

struct Step {
  Verdict verdict;
  State next;  // when it goes on
};

// The trailer in state `s` read one more byte.
Step step(State s, std::uint8_t byte);

// The verdict when the text ends in state `s`: a cut, unless the text ends
// with a full stop. A part left unfinished ("</Pass") counts as a cut.
Verdict at_end(State s);

}  // namespace velmora::cloud::cut_trailer
