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

#include <tbb/enumerable_thread_specific.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "double_double.hpp"
#include "par_map.hpp"
#include "raster/grid.hpp"
#include "window/window_shape.hpp"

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

// What one cell adds to the sums of the windows that contain it.
template <std::size_t N>
struct Contribution {
  bool takes_part = false;
  std::array<DoubleDouble, N> values{};
};

template <std::size_t N>
struct WindowSums {
  std::size_t count = 0;      // cells taking part, the centre included if it does
  std::size_t nonfinite = 0;  // of those, cells whose values are not all finite
  std::array<DoubleDouble, N> sum{};
};

// The counts a pass keeps besides the sums. A caller that knows every cell
// takes part with finite values (a grid without gaps) leaves them out.
struct Tally {
  bool count = true;
  bool nonfinite = true;
};

// N double-double sums, and the counts a Tally asks for, over a row of
// positions, stored channel by channel so that passes over a row stream
// through memory and vectorise. Holds a row's contributions (counts 0 or 1),
// column sums or window sums. Counts are doubles, exact up to 2^53; a count
// that is not kept is an empty vector.
template <std::size_t N>
struct SumsRow {
  std::array<std::vector<double>, N> hi, lo;
  std::vector<double> count, nonfinite;

  SumsRow() = default;
  SumsRow(std::size_t n, Tally tally) { resize(n, tally); }

  void resize(std::size_t n, Tally tally) {
    for (std::size_t k = 0; k < N; ++k) {
      hi[k].assign(n, 0.0);
      lo[k].assign(n, 0.0);
    }
    count.assign(tally.count ? n : 0, 0.0);
    nonfinite.assign(tally.nonfinite ? n : 0, 0.0);
  }
  std::size_t size() const noexcept { return hi[0].size(); }
  Tally tally() const noexcept { return {!count.empty(), !nonfinite.empty()}; }

  WindowSums<N> at(std::size_t i) const noexcept {
    WindowSums<N> w{count.empty() ? 0 : std::size_t(count[i]),
                    nonfinite.empty() ? 0 : std::size_t(nonfinite[i]),
                    {}};
    for (std::size_t k = 0; k < N; ++k) w.sum[k] = {hi[k][i], lo[k][i]};
    return w;
  }

  // Sets position i to what a cell contributes; a value that is not finite
  // is only counted.
  void set(std::size_t i, const Contribution<N>& x) noexcept {
    bool finite = true;
    for (const DoubleDouble& v : x.values) finite &= std::isfinite(v.hi);
    const bool summed = x.takes_part && finite;
    for (std::size_t k = 0; k < N; ++k) {
      hi[k][i] = summed ? x.values[k].hi : 0.0;
      lo[k][i] = summed ? x.values[k].lo : 0.0;
    }
    if (!count.empty()) count[i] = x.takes_part;
    if (!nonfinite.empty()) nonfinite[i] = x.takes_part && !finite;
  }
};

