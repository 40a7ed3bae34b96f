// Chi by one breadth-first pass upstream from the outlets, integrating with the
// trapezoid rule over each step between a cell and its donor.

#include "fluvial/chi.hpp"

#include <cmath>
#include <limits>

#include "fluvial/profile_checks.hpp"

namespace velmora::fluvial {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

std::vector<double> chi_along(const StreamGraph& graph, const Raster<double>& flow_acc,
                              const ChiParams& params) {
  const double cell = params.cell_size_m;
  const auto area = [&](GraphIndex i) {
    return (flow_acc.data[graph.cell(i)] + 1.0) * cell * cell;
  };
  const auto usable = [](double a) { return std::isfinite(a) && a > 0.0; };
  const auto integrand = [&](double a) { return std::pow(params.a_0_m2 / a, params.theta_ref); };

  std::vector<double> chi(graph.size(), kNaN);
  // The integrand of each queued cell, worked out when its receiver queued it.
  std::vector<double> t(graph.size(), kNaN);
  std::vector<GraphIndex> queue;
  queue.reserve(graph.size());
  for (GraphIndex i = 0; i < graph.size(); ++i) {
    if (!graph.is_outlet(i)) continue;
    chi[i] = 0.0;
    if (const double a = area(i); usable(a)) t[i] = integrand(a);
    queue.push_back(i);
  }
  // Every cell has one receiver, so each enters the queue at most once.
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const GraphIndex u = queue[head];
    const bool u_usable = std::isfinite(chi[u]) && usable(area(u));
    for (const GraphIndex v : graph.upstream(u)) {
      const double a = area(v);
      if (usable(a)) t[v] = integrand(a);
      if (u_usable && usable(a)) {
        const double dx = graph.step_length(u, v, cell);
        chi[v] = (dx * (t[v] + t[u])) * 0.5 + chi[u];
      }
      queue.push_back(v);
    }
  }
  return chi;
}

Raster<double> chi_transform(const Raster<std::uint8_t>& stream,
                             const Raster<std::uint8_t>& flow_dir,
                             const Raster<double>& flow_acc, const ChiParams& params) {
  require_positive("ChiParams.cell_size_m", params.cell_size_m);
  require_positive("ChiParams.a_0_m2", params.a_0_m2);
  if (!same_shape(flow_acc, stream))
    throw Error::other("flow_acc shape " + shape_text(flow_acc) + " does not match stream shape " +
                       shape_text(stream));
  const StreamGraph graph = StreamGraph::build(stream, flow_dir);
  const std::vector<double> chi = chi_along(graph, flow_acc, params);

  auto grid = Grid<double>::filled(stream.rows(), stream.cols(), kNaN);
  for (GraphIndex i = 0; i < graph.size(); ++i) grid[graph.cell(i)] = chi[i];
  return Raster<double>::derived_from(stream, std::move(grid));
}

}  // namespace velmora::fluvial
