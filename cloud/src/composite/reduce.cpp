/*
 * Reduces a strip's stack of resampled scenes, all on one rows x cols grid, to a single band.
 * reduce_stack ranks entries by their finite cell count, takes each cell's median of finite
 * values, then fills remaining gaps first from the best-covered entry that has a value there and
 * then by averaging finite neighbours. admit keeps scenes with no finite cell out of the stack.
 * Every entry is read by flat cell index, so each must hold rows x cols cells.
 */
#include "cloud/src/composite/reduce.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "pool.hpp"

namespace velmora::cloud {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr int kNeighbourPasses = 20;
// Above this count std::sort takes over.
constexpr std::size_t kInsertionSortLimit = 20;

// A cell never holds more values than there are scenes, so insertion sort
// serves every realistic stack.
void sort_values(double* v, std::size_t n) {
  if (n > kInsertionSortLimit) {
    std::sort(v, v + n);
    return;
  }
  for (std::size_t i = 1; i < n; ++i) {
    const double x = v[i];
    std::size_t j = i;
    // Strict > leaves equal values in place; median_composite passes finite values only, so the
    // comparison is a total order.
    for (; j > 0 && v[j - 1] > x; --j) v[j] = v[j - 1];
    v[j] = x;
  }
}

std::vector<std::size_t> non_finite_cells(const Grid<double>& grid) {
  std::vector<std::size_t> cells;
  for (std::size_t i = 0; i < grid.size(); ++i)
    if (!std::isfinite(grid[i])) cells.push_back(i);
  return cells;
}

}  // namespace

void admit(Raster<double> resampled, Stack& stack) {
  const auto& cells = resampled.data;
  // A scene that is all NaN or infinite is dropped rather than pushed, so it never takes part in
  // the median or in the coverage order.
  if (std::any_of(cells.begin(), cells.end(), [](double v) { return std::isfinite(v); }))
    stack.push_back(std::move(resampled.data));
}

std::vector<std::size_t> coverage_order(const Stack& stack) {
  std::vector<std::size_t> finite(stack.size());
  // Counts run in parallel, each task writing only its own slot of `finite`.
  parallel_indices(std::size_t{0}, stack.size(), [&](std::size_t i) {
    finite[i] = static_cast<std::size_t>(
        std::count_if(stack[i].begin(), stack[i].end(), [](double v) { return std::isfinite(v); }));
  });
  std::vector<std::size_t> order(stack.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Stable, so entries with equal counts keep stack order; e.g. counts {5, 9, 5} give the order 1,
  // 0, 2.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return finite[a] > finite[b]; });
  return order;
}

Grid<double> median_composite(const Stack& stack, std::size_t rows, std::size_t cols) {
  // Left uninitialized because the loop below writes every cell, NaN included.
  auto out = Grid<double>::uninitialized(rows, cols);
  const std::size_t depth = stack.size();
  // Rows are independent; each block of rows keeps its own value buffer.
  parallel_blocks(std::size_t{0}, rows, [&](std::size_t first_row, std::size_t last_row) {
    // Sized to the depth, since a cell has at most one finite value per entry.
    std::vector<double> values(depth);
    for (std::size_t r = first_row; r != last_row; ++r) {
      const std::size_t first = r * cols;
      for (std::size_t i = first; i < first + cols; ++i) {
        std::size_t n = 0;
        for (std::size_t k = 0; k < depth; ++k) {
          const double v = stack[k][i];
          if (std::isfinite(v)) values[n++] = v;
        }
        if (n == 0) {
          out[i] = kNan;
          continue;
        }
        sort_values(values.data(), n);
        // E.g. values {1, 3, 4, 10} give (3 + 4) / 2 = 3.5, and {1, 3, 4} give 3.
        out[i] = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) * 0.5;
      }
    }
  });
  return out;
}

void fill_from_coverage(Grid<double>& composite, const Stack& stack,
                        const std::vector<std::size_t>& order) {
  // Gaps are collected once; each entry in coverage order removes the gaps it fills, so a cell
  // takes the first finite value found and is never overwritten.
  std::vector<std::size_t> gaps = non_finite_cells(composite);
  for (std::size_t k : order) {
    if (gaps.empty()) return;
    const Grid<double>& entry = stack[k];
    std::erase_if(gaps, [&](std::size_t i) {
      if (!std::isfinite(entry[i])) return false;
      composite[i] = entry[i];
      return true;
    });
  }
}

void fill_from_neighbours(Grid<double>& composite) {
  const std::size_t rows = composite.rows(), cols = composite.cols();
  std::vector<std::size_t> gaps = non_finite_cells(composite);
  // A strip without gaps needs nothing, and one without any finite cell has no neighbour to
  // average, so it stays all NaN.
  if (gaps.empty() || gaps.size() == composite.size()) return;

  struct Update {
    std::size_t index;
    double value;
  };
  std::vector<Update> updates;
  for (int pass = 0; pass < kNeighbourPasses && !gaps.empty(); ++pass) {
    // Every read of a pass sees the grid as the previous pass left it: the
    // new values are written only once all of them are known.
    updates.clear();
    // Only the gaps are visited, each with its 3x3 neighbourhood cut at the
    // strip's edges, so no window driver (which maps every cell) fits here.
    for (std::size_t index : gaps) {
      // Flat index to row and column; e.g. index 25 in a 10-column grid is row 2, column 5.
      const std::size_t r = index / cols, c = index % cols;
      double sum = 0.0;
      int count = 0;
      for (int dr = -1; dr <= 1; ++dr) {
        if ((dr < 0 && r == 0) || (dr > 0 && r + 1 == rows)) continue;
        for (int dc = -1; dc <= 1; ++dc) {
          if ((dr == 0 && dc == 0) || (dc < 0 && c == 0) || (dc > 0 && c + 1 == cols)) continue;
          const double v = composite(r + dr, c + dc);
          if (std::isfinite(v)) {
            sum += v;
            ++count;
          }
        }
      }
      // A gap with fewer than two finite neighbours waits for a later pass, in which more of them
      // may have been filled.
      if (count >= 2) updates.push_back({index, sum / count});
    }
    // No gap gained a value, so later passes would see the same neighbourhoods and change nothing.
    if (updates.empty()) return;
    for (const Update& u : updates) composite[u.index] = u.value;
    // A mean that overflowed stays a gap.
    std::erase_if(gaps, [&](std::size_t i) { return std::isfinite(composite[i]); });
  }
}

Grid<double> reduce_stack(const Stack& stack, std::size_t rows, std::size_t cols) {
  // NaN in every cell, the same value median_composite gives where nothing counts.
  if (stack.empty()) return Grid<double>::filled(rows, cols, kNan);
  // The order is taken from the raw stack before the median, since filling reads the stack's
  // entries, not the composite.
  const std::vector<std::size_t> order = coverage_order(stack);
  Grid<double> composite = median_composite(stack, rows, cols);
  fill_from_coverage(composite, stack, order);
  fill_from_neighbours(composite);
  return composite;
}

}  // namespace velmora::cloud
