// Gaussian smoothing as two one-dimensional passes, along the rows and then
// along the columns of the first pass's result. Each pass divides by the
// weights it actually used, so cells near edges or gaps get a weighted mean
// of the cells that exist rather than a value pulled towards zero.
//
// Stretches with no gap and the whole window inside the grid take a
// vectorised path that adds the same products in the same order as the
// cell-by-cell path, so both give identical bits.

#include "terrain/gaussian_smoothing.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <vector>

#include "par_map.hpp"

namespace velmora::terrain {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// max(1, ceil(3 sigma)) as an unsigned word, saturating; NaN and negative give 1.
std::size_t kernel_radius(double sigma) {
  const double reach = std::ceil(3.0 * sigma);
  if (!(reach >= 1.0)) return 1;
  if (reach >= 18446744073709551616.0) return std::numeric_limits<std::size_t>::max();
  return std::size_t(reach);
}

// weights[o + reach] = exp(-o^2 / (2 s^2)) for offsets o in [-reach, reach].
struct Kernel {
  std::size_t reach;
  std::vector<double> weights;
  double full_total;  // the weights added in order, for windows wholly inside

  Kernel(std::size_t reach, double s) : reach(reach), weights(2 * reach + 1) {
    const double denominator = 2.0 * s * s;
    for (std::size_t k = 0; k < weights.size(); ++k) {
      const double o = double(k) - double(reach);
      weights[k] = std::exp(-(o * o) / denominator);
    }
    full_total = 0.0;
    for (const double w : weights) full_total += w;
  }

  double mean(double sum, double total) const { return total > 0.0 ? sum / total : kNaN; }
};

// One pass over n cells spaced `stride` apart (a row or a column): the
// renormalised weighted mean at cell i, or NaN.
double smooth_cell(const Kernel& kernel, const double* line, std::size_t n,
                   std::ptrdiff_t stride, std::size_t i) {
  if (std::isnan(line[std::ptrdiff_t(i) * stride])) return kNaN;
  const std::size_t first = i >= kernel.reach ? i - kernel.reach : 0;
  const std::size_t last = std::min(n - 1, i + kernel.reach);
  double sum = 0.0, total = 0.0;
  for (std::size_t j = first; j <= last; ++j) {
    const double v = line[std::ptrdiff_t(j) * stride];
    if (std::isnan(v)) continue;
    const double w = kernel.weights[j + kernel.reach - i];
    sum += v * w;
    total += w;
  }
  return kernel.mean(sum, total);
}

// out[i] += source[i] * w for i < n, four cells a step: each cell gets the
// same product and sum as one at a time, just more of them per instruction.
void add_weighted(double* out, const double* source, double w, std::size_t n) {
  using Pair = double __attribute__((vector_size(16)));
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    Pair a, b, x, y;
    std::memcpy(&a, out + i, sizeof a);
    std::memcpy(&b, out + i + 2, sizeof b);
    std::memcpy(&x, source + i, sizeof x);
    std::memcpy(&y, source + i + 2, sizeof y);
    a += x * w;
    b += y * w;
    std::memcpy(out + i, &a, sizeof a);
    std::memcpy(out + i + 2, &b, sizeof b);
  }
  for (; i < n; ++i) out[i] += source[i] * w;
}

bool has_nan(std::span<const double> values) {
  bool nan = false;
  for (const double v : values) nan |= std::isnan(v);
  return nan;
}

Grid<double> smooth_rows(const Grid<double>& in, const Kernel& kernel) {
  const std::size_t cols = in.cols(), reach = kernel.reach;
  return par_map_rows(in.rows(), cols, [&](std::size_t r, std::span<double> out) {
    const double* line = in.row(r).data();
    // Cells [inner_begin, inner_end) have their whole window inside the row.
    std::size_t inner_begin = 0, inner_end = 0;
    if (cols > 2 * reach && !has_nan(in.row(r))) {
      inner_begin = reach;
      inner_end = cols - reach;
      std::fill(out.begin() + std::ptrdiff_t(inner_begin), out.begin() + std::ptrdiff_t(inner_end),
                0.0);
      for (std::size_t k = 0; k < kernel.weights.size(); ++k)
        add_weighted(out.data() + inner_begin, line + inner_begin - reach + k, kernel.weights[k],
                     inner_end - inner_begin);
      for (std::size_t i = inner_begin; i < inner_end; ++i)
        out[i] = kernel.mean(out[i], kernel.full_total);
    }
    for (std::size_t i = 0; i < inner_begin; ++i) out[i] = smooth_cell(kernel, line, cols, 1, i);
    for (std::size_t i = inner_end; i < cols; ++i) out[i] = smooth_cell(kernel, line, cols, 1, i);
  });
}

Grid<double> smooth_columns(const Grid<double>& in, const Kernel& kernel) {
  const std::size_t rows = in.rows(), cols = in.cols();
  // nan_rows_before[r]: how many of rows 0 .. r-1 hold a NaN.
  std::vector<std::size_t> nan_rows_before(rows + 1, 0);
  {
    std::vector<char> row_has_nan(rows);
    par_for_rows(rows, [&](std::size_t r) { row_has_nan[r] = has_nan(in.row(r)); });
    for (std::size_t r = 0; r < rows; ++r) nan_rows_before[r + 1] = nan_rows_before[r] + row_has_nan[r];
  }
  return par_map_rows(rows, cols, [&](std::size_t o, std::span<double> out) {
    const std::size_t first = o >= kernel.reach ? o - kernel.reach : 0;
    const std::size_t last = std::min(rows - 1, o + kernel.reach);
    if (nan_rows_before[last + 1] != nan_rows_before[first]) {
      for (std::size_t i = 0; i < cols; ++i)
        out[i] = smooth_cell(kernel, in.data() + i, rows, std::ptrdiff_t(cols), o);
      return;
    }
    // No gap: every cell of this row uses the same rows and weights.
    std::fill(out.begin(), out.end(), 0.0);
    double total = 0.0;
    for (std::size_t j = first; j <= last; ++j) {
      const double w = kernel.weights[j + kernel.reach - o];
      add_weighted(out.data(), in.row(j).data(), w, cols);
      total += w;
    }
    for (std::size_t i = 0; i < cols; ++i) out[i] = kernel.mean(out[i], total);
  });
}
}  // namespace

Raster<double> gaussian_smoothing(const Raster<double>& raster, double sigma) {
  const std::size_t rows = raster.rows(), cols = raster.cols();
  const std::size_t radius = kernel_radius(sigma);
  const double s = sigma <= 0.0 ? double(radius) / 2.0 : sigma;
  if (rows == 0 || cols == 0) return Raster<double>::derived_from(raster, Grid<double>(rows, cols));
  // Weights beyond the grid are never used; a saturated radius stays cheap.
  const Kernel along_rows(std::min(radius, cols - 1), s);
  const Kernel along_columns(std::min(radius, rows - 1), s);
  Grid<double> first = smooth_rows(raster.data, along_rows);
  return Raster<double>::derived_from(raster, smooth_columns(first, along_columns));
}

}  // namespace velmora::terrain
