// Depression filling with a minimal drainage gradient (Planchon and
// Darboux 2002). The filled surface W is the greatest solution of
// W = max(z, min_k(W_k + eps_k)) with the border and the cells beside invalid
// ones held at their elevation, eps_k growing with the distance to neighbour k.
// Sweeping the grid until nothing changes reaches it, but may need as many
// sweeps as a depression has cells along its longest drainage path; here it is
// found in one pass in order of W, as shortest paths are, so the time is n log n
// whatever the terrain.
//
// A cell reached from a settled neighbour with W_k + eps_k <= z keeps its own
// elevation, the lowest it can have, so it is settled at once by an upward walk
// without the priority queue; only cells raised above their elevation wait in
// the queue, and they are offered a level only after the walk, which settles
// many of them at their own elevation first.

#include "hydrology/fill_sinks.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include "float_text.hpp"
#include "monotone_cell_queue.hpp"
#include "hydrology/d8.hpp"
#include "hydrology/grid_shape.hpp"
#include "par_map.hpp"

namespace velmora::hydrology {
namespace {

constexpr double kUnreached = std::numeric_limits<double>::infinity();

// Outlets are settled at their own elevation; every other valid cell starts
// unreached; invalid cells are NaN and never entered.
std::vector<std::size_t> start_surface(const Raster<double>& dem, Grid<double>& surface,
                                       Grid<std::uint8_t>& settled) {
  const GridShape shape = GridShape::of(dem);
  auto beside_invalid = [&](std::size_t r, std::size_t c) {
    bool found = false;
    for (const auto& step : kRowMajorNeighbours) {
      const std::size_t n = shape.neighbour(r, c, step.dr, step.dc);
      found |= n != kNoCell && !dem.is_valid(dem.data[n]);
    }
    return found;
  };
  return par_collect_rows<std::size_t>(shape.rows, [&](std::size_t r, auto& outlets) {
    for (std::size_t c = 0; c < shape.cols; ++c) {
      const double z = dem.data(r, c);
      if (!dem.is_valid(z)) {
        surface(r, c) = std::numeric_limits<double>::quiet_NaN();
        settled(r, c) = 1;
      } else if (shape.is_border(r, c) || beside_invalid(r, c)) {
        surface(r, c) = z;
        settled(r, c) = 1;
        outlets.push_back(shape.index(r, c));
      } else {
        surface(r, c) = kUnreached;
        settled(r, c) = 0;
      }
    }
  });
}

}  // namespace

Raster<double> fill_sinks(const Raster<double>& dem) {
  const double cell = std::fabs(dem.transform.pixel_width);
  if (!std::isfinite(cell))
    throw Error::invalid_parameter("cell_size", float_text(dem.transform.pixel_width),
                                   "must be finite");
  if (dem.has_no_cells()) return Raster<double>::empty_like(dem);
  const GridShape shape = GridShape::of(dem);
  auto surface = Grid<double>::uninitialized(shape.rows, shape.cols);
  auto settled = Grid<std::uint8_t>::uninitialized(shape.rows, shape.cols);
  std::vector<std::size_t> pending = start_surface(dem, surface, settled);

  const double epsilon = cell * 1e-5;
  std::array<double, 8> step_rise{};
  for (std::size_t k = 0; k < 8; ++k) step_rise[k] = kRowMajorNeighbours[k].distance * epsilon;

  MonotoneCellQueue raised;
  std::vector<std::size_t> rim;  // settled cells beside lower unsettled ones
  // Settles the cells that a settled cell reaches at or below their own
  // elevation; returns whether it also borders cells it would raise.
  auto climb_from = [&](std::size_t cell) {
    const double level = surface[cell];
    bool raises = false;
    for_each_row_major_neighbour(shape, cell, [&](std::size_t n, std::size_t k) {
      if (settled[n]) return;
      if (dem.data[n] >= level + step_rise[k]) {
        surface[n] = dem.data[n];
        settled[n] = 1;
        pending.push_back(n);
      } else {
        raises = true;
      }
    });
    return raises;
  };
  auto raise_from = [&](std::size_t cell) {
    const double level = surface[cell];
    for_each_row_major_neighbour(shape, cell, [&](std::size_t n, std::size_t k) {
      const double reach = level + step_rise[k];
      if (settled[n] || !(reach < surface[n])) return;
      surface[n] = reach;
      raised.push(reach, n);
    });
  };

  CancellationPoll poll;  // the walk settles cells without the queue's polls
  for (;;) {
    while (!pending.empty()) {
      poll();
      const std::size_t cell = pending.back();
      pending.pop_back();
      if (climb_from(cell)) rim.push_back(cell);
    }
    // Raising from the rim only now spares the cells the climb has settled.
    for (std::size_t cell : rim) raise_from(cell);
    rim.clear();
    if (raised.empty()) break;
    const CellEntry next = raised.pop();
    if (settled[next.cell]) continue;  // an older, higher entry of a settled cell
    settled[next.cell] = 1;
    if (climb_from(next.cell)) raise_from(next.cell);
  }
  return Raster<double>::derived_from(dem, std::move(surface));
}

}  // namespace velmora::hydrology
