#pragma once
// The row-parallel map: how cell-by-cell analyses spread over processors.
//
// `par_map_rows(rows, cols, kernel)` makes a rows x cols grid, fills every row
// with NaN and hands it to `kernel(row_index, std::span<T> row)` on the
// process-wide pool. Each row is written by exactly one call and inputs are only
// read, so the result is bit-identical for any number of threads. Cells a
// kernel leaves alone stay NaN, which is how borders and invalid cells come out.

#include <algorithm>
#include <cstddef>
#include <limits>
#include <span>
#include <vector>

#include "cancellation.hpp"
#include "raster/grid.hpp"

namespace velmora {

namespace detail {
// Splits [0, rows) into blocks of consecutive rows and runs
// `run_block(context, first, last)` for each on the shared pool. Only this
// function sees the pool's headers, which would otherwise be compiled again by
// every analysis; the per-row work stays inline in the caller's loop, so one
// indirect call per block is all it costs. Blocks run under the calling
// thread's cancellation token.
void par_for_row_blocks(std::size_t rows, void (*run_block)(void*, std::size_t, std::size_t),
                        void* context);
}  // namespace detail

// Runs `body(row)` for every row in [0, rows) on the shared pool, stopping
// between rows once the call is cancelled.
template <class Body>
void par_for_rows(std::size_t rows, Body&& body) {
  auto block = [&body](std::size_t first, std::size_t last) {
    for (std::size_t r = first; r != last; ++r) {
      throw_if_cancelled();
      body(r);
    }
  };
  detail::par_for_row_blocks(
      rows,
      [](void* context, std::size_t first, std::size_t last) {
        (*static_cast<decltype(block)*>(context))(first, last);
      },
      &block);
}

template <class T = double, class Kernel>
Grid<T> par_map_rows(std::size_t rows, std::size_t cols, Kernel&& kernel,
                     T fill = std::numeric_limits<T>::quiet_NaN()) {
  auto grid = Grid<T>::uninitialized(rows, cols);
  if (cols == 0) return grid;  // nothing to compute; the empty rows x 0 grid
  // Filling inside the task lets each worker touch its own pages first.
  par_for_rows(rows, [&](std::size_t r) {
    std::span<T> row = grid.row(r);
    std::fill(row.begin(), row.end(), fill);
    kernel(r, row);
  });
  return grid;
}

// Runs `collect(row, std::vector<T>& found)` for every row on the shared pool and
// joins what the rows found in row order, so the list is the same for any
// number of threads.
template <class T, class Collect>
std::vector<T> par_collect_rows(std::size_t rows, Collect&& collect) {
  std::vector<std::vector<T>> by_row(rows);
  par_for_rows(rows, [&](std::size_t r) { collect(r, by_row[r]); });
  std::size_t total = 0;
  for (const auto& found : by_row) total += found.size();
  std::vector<T> joined;
  joined.reserve(total);
  for (const auto& found : by_row) joined.insert(joined.end(), found.begin(), found.end());
  return joined;
}

}  // namespace velmora
