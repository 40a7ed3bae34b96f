// Concavity by chi-elevation collinearity (the integral method of Perron and
// Royden, 2013, with a grid search over theta): per basin, chi is integrated
// once per candidate along a traversal order shared by all candidates, a line
// is fitted for each, and 200 resamples of the basin's cells give the
// interval. Resamples are independent and each keeps its own summation order,
// so they run in parallel without changing a bit of the result.

#include "fluvial/concavity.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

#include "cancellation.hpp"
#include "fluvial/profile_checks.hpp"
#include "fluvial/stream_traversal.hpp"
#include "pool.hpp"
#include "siphash.hpp"

namespace velmora::fluvial {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kReferenceArea = 1000000.0;  // m^2
constexpr std::size_t kMinimumCells = 30;
constexpr double kMinimumVariance = 1e-6;   // m^2
constexpr std::size_t kMinimumPoints = 3;
constexpr double kMinimumChiSpread = 1e-12;
constexpr std::size_t kResamples = 200;
constexpr std::uint64_t kBootstrapSeed = 42;
constexpr std::size_t kLowRank = 5, kHighRank = 194;  // of the sorted estimates
constexpr std::size_t kMaximumCandidates = 10000;

// The i-th index of resample b of a basin of n cells.
std::uint32_t bootstrap_index(std::int32_t basin, std::uint64_t b, std::uint64_t i,
                              std::uint32_t n) {
  std::array<std::uint8_t, 28> message;
  const auto put = [&](std::size_t at, auto value) {
    // Little-endian fields, whatever the machine.
    for (std::size_t k = 0; k < sizeof value; ++k)
      message[at + k] = std::uint8_t(std::uint64_t(value) >> (8 * k));
  };
  put(0, kBootstrapSeed);
  put(8, static_cast<std::uint32_t>(basin));
  put(12, b);
  put(20, i);
  return static_cast<std::uint32_t>(siphash13(0, 0, message) % n);
}

// The channel cells of one basin, numbered 0..m-1 in graph order, and the order
// in which chi reaches them from the basin's outlets.
struct BasinNetwork {
  std::vector<GraphIndex> cells;
  std::vector<std::uint32_t> outlets;  // local numbers
  struct Step {
    std::uint32_t cell, receiver;  // local numbers
    double length;
  };
  std::vector<Step> steps;  // breadth-first from the outlets
};

class Basins {
 public:
  Basins(const StreamGraph& graph, const Raster<std::int32_t>& basins)
      : graph_(graph), basin_of_(graph.size()), local_(graph.size()) {
    for (GraphIndex i = 0; i < graph.size(); ++i) basin_of_[i] = basins.data[graph.cell(i)];
    for (GraphIndex i = 0; i < graph.size(); ++i)
      if (basin_of_[i] != 0) members_.emplace_back(basin_of_[i], i);
    std::sort(members_.begin(), members_.end());
  }

  // Calls visit(id, cells) for every basin in ascending order of id, cells
  // in graph order.
  template <class Visit>
  void for_each(Visit&& visit) const {
    std::vector<GraphIndex> cells;
    for (std::size_t at = 0; at < members_.size();) {
      const std::int32_t id = members_[at].first;
      cells.clear();
      for (; at < members_.size() && members_[at].first == id; ++at)
        cells.push_back(members_[at].second);
      visit(id, cells);
    }
  }

  BasinNetwork network(std::int32_t id, const std::vector<GraphIndex>& cells, double cell_size) {
    BasinNetwork net;
    net.cells = cells;
    for (std::uint32_t k = 0; k < cells.size(); ++k) local_[cells[k]] = k;
    const auto inside = [&](GraphIndex i) { return i != StreamGraph::kNone && basin_of_[i] == id; };
    for (std::uint32_t k = 0; k < cells.size(); ++k)
      if (!inside(graph_.downstream(cells[k]))) net.outlets.push_back(k);
    // A cell has one receiver, so it is reached at most once; cells on a loop
    // of codes are never reached.
    std::vector<std::uint32_t> queue(net.outlets);
    for (std::size_t head = 0; head < queue.size(); ++head) {
      const GraphIndex c = cells[queue[head]];
      for (const GraphIndex u : graph_.upstream(c)) {
        if (!inside(u)) continue;
        net.steps.push_back({local_[u], queue[head], graph_.step_length(u, c, cell_size)});
        queue.push_back(local_[u]);
      }
    }
    return net;
  }

