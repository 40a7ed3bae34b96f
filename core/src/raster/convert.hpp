#pragma once
// Whole numbers from floats: class, zone and basin values arrive as float64.

#include <cmath>
#include <cstdint>
#include <limits>

namespace velmora {

// Rounds half away from zero (2.5 -> 3, -2.5 -> -3) and clamps to the int32
// range; NaN and both infinities become 0, which means "no class".
inline std::int32_t round_to_i32(double v) noexcept {
  if (!std::isfinite(v)) return 0;
  const double r = std::round(v);
  if (r <= double(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  if (r >= double(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(r);
}

// Grid positions along rays: rounds half away from zero to a signed 64-bit
// index; NaN becomes 0 and values beyond the range saturate.
inline std::int64_t round_to_i64(double v) noexcept {
  if (std::abs(v) < 0x1p62) {  // the usual case, without a call into libm
    const auto whole = static_cast<std::int64_t>(v);  // toward zero
    const double fraction = v - double(whole);        // exact
    return whole + (fraction >= 0.5) - (fraction <= -0.5);
  }
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  if (r >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(r);
}

}  // namespace velmora
