// Multiple-flow-direction splits (Freeman 1991, Quinn et al. 1991): flow goes to
// every lower neighbour in proportion to pow(contour length x tangent, p). The
// fixed form takes one exponent for the whole grid; the adaptive form
// (Qin et al. 2011) raises it with the cell's steepest tangent, so that steep
// cells concentrate their flow and gentle ones spread it.

#include "hydrology/flow_accumulation_mfd.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "float_text.hpp"
#include "hydrology/downslope_accumulation.hpp"

namespace velmora::hydrology {

namespace {

// Contour length across which a neighbour receives flow, in cells. The
// diagonal one is the rounded 0.354, not sqrt(2) / 4.
constexpr std::array<double, 8> kContourLength = {0.5, 0.354, 0.5, 0.354,
                                                  0.5, 0.354, 0.5, 0.354};

// Tangent of the descent to each strictly lower neighbour; NaN marks the
// neighbours that take no part (higher, level, outside the grid or invalid).
std::array<double, 8> tangents(double z, const NeighbourElevations& neighbours, double cell) {
  std::array<double, 8> t;
  for (std::size_t k = 0; k < 8; ++k) {
    const double drop = z - neighbours[k];
    t[k] = drop > 0.0 ? drop / (kD8[k + 1].distance * cell)
                      : std::numeric_limits<double>::quiet_NaN();
  }
  return t;
}

struct ProportionalShare {
  static constexpr NanFlow kNanFlow = NanFlow::Keep;
  static double share(double weight, double total, double flow) { return weight / total * flow; }
};

struct FixedExponent : ProportionalShare {
  double cell, exponent;

  FlowSplit split(double z, const NeighbourElevations& neighbours) const {
    const std::array<double, 8> t = tangents(z, neighbours, cell);
    FlowSplit s;
    for (std::size_t k = 0; k < 8; ++k) {
      if (std::isnan(t[k])) continue;
      s.weight[k] = std::pow(kContourLength[k] * cell * t[k], exponent);
      s.total += s.weight[k];
    }
    return s;
  }
};

struct AdaptiveExponent : ProportionalShare {
  static constexpr NanFlow kNanFlow = NanFlow::Zero;
  double cell, convergence;

  FlowSplit split(double z, const NeighbourElevations& neighbours) const {
    const std::array<double, 8> t = tangents(z, neighbours, cell);
    double steepest = 0.0;
    for (const double tangent : t)
      if (tangent > steepest) steepest = tangent;
    const double product = steepest * convergence;
    const double exponent = std::isnan(product) ? 0.5 : std::min(std::max(product, 0.5), 20.0);
    FlowSplit s;
    for (std::size_t k = 0; k < 8; ++k) {
      if (!(t[k] > 0.0)) continue;
      s.weight[k] = std::pow(t[k] * (kContourLength[k] * cell), exponent);
      s.total += s.weight[k];
    }
    return s;
  }
};

}  // namespace

void require_finite_exponent(const char* name, double value) {
  if (!std::isfinite(value))
    throw Error::invalid_parameter(name, float_text(value), "must be finite");
}

Raster<double> flow_accumulation_mfd(const Raster<double>& filled, double exponent) {
  require_finite_exponent("exponent", exponent);
  return accumulate_downslope(filled, FixedExponent{{}, routing_cell_size(filled), exponent});
}

Raster<double> flow_accumulation_mfd_adaptive(const Raster<double>& filled, double convergence) {
  require_finite_exponent("convergence", convergence);
  return accumulate_downslope(filled,
                              AdaptiveExponent{{}, routing_cell_size(filled), convergence});
}

}  // namespace velmora::hydrology
