// Raw steepness per cell, then a moving average along the channel: each cell
// walks downstream and up its main stem until the distance walked passes half
// the window. The walks of different cells are independent, so they run in
// parallel and each cell's sum keeps its fixed order (the cell, the cells
// below it nearest first, the cells above it nearest first).

#include "fluvial/channel_steepness.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include "cancellation.hpp"
#include "fluvial/profile_checks.hpp"
#include "fluvial/stream_traversal.hpp"
#include "pool.hpp"

namespace velmora::fluvial {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMinimumArea = 1000000.0;  // m^2 for a raw value of its own

std::vector<double> raw_steepness(const StreamGraph& graph, const Raster<double>& flow_acc,
                                  const Raster<double>& dem, const KsnParams& params) {
  const double cell = params.cell_size_m;
  std::vector<double> raw(graph.size(), kNaN);
  CancellationPoll poll;
  for (GraphIndex i = 0; i < graph.size(); ++i) {
    poll();
    const GraphIndex j = graph.downstream(i);
    if (j == StreamGraph::kNone) continue;
    const double zi = dem.data[graph.cell(i)], zj = dem.data[graph.cell(j)];
    if (!std::isfinite(zi) || !std::isfinite(zj)) continue;
    const double dx = graph.step_length(i, j, cell);
    const double area = (flow_acc.data[graph.cell(i)] + 1.0) * cell * cell;
    if (!std::isfinite(area) || area < kMinimumArea) continue;
    double gradient = (zi - zj) / dx;
    if (!(gradient > 0.0)) gradient = 0.0;
    raw[i] = std::pow(area, params.theta_ref) * gradient;
  }
  return raw;
}

// Which cells a walk may pass more than once: those that no outlet drains,
// i.e. the cells on loops of codes and the cells draining into them. Every
// other cell's walks follow a tree and never come back.
std::vector<bool> loop_bound_cells(const StreamGraph& graph) {
  std::vector<bool> reached(graph.size(), false);
  std::vector<GraphIndex> stack;
  CancellationPoll poll;
  for (GraphIndex i = 0; i < graph.size(); ++i) {
    poll();
    if (graph.is_outlet(i)) stack.push_back(i);
  }
  while (!stack.empty()) {
    poll();
    const GraphIndex u = stack.back();
    stack.pop_back();
    reached[u] = true;
    for (const GraphIndex v : graph.upstream(u)) stack.push_back(v);
  }
  reached.flip();
  return reached;
}

// Marks the cells one window has counted, for windows on loops of codes: a
// stamp per cell, bumped per window instead of cleared.
struct VisitStamps {
  std::vector<std::uint32_t> stamp;
  std::uint32_t current = 0;
};

class Smoother {
 public:
  Smoother(const StreamGraph& graph, const Raster<double>& flow_acc,
           const std::vector<double>& raw, const KsnParams& params)
      : graph_(graph), flow_acc_(flow_acc), raw_(raw), cell_(params.cell_size_m),
        half_(params.segment_length_m * 0.5), loop_bound_(loop_bound_cells(graph)) {}

  double smoothed(GraphIndex i, VisitStamps& visits) const {
    double sum = 0.0;
    std::size_t count = 0;
    const auto add = [&](GraphIndex k) {
      if (std::isfinite(raw_[k])) {
        sum += raw_[k];
        ++count;
      }
    };
    // A walk that starts on a tree stays on it; only loop-bound cells need
    // their visits marked.
    const bool marked = loop_bound_[i];
    if (marked) start_window(visits, i);
    const auto may_enter = [&](GraphIndex k) { return !marked || enter(visits, k); };

    add(i);
    double walked = 0.0;
    for (GraphIndex at = i; !graph_.is_outlet(at);) {
      const GraphIndex next = graph_.downstream(at);
      walked += graph_.step_length(at, next, cell_);
      if (walked > half_ || !may_enter(next)) break;
      add(next);
      at = next;
    }
    walked = 0.0;
    for (GraphIndex at = i;;) {
      const auto donors = graph_.upstream(at);
      if (donors.empty()) break;
      const GraphIndex next = main_stem(donors);
      walked += graph_.step_length(at, next, cell_);
      if (walked > half_ || !may_enter(next)) break;
      add(next);
      at = next;
    }
    return count > 0 ? sum / static_cast<double>(count) : kNaN;
  }

 private:
  // The donor with the largest finite upstream count; the first on a tie, and
  // the first when none has a count above -1.
  GraphIndex main_stem(std::span<const GraphIndex> donors) const {
    if (donors.size() == 1) return donors[0];
    GraphIndex best = donors[0];
    double best_count = -1.0;
    for (const GraphIndex d : donors) {
      const double count = flow_acc_.data[graph_.cell(d)];
      if (std::isfinite(count) && count > best_count) {
        best = d;
        best_count = count;
      }
    }
    return best;
  }

  void start_window(VisitStamps& visits, GraphIndex i) const {
    if (visits.stamp.empty()) visits.stamp.assign(graph_.size(), 0);
    if (++visits.current == 0) {  // wrapped: forget every old stamp
      std::fill(visits.stamp.begin(), visits.stamp.end(), 0);
      visits.current = 1;
    }
    visits.stamp[i] = visits.current;
  }
  static bool enter(VisitStamps& visits, GraphIndex k) {
    if (visits.stamp[k] == visits.current) return false;
    visits.stamp[k] = visits.current;
    return true;
  }

  const StreamGraph& graph_;
  const Raster<double>& flow_acc_;
  const std::vector<double>& raw_;
  double cell_, half_;
  std::vector<bool> loop_bound_;
};

}  // namespace

Raster<double> channel_steepness(const Raster<std::uint8_t>& stream,
                                 const Raster<std::uint8_t>& flow_dir,
                                 const Raster<double>& flow_acc, const Raster<double>& dem,
                                 const KsnParams& params) {
  require_positive("KsnParams.cell_size_m", params.cell_size_m);
  require_positive("KsnParams.segment_length_m", params.segment_length_m);
  // A window of infinite length would walk a loop of codes for ever.
  if (std::isinf(params.segment_length_m))
    throw Error::other("KsnParams.segment_length_m must be finite (got inf)");
  constexpr const char* kShapes = "input raster shapes disagree: ";
  require_shape(flow_dir, stream, kShapes);
  require_shape(flow_acc, stream, kShapes);
  require_shape(dem, stream, kShapes);

  const StreamGraph graph = StreamGraph::build(stream, flow_dir);
  const std::vector<double> raw = raw_steepness(graph, flow_acc, dem, params);
  const Smoother smoother(graph, flow_acc, raw, params);

  auto grid = Grid<double>::filled(stream.rows(), stream.cols(), kNaN);
  PerThread<VisitStamps> visits;
  parallel_blocks(
      GraphIndex(0), GraphIndex(graph.size()),
      carrying_cancellation([&](GraphIndex begin, GraphIndex end) {
        VisitStamps& mine = visits.local();
        for (GraphIndex i = begin; i != end; ++i) grid[graph.cell(i)] = smoother.smoothed(i, mine);
      }),
      4096);
  return Raster<double>::derived_from(stream, std::move(grid));
}

}  // namespace velmora::fluvial
