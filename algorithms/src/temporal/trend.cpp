#include "temporal/trend.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "par_map.hpp"

namespace velmora::temporal {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The shared frame: validates the stack, fixes the times, and runs
// `pixel(values of the pixel in band order, times, four output cells)` on
// every pixel, rows in parallel; cells a pixel leaves alone stay NaN.
template <class Pixel>
std::array<Raster<double>, 4> over_stack(std::span<const Raster<double>* const> rasters,
                                         const std::optional<std::vector<double>>& given_times,
                                         Pixel&& pixel) {
  if (rasters.size() < 3) throw Error::other("trend analysis requires at least 3 time steps");
  const Raster<double>& first = *rasters[0];
  const std::size_t rows = first.rows(), cols = first.cols(), bands = rasters.size();
  for (const Raster<double>* r : rasters)
    if (r->rows() != rows || r->cols() != cols)
      throw Error::size_mismatch(rows, cols, r->rows(), r->cols());
  if (given_times && given_times->size() != bands)
    throw Error::other("times length " + std::to_string(given_times->size()) +
                       " != raster count " + std::to_string(bands));
  std::vector<double> times(bands);
  for (std::size_t i = 0; i < bands; ++i) times[i] = given_times ? (*given_times)[i] : double(i);

  std::array<Grid<double>, 4> grids;
  for (auto& g : grids) g = Grid<double>::filled(rows, cols, kNaN);
  par_for_rows(cols ? rows : 0, [&](std::size_t r) {
    std::vector<double> series(bands);  // one per row task, reused for every pixel
    for (std::size_t c = 0; c < cols; ++c) {
      for (std::size_t b = 0; b < bands; ++b) series[b] = rasters[b]->data(r, c);
      std::array<double*, 4> out = {&grids[0](r, c), &grids[1](r, c), &grids[2](r, c),
                                    &grids[3](r, c)};
      pixel(std::span<const double>(series), std::span<const double>(times), out);
    }
  });
  std::array<Raster<double>, 4> result;
  for (std::size_t i = 0; i < 4; ++i) result[i] = Raster<double>::derived_from(first, std::move(grids[i]));
  return result;
}

void linear_trend_pixel(std::span<const double> values, std::span<const double> times,
                        std::array<double*, 4> out) {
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
  else if (std::abs(slope) > 1e-30) *out[3] = 0.0;
}

// Keys that order doubles as the doubles themselves (NaN excluded).
std::uint64_t order_key(double v) {
  const auto bits = std::bit_cast<std::uint64_t>(v == 0.0 ? 0.0 : v);
  return bits >> 63 ? ~bits : bits | (std::uint64_t(1) << 63);
}
double from_order_key(std::uint64_t key) {
  return std::bit_cast<double>(key >> 63 ? key & ~(std::uint64_t(1) << 63) : ~key);
}

// Up to this many pairwise slopes a pixel stores them and selects the median;
// beyond it the median is found by bisection over the slopes' float order,
// counting the pairs at or below a candidate on every step without storing
// them, so memory stays linear in the series length.
constexpr std::size_t kStoredSlopes = std::size_t(1) << 20;

}  // namespace