namespace detail {

// a + x for a running sum a, renormalised so that |lo| <= ulp(hi) / 2.
inline DoubleDouble accumulate(DoubleDouble a, DoubleDouble x) noexcept {
  const DoubleDouble s = two_sum(a.hi, x.hi);
  return quick_two_sum(s.hi, s.lo + (a.lo + x.lo));
}

// Calls f(into_channel, x_channel) for each count both rows keep.
template <std::size_t N, class F>
void for_each_count(SumsRow<N>& into, const SumsRow<N>& x, F&& f) {
  if (!into.count.empty()) f(into.count, x.count);
  if (!into.nonfinite.empty()) f(into.nonfinite, x.nonfinite);
}

// hi[c] + lo[c] = a_hi[c] + a_lo[c] + x_hi[c] + x_lo[c], renormalised, for c
// in [begin, end). The output may be the first operand, never the second.
template <bool InPlace>
void sum_doubles(double* hi, double* lo, const double* a_hi, const double* a_lo,
                 const double* __restrict x_hi, const double* __restrict x_lo, std::size_t begin,
                 std::size_t end) noexcept {
  // Separate loops for the two aliasing patterns, so that neither needs a
  // run-time overlap check to vectorise.
  auto body = [&](double* __restrict h, double* __restrict l, const double* __restrict ah,
                  const double* __restrict al) {
    for (std::size_t c = begin; c < end; ++c) {
      const double p = ah[c], q = x_hi[c];
      const double s = p + q, q_virtual = s - p, p_virtual = s - q_virtual;
      const double t = ((p - p_virtual) + (q - q_virtual)) + (al[c] + x_lo[c]);
      const double u = s + t;
      h[c] = u;
      l[c] = t - (u - s);
    }
  };
  if constexpr (InPlace) {
    for (std::size_t c = begin; c < end; ++c) {
      const double p = hi[c], q = x_hi[c];
      const double s = p + q, q_virtual = s - p, p_virtual = s - q_virtual;
      const double t = ((p - p_virtual) + (q - q_virtual)) + (lo[c] + x_lo[c]);
      const double u = s + t;
      hi[c] = u;
      lo[c] = t - (u - s);
    }
  } else {
    body(hi, lo, a_hi, a_lo);
  }
}

// out[c] = a[c] + x[shift + c] for c in [begin, end): double-double
// additions, renormalised, element by element. `out` may be `a`.
template <std::size_t N>
void sum_rows(SumsRow<N>& out, const SumsRow<N>& a, const SumsRow<N>& x, std::size_t shift,
              std::size_t begin, std::size_t end) noexcept {
  const bool in_place = &out == &a;
  for (std::size_t k = 0; k < N; ++k) {
    const double* xh = x.hi[k].data() + shift;
    const double* xl = x.lo[k].data() + shift;
    if (in_place)
      sum_doubles<true>(out.hi[k].data(), out.lo[k].data(), nullptr, nullptr, xh, xl, begin, end);
    else
      sum_doubles<false>(out.hi[k].data(), out.lo[k].data(), a.hi[k].data(), a.lo[k].data(), xh,
                         xl, begin, end);
  }
  auto counts = [&](std::vector<double>& o, const std::vector<double>& p,
                    const std::vector<double>& q) {
    double* to = o.data();
    const double* from = p.data();
    const double* __restrict more = q.data() + shift;
    for (std::size_t c = begin; c < end; ++c) to[c] = from[c] + more[c];
  };
  if (!out.count.empty()) counts(out.count, a.count, x.count);
  if (!out.nonfinite.empty()) counts(out.nonfinite, a.nonfinite, x.nonfinite);
}

// into[c] += x[shift + c] for c in [begin, end).
template <std::size_t N>
void add_row(SumsRow<N>& into, const SumsRow<N>& x, std::size_t shift, std::size_t begin,
             std::size_t end) noexcept {
  sum_rows(into, into, x, shift, begin, end);
}

// into[offset + c] = x[c] for c in [0, x.size()).
template <std::size_t N>
void copy_row(SumsRow<N>& into, const SumsRow<N>& x, std::size_t offset = 0) noexcept {
  for (std::size_t k = 0; k < N; ++k) {
    std::copy(x.hi[k].begin(), x.hi[k].end(), into.hi[k].begin() + offset);
    std::copy(x.lo[k].begin(), x.lo[k].end(), into.lo[k].begin() + offset);
  }
  for_each_count(into, x, [&](std::vector<double>& a, const std::vector<double>& b) {
    std::copy(b.begin(), b.end(), a.begin() + offset);
  });
}

// Zeroes positions [begin, end).
template <std::size_t N>
void clear_row(SumsRow<N>& row, std::size_t begin, std::size_t end) noexcept {
  for (std::size_t k = 0; k < N; ++k) {
    std::fill(row.hi[k].begin() + begin, row.hi[k].begin() + end, 0.0);
    std::fill(row.lo[k].begin() + begin, row.lo[k].begin() + end, 0.0);
  }
  for_each_count(row, row, [&](std::vector<double>& a, const std::vector<double>&) {
    std::fill(a.begin() + begin, a.begin() + end, 0.0);
  });
}

// Running sums within each block of `width` positions of x, from the block's
// left end into g and from its right end into b; g at a block's last
// position is left zero: the one window ending there is exactly the block,
// which b at its first position already holds. The two running sums of a
// block advance side by side, and each carries its exact rounding errors in
// `lo` (Neumaier), so that the next addition waits for one rounded addition
// only.
template <std::size_t N>
void block_running_sums(const SumsRow<N>& x, std::size_t width, SumsRow<N>& g, SumsRow<N>& b) {
  const std::size_t n = x.size();
  for (std::size_t k = 0; k < N; ++k) {
    const double* xh = x.hi[k].data();
    const double* xl = x.lo[k].data();
    double *gh = g.hi[k].data(), *gl = g.lo[k].data(), *bh = b.hi[k].data(), *bl = b.lo[k].data();
    for (std::size_t t = 0; t < n; t += width) {
      const std::size_t e = t + width - 1;
      double fh = xh[t], fl = xl[t], rh = xh[e], rl = xl[e];
      gh[t] = fh, gl[t] = fl, bh[e] = rh, bl[e] = rl;
      for (std::size_t i = 1; i < width; ++i) {
        const DoubleDouble f = two_sum(fh, xh[t + i]), r = two_sum(rh, xh[e - i]);
        fh = f.hi, fl += f.lo + xl[t + i];
        rh = r.hi, rl += r.lo + xl[e - i];
        gh[t + i] = fh, gl[t + i] = fl, bh[e - i] = rh, bl[e - i] = rl;
      }
      gh[e] = gl[e] = 0.0;
    }
  }
  auto counts = [&](const std::vector<double>& xs, std::vector<double>& gs,
                    std::vector<double>& bs) {
    for (std::size_t t = 0; t < n; t += width) {
      const std::size_t e = t + width - 1;
      gs[t] = xs[t], bs[e] = xs[e];
      for (std::size_t i = 1; i < width; ++i) {
        gs[t + i] = gs[t + i - 1] + xs[t + i];
        bs[e - i] = bs[e - i + 1] + xs[e - i];
      }
      gs[e] = 0.0;
    }
  };
  if (!x.count.empty()) counts(x.count, g.count, b.count);
  if (!x.nonfinite.empty()) counts(x.nonfinite, g.nonfinite, b.nonfinite);
}

// Scratch of segment_sums, reusable from one row to the next.
template <std::size_t N>
struct SegmentScratch {
  SumsRow<N> padded, forward, backward;
};

// out[c] = the sum of in[c - h .. c + h] for c in [0, n), positions beyond
// the ends counting as zero.
template <std::size_t N>
void segment_sums(const SumsRow<N>& in, std::size_t h, SumsRow<N>& out,
                  SegmentScratch<N>& scratch) {
  const std::size_t n = in.size();
  if (n == 0) return;
  h = std::min(h, n - 1);  // wider windows hold no more than the whole row
  if (h == 0) {
    copy_row(out, in);
    return;
  }
  const std::size_t width = 2 * h + 1;
  const std::size_t extended = (n + 2 * h + width - 1) / width * width;
  SumsRow<N>& x = scratch.padded;
  if (x.size() != extended || x.tally().count != in.tally().count ||
      x.tally().nonfinite != in.tally().nonfinite) {
    x.resize(extended, in.tally());
    scratch.forward.resize(extended, in.tally());
    scratch.backward.resize(extended, in.tally());
  }
  // Padded position p is position p - h of `in`, zero beyond its ends. The
  // window around c covers padded positions c .. c + 2h: the suffix of its
  // first block from c and the prefix of the next block up to c + 2h.
  clear_row(x, 0, h);
  copy_row(x, in, h);
  clear_row(x, n + h, extended);
  block_running_sums(x, width, scratch.forward, scratch.backward);
  sum_rows(out, scratch.backward, scratch.forward, 2 * h, 0, n);
}

}  // namespace detail

