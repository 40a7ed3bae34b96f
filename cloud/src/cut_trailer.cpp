#include "cloud/src/cut_trailer.hpp"

#include <array>
#include <string_view>

namespace velmora::cloud::cut_trailer {
namespace {

constexpr Step goes_on(State next) { return {Verdict::kGoesOn, next}; }
constexpr Step cut() { return {Verdict::kCut, kReady}; }
constexpr Step not_cut() { return {Verdict::kNotCut, kReady}; }

// The named references of the signs servers append. HTML's escape layers
// decode only the names of ASCII signs: these arrive as written, in either
// case.
enum class Sign : std::uint8_t { kNone, kBlank, kClosing, kEllipsis };
struct Reference {
  std::string_view name;
  Sign sign;
};
constexpr Reference kReferences[] = {
    {"hellip", Sign::kEllipsis}, {"mldr", Sign::kEllipsis}, {"nbsp", Sign::kBlank},
    {"rdquo", Sign::kClosing},   {"rsquo", Sign::kClosing}, {"raquo", Sign::kClosing},
};

// The prefixes of the names as a trie of lower-case letters: prefix 0 is the
// empty one, and no prefix has 0 as a child.
template <std::size_t N>
struct NameTrie {
  std::array<std::array<std::uint8_t, 26>, N> child{};
  std::array<Sign, N> sign{};  // of the name a prefix is, if it is one
};

template <std::size_t N>
constexpr NameTrie<N> name_trie(bool ellipses_only) {
  NameTrie<N> trie;
  std::uint8_t prefixes = 1;
  for (const Reference& r : kReferences) {
    if (ellipses_only && r.sign != Sign::kEllipsis) continue;
    std::uint8_t p = 0;
    for (const char c : r.name) {
      std::uint8_t& next = trie.child[p][static_cast<std::size_t>(c - 'a')];
      if (next == 0) next = prefixes++;
      p = next;
    }
    trie.sign[p] = r.sign;
  }
  if (prefixes != N) throw "the state count in cut_trailer.hpp does not fit the names";
  return trie;
}

constexpr auto kNames = name_trie<kNamePrefixes>(false);
constexpr auto kEllipsisNames = name_trie<kEllipsisNamePrefixes>(true);

bool is_blank(std::uint8_t b) { return b == ' ' || b == '\t'; }

bool is_name_byte(std::uint8_t b) {
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' ||
         b == '_' || b == ':' || b == '.';
}

std::uint8_t lower(std::uint8_t b) { return b >= 'A' && b <= 'Z' ? b | 0x20 : b; }

Step from_ready(std::uint8_t b) {
  switch (b) {
    case ' ': case '\t':
      return goes_on(kReady);
    case '"': case '\'': case '`':
    case ')': case ']': case '}': case '>':
      return goes_on(kClosed);
    case '.': return goes_on(kDot);
    case 0xE2: return goes_on(kE2);
    case 0xC2: return goes_on(kC2);
    case '[': return goes_on(kBracket);
    case '<': return goes_on(kLess);
    case '&': return goes_on(kReference);
    default: return not_cut();
  }
}

// Inside a reference whose name's first letters are `prefix` of `names`.
template <std::size_t N>
Step in_reference(const NameTrie<N>& names, State first, std::size_t prefix, std::uint8_t b) {
  if (b == ';') {
    switch (names.sign[prefix]) {
      case Sign::kEllipsis: return cut();
      case Sign::kClosing: return goes_on(kClosed);
      case Sign::kBlank: return goes_on(kReady);
      case Sign::kNone: return not_cut();
    }
  }
  const std::uint8_t letter = lower(b);
  if (letter < 'a' || letter > 'z') return not_cut();
  const std::uint8_t next = names.child[prefix][letter - 'a'];
  return next != 0 ? goes_on(static_cast<State>(first + next)) : not_cut();
}

}  // namespace

Step step(State s, std::uint8_t b) {
  // A line ends the trailer as the end of the text does: the next line is
  // another message.
  if (b == '\n' || b == '\r') return at_end(s) == Verdict::kCut ? cut() : not_cut();
  switch (s) {
    case kReady: return from_ready(b);
    case kClosed: return b == '.' ? cut() : from_ready(b);  // the sentence that quoted it ends
    case kDot: return b == '.' ? cut() : not_cut();          // "..": an ellipsis, whatever follows
    case kE2: return b == 0x80 ? goes_on(kE2_80) : not_cut();
    case kE2_80:
      if (b == 0xA6) return cut();                                   // U+2026
      return b == 0x99 || b == 0x9D ? goes_on(kClosed) : not_cut();  // U+2019, U+201D
    case kC2: return b == 0xBB ? goes_on(kClosed) : not_cut();        // U+00BB
    case kBracket:
      if (b == '.') return goes_on(kBracketDot);
      if (b == '&') return goes_on(kBracketReference);
      return b == 0xE2 ? goes_on(kBracketE2) : not_cut();
    case kBracketDot: return b == '.' ? goes_on(kBracketDots) : not_cut();
    case kBracketDots: return b == '.' || b == ']' ? cut() : not_cut();
    case kBracketE2: return b == 0x80 ? goes_on(kBracketE2_80) : not_cut();
    case kBracketE2_80: return b == 0xA6 ? cut() : not_cut();
    case kLess:
      if (b == '/') return goes_on(kEndTag);
      return lower(b) == 'b' ? goes_on(kLessB) : not_cut();
    case kEndTag: return is_name_byte(b) ? goes_on(kTagName) : not_cut();
    case kTagName:
      if (is_name_byte(b)) return goes_on(kTagName);
      [[fallthrough]];
    case kTagBlanks:
      if (is_blank(b)) return goes_on(kTagBlanks);
      return b == '>' ? goes_on(kClosed) : not_cut();
    // "<br>", "<br/>", "<br />": a line end as HTML writes it.
    case kLessB: return lower(b) == 'r' ? goes_on(kBreak) : not_cut();
    case kBreak:
    case kBreakBlanks:
      if (is_blank(b)) return goes_on(kBreakBlanks);
      if (b == '/') return goes_on(kBreakSlash);
      return b == '>' ? cut() : not_cut();
    case kBreakSlash: return b == '>' ? cut() : not_cut();
    default:
      if (s >= kBracketReference)
        return in_reference(kEllipsisNames, kBracketReference, s - kBracketReference, b);
      return in_reference(kNames, kReference, s - kReference, b);
  }
}

Verdict at_end(State s) { return s == kDot ? Verdict::kNotCut : Verdict::kCut; }

}  // namespace velmora::cloud::cut_trailer
