#pragma once
// Horn's (1981) gradient, which slope, aspect and the hillshades share.

#include "window/window3.hpp"

namespace velmora::terrain {

// Horn's gradient: rise per map unit towards increasing column (east) and
// towards increasing row (south). The centre takes no part.
struct Gradient {
  double dzdx, dzdy;
};

inline Gradient horn_gradient(const Window3& w, double dx, double dy,
                              double z_factor = 1.0) noexcept {
  const double east = (w.z3 + 2.0 * w.z6 + w.z9) - (w.z1 + 2.0 * w.z4 + w.z7);
  const double south = (w.z7 + 2.0 * w.z8 + w.z9) - (w.z1 + 2.0 * w.z2 + w.z3);
  return {east * z_factor / (8.0 * dx), south * z_factor / (8.0 * dy)};
}

}  // namespace velmora::terrain
