#pragma once
// Sums over moving windows: square windows of radius R, whole or clipped at
// the grid's edges, and windows of any row-by-row shape (discs).
//
// Each cell contributes N values (or nothing, when it does not take part);
// for every output cell the engine hands a finishing step the sums over its
// window and, when asked, the number of cells taking part and how many of
// those had a value that is not finite.
//
// The sums are built from blocks as wide as the window, the decomposition van
// Herk and Gil and Werman use for running extremes: a sequence is cut into
// blocks of 2R + 1, each block gets its running sums from the left and from
// the right, and every window, which spans at most two blocks, is one suffix
// plus one prefix. So a window sum is a double-double sum of the window's own
// cells and of nothing else: no value that left the window leaves a residue,
// a window of zeros sums to exactly 0, and the result is accurate to about
// 2^-100 of the sum of the window's magnitudes, whatever slid past before.
// Square windows are separable: the column pass combines whole rows (and
// vectorises), the row pass runs along each row; a cell costs the same
// whatever the radius. Rows are split among tasks in blocks of 2R + 1 and
// every sum is formed the same way on any number of threads, so results are
// bit-identical.
//
// A cell taking part with a value that is not finite is counted in
// `nonfinite` and left out of the sums, so that an infinity can neither
// poison nor vanish from them; callers recompute such windows directly.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "par_map.hpp"
#include "pool.hpp"
#include "raster/grid.hpp"
#include "window/row_window_sums.hpp"
#include "window/sums_row.hpp"

