#include "cloud/src/json_syntax.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cancellation.hpp"
#include "cloud/src/stac_models.hpp"
#include "cloud/src/text.hpp"

namespace velmora::cloud {
namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

// The value of four hexadecimal digits at `at`, or -1.
long hex4(const char* at, const char* end) {
  if (end - at < 4) return -1;
  long value = 0;
  for (int i = 0; i < 4; ++i) {
    const int d = hex_digit_value(at[i]);
    if (d < 0) return -1;
    value = value << 4 | d;
  }
  return value;
}

bool high_surrogate(long code) { return code >= 0xD800 && code <= 0xDBFF; }
bool low_surrogate(long code) { return code >= 0xDC00 && code <= 0xDFFF; }

// Whether the number [begin, end), written as JSON writes numbers, lies
// beyond the range of a double, where strtod reads it as infinite. Linear in
// its length: only a number within a factor of ten of the largest doubles is
// converted, from its leading digits.
bool beyond_double(const char* begin, const char* end) {
  const char* p = begin + (*begin == '-');
  // The value is 0.d1d2... x 10^magnitude, d1 its first non-zero digit.
  std::int64_t magnitude = 0;
  const char* first = nullptr;
  for (; p < end && digit(*p); ++p)
    if (first || *p != '0') {
      if (!first) first = p;
      ++magnitude;
    }
  if (p < end && *p == '.')
    for (++p; p < end && digit(*p); ++p)
      if (!first) {
        if (*p != '0') first = p;
        else --magnitude;
      }
  if (!first) return false;  // zero
  if (p < end) {  // the exponent; saturated far beyond anything a text's length can offset
    constexpr std::int64_t kSaturated = std::int64_t{1} << 52;
    const bool negative = *++p == '-';
    if (*p == '-' || *p == '+') ++p;
    std::int64_t exponent = 0;
    for (; p < end; ++p) exponent = std::min(exponent * 10 + (*p - '0'), kSaturated);
    magnitude += negative ? -exponent : exponent;
  }
  // Below 10^308 every value is finite, from 10^309 on none is.
  constexpr std::int64_t kLargest = 309;
  if (magnitude != kLargest) return magnitude > kLargest;
  // Rounding there is decided by the first 800 significant digits (the
  // midpoint between the largest double and infinity has 309) and whether
  // any later one is not zero. Written without a decimal point, which strtod
  // reads by the locale.
  constexpr std::size_t kDecidingDigits = 800;
  std::string digits;
  for (p = first; p < end && *p != 'e' && *p != 'E'; ++p) {
    if (*p == '.') continue;
    if (digits.size() < kDecidingDigits) {
      digits += *p;
    } else if (*p != '0') {
      digits += '1';
      break;
    }
  }
  digits += "e" + std::to_string(kLargest - static_cast<std::int64_t>(digits.size()));
  return std::isinf(std::strtod(digits.c_str(), nullptr));
}

// One pass over the text: values are read in place, the open containers kept
// on a bounded stack, and runs (strings, numbers, blanks) read in slices of
// CancellationPoll's interval with a poll between slices.
class SyntaxChecker {
 public:
  explicit SyntaxChecker(std::string_view text)
      : begin_(text.data()), at_(begin_), end_(begin_ + text.size()), next_poll_(slice_end()) {}

  void check() {
    skip_byte_order_mark();
    for (;;) {
      skip_blanks();
      if (!value()) continue;  // a container opened: its first value follows
      if (after_value()) return;
    }
  }

 private:
  // Reads the value at `at_`. Returns false when it opened a container whose
  // first value (or member) is to be read next; true when a whole value was
  // read (an empty container included).
  bool value() {
    if (at_ == end_) fail(at_, "syntax error: unexpected end of text");
    switch (*at_) {
      case '"': string(); return true;
      case '[': return open(false, ']');
      case '{': return open(true, '}');
      case 't': literal("true"); return true;
      case 'f': literal("false"); return true;
      case 'n': literal("null"); return true;
      default:
        if (*at_ == '-' || digit(*at_)) {
          number();
          return true;
        }
        fail(at_, "syntax error: expected a value");
    }
  }

  // Reads what follows a value: separators, closing brackets, and the key of
  // the next member. Returns true at the end of the text.
  bool after_value() {
    for (;;) {
      skip_blanks();
      if (depth_ == 0) {
        if (at_ != end_ && *at_ != '\0') fail(at_, "syntax error: expected the end of the text");
        return true;
      }
      const bool object = in_object_[depth_ - 1];
      if (at_ == end_) fail(at_, "syntax error: unexpected end of text");
      if (*at_ == (object ? '}' : ']')) {
        ++at_;
        --depth_;
        continue;
      }
      if (*at_ != ',') fail(at_, object ? "syntax error: expected ',' or '}'"
                                        : "syntax error: expected ',' or ']'");
      ++at_;
      if (object) member_key();
      return false;
    }
  }

