#include "texture/edge.hpp"

#include <cmath>

#include "window/window3.hpp"

namespace velmora::texture {
namespace {

void require_3x3(const Raster<double>& data, const char* message) {
  if (data.rows() < 3 || data.cols() < 3) throw Error::algorithm(message);
}

// Each term is replaced on its own, so a NaN neighbour weighs as a zero value.
inline double zero_if_nan(double v) noexcept { return std::isnan(v) ? 0.0 : v; }

}  // namespace

Raster<double> sobel_edge(const Raster<double>& data) {
  require_3x3(data, "Sobel requires at least 3x3 raster");
  return map_window3(
      data,
      [](std::size_t) {
        return [](const Window3& w) {
          const double z1 = zero_if_nan(w.z1), z2 = zero_if_nan(w.z2), z3 = zero_if_nan(w.z3),
                       z4 = zero_if_nan(w.z4), z6 = zero_if_nan(w.z6), z7 = zero_if_nan(w.z7),
                       z8 = zero_if_nan(w.z8), z9 = zero_if_nan(w.z9);
          const double gx = (z3 + 2.0 * z6 + z9) - (z1 + 2.0 * z4 + z7);
          const double gy = (z7 + 2.0 * z8 + z9) - (z1 + 2.0 * z2 + z3);
          return std::sqrt(gx * gx + gy * gy);
        };
      },
      CentreRule::Ignored, NeighbourRule::Any);
}

Raster<double> laplacian(const Raster<double>& data) {
  require_3x3(data, "Laplacian requires at least 3x3 raster");
  // NaN in any of the five cells carries through the arithmetic; the corners
  // are never read.
  return map_window3(
      data,
      [](std::size_t) {
        return [](const Window3& w) { return ((w.z2 + w.z8) + w.z4) + w.z6 + (-4.0 * w.z5); };
      },
      CentreRule::Ignored, NeighbourRule::Any);
}

}  // namespace velmora::texture
