#pragma once
// Partial derivatives of the surface over a 3x3 window, in two classic schemes:
// Evans-Young (Evans 1979, Young 1978) fits a quadratic to all nine cells by
// least squares (smooths noise); Zevenbergen-Thorne (1987) takes central
// differences through the centre (a partial quartic passing through the cells,
// sharper on fine relief). x runs east (next column), y north (previous row); w
// is the pixel width, and only |w| and w^2 enter, so its sign does not matter.

#include <cmath>

#include "window/window3.hpp"

namespace velmora::terrain {

// p = dz/dx, q = dz/dy, r = d2z/dx2, s = d2z/dxdy, t = d2z/dy2.
struct SurfaceDerivatives {
  double p, q, r, s, t;
};

inline SurfaceDerivatives operator*(const SurfaceDerivatives& d, double factor) noexcept {
  return {d.p * factor, d.q * factor, d.r * factor, d.s * factor, d.t * factor};
}

// Squared gradient G = p^2 + q^2, which every slope-dependent curvature uses.
inline double gradient_squared(const SurfaceDerivatives& d) noexcept {
  return d.p * d.p + d.q * d.q;
}

// The twist term, common to both schemes.
inline double twist(const Window3& z, double four_w2) noexcept {
  return (z.z3 + z.z7 - z.z1 - z.z9) / four_w2;
}

// Least-squares quadratic over the nine cells. The divisors are computed once
// per call, not per cell.
class EvansYoung {
 public:
  explicit EvansYoung(double w) noexcept
      : six_w_(6.0 * std::abs(w)), three_w2_(3.0 * (w * w)), four_w2_(4.0 * (w * w)) {}

  SurfaceDerivatives operator()(const Window3& z) const noexcept {
    return {
        (z.z3 + z.z6 + z.z9 - z.z1 - z.z4 - z.z7) / six_w_,
        (z.z1 + z.z2 + z.z3 - z.z7 - z.z8 - z.z9) / six_w_,
        (z.z1 + z.z3 + z.z4 + z.z6 + z.z7 + z.z9 - 2.0 * (z.z2 + z.z5 + z.z8)) / three_w2_,
        twist(z, four_w2_),
        (z.z1 + z.z2 + z.z3 + z.z7 + z.z8 + z.z9 - 2.0 * (z.z4 + z.z5 + z.z6)) / three_w2_,
    };
  }

 private:
  double six_w_, three_w2_, four_w2_;
};

// Central differences through the centre cell.
class ZevenbergenThorne {
 public:
  explicit ZevenbergenThorne(double w) noexcept
      : two_w_(2.0 * std::abs(w)), w2_(w * w), four_w2_(4.0 * (w * w)) {}

  SurfaceDerivatives operator()(const Window3& z) const noexcept {
    return {
        (z.z6 - z.z4) / two_w_,
        (z.z2 - z.z8) / two_w_,
        (z.z4 + z.z6 - 2.0 * z.z5) / w2_,
        twist(z, four_w2_),
        (z.z2 + z.z8 - 2.0 * z.z5) / w2_,
    };
  }

 private:
  double two_w_, w2_, four_w2_;
};

}  // namespace velmora::terrain
