#pragma once
// Window sums along one row of double-double sums, each window the sum of its
// own cells only.

#include <algorithm>
#include <cstddef>
#include <vector>

#include "window/sums_row.hpp"

namespace velmora::detail {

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

}  // namespace velmora::detail
