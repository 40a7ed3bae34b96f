// Accumulated cost by Dijkstra's search with lazy deletion: a relaxation that
// lowers a cell's distance queues it anew, and entries that are stale when
// they come out are skipped.
//
// A step never lowers a distance (costs are at least 0 and a rounded sum is
// never below either term), so the queue can be a radix heap, and the
// distances do not depend on which of several equal keys leaves first: each is
// the least, over every path, of its step costs added up along the path.

#include "terrain/cost_distance.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <limits>

#include "monotone_cell_queue.hpp"
#include "source_cells.hpp"

namespace velmora::terrain {
namespace {

struct Step {
  int dr, dc;
  double length;  // in cells
};

constexpr double kSqrt2 = 1.4142135623730951;
constexpr std::array<Step, 8> kSteps = {{{-1, -1, kSqrt2}, {-1, 0, 1.0}, {-1, 1, kSqrt2},
                                         {0, -1, 1.0}, {0, 1, 1.0},
                                         {1, -1, kSqrt2}, {1, 0, 1.0}, {1, 1, kSqrt2}}};

bool passable(double cost) noexcept { return cost >= 0.0; }

}  // namespace

Raster<double> cost_distance(const Raster<double>& cost, std::span<const CellIndex> sources) {
  const std::size_t rows = cost.rows(), cols = cost.cols();
  if (rows == 0 || cols == 0) return Raster<double>::derived_from(cost, Grid<double>(rows, cols));
  for (const CellIndex& source : sources) check_source_inside(source, rows, cols);

  const double infinity = std::numeric_limits<double>::infinity();
  auto distance = Grid<double>::filled(rows, cols, infinity);
  MonotoneCellQueue queue;
  for (const CellIndex& source : sources) {
    const std::size_t i = source.row * cols + source.col;
    distance[i] = 0.0;
    queue.push(0.0, i);
  }

  while (!queue.empty()) {
    const CellEntry entry = queue.pop();
    const std::size_t i = entry.cell;
    const double d = entry.key;
    if (d > distance[i]) continue;  // stale
    const double own = cost.data[i];
    if (!passable(own)) continue;   // an impassable source
    const std::size_t r = i / cols, c = i % cols;
    for (const Step& step : kSteps) {
      const std::size_t nr = r + std::size_t(std::ptrdiff_t(step.dr));
      const std::size_t nc = c + std::size_t(std::ptrdiff_t(step.dc));
      if (nr >= rows || nc >= cols) continue;  // below 0 wraps to a huge index
      const std::size_t n = nr * cols + nc;
      const double next = cost.data[n];
      if (!passable(next)) continue;
      const double candidate = (next + own) * 0.5 * step.length + d;
      if (distance[n] > candidate) {
        distance[n] = candidate;
        queue.push(candidate, n);
      }
    }
  }

  for (double& d : distance)
    if (std::isinf(d)) d = std::numeric_limits<double>::quiet_NaN();
  return Raster<double>::derived_from(cost, std::move(distance));
}

}  // namespace velmora::terrain
