#pragma once
// Running minima and maxima over windows of any width at a constant cost per
// cell (van Herk 1992; Gil and Werman 1993): the sequence is cut into blocks
// as wide as the window, every block gets its running extreme from the left
// and from the right, and each window, which spans at most two blocks, is the
// extreme of one suffix and one prefix. Square windows are separable: one pass
// along the rows, one down the columns. The column pass combines whole rows,
// so it streams through memory and needs no transposed copy.
//
// Two rules for NaN cells:
//  - Gaps::Skip leaves them out: NaN is the identity of the operation, so a
//    window without a number (all NaN, or all beyond the edge) is NaN, and
//    infinite values are ordinary values.
//  - Gaps::Spread lets them win: a window holding a NaN is NaN. Positions
//    beyond the edge are then the identity, +inf for a minimum and -inf for a
//    maximum.
// Of two operands that compare equal (0.0 and -0.0) the second is kept.

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <span>
#include <vector>

#include "par_map.hpp"
#include "raster/grid.hpp"

namespace velmora {

enum class Extreme { Min, Max };
enum class Gaps { Skip, Spread };

template <Extreme E, Gaps G>
struct ExtremeOf {
  static constexpr double identity() noexcept {
    if constexpr (G == Gaps::Skip) return std::numeric_limits<double>::quiet_NaN();
    else if constexpr (E == Extreme::Min) return std::numeric_limits<double>::infinity();
    else return -std::numeric_limits<double>::infinity();
  }

  static double combine(double a, double b) noexcept {
    const bool a_wins = E == Extreme::Min ? a < b : a > b;
    // Skip: a NaN b gives way to a. Spread: a NaN a is kept.
    if constexpr (G == Gaps::Skip) return (a_wins || b != b) ? a : b;
    else return (a_wins || a != a) ? a : b;
  }
};

// Scratch of the one-dimensional pass, reusable from one sequence to the next.
struct SlidingScratch {
  std::vector<double> forward, backward;
};

// out[i] = the extreme of in[i - radius .. i + radius], positions beyond the
// ends counting as the identity. `out` has in.size() cells and may not
// overlap `in`.
template <class Op>
void sliding_extreme(std::span<const double> in, std::size_t radius, std::span<double> out,
                     SlidingScratch& scratch) {
  const std::size_t n = in.size();
  if (n == 0) return;
  // Beyond n - 1 every window already holds the whole sequence.
  radius = std::min(radius, n - 1);
  if (radius == 0) {
    std::copy(in.begin(), in.end(), out.begin());
    return;
  }
  const std::size_t width = 2 * radius + 1;
  const std::size_t blocks = (n + 2 * radius + width - 1) / width;
  const std::size_t extended = blocks * width;
  auto at = [&](std::size_t k) {  // the sequence padded with `radius` identities on the left
    return k >= radius && k - radius < n ? in[k - radius] : Op::identity();
  };
  std::vector<double>& g = scratch.forward;
  std::vector<double>& h = scratch.backward;
  g.resize(extended);
  h.resize(extended);
  for (std::size_t t = 0; t < extended; t += width) {
    g[t] = at(t);
    for (std::size_t k = t + 1; k < t + width; ++k) g[k] = Op::combine(g[k - 1], at(k));
    h[t + width - 1] = at(t + width - 1);
    for (std::size_t k = t + width - 1; k-- > t;) h[k] = Op::combine(at(k), h[k + 1]);
  }
  for (std::size_t i = 0; i < n; ++i) out[i] = Op::combine(h[i], g[i + 2 * radius]);
}

// Columns per task of the column pass: narrow enough that a block's rows stay
// in the cache between the two running passes over them.
inline constexpr std::size_t kStripColumns = 512;

// out row i = the cell-by-cell extreme of rows i - radius .. i + radius of
// `in`, rows beyond the edges counting as the identity. Blocks of 2R + 1
// output rows, cut into strips of columns, run in parallel; each keeps one
// running row.
template <class Op>
void sliding_extreme_down(const Grid<double>& in, std::size_t radius, Grid<double>& out) {
  const std::size_t rows = in.rows(), cols = in.cols();
  if (rows == 0 || cols == 0) return;
  radius = std::min(radius, rows - 1);
  const std::size_t width = 2 * radius + 1;
  const std::size_t strips = (cols + kStripColumns - 1) / kStripColumns;
  // Row e of the padded sequence is row e - radius of `in`, or the identity.
  auto source = [&](std::size_t e) -> const double* {
    return e >= radius && e - radius < rows ? in.row(e - radius).data() : nullptr;
  };
  par_for_rows((rows + width - 1) / width * strips, [&](std::size_t task) {
    const std::size_t first = task / strips * width;
    const std::size_t count = std::min(width, rows - first);  // output rows of this block
    const std::size_t c0 = task % strips * kStripColumns, c1 = std::min(cols, c0 + kStripColumns);
    std::array<double, kStripColumns> running;
    running.fill(Op::identity());
    // Suffixes of block b: output row first + j starts with the extreme of
    // padded rows first + j .. first + width - 1.
    for (std::size_t j = width; j-- > 0;) {
      if (const double* src = source(first + j))
        for (std::size_t c = c0; c < c1; ++c) running[c - c0] = Op::combine(src[c], running[c - c0]);
      if (j < count) std::copy(running.begin(), running.begin() + (c1 - c0), out.row(first + j).begin() + c0);
    }
    // Prefixes of block b + 1: output row first + j takes in padded rows
    // first + width .. first + width + j - 1.
    running.fill(Op::identity());
    for (std::size_t j = 1; j < count; ++j) {
      if (const double* src = source(first + width + j - 1))
        for (std::size_t c = c0; c < c1; ++c) running[c - c0] = Op::combine(running[c - c0], src[c]);
      double* row = out.row(first + j).data();
      for (std::size_t c = c0; c < c1; ++c) row[c] = Op::combine(row[c], running[c - c0]);
    }
  });
}

// The extreme over the square window of radius `radius` around every cell,
// clipped at the grid's edges: a pass along the rows, then one down the
// columns. Empty grids give an empty result of their shape.
template <Extreme E, Gaps G>
Grid<double> square_extreme(const Grid<double>& in, std::size_t radius) {
  using Op = ExtremeOf<E, G>;
  const std::size_t rows = in.rows(), cols = in.cols();
  Grid<double> along = par_map_rows(rows, cols, [&](std::size_t r, std::span<double> row) {
    SlidingScratch scratch;
    sliding_extreme<Op>(in.row(r), radius, row, scratch);
  });
  auto out = Grid<double>::uninitialized(rows, cols);
  sliding_extreme_down<Op>(along, radius, out);
  return out;
}

}  // namespace velmora