  bool open(bool object, char close) {
    if (depth_ == kMaxJsonDepth)
      throw StacJsonError("JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    ++at_;
    skip_blanks();
    if (at_ < end_ && *at_ == close) {
      ++at_;
      return true;
    }
    in_object_[depth_++] = object;
    if (object) member_key();
    return false;
  }

  // The key and colon of an object member, blanks before each.
  void member_key() {
    skip_blanks();
    if (at_ == end_) fail(at_, "syntax error: unexpected end of text");
    if (*at_ != '"') fail(at_, "syntax error: expected a string as object key");
    string();
    skip_blanks();
    if (at_ == end_) fail(at_, "syntax error: unexpected end of text");
    if (*at_ != ':') fail(at_, "syntax error: expected ':'");
    ++at_;
  }

  void literal(std::string_view word) {
    const std::size_t n = std::min<std::size_t>(word.size(), end_ - at_);
    for (std::size_t i = 0; i < n; ++i)
      if (at_[i] != word[i]) fail(at_ + i, "syntax error: invalid literal");
    if (n < word.size()) fail(end_, "syntax error: unexpected end of text");
    at_ += n;
  }

  void number() {
    const char* start = at_;
    const auto invalid = [&] { fail(at_, "invalid number", "number", start); };
    if (*at_ == '-') ++at_;
    if (at_ == end_ || !digit(*at_)) invalid();
    if (*at_++ != '0') skip_while(digit);
    const bool fraction = at_ < end_ && *at_ == '.';
    if (fraction) {
      if (++at_ == end_ || !digit(*at_)) invalid();
      skip_while(digit);
    }
    const bool exponent = at_ < end_ && (*at_ == 'e' || *at_ == 'E');
    if (exponent) {
      if (++at_ < end_ && (*at_ == '+' || *at_ == '-')) ++at_;
      if (at_ == end_ || !digit(*at_)) invalid();
      skip_while(digit);
    }
    // Without an exponent, fewer digits than a double's largest value has
    // are always in range.
    constexpr std::ptrdiff_t kShortNumber = 300;
    if ((exponent || at_ - start > kShortNumber) && beyond_double(start, at_))
      fail(start, "number beyond the range of a double", "number", start);
  }

  void string() {
    const char* start = at_++;
    for (;;) {
      const char* stop = std::max(at_, std::min(end_, next_poll_));
      while (at_ < stop) {
        const auto c = static_cast<unsigned char>(*at_);
        if (c == '"') {
          ++at_;
          return;
        }
        if (c == '\\') {
          escape(start);
        } else if (c < 0x20) {
          fail(at_, "invalid string: control character must be escaped", "string", start);
        } else if (c < 0x80) {
          ++at_;
        } else {
          const std::size_t n = valid_utf8_sequence(std::string_view(at_, end_ - at_), 0);
          if (n == 0) fail(at_, "invalid string: ill-formed UTF-8 byte", "string", start);
          at_ += n;
        }
      }
      if (at_ == end_) fail(at_, "invalid string: missing closing quote", "string", start);
      poll();
    }
  }

  // The escape at `at_` (a backslash) of the string that starts at `start`.
  void escape(const char* start) {
    const auto bad = [&](const char* at, const char* what) {
      fail(at, std::string("invalid string: ") + what, "string", start);
    };
    if (end_ - at_ < 2) bad(end_, "missing closing quote");
    switch (at_[1]) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
        at_ += 2;
        return;
      case 'u': break;
      default: bad(at_ + 1, "forbidden character after backslash");
    }
    const long code = hex4(at_ + 2, end_);
    if (code < 0) bad(at_ + 1, "'\\u' must be followed by 4 hex digits");
    if (low_surrogate(code)) bad(at_, "surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF");
    if (high_surrogate(code)) {
      const bool paired = end_ - at_ >= 12 && at_[6] == '\\' && at_[7] == 'u' &&
                          low_surrogate(hex4(at_ + 8, end_));
      if (!paired) bad(at_ + 6, "surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF");
      at_ += 6;
    }
    at_ += 6;
  }

  void skip_blanks() { skip_while(blank); }

  template <class Keep>
  void skip_while(Keep keep) {
    for (;;) {
      const char* stop = std::max(at_, std::min(end_, next_poll_));
      while (at_ < stop && keep(*at_)) ++at_;
      if (at_ < stop || at_ == end_) return;
      poll();
    }
  }

  void skip_byte_order_mark() {
    if (at_ == end_ || *at_ != '\xEF') return;
    if (end_ - at_ < 3 || at_[1] != '\xBB' || at_[2] != '\xBF')
      fail(at_, "invalid byte order mark");
    at_ += 3;
  }

  void poll() {
    throw_if_cancelled();
    next_poll_ = slice_end();
  }
  const char* slice_end() const {
    return static_cast<std::size_t>(end_ - at_) > CancellationPoll::kInterval
               ? at_ + CancellationPoll::kInterval
               : end_;
  }

  [[noreturn]] void fail(const char* at, const std::string& what) const {
    throw StacJsonError("parse error at byte " + std::to_string(at - begin_) + ": " + what);
  }
  [[noreturn]] void fail(const char* at, const std::string& what, const char* token,
                         const char* start) const {
    fail(at, what + " (the " + token + " starts at byte " + std::to_string(start - begin_) + ")");
  }

  const char* begin_;
  const char* at_;
  const char* end_;
  const char* next_poll_;  // where the slice being read ends
  std::array<bool, kMaxJsonDepth> in_object_{};  // the open containers, outermost first
  std::size_t depth_ = 0;
};

}  // namespace

void check_json_syntax(std::string_view text) { SyntaxChecker(text).check(); }

}  // namespace velmora::cloud
