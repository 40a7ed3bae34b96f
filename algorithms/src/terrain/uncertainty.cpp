// First-order error propagation through the Evans-Young derivatives: each is a
// fixed weighting of z1..z9, so the chain rule turns partials in p, q, r, s, t
// (central differences for profile and plan curvature) into cell weights.

#include "terrain/uncertainty.hpp"

#include <array>
#include <cmath>
#include <limits>

#include "error.hpp"
#include "terrain/curvature_forms.hpp"
#include "window/window3.hpp"

namespace velmora::terrain {

namespace {

// Weights of each window cell z1..z9 in the Evans-Young derivatives:
// p = sum P z / 6D, q = sum Q z / 6D, r = sum R z / 3D^2, t = sum T z / 3D^2,
// s = sum S z / 4D^2.
struct CellWeights {
  double p, q, r, t, s;
};
constexpr std::array<CellWeights, 9> kWeights = {{
    {-1, 1, 1, 1, -1},   // z1 north-west
    {0, 1, -2, 1, 0},    // z2 north
    {1, 1, 1, 1, 1},     // z3 north-east
    {-1, 0, 1, -2, 0},   // z4 west
    {0, 0, -2, -2, 0},   // z5 the cell
    {1, 0, 1, -2, 0},    // z6 east
    {-1, -1, 1, 1, 1},   // z7 south-west
    {0, -1, -2, 1, 0},   // z8 south
    {1, -1, 1, 1, -1},   // z9 south-east
}};

// Below this squared gradient slope and aspect errors take their level forms.
constexpr double kLevelForSlope = 1e-30;
// Step of the central differences of profile and plan curvature in p and q.
constexpr double kStep = 1e-8;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Partial derivatives of a quantity with respect to p, q, r, s, t.
struct Partials {
  double p, q, r, s, t;
};

void require_positive_rmse(double dem_rmse) {
  if (!(dem_rmse > 0.0)) throw Error::algorithm("DEM RMSE must be > 0");
}

// sqrt(variance * sum_k c_k^2) with c_k = d(quantity)/d(z_k), through the chain rule.
double propagate(const Partials& f, double cell_size, double variance) noexcept {
  const double six_d = 6.0 * cell_size, three_d2 = 3.0 * (cell_size * cell_size),
               four_d2 = 4.0 * (cell_size * cell_size);
  double sum = 0.0;
  for (const CellWeights& k : kWeights) {
    const double c = f.p * k.p / six_d + f.q * k.q / six_d + f.r * k.r / three_d2 +
                     f.s * k.s / four_d2 + f.t * k.t / three_d2;
    sum += c * c;
  }
  return std::sqrt(variance * sum);
}

// sqrt(variance * sum_k a_k^2) for a quantity depending on p and q alone, with
// a_k = (u_p P_k + u_q Q_k) / denominator.
double propagate_gradient(double u_p, double u_q, double denominator, double variance) noexcept {
  double sum = 0.0;
  for (const CellWeights& k : kWeights) {
    const double a = (u_p * k.p + u_q * k.q) / denominator;
    sum += a * a;
  }
  return std::sqrt(variance * sum);
}

double slope_rmse(const SurfaceDerivatives& d, double cell_size, double variance) noexcept {
  const double g = gradient_squared(d);
  // A level window: the expected slope of pure noise.
  if (g < kLevelForSlope)
    return std::atan(std::sqrt(2.0 * variance / (9.0 * (cell_size * cell_size))));
  return propagate_gradient(d.p, d.q, 6.0 * cell_size * std::sqrt(g) * (1.0 + g), variance);
}

double aspect_rmse(const SurfaceDerivatives& d, double cell_size, double variance) noexcept {
  const double g = gradient_squared(d);
  if (g < kLevelForSlope) return kNaN;  // a level window has no aspect
  return propagate_gradient(d.q, -d.p, 6.0 * cell_size * g, variance);
}

Partials general_partials(const SurfaceDerivatives& d) noexcept {
  const double one_g = 1.0 + gradient_squared(d);
  const double a = pow_three_halves(one_g);
  const double a_five_halves = one_g * one_g * std::sqrt(one_g);
  const double n = (1.0 + d.q * d.q) * d.r - 2.0 * d.p * d.q * d.s + (1.0 + d.p * d.p) * d.t;
  return {
      3.0 * d.p * n / (2.0 * a_five_halves) - (2.0 * d.p * d.t - 2.0 * d.q * d.s) / (2.0 * a),
      3.0 * d.q * n / (2.0 * a_five_halves) - (2.0 * d.q * d.r - 2.0 * d.p * d.s) / (2.0 * a),
      -(1.0 + d.q * d.q) / (2.0 * a),
      d.p * d.q / a,
      -(1.0 + d.p * d.p) / (2.0 * a),
  };
}

// Profile and plan curvature: analytic in r, s, t; central differences in p, q.
template <CurvatureType Type>
Partials slope_dependent_partials(const SurfaceDerivatives& d) noexcept {
  const auto f = [&](double p, double q) {
    const SurfaceDerivatives shifted{p, q, d.r, d.s, d.t};
    return Type == CurvatureType::Profile ? profile_curvature(shifted, kLevelForSlope)
                                          : plan_curvature(shifted, kLevelForSlope);
  };
  const double g = gradient_squared(d);
  const double dfdp = (f(d.p + kStep, d.q) - f(d.p - kStep, d.q)) / (2.0 * kStep);
  const double dfdq = (f(d.p, d.q + kStep) - f(d.p, d.q - kStep)) / (2.0 * kStep);
  if constexpr (Type == CurvatureType::Profile) {
    const double b = g * pow_three_halves(1.0 + g);
    return {dfdp, dfdq, -(d.p * d.p) / b, -(2.0 * d.p * d.q) / b, -(d.q * d.q) / b};
  } else {
    const double b = g * std::sqrt(1.0 + g);
    return {dfdp, dfdq, -(d.q * d.q) / b, 2.0 * d.p * d.q / b, -(d.p * d.p) / b};
  }
}

// Shared by every entry point: the checks, sigma^2 and D once per call, and
// the window walk with NaN as the only invalid centre.
template <std::size_t N, class CellRecord>
std::array<Raster<double>, N> propagate_over(const Raster<double>& dem, double dem_rmse,
                                             CellRecord record) {
  require_positive_rmse(dem_rmse);
  const double variance = dem_rmse * dem_rmse;
  const double cell_size = std::abs(dem.transform.pixel_width);
  const EvansYoung derivatives(cell_size);
  return map_window3_n<N>(
      dem,
      [&](std::size_t) {
        return [=](const Window3& w) { return record(derivatives(w), cell_size, variance); };
      },
      CentreRule::NanOnly);
}

}  // namespace

double curvature_uncertainty_generic(CurvatureType type, const SurfaceDerivatives& d,
                                     double cell_size, double variance) {
  if (type == CurvatureType::General)
    return propagate(general_partials(d), cell_size, variance);
  if (gradient_squared(d) < kLevelGradientSquared) return 0.0;
  const Partials f = type == CurvatureType::Profile
                         ? slope_dependent_partials<CurvatureType::Profile>(d)
                         : slope_dependent_partials<CurvatureType::Plan>(d);
  return propagate(f, cell_size, variance);
}

UncertaintyResult uncertainty(const Raster<double>& dem, double dem_rmse) {
  auto grids = propagate_over<5>(dem, dem_rmse, [](const SurfaceDerivatives& d, double size,
                                                   double variance) {
    return std::array<double, 5>{
        slope_rmse(d, size, variance),
        aspect_rmse(d, size, variance),
        curvature_uncertainty_generic(CurvatureType::General, d, size, variance),
        curvature_uncertainty_generic(CurvatureType::Profile, d, size, variance),
        curvature_uncertainty_generic(CurvatureType::Plan, d, size, variance),
    };
  });
  return {std::move(grids[0]), std::move(grids[1]), std::move(grids[2]), std::move(grids[3]),
          std::move(grids[4])};
}

Raster<double> slope_uncertainty(const Raster<double>& dem, double dem_rmse) {
  auto grids = propagate_over<1>(dem, dem_rmse, [](const SurfaceDerivatives& d, double size,
                                                   double variance) {
    return std::array<double, 1>{slope_rmse(d, size, variance)};
  });
  return std::move(grids[0]);
}

}  // namespace velmora::terrain