namespace velmora {

// The indices [begin, end) along an axis of n cells whose windows reach
// `margin` cells to either side without leaving the axis.
struct AxisBand {
  std::size_t begin = 0, end = 0;
  bool empty() const noexcept { return begin >= end; }
};

constexpr AxisBand axis_band(std::size_t n, std::size_t margin) noexcept {
  if (margin >= n || n - margin <= margin) return {};
  return {margin, n - margin};
}

// The row-wise form of the square-window engine. For every output row r of
// the band of cells at least `margin` from each edge, calls
// finish(r, sums, at, first, last, out_row) for consecutive chunks
// [first, last) of the band's columns, where sums.at(at + c - first) holds
// the sums over the cells of the window of radius `radius` around (r, c)
// that lie inside the grid; with margin >= radius every such window lies
// wholly inside. Contributions come a row at a time from
// sample_row(rr, x, at, c0, c1), which fills the positions at .. at + c1 - c0
// - 1 of x with the columns c0 .. c1 - 1: per channel the value as hi and lo
// (zero for a cell that does not take part), and the counts the tally keeps
// (SumsRow::set). Cells outside the band stay NaN.
template <std::size_t N, class SampleRow, class Finish>
Grid<double> sweep_window_sums(std::size_t rows, std::size_t cols, std::size_t radius,
                               std::size_t margin, Tally tally, SampleRow&& sample_row,
                               Finish&& finish) {
  const AxisBand band_r = axis_band(rows, margin), band_c = axis_band(cols, margin);
  if (band_r.empty() || band_c.empty())
    return par_map_rows(rows, cols, [](std::size_t, std::span<double>) {});
  // A window wider than the grid holds no more than the grid.
  radius = std::min(radius, std::max(rows, cols) - 1);
  const std::size_t width = 2 * radius + 1;
  // Tasks take a block of 2R + 1 rows and a strip of columns, the strip with
  // R more columns on each side for the windows of its edge cells; narrow
  // enough that a block's rows stay in the cache between passes.
  const std::size_t strip = std::max<std::size_t>(512, 4 * radius);
  const std::size_t strips = (cols + strip - 1) / strip;
  const std::size_t widest = std::min(cols, strip + 2 * radius);
  const std::size_t length = detail::padded_length(widest, radius);
  const std::size_t begin = radius;  // where a padded row's first column lies

  // Buffers for each worker thread, reused from task to task: allocating
  // them afresh would cost more in page faults than the sums themselves. The
  // rows are padded with zeros once; a narrower strip clears what a wider one
  // left beyond its end.
  struct Workspace {
    std::vector<SumsRow<N>> columns;
    SumsRow<N> x, running;
    detail::BlockScratch<N> scratch;
  };
  PerThread<Workspace> workspaces([&] {
    Workspace work{std::vector<SumsRow<N>>(std::min(width, rows), SumsRow<N>(length, tally)),
                   SumsRow<N>(length, tally), SumsRow<N>(length, tally), {}};
    return work;
  });

  auto out = Grid<double>::uninitialized(rows, cols);
  // Output rows [b w, b w + w) take the column sums of padded rows
  // b w + j .. b w + w - 1 (a suffix of block b) and b w + w .. b w + w + j - 1
  // (a prefix of block b + 1); padded row e is grid row e - radius.
  par_for_rows((rows + width - 1) / width * strips, [&](std::size_t task) {
    const std::size_t first = task / strips * width, count = std::min(width, rows - first);
    const std::size_t c0 = task % strips * strip, c1 = std::min(cols, c0 + strip);
    for (std::size_t r = first; r < first + count; ++r)
      std::fill(out.row(r).begin() + c0, out.row(r).begin() + c1,
                std::numeric_limits<double>::quiet_NaN());
    if (first + count <= band_r.begin || first >= band_r.end) return;
    if (c1 <= band_c.begin || c0 >= band_c.end) return;
    // The columns the strip's windows reach, at positions begin .. end - 1.
    const std::size_t a0 = c0 >= radius ? c0 - radius : 0, a1 = std::min(cols, c1 + radius);
    const std::size_t end = begin + (a1 - a0);

    Workspace& work = workspaces.local();
    auto sample = [&](std::size_t e) {
      if (e < radius || e - radius >= rows) return false;
      sample_row(e - radius, work.x, begin, a0, a1);
      return true;
    };
    // Suffixes: the running sum from the block's last padded row upward; it
    // lives in `running` until the first output row, then in the rows below.
    bool started = false;
    SumsRow<N>* below = &work.running;
    for (std::size_t j = width; j-- > 0;) {
      SumsRow<N>& here = j < count ? work.columns[j] : work.running;
      if (sample(first + j)) {
        if (started) detail::sum_rows(here, *below, work.x, begin, end);
        else detail::copy_row(here, work.x, begin, end);
        started = true;
      } else if (started) {
        if (&here != below) detail::copy_row(here, *below, begin, end);
      } else {
        detail::clear_row(here, begin, end);
      }
      below = &here;
    }
    // Prefixes of the next block, added to the rows below the first.
    started = false;
    for (std::size_t j = 1; j < count; ++j) {
      if (sample(first + width + j - 1)) {
        if (started) detail::add_row(work.running, work.x, begin, end);
        else detail::copy_row(work.running, work.x, begin, end);
        started = true;
      }
      if (started) detail::add_row(work.columns[j], work.running, begin, end);
    }

    for (std::size_t j = 0; j < count; ++j) {
      const std::size_t r = first + j;
      if (r < band_r.begin || r >= band_r.end) continue;
      const std::span<double> row = out.row(r);
      detail::clear_row(work.columns[j], end, std::min(length, end + 3 * radius + 1));
      detail::window_sums_along(
          work.columns[j], begin, a1 - a0, radius, work.scratch,
          [&](const SumsRow<N>& sums, std::size_t lo, std::size_t hi) {
            const std::size_t a = std::max({a0 + lo, c0, band_c.begin});
            const std::size_t z = std::min({a0 + hi, c1, band_c.end});
            if (a < z) finish(r, sums, a - (a0 + lo), a, z, row);
          });
    }
  });
  return out;
}

// out(r, c) = finish(r, c, sums) for every cell at least `margin` cells from
// each edge, where `sums` gathers sample(rr, cc) over the cells of the square
// window of radius `radius` around (r, c) that lie inside the grid, the
// centre included; NaN elsewhere. With margin >= radius every window lies
// wholly inside; margin 0 computes every cell over its clipped window.
// `sample(rr, cc)` returns the Contribution<N> of a cell; `finish` may return
// NaN. Cost: a few double-double additions per cell, whatever the radius.
template <std::size_t N, class Sample, class Finish>
Grid<double> map_window_sums(std::size_t rows, std::size_t cols, std::size_t radius,
                             std::size_t margin, Sample&& sample, Finish&& finish) {
  if (axis_band(rows, margin).empty() || axis_band(cols, margin).empty())
    return par_map_rows(rows, cols, [](std::size_t, std::span<double>) {});
  // Which counts the windows need: none when every cell takes part with
  // finite values, as in a DEM without gaps; a window then counts the cells
  // of its clipped extent.
  std::vector<std::uint8_t> gaps(rows, 0), nonfinite(rows, 0);
  par_for_rows(rows, [&](std::size_t r) {
    for (std::size_t c = 0; c < cols; ++c) {
      const Contribution<N> x = sample(r, c);
      bool finite = true;
      for (const DoubleDouble& v : x.values) finite &= std::isfinite(v.hi);
      gaps[r] |= !x.takes_part;
      nonfinite[r] |= x.takes_part && !finite;
    }
  });
  const Tally tally{std::ranges::any_of(gaps, [](auto g) { return g != 0; }),
                    std::ranges::any_of(nonfinite, [](auto n) { return n != 0; })};
  const std::size_t reach = std::min(radius, std::max(rows, cols));
  auto extent = [&](std::size_t i, std::size_t n) {
    return std::min(n - 1, i + reach) - (i >= reach ? i - reach : 0) + 1;
  };
  return sweep_window_sums<N>(
      rows, cols, radius, margin, tally,
      [&](std::size_t rr, SumsRow<N>& x, std::size_t at, std::size_t c0, std::size_t c1) {
        for (std::size_t c = c0; c < c1; ++c) x.set(at + c - c0, sample(rr, c));
      },
      [&](std::size_t r, const SumsRow<N>& window, std::size_t at, std::size_t first,
          std::size_t last, std::span<double> row) {
        const std::size_t rows_in = extent(r, rows);
        for (std::size_t c = first; c < last; ++c) {
          WindowSums<N> sums = window.at(at + c - first);
          if (!tally.count) sums.count = rows_in * extent(c, cols);
          row[c] = finish(r, c, sums);
        }
      });
}

// The row-wise form for windows given row by row: half_widths[dr + R] is the
// half-width of window row dr = -R..R (window_half_widths). For every row r
// calls finish(r, sums, 0, 0, cols, out_row) with sums.at(c) the sums over
// the cells of the window around (r, c) inside the grid; sample_row is as for
// sweep_window_sums. Each window row is summed along with its own width, so a
// cell costs a few additions per window row. Rows run in parallel.
template <std::size_t N, class SampleRow, class Finish>
Grid<double> sweep_disc_sums(std::size_t rows, std::size_t cols,
                             const std::vector<std::size_t>& half_widths, Tally tally,
                             SampleRow&& sample_row, Finish&& finish) {
  const std::size_t radius = half_widths.size() / 2;
  const std::size_t length = detail::padded_length(cols, radius);
  struct Workspace {
    SumsRow<N> x, window;
    detail::BlockScratch<N> scratch;
  };
  PerThread<Workspace> workspaces([&] {
    Workspace work{SumsRow<N>(length, tally), SumsRow<N>(cols, tally), {}};
    return work;
  });
  return par_map_rows(rows, cols, [&](std::size_t r, std::span<double> row) {
    const std::size_t first = r >= radius ? r - radius : 0;
    const std::size_t last = radius < rows - r ? r + radius : rows - 1;
    Workspace& work = workspaces.local();
    detail::clear_row(work.window, 0, cols);
    for (std::size_t rr = first; rr <= last; ++rr) {
      sample_row(rr, work.x, radius, 0, cols);
      const std::size_t h = std::min(half_widths[rr + radius - r], cols - 1);
      detail::window_sums_along(work.x, radius, cols, h, work.scratch,
                                [&](const SumsRow<N>& sums, std::size_t lo, std::size_t hi) {
                                  detail::add_at(work.window, lo, sums, hi - lo);
                                });
    }
    finish(r, static_cast<const SumsRow<N>&>(work.window), 0, 0, cols, row);
  });
}

// out(r, c) = finish(r, c, sums) for every cell, where `sums` gathers
// sample(rr, cc) over the cells of the window around (r, c) (given row by
// row, as above) that lie inside the grid.
template <std::size_t N, class Sample, class Finish>
Grid<double> map_disc_sums(std::size_t rows, std::size_t cols,
                           const std::vector<std::size_t>& half_widths, Sample&& sample,
                           Finish&& finish) {
  return sweep_disc_sums<N>(
      rows, cols, half_widths, Tally{},
      [&](std::size_t rr, SumsRow<N>& x, std::size_t at, std::size_t c0, std::size_t c1) {
        for (std::size_t c = c0; c < c1; ++c) x.set(at + c - c0, sample(rr, c));
      },
      [&](std::size_t r, const SumsRow<N>& window, std::size_t, std::size_t, std::size_t,
          std::span<double> row) {
        for (std::size_t c = 0; c < cols; ++c) row[c] = finish(r, c, window.at(c));
      });
}

}  // namespace velmora
