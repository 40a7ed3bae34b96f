// Knickpoint detection on chi-elevation profiles: cut the network into
// segments between confluences, denoise each segment's elevations, and test
// the curvature of the parabola through every three consecutive profile points
// together with the elevation change around them.

#include "fluvial/knickpoint.hpp"

#include <algorithm>
#include <cmath>

#include "fluvial/chi.hpp"
#include "fluvial/profile_checks.hpp"
#include "fluvial/stream_traversal.hpp"
#include "fluvial/tv_denoise.hpp"

namespace velmora::fluvial {

namespace {

constexpr std::size_t kMinimumSegment = 13;  // cells
constexpr std::size_t kMargin = 5;           // cells at each end never tested
constexpr double kMinimumCurvature = 1.0;    // |d2z / dchi2|
constexpr double kMinimumDrop = 10.0;        // metres over four cells

// Where segments start: every outlet, and every donor of a cell with two or
// more donors. Starting at the donors of an outlet that is a confluence too
// keeps the basin above it in the analysis (it would otherwise lie in no
// segment at all).
std::vector<GraphIndex> segment_starts(const StreamGraph& graph) {
  std::vector<GraphIndex> starts;
  for (GraphIndex i = 0; i < graph.size(); ++i) {
    if (graph.is_outlet(i)) starts.push_back(i);
    const auto donors = graph.upstream(i);
    if (donors.size() >= 2) starts.insert(starts.end(), donors.begin(), donors.end());
  }
  return starts;
}

// The start and each single donor above it, up to a head or a confluence. A
// walk round a loop of codes would have to pass the confluence where the loop
// is entered, so it ends; the size bound only makes that plain.
void trace_segment(const StreamGraph& graph, GraphIndex start, std::vector<GraphIndex>& segment) {
  segment.assign(1, start);
  for (GraphIndex at = start; segment.size() < graph.size();) {
    const auto donors = graph.upstream(at);
    if (donors.size() != 1) break;
    at = donors[0];
    segment.push_back(at);
  }
}

}  // namespace

std::vector<Knickpoint> detect_knickpoints(const Raster<std::uint8_t>& stream,
                                           const Raster<std::uint8_t>& flow_dir,
                                           const Raster<double>& flow_acc,
                                           const Raster<double>& dem,
                                           const KnickpointParams& params) {
  require_positive("KnickpointParams.cell_size_m", params.cell_size_m);
  require_positive("KnickpointParams.tvd_lambda", params.tvd_lambda);
  constexpr const char* kShapes = "input raster shapes disagree: ";
  require_shape(flow_dir, stream, kShapes);
  require_shape(flow_acc, stream, kShapes);
  require_shape(dem, stream, kShapes);

  const StreamGraph graph = StreamGraph::build(stream, flow_dir);
  const std::vector<double> chi =
      chi_along(graph, flow_acc, ChiParams{params.cell_size_m, 1000000.0, params.theta_ref});

  std::vector<Knickpoint> found;
  std::vector<GraphIndex> segment;
  std::vector<double> z, x;
  for (const GraphIndex start : segment_starts(graph)) {
    trace_segment(graph, start, segment);
    const std::size_t n = segment.size();
    if (n < kMinimumSegment) continue;
    z.clear();
    x.clear();
    for (const GraphIndex i : segment) {
      z.push_back(dem.data[graph.cell(i)]);
      x.push_back(chi[i]);
    }
    const auto finite = [](double v) { return std::isfinite(v); };
    if (!std::all_of(z.begin(), z.end(), finite) || !std::all_of(x.begin(), x.end(), finite))
      continue;
    const std::vector<double> zt = tv_denoise(z, params.tvd_lambda);

    for (std::size_t j = kMargin; j + kMargin < n; ++j) {
      const double x0 = x[j - 1], x1 = x[j], x2 = x[j + 1];
      const double y0 = zt[j - 1], y1 = zt[j], y2 = zt[j + 1];
      const double span = x2 - x0, d1 = x1 - x0, d2 = x2 - x1;
      if (!(span > 0.0 && d1 > 0.0 && d2 > 0.0)) continue;
      // Second derivative of the parabola through the three points.
      const double m = d1 * y2 + (y0 * d2 - span * y1);
      const double curvature = (m + m) / (d1 * d2 * span);
      if (!std::isfinite(curvature) || !(std::fabs(curvature) >= kMinimumCurvature)) continue;
      const double magnitude = std::fabs(zt[j - 2] - zt[j + 2]);
      if (!(magnitude >= kMinimumDrop)) continue;
      found.push_back(Knickpoint{graph.row(segment[j]), graph.col(segment[j]), y1, magnitude, x1,
                                 curvature <= 0.0});
    }
  }
  return found;
}

}  // namespace velmora::fluvial
