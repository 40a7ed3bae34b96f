// Condat, "A direct algorithm for 1D total variation denoising" (IEEE Signal
// Processing Letters, 2013). The scan keeps the range [vmin, vmax] that the
// value of the current run can still take and the dual variables umin, umax;
// when one of them leaves [-lambda, lambda] the run before the last bound's
// position is settled at that bound and the scan starts again behind it.

#include "fluvial/tv_denoise.hpp"

#include <algorithm>
#include <cstddef>

namespace velmora::fluvial {

std::vector<double> tv_denoise(std::span<const double> y, double lambda) {
  const std::size_t n = y.size();
  std::vector<double> x(y.begin(), y.end());
  if (n < 2) return x;

  const double two_lambda = 2.0 * lambda;
  std::size_t k0 = 0;  // start of the open run
  double vmin = y[0] - lambda, vmax = y[0] + lambda;
  const auto settle = [&](std::size_t last, double value) {
    std::fill(x.begin() + std::ptrdiff_t(k0), x.begin() + std::ptrdiff_t(last) + 1, value);
    k0 = last + 1;
  };
  // k0 grows with every restart and a scan never passes the end, so this ends
  // after at most n restarts.
  for (;;) {
    std::size_t k = k0, k_minus = k0, k_plus = k0;
    double umin = lambda, umax = -lambda;
    for (;;) {
      if (k == n - 1) {
        if (umin < 0.0) {
          settle(k_minus, vmin);
          vmin = y[k0];
          vmax = vmin + two_lambda;
        } else if (umax > 0.0) {
          settle(k_plus, vmax);
          vmax = y[k0];
          vmin = vmax - two_lambda;
        } else {
          settle(n - 1, vmin + umin / static_cast<double>(n - k0));
          return x;
        }
        break;
      }
      umin = umin + y[k + 1] - vmin;
      if (umin < -lambda) {
        settle(k_minus, vmin);
        vmin = y[k0];
        vmax = vmin + two_lambda;
        break;
      }
      umax = umax + y[k + 1] - vmax;
      if (umax > lambda) {
        settle(k_plus, vmax);
        vmax = y[k0];
        vmin = vmax - two_lambda;
        break;
      }
      ++k;
      const double run = static_cast<double>(k - k0 + 1);
      if (umin >= lambda) {
        vmin = vmin + (umin - lambda) / run;
        umin = lambda;
        k_minus = k;
      }
      if (umax <= -lambda) {
        vmax = vmax + (umax + lambda) / run;
        umax = -lambda;
        k_plus = k;
      }
    }
  }
}

}  // namespace velmora::fluvial
