// Ordinary least squares per pixel: the line through the finite values
// against their times, with the two-sided t-test p-value of its slope.

#include <cmath>
#include <cstddef>

#include "temporal/stack_frame.hpp"
#include "temporal/trend.hpp"

namespace velmora::temporal {
namespace {

struct NoWorkspace {};

void linear_trend_pixel(std::span<const double> values, std::span<const double> times,
                        std::array<double*, 4> out, NoWorkspace&) {
  double sx = 0.0, sy = 0.0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < values.size(); ++i)
    if (std::isfinite(values[i])) {
      sx += times[i];
      sy += values[i];
      ++n;
    }
  if (n < 3) return;
  const double mx = sx / double(n), my = sy / double(n);
  double sxx = 0.0, syy = 0.0, sxy = 0.0;
  for (std::size_t i = 0; i < values.size(); ++i)
    if (std::isfinite(values[i])) {
      const double dx = times[i] - mx, dy = values[i] - my;
      sxx += dx * dx;
      syy += dy * dy;
      sxy += dy * dx;
    }
  if (sxx < 1e-30) return;
  const double slope = sxy / sxx;
  *out[0] = slope;
  *out[1] = my - mx * slope;
  *out[2] = syy > 1e-30 ? (sxy * sxy) / (syy * sxx) : 0.0;
  const double df = double(n - 2);
  double sse = syy - (sxy * sxy) / sxx;
  if (sse < 0.0) sse = 0.0;
  const double se = std::sqrt((sse / df) / sxx);
  if (se > 1e-30) *out[3] = t_test_p_value(slope / se, df);
  else if (std::abs(slope) > 1e-30) *out[3] = 0.0;  // an exact fit with a non-zero slope
}

}  // namespace

LinearTrendResult linear_trend(std::span<const Raster<double>* const> rasters,
                               const std::optional<std::vector<double>>& times) {
  return over_stack<LinearTrendResult, NoWorkspace>(rasters, times, linear_trend_pixel);
}

}  // namespace velmora::temporal
