#include "fluvial/stream_traversal.hpp"

#include "cancellation.hpp"
#include "fluvial/profile_checks.hpp"
#include "hydrology/grid_shape.hpp"

namespace velmora::fluvial {

StreamGraph StreamGraph::build(const Raster<std::uint8_t>& stream,
                               const Raster<std::uint8_t>& flow_dir) {
  if (!same_shape(stream, flow_dir))
    throw Error::other("stream and flow_dir rasters disagree on shape: stream is " +
                       shape_text(stream) + ", flow_dir is " + shape_text(flow_dir));
  const hydrology::GridShape shape = hydrology::GridShape::of(stream);
  StreamGraph graph;
  graph.cols_ = shape.cols;
  // Each pass is one cheap step per cell, and a grid has hundreds of millions.
  CancellationPoll poll;

  for (std::size_t i = 0; i < shape.cells(); ++i) {
    poll();
    if (stream.data[i] == 1) graph.cell_.push_back(i);
  }
  const std::size_t n = graph.cell_.size();
  if (n >= kNone)
    throw Error::algorithm("stream mask holds " + std::to_string(n) +
                           " channel cells, more than 32-bit graph indices can number");

  // Where each channel cell sits in the graph, for finding receivers in
  // constant time; freed when the graph is done.
  const Grid<GraphIndex> position = [&] {
    auto at = Grid<GraphIndex>::filled(shape.rows, shape.cols, kNone);
    for (GraphIndex i = 0; i < n; ++i) {
      poll();
      at[graph.cell_[i]] = i;
    }
    return at;
  }();

  graph.downstream_.assign(n, kNone);
  graph.donor_start_.assign(n + 1, 0);
  for (GraphIndex i = 0; i < n; ++i) {
    poll();
    const std::size_t cell = graph.cell_[i];
    const std::size_t receiver = hydrology::d8_receiver(shape, cell, flow_dir.data[cell]);
    if (receiver == hydrology::kNoCell || position[receiver] == kNone) continue;
    graph.downstream_[i] = position[receiver];
    ++graph.donor_start_[position[receiver] + 1];
  }
  for (std::size_t i = 0; i < n; ++i) graph.donor_start_[i + 1] += graph.donor_start_[i];
  // Filled in ascending donor order, so every list is ascending.
  graph.donors_.resize(graph.donor_start_[n]);
  std::vector<GraphIndex> next(graph.donor_start_.begin(), graph.donor_start_.end() - 1);
  for (GraphIndex i = 0; i < n; ++i) {
    poll();
    if (const GraphIndex j = graph.downstream_[i]; j != kNone) graph.donors_[next[j]++] = i;
  }
  return graph;
}

}  // namespace velmora::fluvial
