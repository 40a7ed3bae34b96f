#pragma once
// The waits of the COG read retries: exponential back-off with clock jitter,
// and the server's Retry-After header (seconds or an HTTP date), capped at 60 s.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora::cloud {

// Days from 1970-01-01 to the given proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t year, unsigned month, std::int64_t day);

// The wait a Retry-After value asks for, given the current time in whole
// seconds since 1970-01-01 UTC: a number of seconds or an IMF-fixdate, at most
// 60 s; nothing when the value reads as neither.
std::optional<std::chrono::seconds> parse_retry_after(std::string_view value, std::uint64_t now);

// Back-off before attempt k >= 1: 100 ms x 2^min(k-1, 10) plus a jitter below
// half of that, taken from the wall clock's sub-second nanoseconds.
std::chrono::milliseconds backoff_delay(unsigned attempt);
std::chrono::milliseconds backoff_delay(unsigned attempt, std::uint64_t subsec_nanos);

// An unsigned decimal with an optional leading "+" and nothing else, within 64 bits.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text);

// Whole seconds since 1970-01-01 on the wall clock (0 before it).
std::uint64_t unix_seconds_now();
// The sub-second part of the wall clock's time since 1970-01-01, in
// nanoseconds (0 before it): the jitter of retry waits.
std::uint64_t subsecond_nanos_now();

}  // namespace velmora::cloud
