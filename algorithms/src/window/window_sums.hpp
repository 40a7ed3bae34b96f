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
  if constexpr (InPlace) {
    for (std::size_t c = begin; c < end; ++c) {
      const DoubleDouble s = accumulate({hi[c], lo[c]}, {x_hi[c], x_lo[c]});
      hi[c] = s.hi, lo[c] = s.lo;
    }
  } else {
    [&](double* __restrict h, double* __restrict l, const double* __restrict ah,
        const double* __restrict al) {
      for (std::size_t c = begin; c < end; ++c) {
        const DoubleDouble s = accumulate({ah[c], al[c]}, {x_hi[c], x_lo[c]});
        h[c] = s.hi, l[c] = s.lo;
      }
    }(hi, lo, a_hi, a_lo);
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

// into[at + i] += x[i] for i in [0, count).
template <std::size_t N>
void add_at(SumsRow<N>& into, std::size_t at, const SumsRow<N>& x, std::size_t count) noexcept {
  for (std::size_t k = 0; k < N; ++k)
    sum_doubles<true>(into.hi[k].data() + at, into.lo[k].data() + at, nullptr, nullptr,
                      x.hi[k].data(), x.lo[k].data(), 0, count);
  for_each_count(into, x, [&](std::vector<double>& a, const std::vector<double>& b) {
    for (std::size_t i = 0; i < count; ++i) a[at + i] += b[i];
  });
}

// into[c] = x[c] for c in [begin, end).
template <std::size_t N>
void copy_row(SumsRow<N>& into, const SumsRow<N>& x, std::size_t begin, std::size_t end) noexcept {
  for (std::size_t k = 0; k < N; ++k) {
    std::copy(x.hi[k].begin() + begin, x.hi[k].begin() + end, into.hi[k].begin() + begin);
    std::copy(x.lo[k].begin() + begin, x.lo[k].begin() + end, into.lo[k].begin() + begin);
  }
  for_each_count(into, x, [&](std::vector<double>& a, const std::vector<double>& b) {
    std::copy(b.begin() + begin, b.begin() + end, a.begin() + begin);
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

// Buffers of window_sums_along: the suffix and prefix sums of a group of
// blocks and the window sums they make.
template <std::size_t N>
struct BlockScratch {
  SumsRow<N> suffix, prefix, window;
};

// The window sums along one row. `padded` holds column c of a row of n at
// position pad + c, with zeros at least 3h + 1 positions beyond either end
// (pad >= h). For every column c the window sum covers columns c - h .. c + h;
// consume(sums, first, last) receives them in chunks, sums.at(c - first)
// for c in [first, last).
//
// In the positions q = c + pad - h where windows start, the row is cut into
// blocks of w = 2h + 1: the window starting at q is the suffix of its block
// from q plus the prefix of the next block up to q + 2h. The running sums
// within a block carry their exact rounding errors in `lo` (Neumaier), so
// that each addition waits for one rounded addition only; a block's suffix
// and the next block's prefix advance side by side. Blocks are taken a group
// at a time (some 512 positions), whose windows are then combined and handed
// on while everything is still in the first-level cache.
template <std::size_t N, class Consume>
void window_sums_along(const SumsRow<N>& padded, std::size_t pad, std::size_t n, std::size_t h,
                       BlockScratch<N>& scratch, Consume&& consume) {
  if (n == 0) return;
  const Tally tally = padded.tally();
  const std::size_t width = 2 * h + 1, origin = pad - h;
  const std::size_t group = std::max<std::size_t>(1, 512 / width) * width;
  SumsRow<N>& suffix = scratch.suffix;
  SumsRow<N>& prefix = scratch.prefix;
  SumsRow<N>& window = scratch.window;
  if (window.size() != group || window.tally().count != tally.count ||
      window.tally().nonfinite != tally.nonfinite) {
    suffix.resize(group, tally);
    prefix.resize(group, tally);
    window.resize(group, tally);
  }
  for (std::size_t t0 = 0; t0 < n; t0 += group) {
    const std::size_t m = std::min(group, n - t0);  // windows starting in this group
    const std::size_t blocks = (m + width - 1) / width;
    // suffix[i]: the sum from position t0 + i to its block's end; prefix[i]:
    // the sum from the start of the block after i's to the position one block
    // after t0 + i, zero at each block's last position (the window starting
    // a block is that block alone).
    for (std::size_t k = 0; k < N; ++k) {
      const double* xh = padded.hi[k].data() + origin + t0;
      const double* xl = padded.lo[k].data() + origin + t0;
      double *sh = suffix.hi[k].data(), *sl = suffix.lo[k].data();
      double *ph = prefix.hi[k].data(), *pl = prefix.lo[k].data();
      for (std::size_t b = 0; b < blocks; ++b) {
        const std::size_t t = b * width, e = t + width - 1;
        double bh = xh[e], bl = xl[e], fh = xh[t + width], fl = xl[t + width];
        sh[e] = bh, sl[e] = bl, ph[t] = fh, pl[t] = fl;
        for (std::size_t i = 1; i < width; ++i) {
          const DoubleDouble back = two_sum(bh, xh[e - i]), ahead = two_sum(fh, xh[t + width + i]);
          bh = back.hi, bl += back.lo + xl[e - i];
          fh = ahead.hi, fl += ahead.lo + xl[t + width + i];
          sh[e - i] = bh, sl[e - i] = bl, ph[t + i] = fh, pl[t + i] = fl;
        }
        ph[e] = pl[e] = 0.0;
      }
      const DoubleDouble first = two_sum(sh[0], sl[0]);
      window.hi[k][0] = first.hi;
      window.lo[k][0] = first.lo;
      if (m > 1)
        sum_doubles<false>(window.hi[k].data() + 1, window.lo[k].data() + 1, sh + 1, sl + 1, ph, pl,
                           0, m - 1);
    }
    auto counts = [&](const std::vector<double>& xs, std::vector<double>& sc,
                      std::vector<double>& pc, std::vector<double>& wc) {
      const double* x = xs.data() + origin + t0;
      for (std::size_t b = 0; b < blocks; ++b) {
        const std::size_t t = b * width, e = t + width - 1;
        double back = x[e], ahead = x[t + width];
        sc[e] = back, pc[t] = ahead;
        for (std::size_t i = 1; i < width; ++i) {
          sc[e - i] = back += x[e - i];
          pc[t + i] = ahead += x[t + width + i];
        }
        pc[e] = 0.0;
      }
      wc[0] = sc[0];
      for (std::size_t i = 1; i < m; ++i) wc[i] = sc[i] + pc[i - 1];
    };
    if (tally.count) counts(padded.count, suffix.count, prefix.count, window.count);
    if (tally.nonfinite) counts(padded.nonfinite, suffix.nonfinite, prefix.nonfinite, window.nonfinite);
    consume(static_cast<const SumsRow<N>&>(window), t0, t0 + m);
  }
}

// Length of a padded row of n positions for windows up to `radius` wide (see
// window_sums_along), the row starting at position `radius`.
constexpr std::size_t padded_length(std::size_t n, std::size_t radius) noexcept {
  return n + 4 * radius + 2;
}

}  // namespace detail

// The row-wise form of the square-window engine. For every output row r of
// the band of cells at least `margin` from each edge, calls
// finish(r, sums, first, last, out_row) for consecutive chunks [first, last)
// of the band's columns, where sums.at(c - first) holds the sums over the
// cells of the window of radius `radius` around (r, c) that lie inside the
// grid; with margin >= radius every such window lies wholly inside.
// Contributions come a row at a time from sample_row(rr, x, at), which fills
// the positions at .. at + cols - 1 of x with columns 0 .. cols - 1: per
// channel the value as hi and lo (zero for a cell that does not take part),
// and the counts the tally keeps (SumsRow::set). Cells outside the band stay
// NaN.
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
  const std::size_t length = detail::padded_length(cols, radius);
  const std::size_t begin = radius, end = radius + cols;  // where a padded row's columns lie

  // Buffers for each worker thread, reused from block to block: allocating
  // them afresh would cost more in page faults than the sums themselves. The
  // rows are padded once, and only their middles are ever written.
  struct Workspace {
    std::vector<SumsRow<N>> columns;
    SumsRow<N> x, running;
    detail::BlockScratch<N> scratch;
  };
  tbb::enumerable_thread_specific<Workspace> workspaces([&] {
    Workspace work{std::vector<SumsRow<N>>(std::min(width, rows), SumsRow<N>(length, tally)),
                   SumsRow<N>(length, tally), SumsRow<N>(length, tally), {}};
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
        sample_row(e - radius, work.x, begin);
        if (started) detail::sum_rows(here, *below, work.x, 0, begin, end);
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
      const std::size_t e = first + width + j - 1;
      if (e >= radius && e - radius < rows) {
        sample_row(e - radius, work.x, begin);
        if (started) detail::add_row(work.running, work.x, 0, begin, end);
        else detail::copy_row(work.running, work.x, begin, end);
        started = true;
      }
      if (started) detail::add_row(work.columns[j], work.running, 0, begin, end);
    }

    for (std::size_t j = 0; j < count; ++j) {
      const std::size_t r = first + j;
      if (r < band_r.begin || r >= band_r.end) continue;
      const std::span<double> row = out.row(r);
      detail::window_sums_along(
          work.columns[j], begin, cols, radius, work.scratch,
          [&](const SumsRow<N>& sums, std::size_t lo, std::size_t hi) {
            const std::size_t a = std::max(lo, band_c.begin), z = std::min(hi, band_c.end);
            if (a < z) finish(r, sums, a - lo, a, z, row);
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
      [&](std::size_t rr, SumsRow<N>& x, std::size_t at) {
        for (std::size_t c = 0; c < cols; ++c) x.set(at + c, sample(rr, c));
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
  tbb::enumerable_thread_specific<Workspace> workspaces([&] {
    Workspace work{SumsRow<N>(length, tally), SumsRow<N>(cols, tally), {}};
    return work;
  });
  return par_map_rows(rows, cols, [&](std::size_t r, std::span<double> row) {
    const std::size_t first = r >= radius ? r - radius : 0;
    const std::size_t last = radius < rows - r ? r + radius : rows - 1;
    Workspace& work = workspaces.local();
    detail::clear_row(work.window, 0, cols);
    for (std::size_t rr = first; rr <= last; ++rr) {
      sample_row(rr, work.x, radius);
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
      [&](std::size_t rr, SumsRow<N>& x, std::size_t at) {
        for (std::size_t c = 0; c < cols; ++c) x.set(at + c, sample(rr, c));
      },
      [&](std::size_t r, const SumsRow<N>& window, std::size_t, std::size_t, std::size_t,
          std::span<double> row) {
        for (std::size_t c = 0; c < cols; ++c) row[c] = finish(r, c, window.at(c));
      });
}

}  // namespace velmora
