/*
 * Builds the row-by-row half widths of square and circular windows, and caps a radius by the
 * grid's extent, using exact integer square roots so circle bounds stay exact.
 */
#include "window/window_shape.hpp"

#include <algorithm>
#include <cmath>

namespace velmora {

// Floor of sqrt(n): for n = 26 the estimate 5 stays, since 25 <= 26 < 36.
std::size_t integer_sqrt(WideUnsigned n) noexcept {
  // The double estimate is within a few units; step it onto the exact floor.
  auto x = static_cast<WideUnsigned>(std::sqrt(static_cast<long double>(n)));
  while (x * x > n) --x;
  while ((x + 1) * (x + 1) <= n) ++x;
  return static_cast<std::size_t>(x);
}

std::vector<std::size_t> window_half_widths(WindowShape shape, std::size_t radius) {
  std::vector<std::size_t> half_widths(2 * radius + 1, radius);
  if (shape == WindowShape::Circle) {
    for (std::size_t k = 0; k < half_widths.size(); ++k) {
      // Row k sits d rows from the centre; with R = 2 the circle gives half widths 0, 1, 2, 1, 0.
      const std::size_t d = k < radius ? radius - k : k - radius;
      // R^2 - d^2 = (R - d)(R + d), which cannot overflow 128 bits.
      half_widths[k] = integer_sqrt(static_cast<WideUnsigned>(radius - d) * (radius + d));
    }
  }
  return half_widths;
}

std::size_t effective_radius(WindowShape shape, std::size_t radius, std::size_t rows,
                             std::size_t cols) noexcept {
  // An empty grid still yields 0 or 1, never a larger radius.
  if (rows == 0 || cols == 0) return std::min<std::size_t>(radius, 1);
  const std::size_t longest = std::max(rows, cols) - 1;
  if (shape == WindowShape::Square) return std::min(radius, longest);
  const auto diagonal_squared = static_cast<WideUnsigned>(rows - 1) * (rows - 1) +
                                static_cast<WideUnsigned>(cols - 1) * (cols - 1);
  // Rounded up, so a 4 x 5 grid (3² + 4² = 25) gives 5, and any radius beyond it is cut to 5.
  std::size_t covering = integer_sqrt(diagonal_squared);
  if (static_cast<WideUnsigned>(covering) * covering < diagonal_squared) ++covering;
  return std::min(radius, covering);
}

}  // namespace velmora
