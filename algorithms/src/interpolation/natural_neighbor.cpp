#include "interpolation/natural_neighbor.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "interpolation/point_index.hpp"

namespace velmora::interpolation {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// What a cell keeps between its steps; one per worker, reused cell after cell.
struct Scratch {
  std::vector<Neighbor> ranked;
  std::vector<double> nx, ny;           // the neighbours' coordinates, nearest first
  std::vector<std::size_t> stolen;      // lattice points stolen from each neighbour
};

double natural_neighbor_cell(std::span<const SamplePoint> samples, const PointIndex& index,
                             std::size_t k, std::size_t side, double x, double y,
                             Scratch& scratch) {
  // Ranking by (squared distance, sample index): the stable sort's first k.
  index.nearest_k(x, y, k, SquaredDistanceKey{}, scratch.ranked);
  const auto& ranked = scratch.ranked;
  if (ranked.empty()) return kNaN;
  const double nearest_value = samples[ranked[0].index].value;
  if (ranked[0].key < 1e-20) return nearest_value;

  const double half = 0.6 * std::sqrt(ranked.back().key);
  const double spacing = (half + half) / double(side - 1);
  if (spacing < 1e-15) return nearest_value;

  const std::size_t n = ranked.size();
  scratch.nx.resize(n);
  scratch.ny.resize(n);
  for (std::size_t j = 0; j < n; ++j) {
    scratch.nx[j] = samples[ranked[j].index].x;
    scratch.ny[j] = samples[ranked[j].index].y;
  }
  scratch.stolen.assign(n, 0);
  std::size_t total = 0;
  for (std::size_t a = 0; a < side; ++a) {
    const double ya = (y - half) + double(a) * spacing;
    for (std::size_t b = 0; b < side; ++b) {
      const double xb = (x - half) + double(b) * spacing;
      // A lattice point is stolen when its nearest neighbour (ties to the better
      // ranked) is farther than the centre: when no neighbour is as near as the
      // centre. Neighbours come nearest to the centre first, so a point that is
      // not stolen is usually settled after one or two of them.
      const double to_centre = squared_distance(xb, ya, x, y);
      double best = std::numeric_limits<double>::max();
      std::size_t owner = 0;
      bool stolen = true;
      for (std::size_t j = 0; j < n; ++j) {
        const double d2 = squared_distance(scratch.nx[j], scratch.ny[j], xb, ya);
        if (d2 <= to_centre) {
          stolen = false;
          break;
        }
        if (d2 < best) {
          best = d2;
          owner = j;
        }
      }
      if (stolen && best > to_centre) {
        ++scratch.stolen[owner];
        ++total;
      }
    }
  }
  if (total == 0) return nearest_value;

  double weight = 0.0, weighted = 0.0;
  for (std::size_t j = 0; j < n; ++j) {
    if (scratch.stolen[j] == 0) continue;
    const double w = double(scratch.stolen[j]) / double(total);
    weight += w;
    weighted += w * samples[ranked[j].index].value;
  }
  return weight > 0.0 ? weighted / weight : kNaN;
}

}  // namespace

Raster<double> natural_neighbor(std::span<const SamplePoint> samples,
                                const NaturalNeighborParams& params) {
  if (samples.empty()) throw Error::algorithm("No sample points provided");
  if (samples.size() < 3) throw Error::algorithm("Natural Neighbor requires at least 3 points");
  if (params.neighbors == 0)
    throw Error::invalid_parameter("neighbors", "0", "at least one neighbour must take part");
  if (params.subgrid > kMaxSubgrid)
    throw Error::invalid_parameter("subgrid", std::to_string(params.subgrid),
                                   "at most " + std::to_string(kMaxSubgrid) + " lattice points per side");
  // Samples without finite coordinates have no place among the neighbours; a
  // cell centre without finite coordinates has no neighbours (NaN).
  const PointIndex index(samples);
  const std::size_t k = std::min(index.size(), params.neighbors);
  const std::size_t side = params.subgrid | 1;
  return grid_cells(params.rows, params.cols, params.transform, [&](double x, double y) {
    thread_local Scratch scratch;
    return natural_neighbor_cell(samples, index, k, side, x, y, scratch);
  });
}

}  // namespace velmora::interpolation
