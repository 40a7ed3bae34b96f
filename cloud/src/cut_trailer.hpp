#pragma once
// What servers write after a text they cut short: blanks, closing quotes
// ("'` and the Unicode ’ ” »), closing brackets, end tags ("</Password>"),
// ellipses (two dots or more, U+2026, "[...]", "[..]"), up to a line end
// (also "<br>", "<br/>", "<br />": HTML pages turn line ends into those) or
// the end of the text; HTML pages write some of these signs as named
// references ("&nbsp;", "&rsquo;", "&rdquo;", "&raquo;", "&hellip;",
// "&mldr;"). The start of a secret followed by only these is where a server
// cut the secret; followed by anything else it is ordinary text (a value
// that begins with "https://" must not hide every link). A full stop right
// after a closing quote or bracket ends the sentence that quoted the cut
// ("Invalid password "..."."); right after the start it is ordinary text.
//
// Read byte by byte from kReady, the state right after such a start. The
// states are fewer than 64 and small numbers, so that a reader can keep one
// pending cut for each.

#include <cstddef>
#include <cstdint>

namespace velmora::cloud::cut_trailer {

// How many distinct first letters the names of the references have (the
// empty one included), and those of the ellipses alone.
inline constexpr std::size_t kNamePrefixes = 28;
inline constexpr std::size_t kEllipsisNamePrefixes = 11;

enum State : std::uint8_t {
  kReady,         // between the parts of a trailer
  kClosed,        // right after a closing quote or bracket
  kDot,           // "." (one dot alone is a full stop, not an ellipsis)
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
  kLessB,         // "<b"
  kBreak,         // "<br"
  kBreakBlanks,   // "<br "
  kBreakSlash,    // "<br/"
  // "&" and the first letters of a reference's name: kReference + the place
  // of those letters among the names' prefixes.
  kReference,
  // The same after "[", where only the ellipses' names are read.
  kBracketReference = kReference + kNamePrefixes,
};
inline constexpr std::size_t kStates = kBracketReference + kEllipsisNamePrefixes;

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
// with a full stop after the start. A part left unfinished ("</Pass",
// "&hell") counts as a cut.
Verdict at_end(State s);

}  // namespace velmora::cloud::cut_trailer
