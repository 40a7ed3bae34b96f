#include "float_text.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace velmora {

std::string float_text(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";

  char buf[64];
  const double magnitude = std::fabs(x);
  if (magnitude == 0.0 || (magnitude >= 1e-4 && magnitude < 1e16)) {
    auto end = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed).ptr;
    std::string text(buf, end);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
  }
  // to_chars writes "1e-05" / "1.5e+20"; drop the exponent's sign and padding.
  auto end = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific).ptr;
  std::string text(buf, end);
  const auto e = text.find('e');
  std::string exponent = text.substr(e + 1);
  const bool negative = exponent[0] == '-';
  exponent.erase(0, exponent.find_first_not_of("+-"));
  exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
  return text.substr(0, e) + "e" + (negative ? "-" : "") + exponent;
}

std::string plain_float_text(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  // The longest shortest form is a subnormal: "0." then 323 zeros and digits.
  char buf[400];
  auto end = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed).ptr;
  return std::string(buf, end);
}

namespace {

// Made when the library is loaded, on the loading thread: made on first use,
// it could be halfway made by another thread when the process forks, leaving
// the child waiting on it for good.
const locale_t g_c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == y;
  });
}

std::size_t count_digits(std::string_view text, std::size_t from) {
  std::size_t n = 0;
  while (from + n < text.size() && text[from + n] >= '0' && text[from + n] <= '9') ++n;
  return n;
}

// Whether `text` (sign already removed) is digits with an optional point and
// exponent, with at least one digit in the mantissa.
bool is_decimal_number(std::string_view text) {
  std::size_t i = count_digits(text, 0);
  std::size_t mantissa_digits = i;
  if (i < text.size() && text[i] == '.') {
    const std::size_t fraction = count_digits(text, i + 1);
    mantissa_digits += fraction;
    i += 1 + fraction;
  }
  if (mantissa_digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::size_t exponent = count_digits(text, i);
    if (exponent == 0) return false;
    i += exponent;
  }
  return i == text.size();
}

}  // namespace

std::optional<double> parse_float_text(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  double magnitude;
  if (equals_ignoring_case(text, "inf") || equals_ignoring_case(text, "infinity")) {
    magnitude = HUGE_VAL;
  } else if (equals_ignoring_case(text, "nan")) {
    magnitude = std::nan("");
  } else if (is_decimal_number(text)) {
    // strtod in the "C" locale rounds correctly and saturates out-of-range
    // values to infinity or zero, which from_chars would refuse instead.
    const std::string digits(text);
    magnitude = strtod_l(digits.c_str(), nullptr, g_c_locale);
  } else {
    return std::nullopt;
  }
  return negative ? -magnitude : magnitude;
}

}  // namespace velmora
