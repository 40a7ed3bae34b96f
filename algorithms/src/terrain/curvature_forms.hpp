#pragma once
// General, profile and plan (tangential) curvature from the surface
// derivatives. Convex forms (a dome, a ridge crest, a slope that steepens
// downhill) are positive, concave forms negative. The full forms measure
// curvature along the tilted surface (the (1 + G) terms); the small-slope
// forms drop those terms. Profile and plan curvature follow the gradient
// direction, which a level window lacks: there they are 0, not NaN.

#include <cmath>

#include "terrain/surface_derivatives.hpp"

namespace velmora::terrain {

// Below this squared gradient a window counts as level.
constexpr double kLevelGradientSquared = 1e-20;

// x^1.5 for x >= 0, as x * sqrt(x): a correctly rounded root and one product.
inline double pow_three_halves(double x) noexcept { return x * std::sqrt(x); }

inline double general_curvature(const SurfaceDerivatives& d) noexcept {
  const double g = gradient_squared(d);
  return -((1.0 + d.q * d.q) * d.r - 2.0 * d.p * d.q * d.s + (1.0 + d.p * d.p) * d.t) /
         (2.0 * pow_three_halves(1.0 + g));
}

inline double general_curvature_small_slope(const SurfaceDerivatives& d) noexcept {
  return -(d.r + d.t) / 2.0;
}

// Curvature along the gradient: how the slope changes downhill.
inline double profile_numerator(const SurfaceDerivatives& d) noexcept {
  return -(d.p * d.p * d.r + 2.0 * d.p * d.q * d.s + d.q * d.q * d.t);
}

// Curvature across the gradient, along the contour: convergence and divergence.
inline double plan_numerator(const SurfaceDerivatives& d) noexcept {
  return -(d.q * d.q * d.r - 2.0 * d.p * d.q * d.s + d.p * d.p * d.t);
}

// `level` is the squared gradient below which the window counts as level.
inline double profile_curvature(const SurfaceDerivatives& d,
                                double level = kLevelGradientSquared) noexcept {
  const double g = gradient_squared(d);
  if (g < level) return 0.0;
  return profile_numerator(d) / (g * pow_three_halves(1.0 + g));
}

inline double plan_curvature(const SurfaceDerivatives& d,
                             double level = kLevelGradientSquared) noexcept {
  const double g = gradient_squared(d);
  if (g < level) return 0.0;
  return plan_numerator(d) / (g * std::sqrt(1.0 + g));
}

inline double profile_curvature_small_slope(const SurfaceDerivatives& d) noexcept {
  const double g = gradient_squared(d);
  return g < kLevelGradientSquared ? 0.0 : profile_numerator(d) / g;
}

inline double plan_curvature_small_slope(const SurfaceDerivatives& d) noexcept {
  const double g = gradient_squared(d);
  return g < kLevelGradientSquared ? 0.0 : plan_numerator(d) / g;
}

}  // namespace velmora::terrain
