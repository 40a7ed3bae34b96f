#include "interpolation/variogram.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "cancellation.hpp"
#include "error.hpp"
#include "pool.hpp"

namespace velmora::interpolation {

double variogram_curve(VariogramModel model, double nugget, double partial_sill, double range,
                       double h) {
  if (h < 1e-15) return 0.0;
  switch (model) {
    case VariogramModel::Spherical: {
      if (h >= range) return nugget + partial_sill;
      const double r = h / range;
      return nugget + partial_sill * (r * 1.5 + ((r * -0.5) * r) * r);
    }
    case VariogramModel::Exponential:
      return nugget + partial_sill * (1.0 - std::exp((h * -3.0) / range));
    case VariogramModel::Gaussian:
      return nugget + partial_sill * (1.0 - std::exp(((h * -3.0) * h) / (range * range)));
  }
  return std::numeric_limits<double>::quiet_NaN();
}

namespace {

// Bins above this are refused: the bins of every pair block in flight are kept
// side by side.
constexpr std::size_t kMaxLags = 65536;

// Pairs are taken in blocks of this many first samples; each block sums its
// pairs in pair order and the blocks' sums are added in block order, so the
// result does not depend on the number of threads. Up to this many samples
// there is one block, and the sums run in plain pair order.
constexpr std::size_t kPairBlockRows = 256;
// Blocks worked on at once, each with its own bins.
constexpr std::size_t kBlocksInFlight = 64;

double largest_pair_distance(std::span<const SamplePoint> s) {
  // The root is monotone, so the largest distance is the root of the largest
  // squared distance; a maximum does not depend on the order it is taken in,
  // and NaN never counts.
  const double largest2 = parallel_fold(
      std::size_t{0}, s.size(), 0.0,
      carrying_cancellation([&](std::size_t first, std::size_t last, double largest) {
        for (std::size_t i = first; i != last; ++i) {
          throw_if_cancelled();  // a million samples make a block of rows long
          for (std::size_t j = i + 1; j < s.size(); ++j) {
            const double d2 = squared_distance(s[i].x, s[i].y, s[j].x, s[j].y);
            largest = d2 > largest ? d2 : largest;
          }
        }
        return largest;
      }),
      [](double a, double b) { return std::max(a, b); });
  return std::sqrt(largest2);
}

// t rounded to the nearest integer, halves away from zero, for 0 <= t < 2^52
// (whole part and fraction are then exact).
std::int64_t round_half_away(double t) {
  const auto whole = std::int64_t(t);
  const double fraction = t - double(whole);
  return whole + (fraction >= 0.5);
}

struct Bins {
  std::vector<double> sum;
  std::vector<std::uint64_t> count;
};

}  // namespace

EmpiricalVariogram empirical_variogram(std::span<const SamplePoint> samples,
                                       const VariogramParams& params) {
  const std::size_t n = samples.size();
  if (n < 2) throw Error::algorithm("Need at least 2 points for variogram");
  if (params.n_lags > kMaxLags)
    throw Error::invalid_parameter("n_lags", std::to_string(params.n_lags),
                                   "at most " + std::to_string(kMaxLags) + " lag bins");
  const double max_lag = params.max_lag ? *params.max_lag : largest_pair_distance(samples) / 2.0;
  if (!(max_lag > 0.0)) throw Error::algorithm("Max lag must be positive");

  const std::size_t n_lags = params.n_lags;
  const double width = max_lag / double(n_lags);
  EmpiricalVariogram result;
  result.lags.resize(n_lags);
  for (std::size_t k = 0; k < n_lags; ++k) result.lags[k] = (double(k) + 0.5) * width;
  const double half_window = (params.lag_tolerance * width) * 0.5;

  // Pairs beyond this squared distance fall past the last bin whatever the
  // rounding (the margin is far wider than it); the rest need their root.
  const double beyond = max_lag * (1.0 + 1e-9);
  const double beyond2 = beyond * beyond;
  const double last_bin_edge = double(n_lags) - 0.5;
  auto add_pairs = [&](std::size_t first, std::size_t last, Bins& bins) {
    bins.sum.assign(n_lags, 0.0);
    bins.count.assign(n_lags, 0);
    for (std::size_t i = first; i < last; ++i) {
      throw_if_cancelled();  // a row is n pairs; a block of rows is long for a million samples
      for (std::size_t j = i + 1; j < n; ++j) {
        const double d2 = squared_distance(samples[i].x, samples[i].y, samples[j].x, samples[j].y);
        if (!(d2 <= beyond2)) continue;  // NaN distances are never counted either
        const double d = std::sqrt(d2);
        // The bin is t rounded half away from zero; it lies in [0, n_lags)
        // exactly when t does in (-0.5, n_lags - 0.5).
        const double t = d / width - 0.5;
        if (!(t > -0.5 && t < last_bin_edge)) continue;
        const auto b = std::size_t(round_half_away(t));
        if (!(std::abs(d - result.lags[b]) <= half_window)) continue;
        const double diff = samples[i].value - samples[j].value;
        bins.sum[b] += diff * diff;
        ++bins.count[b];
      }
    }
  };

  Bins total;
  total.sum.assign(n_lags, 0.0);
  total.count.assign(n_lags, 0);
  const std::size_t blocks = (n + kPairBlockRows - 1) / kPairBlockRows;
  std::vector<Bins> in_flight(std::min(blocks, kBlocksInFlight));
  for (std::size_t wave = 0; wave < blocks; wave += kBlocksInFlight) {
    throw_if_cancelled();
    const std::size_t count = std::min(kBlocksInFlight, blocks - wave);
    parallel_indices(std::size_t(0), count, carrying_cancellation([&](std::size_t t) {
                       const std::size_t block = wave + t;
                       add_pairs(block * kPairBlockRows, std::min(n, (block + 1) * kPairBlockRows),
                                 in_flight[t]);
                     }));
    for (std::size_t t = 0; t < count; ++t)
      for (std::size_t k = 0; k < n_lags; ++k) {
        total.sum[k] += in_flight[t].sum[k];
        total.count[k] += in_flight[t].count[k];
      }
  }

  result.semivariance.resize(n_lags);
  for (std::size_t k = 0; k < n_lags; ++k)
    result.semivariance[k] = total.count[k] > 0
                                 ? total.sum[k] / (2.0 * double(total.count[k]))
                                 : std::numeric_limits<double>::quiet_NaN();
  result.counts = std::move(total.count);
  return result;
}

FittedVariogram fit_variogram(const EmpiricalVariogram& empirical, VariogramModel model) {
  struct Bin {
    double lag, semivariance, count;
  };
  std::vector<Bin> usable;
  const std::size_t common = std::min({empirical.lags.size(), empirical.semivariance.size(),
                                       empirical.counts.size()});
  for (std::size_t k = 0; k < common; ++k)
    if (!std::isnan(empirical.semivariance[k]) && empirical.counts[k] > 0)
      usable.push_back({empirical.lags[k], empirical.semivariance[k], double(empirical.counts[k])});
  if (usable.size() < 3) throw Error::algorithm("Need at least 3 valid lag bins to fit variogram");
  double g_max = 0.0;
  for (const Bin& bin : usable) g_max = std::max(g_max, bin.semivariance);
  if (g_max <= 0.0) throw Error::algorithm("All semivariance values are zero");
  const double last_lag = usable.back().lag;

  FittedVariogram best{model, 0.0, g_max, last_lag, g_max, std::numeric_limits<double>::max()};
  for (int i = 0; i <= 10; ++i) {
    const double nugget = (double(i) * g_max) / 20.0;
    for (int s = 1; s <= 10; ++s) {
      const double sill = (double(s) * g_max) / 10.0;
      if (nugget >= sill) continue;
      for (int t = 1; t <= 20; ++t) {
        const double range = (double(t) * (2.0 * last_lag)) / 20.0;
        double error = 0.0;
        for (const Bin& bin : usable) {
          const double r =
              bin.semivariance - variogram_curve(model, nugget, sill - nugget, range, bin.lag);
          error += (bin.count * r) * r;
        }
        if (error < best.weighted_sse) best = {model, nugget, sill, range, sill - nugget, error};
      }
    }
  }
  return best;
}

FittedVariogram fit_best_variogram(const EmpiricalVariogram& empirical) {
  std::optional<FittedVariogram> best;
  for (VariogramModel model :
       {VariogramModel::Spherical, VariogramModel::Exponential, VariogramModel::Gaussian}) {
    try {
      FittedVariogram fit = fit_variogram(empirical, model);
      if (!best || fit.weighted_sse < best->weighted_sse) best = fit;
    } catch (const Error&) {
      // A model that cannot be fitted is passed over.
    }
  }
  if (!best) throw Error::algorithm("Could not fit any variogram model");
  return *best;
}

}  // namespace velmora::interpolation
