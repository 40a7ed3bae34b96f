/*
 * Computes one statistic over a window's valid values, and collects those values from a raster
 * around a cell. compute_statistic may reorder the span in place, since median, percentile and
 * majority sort it. gather_window appends to out without clearing it.
 */
#include "statistics/focal_statistic.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "window/window_shape.hpp"

namespace velmora::stats {

namespace {

double sum_of(std::span<const double> values) {
  // Starting at -0.0 keeps a sum of negative zeros (or of no values) at -0.0; starting at +0.0
  // would turn it into +0.0.
  double sum = -0.0;
  for (const double v : values) sum += v;
  return sum;
}

double majority_of_sorted(std::span<const double> sorted) {
  constexpr double kTolerance = 1e-9;
  std::size_t best_start = 0, best_length = 0;
  for (std::size_t start = 0; start < sorted.size();) {
    std::size_t end = start + 1;
    while (end < sorted.size() && std::abs(sorted[end] - sorted[start]) < kTolerance) ++end;
    // A strict comparison lets the earliest, smallest value win ties between equally long runs.
    if (end - start > best_length) {
      best_start = start;
      best_length = end - start;
    }
    start = end;
  }
  return sorted[best_start];
}

}  // namespace

double compute_statistic(std::span<double> values, FocalStatistic statistic) {
  using Kind = FocalStatistic::Kind;
  const std::size_t n = values.size();
  auto sort = [&] { std::stable_sort(values.begin(), values.end()); };
  switch (statistic.kind) {
    case Kind::Mean:
      return sum_of(values) / double(n);
    case Kind::StdDev: {
      const double mean = sum_of(values) / double(n);
      double squares = -0.0;
      // Squares are taken about the mean rather than from sum(v^2), so nearly equal values keep
      // their precision.
      for (const double v : values) squares += (v - mean) * (v - mean);
      return std::sqrt(squares / double(n));
    }
    case Kind::Min:
    case Kind::Max:
    case Kind::Range: {
      double lo = std::numeric_limits<double>::infinity(), hi = -lo;
      for (const double v : values) {
        if (v < lo) lo = v;
        if (v > hi) hi = v;
      }
      return statistic.kind == Kind::Min ? lo : statistic.kind == Kind::Max ? hi : hi - lo;
    }
    case Kind::Sum:
      return sum_of(values);
    case Kind::Count:
      return double(n);
    case Kind::Median:
      if (n == 1) return values[0];
      sort();
      return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) * 0.5;
    case Kind::Percentile: {
      sort();
      // For example, n = 5 and percent 50 gives round(4 × 0.5) = 2, so values[2]. The clamp covers
      // percents above 100, and a position at or below zero picks index 0.
      const double position = std::round(double(n - 1) * (statistic.percent / 100.0));
      const std::size_t k = position > 0.0 ? std::min(std::size_t(position), n - 1) : 0;
      return values[k];
    }
    case Kind::Majority:
      if (n == 1) return values[0];
      sort();
      return majority_of_sorted(values);
  }
  return std::numeric_limits<double>::quiet_NaN();
}

void gather_window(const Raster<double>& raster, std::size_t r, std::size_t c,
                   const std::vector<std::size_t>& half_widths, std::vector<double>& out) {
  for_each_window_cell(raster.rows(), raster.cols(), r, c, half_widths,
                       [&](std::size_t rr, std::size_t cc) {
                         const double v = raster.data(rr, cc);
                         if (raster.is_valid(v)) out.push_back(v);
                       });
}

}  // namespace velmora::stats
