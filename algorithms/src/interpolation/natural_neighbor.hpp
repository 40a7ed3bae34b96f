#pragma once
// Natural-neighbour interpolation in a discrete form of Sibson's (1981) method:
// the cell centre is inserted as a new site among its nearest samples, a small
// square lattice around it stands for the plane, and each lattice point closer
// to the centre than to its nearest sample counts as stolen from that sample.
// A sample's weight is its share of the stolen points. No triangulation or
// Voronoi diagram is built.

#include <cstddef>
#include <span>

#include "interpolation/point_grid.hpp"

namespace velmora::interpolation {

struct NaturalNeighborParams {
  GeoTransform transform;
  std::size_t neighbors = 20;  // nearest samples that compete for lattice points
  std::size_t subgrid = 11;    // lattice points per side (made odd)
  std::size_t rows = 0, cols = 0;
};

// Lattice sides above this are refused: the work per cell grows with its square.
constexpr std::size_t kMaxSubgrid = 1001;

Raster<double> natural_neighbor(std::span<const SamplePoint> samples,
                                const NaturalNeighborParams& params);

}  // namespace velmora::interpolation
