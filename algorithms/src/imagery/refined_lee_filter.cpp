// Lee's (1981) refined filter: before weighting, the window is split four
// ways by a line through its centre (horizontal, vertical and the two
// diagonals); the split whose two sides differ most in mean marks the
// strongest edge, and only the side the centre resembles, with the line
// itself, supplies the statistics.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#include "imagery/lee_filter.hpp"
#include "valid_value.hpp"
#include "window/lee_window.hpp"

namespace velmora::imagery {
namespace {

// A cell at offset (dr, dc) from the centre has a signed key in each split:
// dr (split 0, the centre row), dc (split 1, the centre column), dr + dc
// (split 2, the anti-diagonal) and dr - dc (split 3, the main diagonal).
// Negative keys form one side, positive keys the other, zero the line.
constexpr std::size_t kSplits = 4;

// Inclusive range of column offsets; empty when lo > hi.
struct Span {
  std::ptrdiff_t lo, hi;
};

// The column offsets within [lo, hi] of the window row at offset dr whose key
// in `split` has the sign `sign` (-1 or +1), the line itself included when
// `with_line`. Along a row every key is constant or moves by one per column,
// so each such set is one range.
Span side_columns(std::size_t split, std::ptrdiff_t dr, int sign, bool with_line,
                  std::ptrdiff_t lo, std::ptrdiff_t hi) {
  const std::ptrdiff_t past_line = with_line ? 0 : 1;
  if (split == 0) return sign * dr >= past_line ? Span{lo, hi} : Span{1, 0};
  // The line's column, and whether the key grows with dc.
  const std::ptrdiff_t line = split == 1 ? 0 : split == 2 ? -dr : dr;
  const bool rising = split != 3;
  if ((sign > 0) == rising) return {std::max(lo, line + past_line), hi};
  return {lo, std::min(hi, line - past_line)};
}

struct Side {
  std::size_t n = 0;
  double s = 0.0;
};

double refined_lee_cell(const Raster<double>& image, const ValidValue& valid, std::size_t r,
                        std::size_t c, double z, const lee::Window& w, double cu2) {
  const std::ptrdiff_t dc_lo = std::ptrdiff_t(w.c0) - std::ptrdiff_t(c);
  const std::ptrdiff_t dc_hi = std::ptrdiff_t(w.c1) - std::ptrdiff_t(c);
  auto window_row = [&](std::size_t i) { return image.data.row(i).data() + c; };  // at dc = 0

  // First scan: both sides of every split. Each side's cells are added row by
  // row and left to right within a row, the order of a plain scan.
  std::array<Side, kSplits> negative{}, positive{};
  for (std::size_t i = w.r0; i <= w.r1; ++i) {
    const double* row = window_row(i);
    const std::ptrdiff_t dr = std::ptrdiff_t(i) - std::ptrdiff_t(r);
    for (std::size_t k = 0; k < kSplits; ++k) {
      for (const int sign : {-1, 1}) {
        Side& side = sign < 0 ? negative[k] : positive[k];
        const Span span = side_columns(k, dr, sign, false, dc_lo, dc_hi);
        for (std::ptrdiff_t dc = span.lo; dc <= span.hi; ++dc) {
          if (!valid(row[dc])) continue;
          ++side.n;
          side.s += row[dc];
        }
      }
    }
  }

  // The split whose sides differ most; the earlier one on a tie, the positive
  // side when the centre is as close to both.
  int split = -1, sign = 1;
  double best = -1.0;
  for (std::size_t k = 0; k < kSplits; ++k) {
    if (negative[k].n == 0 || positive[k].n == 0) continue;
    const double mean_negative = negative[k].s / double(negative[k].n);
    const double mean_positive = positive[k].s / double(positive[k].n);
    const double d = std::fabs(mean_positive - mean_negative);
    if (d > best) {
      best = d;
      split = int(k);
      sign = std::fabs(z - mean_negative) >= std::fabs(z - mean_positive) ? 1 : -1;
    }
  }

  // Second scan: the chosen side with its line, or the whole window if no
  // split has cells on both sides.
  lee::Moments m;
  for (std::size_t i = w.r0; i <= w.r1; ++i) {
    const double* row = window_row(i);
    const std::ptrdiff_t dr = std::ptrdiff_t(i) - std::ptrdiff_t(r);
    const Span span = split < 0 ? Span{dc_lo, dc_hi}
                                : side_columns(std::size_t(split), dr, sign, true, dc_lo, dc_hi);
    for (std::ptrdiff_t dc = span.lo; dc <= span.hi; ++dc)
      if (valid(row[dc])) m.add(row[dc]);
  }
  return lee::weighted(m, z, cu2);
}

}  // namespace

Raster<double> refined_lee_filter(const Raster<double>& image, std::size_t window_size,
                                  double looks) {
  const lee::Speckle speckle = lee::check_parameters(window_size, looks);
  const ValidValue valid(image);
  return lee::map_valid_centres(
      image, speckle.half, [&](std::size_t r, std::size_t c, double z, const lee::Window& w) {
        return refined_lee_cell(image, valid, r, c, z, w, speckle.cu2);
      });
}

}  // namespace velmora::imagery
