#pragma once
// Rows of double-double sums: what one cell contributes to the windows that
// hold it, and the row-wide additions the window-sums engine is built from.
// Rows are stored channel by channel so that every pass streams through
// memory and vectorises; each addition is a double-double addition
// renormalised at every step, element by element, so rows add exactly as
// single cells would.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

#include "double_double.hpp"

namespace velmora {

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

// out[c] = a[c] + x[c] for c in [begin, end): double-double additions,
// renormalised, element by element. `out` may be `a`.
template <std::size_t N>
void sum_rows(SumsRow<N>& out, const SumsRow<N>& a, const SumsRow<N>& x, std::size_t begin,
              std::size_t end) noexcept {
  const bool in_place = &out == &a;
  for (std::size_t k = 0; k < N; ++k) {
    const double* xh = x.hi[k].data();
    const double* xl = x.lo[k].data();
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
    const double* __restrict more = q.data();
    for (std::size_t c = begin; c < end; ++c) to[c] = from[c] + more[c];
  };
  if (!out.count.empty()) counts(out.count, a.count, x.count);
  if (!out.nonfinite.empty()) counts(out.nonfinite, a.nonfinite, x.nonfinite);
}

// into[c] += x[c] for c in [begin, end).
template <std::size_t N>
void add_row(SumsRow<N>& into, const SumsRow<N>& x, std::size_t begin, std::size_t end) noexcept {
  sum_rows(into, into, x, begin, end);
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

}  // namespace detail
}  // namespace velmora