 private:
  const StreamGraph& graph_;
  std::vector<std::int32_t> basin_of_;  // per graph index
  std::vector<std::uint32_t> local_;    // per graph index, for the basin at hand
  std::vector<std::pair<std::int32_t, GraphIndex>> members_;
};

// Chi of every cell of the basin for one theta (NaN where not reached or where
// a drainage area on the way is not finite and positive).
void integrate_chi(const BasinNetwork& net, const std::vector<double>& area, double theta,
                   std::vector<double>& chi) {
  chi.assign(net.cells.size(), kNaN);
  for (const std::uint32_t o : net.outlets) chi[o] = 0.0;
  for (const BasinNetwork::Step& s : net.steps) {
    const double a = area[s.cell];
    chi[s.cell] = std::isfinite(chi[s.receiver]) && std::isfinite(a) && a > 0.0
                      ? chi[s.receiver] + s.length * std::pow(kReferenceArea / a, theta)
                      : kNaN;
  }
}

double rmse_of_line(const std::vector<double>& chi, std::span<const double> z,
                    std::span<const std::uint32_t> indices) {
  const auto usable = [&](std::uint32_t j) { return std::isfinite(chi[j]) && std::isfinite(z[j]); };
  std::size_t n = 0;
  double sum_chi = 0.0, sum_z = 0.0;
  for (const std::uint32_t j : indices) {
    if (!usable(j)) continue;
    ++n;
    sum_chi += chi[j];
    sum_z += z[j];
  }
  if (n < kMinimumPoints) return kInf;
  const double count = static_cast<double>(n);
  const double mean_chi = sum_chi / count, mean_z = sum_z / count;
  double sxy = 0.0, sxx = 0.0;
  for (const std::uint32_t j : indices) {
    if (!usable(j)) continue;
    const double dchi = chi[j] - mean_chi;
    sxy += dchi * (z[j] - mean_z);
    sxx += dchi * dchi;
  }
  if (sxx < kMinimumChiSpread) return kInf;
  const double b = sxy / sxx;
  const double a = mean_z - b * mean_chi;
  double residual = 0.0;
  for (const std::uint32_t j : indices) {
    if (!usable(j)) continue;
    const double r = z[j] - (a + b * chi[j]);
    residual += r * r;
  }
  return std::sqrt(residual / count);
}

std::pair<double, double> bootstrap_interval(std::int32_t basin,
                                             std::span<const std::vector<double>> chi_lists,
                                             std::span<const double> z,
                                             std::span<const double> candidates) {
  const auto n = static_cast<std::uint32_t>(z.size());
  std::array<double, kResamples> estimates;
  parallel_indices(std::size_t(0), kResamples, carrying_cancellation([&](std::size_t b) {
    std::vector<std::uint32_t> drawn(n);
    for (std::uint32_t i = 0; i < n; ++i) drawn[i] = bootstrap_index(basin, b, i, n);
    const ThetaFit fit = grid_search_theta(chi_lists, z, candidates, drawn);
    // A resample without a fit has no estimate, and an interval that counted
    // the stand-in first candidate as one would mislead.
    estimates[b] = std::isfinite(fit.rmse) ? fit.theta : kNaN;
  }));
  if (std::any_of(estimates.begin(), estimates.end(), [](double t) { return std::isnan(t); }))
    return {kNaN, kNaN};
  std::sort(estimates.begin(), estimates.end());
  return {estimates[kLowRank], estimates[kHighRank]};
}

}  // namespace

std::vector<double> theta_candidates(const ConcavityParams& params) {
  const auto [low, high] = params.theta_range;
  if (!(std::isfinite(low) && std::isfinite(high) && low <= high))
    throw Error::other("ConcavityParams.theta_range invalid: low=" + plain_float_text(low) +
                       " high=" + plain_float_text(high));
  const double step = params.theta_step;
  if (!(step > 0.0 && std::isfinite(step)))
    throw Error::other("ConcavityParams.theta_step must be > 0 (got " + plain_float_text(step) +
                       ")");
  const double intervals = std::floor((high - low) / step + 1e-9);
  if (!(intervals < double(kMaximumCandidates)))
    throw Error::other("ConcavityParams.theta_step " + plain_float_text(step) + " gives more than " +
                       std::to_string(kMaximumCandidates) + " candidates");
  std::vector<double> candidates;
  for (std::size_t k = 0; k <= static_cast<std::size_t>(intervals); ++k) {
    const double value = low + static_cast<double>(k) * step;
    // An exact quotient of integers: the double nearest the 12-decimal value.
    candidates.push_back(std::round(value * 1e12) / 1e12);
  }
  return candidates;
}

