/*
 * Reads Retry-After values as a wait of at most 60 s and computes jittered exponential back-off
 * from the wall clock. parse_retry_after tries a plain seconds count first, then an HTTP date. The
 * date's fields come through split_blanks and parse_signed and become Unix seconds through
 * days_from_civil. saturating_sub then compares them with the caller's now.
 */
#include "cloud/src/retry_after.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <string>
#include <vector>

#include "cloud/src/text.hpp"

namespace velmora::cloud {

// One leading '+' is stripped and a second sign rejected, so "++5" gives nothing; the end check
// rejects trailing text such as "5s", and from_chars fails past 64 bits.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

namespace {

// from_chars takes a '-' for signed types but not a '+', so one '+' is removed here and a sign
// after it refused: "+7" gives 7, "-3" gives -3, "+-3" nothing.
std::optional<std::int64_t> parse_signed(std::string_view s) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) return std::nullopt;
  }
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Splits at runs of characters for which unicode_space_prefix is nonzero, skipping that many bytes
// each time, so no token is empty.
std::vector<std::string_view> split_blanks(std::string_view s) {
  std::vector<std::string_view> out;
  while (!s.empty()) {
    while (std::size_t n = unicode_space_prefix(s)) s.remove_prefix(n);
    if (s.empty()) break;
    std::size_t end = 0;
    while (end < s.size() && unicode_space_prefix(s.substr(end)) == 0) ++end;
    out.push_back(s.substr(0, end));
    s.remove_prefix(end);
  }
  return out;
}

// Clamps instead of wrapping: a - b can overflow upward only when b is negative, which gives the
// maximum, and otherwise gives the minimum.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out))
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

}  // namespace

std::int64_t days_from_civil(std::int64_t year, unsigned month, std::int64_t day) {
  const std::int64_t y = month <= 2 ? year - 1 : year;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = month <= 2 ? month + 9 : month - 3;
  const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Counts from 0000-03-01 in 400-year eras of 146097 days, and 719468 moves the origin to
  // 1970-01-01: (1970, 1, 1) gives y 1969, era 4, yoe 369, doy 306 and doe 135080, and 4·146097 +
  // 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

std::optional<std::chrono::seconds> parse_retry_after(std::string_view value, std::uint64_t now) {
  const std::string_view text = trim_unicode_space(value);
  // A bare seconds count wins: "120" gives 60 s after the cap.
  if (auto n = parse_unsigned_decimal(text)) return std::chrono::seconds(std::min<std::uint64_t>(*n, 60));

  const auto comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  // The weekday before the comma is never checked; after it, at least five blank-separated tokens
  // are needed, and any more are ignored.
  const auto tokens = split_blanks(text.substr(comma + 1));
  if (tokens.size() < 5) return std::nullopt;
  static constexpr std::array<std::string_view, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto day = parse_signed(tokens[0]);
  const auto month_at = std::find(kMonths.begin(), kMonths.end(), tokens[1]);
  const auto year = parse_signed(tokens[2]);
  if (!day || month_at == kMonths.end() || !year) return std::nullopt;
  std::array<std::int64_t, 3> hms{};
  std::string_view time = tokens[3];
  // Hours, minutes and seconds are split at ':'; fewer than three parts give nothing.
  for (std::size_t i = 0; i < 3; ++i) {
    const auto colon = time.find(':');
    const auto part = parse_signed(time.substr(0, colon));
    if (!part) return std::nullopt;
    hms[i] = *part;
    if (colon == std::string_view::npos) {
      if (i < 2) return std::nullopt;
      break;
    }
    time.remove_prefix(colon + 1);
  }
  if (tokens[4] != "GMT") return std::nullopt;
  if (*day < 1 || *day > 31 || hms[0] > 23 || hms[1] > 59 || hms[2] > 60) return std::nullopt;

  const auto month = static_cast<unsigned>(month_at - kMonths.begin() + 1);
  // Far-off years would overflow the seconds; they are as good as "now" or "never".
  if (*year < -1'000'000'000 || *year > 1'000'000'000) return std::nullopt;
  const std::int64_t t = days_from_civil(*year, month, *day) * 86400 + hms[0] * 3600 +
                         hms[1] * 60 + hms[2];
  // now is clamped into the int64 range before a subtraction that saturates rather than overflows.
  const std::int64_t d =
      saturating_sub(t, static_cast<std::int64_t>(std::min<std::uint64_t>(
                            now, std::numeric_limits<std::int64_t>::max())));
  // A date already past asks for no wait; one 90 s ahead gives 60 s after the cap.
  if (d <= 0) return std::chrono::seconds(0);
  return std::chrono::seconds(std::min<std::int64_t>(d, 60));
}

std::chrono::milliseconds backoff_delay(unsigned attempt, std::uint64_t subsec_nanos) {
  // Attempt 1 gives 100 ms plus jitter below 50 ms, attempt 4 gives 800 plus below 400, and from
  // attempt 11 the shift stays at 10: 102400 plus below 51200.
  const unsigned s = std::min(attempt - 1, 10u);
  const std::uint32_t base = 100u << s;
  const std::uint32_t jitter = static_cast<std::uint32_t>(subsec_nanos % (50ull << s));
  return std::chrono::milliseconds(base + jitter);
}

std::chrono::milliseconds backoff_delay(unsigned attempt) {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = since.count() < 0
                         ? 0
                         : std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() %
                               1'000'000'000;
  return backoff_delay(attempt, static_cast<std::uint64_t>(nanos));
}

std::uint64_t unix_seconds_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A time before 1970 gives 0 instead of wrapping in the unsigned conversion.
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

}  // namespace velmora::cloud
