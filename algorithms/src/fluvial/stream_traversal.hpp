#pragma once
// The stream graph: the channel cells of a stream mask (cells equal to exactly
// 1) numbered in raster order, each with the channel cell its D8 code drains
// into and the channel cells that drain into it. The channel-profile analyses
// walk this graph by index instead of the raster neighbourhood.
//
// A cell whose code is 0 or above 8, points off the grid or at a cell that is
// not a channel cell has no receiver: it is an outlet. Loops of codes are kept
// as they are: their cells all have receivers, so no walk that starts at an
// outlet reaches them or what drains into them.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "hydrology/d8.hpp"
#include "raster/raster.hpp"

namespace velmora::fluvial {

using GraphIndex = std::uint32_t;

class StreamGraph {
 public:
  static constexpr GraphIndex kNone = UINT32_MAX;

  // Throws Error ("stream and flow_dir rasters disagree on shape: ...") when the
  // two rasters differ in shape. Only cell values and shapes are read.
  static StreamGraph build(const Raster<std::uint8_t>& stream,
                           const Raster<std::uint8_t>& flow_dir);

  std::size_t size() const noexcept { return cell_.size(); }
  std::size_t raster_cols() const noexcept { return cols_; }

  // Linear raster index (row * cols + col) of channel cell i.
  std::size_t cell(GraphIndex i) const noexcept { return cell_[i]; }
  std::size_t row(GraphIndex i) const noexcept { return cell_[i] / cols_; }
  std::size_t col(GraphIndex i) const noexcept { return cell_[i] % cols_; }

  GraphIndex downstream(GraphIndex i) const noexcept { return downstream_[i]; }
  bool is_outlet(GraphIndex i) const noexcept { return downstream_[i] == kNone; }
  // The donors of i, ascending.
  std::span<const GraphIndex> upstream(GraphIndex i) const noexcept {
    return {donors_.data() + donor_start_[i], donors_.data() + donor_start_[i + 1]};
  }

  // Length of the step between neighbouring channel cells i and j: the cell
  // size, times sqrt(2) when they differ in both row and column.
  double step_length(GraphIndex i, GraphIndex j, double cell_size) const noexcept {
    const bool diagonal = row(i) != row(j) && col(i) != col(j);
    return diagonal ? cell_size * hydrology::kSqrt2 : cell_size;
  }

 private:
  std::size_t cols_ = 0;
  std::vector<std::size_t> cell_;
  std::vector<GraphIndex> downstream_;
  // Donor lists back to back: the donors of i are donors_[donor_start_[i] ..
  // donor_start_[i + 1]).
  std::vector<GraphIndex> donor_start_;
  std::vector<GraphIndex> donors_;
};

}  // namespace velmora::fluvial
