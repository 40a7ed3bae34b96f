#pragma once
// Linear cell addressing for the routing algorithms: cell (row, col) is
// row * cols + col, and a neighbour step that leaves the grid gives kNoCell.
// The neighbour walks visit in-grid neighbours in one of the two fixed orders of
// d8.hpp; interior cells skip the bounds tests.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "hydrology/d8.hpp"
#include "raster/raster.hpp"

namespace velmora::hydrology {

inline constexpr std::size_t kNoCell = std::numeric_limits<std::size_t>::max();

struct GridShape {
  std::size_t rows = 0, cols = 0;

  template <class T>
  static GridShape of(const Raster<T>& raster) noexcept {
    return {raster.rows(), raster.cols()};
  }

  std::size_t cells() const noexcept { return rows * cols; }
  std::size_t index(std::size_t r, std::size_t c) const noexcept { return r * cols + c; }

  // The cell at (dr, dc) from (r, c), or kNoCell outside the grid. A step below
  // row or column 0 wraps to a huge unsigned value, which the bounds test catches.
  std::size_t neighbour(std::size_t r, std::size_t c, int dr, int dc) const noexcept {
    const std::size_t nr = r + static_cast<std::size_t>(static_cast<std::ptrdiff_t>(dr));
    const std::size_t nc = c + static_cast<std::size_t>(static_cast<std::ptrdiff_t>(dc));
    return (nr < rows && nc < cols) ? nr * cols + nc : kNoCell;
  }

  bool is_border(std::size_t r, std::size_t c) const noexcept {
    return r == 0 || c == 0 || r + 1 == rows || c + 1 == cols;
  }
  bool is_border(std::size_t i) const noexcept { return is_border(i / cols, i % cols); }
};

// The cell that D8 code `code` of cell i drains into, or kNoCell when the code
// is not 1..8 or points off the grid.
inline std::size_t d8_receiver(const GridShape& shape, std::size_t i, std::uint8_t code) noexcept {
  if (!is_flow_code(code)) return kNoCell;
  return shape.neighbour(i / shape.cols, i % shape.cols, kD8[code].dr, kD8[code].dc);
}

namespace detail {

template <std::size_t N, class Steps, class Visit>
inline void visit_neighbours(const GridShape& shape, std::size_t i, const Steps& steps,
                             std::size_t first, Visit&& visit) {
  const std::size_t r = i / shape.cols, c = i % shape.cols;
  if (r > 0 && c > 0 && r + 1 < shape.rows && c + 1 < shape.cols) {
    for (std::size_t k = first; k < first + N; ++k)
      visit(i + static_cast<std::size_t>(steps[k].dr * static_cast<std::ptrdiff_t>(shape.cols) +
                                         steps[k].dc),
            k);
    return;
  }
  for (std::size_t k = first; k < first + N; ++k) {
    const std::size_t n = shape.neighbour(r, c, steps[k].dr, steps[k].dc);
    if (n != kNoCell) visit(n, k);
  }
}

}  // namespace detail

// Calls visit(neighbour, code) for the in-grid neighbours of cell i in code
// order (east first, counter-clockwise).
template <class Visit>
inline void for_each_d8_neighbour(const GridShape& shape, std::size_t i, Visit&& visit) {
  detail::visit_neighbours<8>(shape, i, kD8, 1, [&](std::size_t n, std::size_t k) {
    visit(n, static_cast<std::uint8_t>(k));
  });
}

// Calls visit(neighbour, k) for the in-grid neighbours of cell i in row-major
// order; k indexes kRowMajorNeighbours.
template <class Visit>
inline void for_each_row_major_neighbour(const GridShape& shape, std::size_t i, Visit&& visit) {
  detail::visit_neighbours<8>(shape, i, kRowMajorNeighbours, 0, visit);
}

}  // namespace velmora::hydrology
