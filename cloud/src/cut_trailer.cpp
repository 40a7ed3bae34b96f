#include "cloud/src/cut_trailer.hpp"

#include <string_view>

namespace velmora::cloud::cut_trailer {
namespace {

constexpr Step goes_on(State next) { return {Verdict::kGoesOn, next}; }
constexpr Step cut() { return {Verdict::kCut, kReady}; }
constexpr Step not_cut() { return {Verdict::kNotCut, kReady}; }

bool is_blank(std::uint8_t b) { return b == ' ' || b == '\t'; }

bool is_name_byte(std::uint8_t b) {
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' ||
         b == '_' || b == ':' || b == '.';
}

Step from_ready(std::uint8_t b) {
  switch (b) {
    case ' ': case '\t':
    case '"': case '\'': case '`':
    case ')': case ']': case '}': case '>':
      return goes_on(kReady);
    case '.': return goes_on(kDot);
    case 0xE2: return goes_on(kE2);
    case 0xC2: return goes_on(kC2);
    case '[': return goes_on(kBracket);
    case '<': return goes_on(kLess);
    case '&': return goes_on(kAmp);
    default: return not_cut();
  }
}

}  // namespace

Step step(State s, std::uint8_t b) {
  // A line ends the trailer as the end of the text does: the next line is
  // another message.
  if (b == '\n' || b == '\r') return at_end(s) == Verdict::kCut ? cut() : not_cut();
  switch (s) {
    case kReady: return from_ready(b);
    case kDot: return b == '.' ? goes_on(kDots) : not_cut();
    case kDots: return b == '.' ? cut() : from_ready(b);  // "...": cut, whatever follows
    case kE2: return b == 0x80 ? goes_on(kE2_80) : not_cut();
    case kE2_80:
      if (b == 0xA6) return cut();                                  // U+2026
      return b == 0x99 || b == 0x9D ? goes_on(kReady) : not_cut();  // U+2019, U+201D
    case kC2: return b == 0xBB ? goes_on(kReady) : not_cut();        // U+00BB
    case kBracket:
      if (b == '.') return goes_on(kBracketDot);
      return b == 0xE2 ? goes_on(kBracketE2) : not_cut();
    case kBracketDot: return b == '.' ? goes_on(kBracketDots) : not_cut();
    case kBracketDots:
      if (b == '.') return cut();
      return b == ']' ? goes_on(kReady) : not_cut();
    case kBracketE2: return b == 0x80 ? goes_on(kBracketE2_80) : not_cut();
    case kBracketE2_80: return b == 0xA6 ? cut() : not_cut();
    case kLess: return b == '/' ? goes_on(kEndTag) : not_cut();
    case kEndTag: return is_name_byte(b) ? goes_on(kTagName) : not_cut();
    case kTagName:
      if (is_name_byte(b)) return goes_on(kTagName);
      [[fallthrough]];
    case kTagBlanks:
      if (is_blank(b)) return goes_on(kTagBlanks);
      return b == '>' ? goes_on(kReady) : not_cut();
    case kAmpHellip: return b == ';' ? cut() : not_cut();
    default: {
      // Inside "&hellip;": the HTML layers decode only the names of ASCII
      // signs, so the name arrives as written, in either case.
      constexpr std::string_view kName = "hellip";
      const std::uint8_t lower = b >= 'A' && b <= 'Z' ? b | 0x20 : b;
      return lower == kName[s - kAmp] ? goes_on(static_cast<State>(s + 1)) : not_cut();
    }
  }
}

Verdict at_end(State s) { return s == kDot ? Verdict::kNotCut : Verdict::kCut; }

}  // namespace velmora::cloud::cut_trailer
