#include "cloud/src/composite/lowercase.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "cloud/src/text.hpp"

namespace velmora::cloud {
namespace {

struct LowerRun {
  char32_t first, last;
  std::int32_t delta;
  std::uint32_t step;
};
struct CodeRange {
  char32_t first, last;
};

#include "cloud/src/composite/lowercase_table.inc"

bool in_ranges(char32_t c, const CodeRange* begin, const CodeRange* end) {
  const CodeRange* it =
      std::upper_bound(begin, end, c, [](char32_t v, const CodeRange& r) { return v < r.first; });
  return it != begin && c <= (it - 1)->last;
}

bool case_ignorable(char32_t c) {
  return in_ranges(c, std::begin(kCaseIgnorable), std::end(kCaseIgnorable));
}
bool cased(char32_t c) { return in_ranges(c, std::begin(kCased), std::end(kCased)); }

char32_t lower_one(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
  // Runs are few hundred and sorted by their first code point; a run with
  // step 2 may enclose others, so every run that starts early enough is tried.
  for (const LowerRun& run : kLowerRuns) {
    if (run.first > c) break;
    if (c <= run.last && (c - run.first) % run.step == 0)
      return static_cast<char32_t>(static_cast<std::int32_t>(c) + run.delta);
  }
  return c;
}

// One decoded unit: a code point, or a byte that starts no valid sequence.
struct Unit {
  char32_t code;
  bool valid;
  std::string_view bytes;
};

std::vector<Unit> decode(std::string_view s) {
  std::vector<Unit> units;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3
                                      : (b0 >> 3) == 0x1E ? 4 : 0;
    char32_t code = len == 1 ? b0 : len == 2 ? b0 & 0x1F : len == 3 ? b0 & 0x0F : b0 & 0x07;
    bool valid = len != 0 && i + len <= s.size();
    for (std::size_t k = 1; valid && k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) valid = false;
      code = (code << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF are not text.
    static constexpr char32_t kMinForLength[] = {0, 0, 0x80, 0x800, 0x10000};
    if (valid && (code < kMinForLength[len] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)))
      valid = false;
    if (!valid) len = 1;
    units.push_back(Unit{code, valid, s.substr(i, len)});
    i += len;
  }
  return units;
}

constexpr char32_t kCapitalSigma = 0x3A3, kSmallSigma = 0x3C3, kFinalSigma = 0x3C2;
constexpr char32_t kCapitalIWithDot = 0x130;

// A capital sigma is final when a cased letter precedes it and none follows,
// case-ignorable characters (apostrophes, combining marks) passed over.
bool final_sigma(const std::vector<Unit>& units, std::size_t i) {
  std::size_t j = i;
  std::optional<char32_t> before;
  while (j > 0) {
    --j;
    if (units[j].valid && case_ignorable(units[j].code)) continue;
    before = units[j].valid ? units[j].code : 0xFFFD;
    break;
  }
  if (!before || !cased(*before)) return false;
  for (std::size_t k = i + 1; k < units.size(); ++k) {
    if (units[k].valid && case_ignorable(units[k].code)) continue;
    return !(units[k].valid && cased(units[k].code));
  }
  return true;
}

}  // namespace

std::string to_lower_full(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return (c & 0x80) == 0; })) {
    for (char c : utf8) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    return out;
  }
  const std::vector<Unit> units = decode(utf8);
  for (std::size_t i = 0; i < units.size(); ++i) {
    const Unit& u = units[i];
    if (!u.valid) {
      out += u.bytes;
    } else if (u.code == kCapitalSigma) {
      append_utf8(out, final_sigma(units, i) ? kFinalSigma : kSmallSigma);
    } else if (u.code == kCapitalIWithDot) {
      append_utf8(out, U'i');
      append_utf8(out, 0x307);  // combining dot above
    } else {
      append_utf8(out, lower_one(u.code));
    }
  }
  return out;
}

}  // namespace velmora::cloud