double sens_slope_series(std::span<const double> series, std::span<const double> times) {
  std::vector<double> v, t;
  for (std::size_t i = 0; i < series.size(); ++i)
    if (std::isfinite(series[i])) {
      v.push_back(series[i]);
      t.push_back(times[i]);
    }
  const std::size_t n = v.size();
  // Slopes of pairs with equal times are skipped; NaN slopes (from non-finite
  // times) have no place in the order and are skipped too.
  auto for_each_slope = [&](auto&& f) {
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = i + 1; j < n; ++j) {
        const double dt = t[j] - t[i];
        if (dt == 0.0) continue;
        const double s = (v[j] - v[i]) / dt;
        if (!std::isnan(s)) f(s);
      }
  };
  std::uint64_t m = 0;
  for_each_slope([&](double) { ++m; });
  if (m == 0) return kNaN;

  // The k-th smallest slope (from 0).
  std::vector<double> stored;
  if (m <= kStoredSlopes) {
    stored.reserve(m);
    for_each_slope([&](double s) { stored.push_back(s); });
  }
  auto kth = [&](std::uint64_t k) {
    if (!stored.empty()) {
      std::nth_element(stored.begin(), stored.begin() + std::ptrdiff_t(k), stored.end());
      return stored[k];
    }
    // The smallest key whose slope has more than k slopes at or below it.
    std::uint64_t low = 0, high = ~std::uint64_t(0);
    while (low < high) {
      const std::uint64_t mid = low + (high - low) / 2;
      std::uint64_t at_or_below = 0;
      for_each_slope([&](double s) { at_or_below += order_key(s) <= mid; });
      if (at_or_below > k) high = mid;
      else low = mid + 1;
    }
    return from_order_key(low);
  };
  if (m % 2 == 1) return kth(m / 2);
  const double lower = kth(m / 2 - 1);
  const double upper = kth(m / 2);
  return (lower + upper) * 0.5;
}

namespace {

void mann_kendall_pixel(std::span<const double> values, std::span<const double> times,
                        std::array<double*, 4> out, std::vector<double>& finite) {
  finite.clear();
  for (double v : values)
    if (std::isfinite(v)) finite.push_back(v);
  const std::size_t n = finite.size();
  if (n < 3) return;
  std::int64_t s = 0;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j) {
      const double d = finite[j] - finite[i];
      s += (d > 0.0) - (d < 0.0);
    }
  *out[3] = sens_slope_series(values, times);

  std::sort(finite.begin(), finite.end());
  const double nd = double(n);
  const double npairs = ((nd - 1.0) * nd) * 0.5;
  double ties = 0.0, tie_variance = 0.0;
  for (std::size_t i = 0; i < n;) {
    std::size_t j = i + 1;
    while (j < n && finite[j] == finite[i]) ++j;
    const double t = double(j - i);
    if (j - i >= 2) {
      ties += ((t - 1.0) * t) * 0.5;
      tie_variance += (2.0 * t + 5.0) * ((t - 1.0) * t);
    }
    i = j;
  }
  const double denominator = (npairs - ties) * npairs;
  if (denominator > 0.0) *out[0] = double(s) / std::sqrt(denominator);
  const double variance = (((nd - 1.0) * nd) * (2.0 * nd + 5.0) - tie_variance) / 18.0;
  if (!(variance > 0.0)) return;
  const double z = s > 0 ? double(s - 1) / std::sqrt(variance)
                 : s < 0 ? double(s + 1) / std::sqrt(variance)
                         : 0.0;
  const double p = 2.0 * normal_cdf(-std::abs(z));
  *out[1] = p;
  *out[2] = p < 0.05 && s > 0 ? 1.0 : p < 0.05 && s < 0 ? -1.0 : 0.0;
}

}  // namespace

LinearTrendResult linear_trend(std::span<const Raster<double>* const> rasters,
                               const std::optional<std::vector<double>>& times) {
  auto [slope, intercept, r_squared, p_value] = over_stack(rasters, times, linear_trend_pixel);
  return {std::move(slope), std::move(intercept), std::move(r_squared), std::move(p_value)};
}

MannKendallResult mann_kendall_with_times(std::span<const Raster<double>* const> rasters,
                                          const std::optional<std::vector<double>>& times) {
  auto [tau, p_value, trend, sens] = over_stack(
      rasters, times,
      [](std::span<const double> values, std::span<const double> t, std::array<double*, 4> out) {
        thread_local std::vector<double> finite;
        mann_kendall_pixel(values, t, out, finite);
      });
  return {std::move(tau), std::move(p_value), std::move(trend), std::move(sens)};
}

}  // namespace velmora::temporal