// The row-wise form of the square-window engine. For every output row r of
// the band of cells at least `margin` from each edge, calls
// finish_row(r, sums, begin, end, out_row) where sums.at(c) (c in
// [begin, end), the band's columns) holds the sums over the cells of the
// window of radius `radius` around (r, c) that lie inside the grid; with
// margin >= radius every such window lies wholly inside. Contributions come a
// row at a time from sample_row(rr, x), which fills every position of x
// (SumsRow::set, or directly: per channel the value as hi and lo, zero for
// cells that do not take part, and the counts the tally keeps). Cells outside
// the band stay NaN.
template <std::size_t N, class SampleRow, class FinishRow>
Grid<double> sweep_window_sums(std::size_t rows, std::size_t cols, std::size_t radius,
                               std::size_t margin, Tally tally, SampleRow&& sample_row,
                               FinishRow&& finish_row) {
  const AxisBand band_r = axis_band(rows, margin), band_c = axis_band(cols, margin);
  if (band_r.empty() || band_c.empty())
    return par_map_rows(rows, cols, [](std::size_t, std::span<double>) {});
  // A window wider than the grid holds no more than the grid.
  radius = std::min(radius, std::max(rows, cols) - 1);
  const std::size_t width = 2 * radius + 1;

  // Buffers for each worker thread, reused from block to block: allocating
  // them afresh would cost more in page faults than the sums themselves.
  struct Workspace {
    std::vector<SumsRow<N>> columns;
    SumsRow<N> x, running, window;
    detail::SegmentScratch<N> scratch;
  };
  tbb::enumerable_thread_specific<Workspace> workspaces([&] {
    Workspace work{std::vector<SumsRow<N>>(std::min(width, rows), SumsRow<N>(cols, tally)),
                   SumsRow<N>(cols, tally), SumsRow<N>(cols, tally), SumsRow<N>(cols, tally),
                   {}};
    return work;
  });

  auto out = Grid<double>::uninitialized(rows, cols);
  // Output rows [b w, b w + w) take the column sums of padded rows
  // b w + j .. b w + w - 1 (a suffix of block b) and b w + w .. b w + w + j - 1
  // (a prefix of block b + 1); padded row e is grid row e - radius.
  par_for_rows((rows + width - 1) / width, [&](std::size_t b) {
    const std::size_t first = b * width, count = std::min(width, rows - first);
    std::fill(out.data() + first * cols, out.data() + (first + count) * cols,
              std::numeric_limits<double>::quiet_NaN());
    if (first + count <= band_r.begin || first >= band_r.end) return;

    Workspace& work = workspaces.local();
    // Suffixes: the running sum from the block's last padded row upward; it
    // lives in `running` until the first output row, then in the rows below.
    bool started = false;
    SumsRow<N>* below = &work.running;
    for (std::size_t j = width; j-- > 0;) {
      SumsRow<N>& here = j < count ? work.columns[j] : work.running;
      const std::size_t e = first + j;
      if (e >= radius && e - radius < rows) {
        sample_row(e - radius, work.x);
        if (started) detail::sum_rows(here, *below, work.x, 0, 0, cols);
        else detail::copy_row(here, work.x);
        started = true;
      } else if (started) {
        if (&here != below) detail::copy_row(here, *below);
      } else {
        detail::clear_row(here, 0, cols);
      }
      below = &here;
    }
    // Prefixes of the next block, added to the rows below the first.
    started = false;
    for (std::size_t j = 1; j < count; ++j) {
      const std::size_t e = first + width + j - 1;
      if (e >= radius && e - radius < rows) {
        sample_row(e - radius, work.x);
        if (started) detail::add_row(work.running, work.x, 0, 0, cols);
        else detail::copy_row(work.running, work.x);
        started = true;
      }
      if (started) detail::add_row(work.columns[j], work.running, 0, 0, cols);
    }

    for (std::size_t j = 0; j < count; ++j) {
      const std::size_t r = first + j;
      if (r < band_r.begin || r >= band_r.end) continue;
      detail::segment_sums(work.columns[j], radius, work.window, work.scratch);
      finish_row(r, static_cast<const SumsRow<N>&>(work.window), band_c.begin, band_c.end,
                 out.row(r));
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
      [&](std::size_t rr, SumsRow<N>& x) {
        for (std::size_t c = 0; c < cols; ++c) x.set(c, sample(rr, c));
      },
      [&](std::size_t r, const SumsRow<N>& window, std::size_t begin, std::size_t end,
          std::span<double> row) {
        const std::size_t rows_in = extent(r, rows);
        for (std::size_t c = begin; c < end; ++c) {
          WindowSums<N> sums = window.at(c);
          if (!tally.count) sums.count = rows_in * extent(c, cols);
          row[c] = finish(r, c, sums);
        }
      });
}

// The row-wise form for windows given row by row: half_widths[dr + R] is the
// half-width of window row dr = -R..R (window_half_widths). For every row r
// calls finish_row(r, sums, out_row) with sums.at(c) the sums over the cells
// of the window around (r, c) inside the grid. Each window row is a segment
// sum of its own width, so a cell costs a few additions per window row. Rows
// run in parallel.
template <std::size_t N, class SampleRow, class FinishRow>
Grid<double> sweep_disc_sums(std::size_t rows, std::size_t cols,
                             const std::vector<std::size_t>& half_widths, Tally tally,
                             SampleRow&& sample_row, FinishRow&& finish_row) {
  const std::size_t radius = half_widths.size() / 2;
  struct Workspace {
    SumsRow<N> x, segment, window;
    detail::SegmentScratch<N> scratch;
  };
  tbb::enumerable_thread_specific<Workspace> workspaces([&] {
    Workspace work{SumsRow<N>(cols, tally), SumsRow<N>(cols, tally), SumsRow<N>(cols, tally), {}};
    return work;
  });
  return par_map_rows(rows, cols, [&](std::size_t r, std::span<double> row) {
    const std::size_t first = r >= radius ? r - radius : 0;
    const std::size_t last = radius < rows - r ? r + radius : rows - 1;
    Workspace& work = workspaces.local();
    detail::clear_row(work.window, 0, cols);
    for (std::size_t rr = first; rr <= last; ++rr) {
      sample_row(rr, work.x);
      detail::segment_sums(work.x, half_widths[rr + radius - r], work.segment, work.scratch);
      detail::add_row(work.window, work.segment, 0, 0, cols);
    }
    finish_row(r, static_cast<const SumsRow<N>&>(work.window), row);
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
      [&](std::size_t rr, SumsRow<N>& x) {
        for (std::size_t c = 0; c < cols; ++c) x.set(c, sample(rr, c));
      },
      [&](std::size_t r, const SumsRow<N>& window, std::span<double> row) {
        for (std::size_t c = 0; c < cols; ++c) row[c] = finish(r, c, window.at(c));
      });
}

}  // namespace velmora
