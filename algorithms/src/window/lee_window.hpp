#pragma once
// What the two Lee filters share: parameter checks, the clipped window, the
// window's moments and the adaptive weighting.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <utility>

#include "par_map.hpp"
#include "raster/raster.hpp"
#include "valid_value.hpp"

namespace velmora::imagery::lee {

struct Speckle {
  std::size_t half;  // window_size / 2
  double cu2;        // squared coefficient of variation of speckle, 1 / looks
};

inline Speckle check_parameters(std::size_t window_size, double looks) {
  if (window_size % 2 == 0 || window_size < 3)
    throw Error::other("window_size must be an odd number >= 3");
  if (!(looks > 0.0)) throw Error::other("looks (ENL) must be positive");
  return {window_size / 2, 1.0 / looks};
}

// Rows r0..r1 and columns c0..c1 (inclusive) of the window around (r, c), cut
// off at the edges. Any half width is safe: nothing is added past the grid.
struct Window {
  std::size_t r0, r1, c0, c1;
};

inline Window clipped_window(std::size_t r, std::size_t c, std::size_t half, std::size_t rows,
                             std::size_t cols) noexcept {
  return {r - std::min(r, half), r + std::min(half, rows - 1 - r), c - std::min(c, half),
          c + std::min(half, cols - 1 - c)};
}

// Count, sum and sum of squares, added in the order the cells are visited
// (rows top to bottom, columns left to right), so each window's result is
// fixed whatever the thread count.
struct Moments {
  std::size_t n = 0;
  double s = 0.0, q = 0.0;
  void add(double v) noexcept {
    ++n;
    s += v;
    q += v * v;
  }
};

// mean + (z - mean) W, with W = 1 - Cu^2 / Ci^2 where the window's squared
// coefficient of variation Ci^2 exceeds the speckle's Cu^2, else 0. A single
// cell or a zero mean gives the mean.
inline double weighted(const Moments& m, double z, double cu2) noexcept {
  const double n = double(m.n);
  const double mean = m.s / n;
  if (m.n < 2 || mean == 0.0) return mean;
  double variance = m.q / n - mean * mean;
  if (!(variance >= 0.0)) variance = 0.0;  // rounding below zero, or NaN
  const double ci2 = variance / (mean * mean);
  const double w = ci2 <= cu2 ? 0.0 : 1.0 - cu2 / ci2;
  return mean + (z - mean) * w;
}

// out(r, c) = filter(r, c, z, window) for every valid centre z; NaN elsewhere.
template <class Filter>
Raster<double> map_valid_centres(const Raster<double>& image, std::size_t half, Filter&& filter) {
  const std::size_t rows = image.rows(), cols = image.cols();
  const ValidValue valid(image);
  auto cells = par_map_rows(rows, cols, [&](std::size_t r, std::span<double> out) {
    const std::span<const double> centre = image.data.row(r);
    for (std::size_t c = 0; c < cols; ++c)
      if (valid(centre[c]))
        out[c] = filter(r, c, centre[c], clipped_window(r, c, half, rows, cols));
  });
  return Raster<double>::derived_from(image, std::move(cells));
}

}  // namespace velmora::imagery::lee
