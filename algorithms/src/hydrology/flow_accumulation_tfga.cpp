// Facet-based flow splitting: the cell and two adjacent neighbours span a
// triangle; the plane through it has a steepest-descent direction, and when that
// direction lies within the triangle's 45-degree sector, the facet's slope is
// shared between its two neighbours in proportion to how close the direction
// lies to each. Facets are judged one by one, so several may send flow.

#include "hydrology/flow_accumulation_tfga.hpp"

#include <array>
#include <cmath>

#include "hydrology/downslope_accumulation.hpp"

namespace velmora::hydrology {

namespace {

constexpr double kTwoPi = 6.283185307179586;

// Facet j spans neighbours j and j + 1 (D8 code order). Directions are
// measured from east towards south, the way rows grow, so neighbour j lies on
// the sector's upper bound and neighbour j + 1 on its lower one.
struct Sector {
  double lower, upper;
};
constexpr std::array<Sector, 8> kSectors = {{
    {5.497787143782138, kTwoPi},              // east, north-east
    {4.71238898038469, 5.497787143782138},    // north-east, north
    {3.9269908169872414, 4.71238898038469},   // north, north-west
    {3.141592653589793, 3.9269908169872414},  // north-west, west
    {2.356194490192345, 3.141592653589793},   // west, south-west
    {1.5707963267948966, 2.356194490192345},  // south-west, south
    {0.7853981633974483, 1.5707963267948966}, // south, south-east
    {0.0, 0.7853981633974483},                // south-east, east
}};

class FacetSplit {
 public:
  static constexpr NanFlow kNanFlow = NanFlow::Zero;

  explicit FacetSplit(double cell) : cell_(cell) {
    for (std::size_t k = 0; k < 8; ++k) {
      x_[k] = kD8[k + 1].dc * cell;
      y_[k] = kD8[k + 1].dr * cell;
    }
  }

  static double share(double weight, double total, double flow) { return weight * flow / total; }

  FlowSplit split(double z, const NeighbourElevations& neighbours) const {
    FlowSplit s;
    for (std::size_t j = 0; j < 8; ++j) {
      const std::size_t i = (j + 1) % 8;
      if (std::isnan(neighbours[j]) || std::isnan(neighbours[i])) continue;
      const double det = x_[j] * y_[i] - y_[j] * x_[i];
      if (std::abs(det) < 1e-15) continue;
      const double dz_j = neighbours[j] - z, dz_i = neighbours[i] - z;
      const double gx = (y_[i] * dz_j - y_[j] * dz_i) / det;  // rise eastward
      const double gy = (x_[j] * dz_i - x_[i] * dz_j) / det;  // rise southward
      const double slope = std::sqrt(gx * gx + gy * gy);
      if (slope < 1e-8) continue;
      double theta = std::atan2(-gy, -gx);
      if (theta < 0.0) theta += kTwoPi;
      const Sector& sector = kSectors[j];
      if (theta < sector.lower) theta += kTwoPi;
      if (!(sector.lower <= theta && theta <= sector.upper)) continue;
      // t runs from 0 at neighbour i (lower bound) to 1 at neighbour j.
      const double t = (theta - sector.lower) / (sector.upper - sector.lower);
      s.weight[j] += slope * t;
      s.weight[i] += slope * (1.0 - t);
      s.total += slope;
    }
    if (s.total == 0.0) drop_over_distance(z, neighbours, s);
    return s;
  }

 private:
  void drop_over_distance(double z, const NeighbourElevations& neighbours, FlowSplit& s) const {
    for (std::size_t k = 0; k < 8; ++k) {
      const double drop = z - neighbours[k];
      if (!(drop > 1e-8)) continue;
      s.weight[k] = drop / (kD8[k + 1].distance * cell_);
      s.total += s.weight[k];
    }
  }

  double cell_;
  std::array<double, 8> x_, y_;  // neighbour offsets in map units
};

}  // namespace

Raster<double> flow_accumulation_tfga(const Raster<double>& filled) {
  return accumulate_downslope(filled, FacetSplit(routing_cell_size(filled)));
}

}  // namespace velmora::hydrology
