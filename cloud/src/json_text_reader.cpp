#include "cloud/src/json_text_reader.hpp"

#include <string>

#include "cloud/src/stac_models.hpp"
#include "cloud/src/text.hpp"

namespace velmora::cloud {
namespace {

// The value of four hexadecimal digits at `at`, or -1.
long hex4(const char* at, const char* end) {
  if (end - at < 4) return -1;
  long value = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = hex_digit_value(at[i]);
    if (digit < 0) return -1;
    value = value << 4 | digit;
  }
  return value;
}

bool high_surrogate(long code) { return code >= 0xD800 && code <= 0xDBFF; }
bool low_surrogate(long code) { return code >= 0xDC00 && code <= 0xDFFF; }

bool digit(const char* at, const char* end) { return at < end && *at >= '0' && *at <= '9'; }

}  // namespace

void JsonTextReader::check_number() const {
  const auto fail = [&](const char* at) {
    throw StacJsonError("parse error at byte " + std::to_string(at - begin_) +
                        ": invalid number (the number starts at byte " +
                        std::to_string(token_begin_ - begin_) + ")");
  };
  const char* p = token_begin_;
  if (p < end_ && *p == '-') ++p;
  if (!digit(p, end_)) fail(p);
  // A leading 0 takes no further digits: in "0123" only the 0 is read as the number here.
  if (*p++ != '0')
    while (digit(p, end_)) ++p;
  if (p < end_ && *p == '.') {
    // "1." and "1.e5" both fail at the byte after the dot.
    if (!digit(++p, end_)) fail(p);
    while (digit(p, end_)) ++p;
  }
  if (p < end_ && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < end_ && (*p == '+' || *p == '-')) ++p;
    if (!digit(p, end_)) fail(p);
  }
}

void JsonTextReader::check_rest_of_string(const char* from) const {
  const auto fail = [&](const char* at, const std::string& what) {
    throw StacJsonError("parse error at byte " + std::to_string(at - begin_) + ": invalid string: " +
                        what + " (the string starts at byte " +
                        std::to_string(token_begin_ - begin_) + ")");
  };
  for (const char* p = from; p < end_; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"') return;
    if (c < 0x20) fail(p, "control character must be escaped");
    if (c != '\\') continue;
    if (++p == end_) break;
    switch (*p) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': continue;
      case 'u': break;
      default: fail(p, "forbidden character after backslash");
    }
    const long code = hex4(p + 1, end_);
    if (code < 0) fail(p, "'\\u' must be followed by 4 hex digits");
    // p now stands on the last hex digit, and the loop's ++p moves past it.
    p += 4;
    if (low_surrogate(code)) fail(p, "surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF");
    if (high_surrogate(code)) {
      const bool paired = end_ - p > 2 && p[1] == '\\' && p[2] == 'u' && low_surrogate(hex4(p + 3, end_));
      if (!paired) fail(p, "surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF");
      p += 6;
    }
  }
  // A backslash as the last byte ends here too, reported at end_.
  fail(end_, "missing closing quote");
}

}  // namespace velmora::cloud