ThetaFit grid_search_theta(std::span<const std::vector<double>> chi_lists,
                           std::span<const double> z, std::span<const double> candidates,
                           std::span<const std::uint32_t> indices) {
  ThetaFit best{candidates.front(), kInf};
  for (std::size_t k = 0; k < candidates.size(); ++k) {
    throw_if_cancelled();
    const double rmse = rmse_of_line(chi_lists[k], z, indices);
    if (rmse < best.rmse) best = {candidates[k], rmse};
  }
  return best;
}

std::vector<BasinConcavity> concavity_index(const Raster<std::uint8_t>& stream,
                                            const Raster<std::uint8_t>& flow_dir,
                                            const Raster<double>& flow_acc,
                                            const Raster<double>& dem,
                                            const Raster<std::int32_t>& basins,
                                            const ConcavityParams& params) {
  require_positive("ConcavityParams.cell_size_m", params.cell_size_m);
  constexpr const char* kShapes = "raster shape mismatch: ";
  require_shape(flow_dir, stream, kShapes);
  require_shape(flow_acc, stream, kShapes);
  require_shape(dem, stream, kShapes);
  require_shape(basins, stream, kShapes);
  const std::vector<double> candidates = theta_candidates(params);
  const StreamGraph graph = StreamGraph::build(stream, flow_dir);

  const double cell = params.cell_size_m;
  std::vector<BasinConcavity> results;
  Basins all(graph, basins);
  all.for_each([&](std::int32_t id, const std::vector<GraphIndex>& cells) {
    if (cells.size() < kMinimumCells) return;
    const BasinNetwork net = all.network(id, cells, cell);
    if (net.outlets.empty()) return;

    std::vector<std::uint32_t> valid;  // local numbers with a finite elevation
    std::vector<double> z;
    for (std::uint32_t k = 0; k < cells.size(); ++k) {
      const double e = dem.data[graph.cell(cells[k])];
      if (!std::isfinite(e)) continue;
      valid.push_back(k);
      z.push_back(e);
    }
    if (z.size() < kMinimumCells) return;
    const double count = static_cast<double>(z.size());
    const double mean = std::accumulate(z.begin(), z.end(), 0.0) / count;
    double squares = 0.0;
    for (const double e : z) squares += (e - mean) * (e - mean);
    if (squares / count < kMinimumVariance) return;

    std::vector<double> area(cells.size());
    for (std::uint32_t k = 0; k < cells.size(); ++k)
      area[k] = flow_acc.data[graph.cell(cells[k])] * (cell * cell);
    std::vector<std::vector<double>> chi_lists(candidates.size());
    std::vector<double> chi;
    for (std::size_t c = 0; c < candidates.size(); ++c) {
      throw_if_cancelled();
      integrate_chi(net, area, candidates[c], chi);
      chi_lists[c].reserve(valid.size());
      for (const std::uint32_t k : valid) chi_lists[c].push_back(chi[k]);
    }

    std::vector<std::uint32_t> all_points(z.size());
    std::iota(all_points.begin(), all_points.end(), 0u);
    const ThetaFit fit = grid_search_theta(chi_lists, z, candidates, all_points);
    BasinConcavity result{id, kNaN, kNaN, kNaN, z.size(), fit.rmse};
    // No candidate fits (too few points with a chi, or no spread in chi): a
    // theta would only be the first candidate standing in.
    if (std::isfinite(fit.rmse)) {
      result.theta_opt = fit.theta;
      std::tie(result.theta_ci_low, result.theta_ci_high) =
          bootstrap_interval(id, chi_lists, z, candidates);
    }
    results.push_back(result);
  });
  return results;
}

}  // namespace velmora::fluvial
