// Florinsky's system of land-surface curvatures (Florinsky 2017), each from
// the Evans-Young derivatives of the 3x3 window. The keyword picks one type,
// which becomes its own kernel, so a cell computes only what that type needs.

#include "terrain/curvature_advanced.hpp"

#include <cmath>
#include <utility>

#include "terrain/curvature_forms.hpp"
#include "terrain/surface_derivatives.hpp"
#include "window/window3.hpp"

namespace velmora::terrain {

namespace {

using Type = AdvancedCurvatureType;

struct Keywords {
  std::string_view long_name, short_name;  // short_name empty when there is none
  Type type;
};

constexpr Keywords kKeywords[] = {
    {"mean_h", "mean", Type::MeanH},
    {"gaussian_k", "gaussian", Type::GaussianK},
    {"unsphericity_m", "unsphericity", Type::UnsphericityM},
    {"difference_e", "difference", Type::DifferenceE},
    {"minimal_kmin", "kmin", Type::MinimalKmin},
    {"maximal_kmax", "kmax", Type::MaximalKmax},
    {"horizontal_kh", "kh", Type::HorizontalKh},
    {"vertical_kv", "kv", Type::VerticalKv},
    {"horizontal_excess_khe", "khe", Type::HorizontalExcessKhe},
    {"vertical_excess_kve", "kve", Type::VerticalExcessKve},
    {"accumulation_ka", "ka", Type::AccumulationKa},
    {"ring_kr", "kr", Type::RingKr},
    {"rotor", "", Type::Rotor},
    {"laplacian", "", Type::Laplacian},
};

// Gaussian curvature K: the product of the principal curvatures.
double gaussian(const SurfaceDerivatives& d) noexcept {
  const double one_g = 1.0 + gradient_squared(d);
  return (d.r * d.t - d.s * d.s) / (one_g * one_g);
}

// Unsphericity M: how far the surface is from a sphere, sqrt(H^2 - K) >= 0.
double unsphericity(double mean, double gauss) noexcept {
  const double excess = mean * mean - gauss;
  return excess > 0.0 ? std::sqrt(excess) : 0.0;
}

// Rotor: the twisting of the flow lines; 0 on a level window.
double rotor(const SurfaceDerivatives& d) noexcept {
  const double g = gradient_squared(d);
  if (g < kLevelGradientSquared) return 0.0;
  return ((d.p * d.p - d.q * d.q) * d.s - d.p * d.q * (d.r - d.t)) / pow_three_halves(g);
}

// Each type computes only what it needs.
template <Type T>
double curvature_of(const SurfaceDerivatives& d) noexcept {
  if constexpr (T == Type::MeanH) return general_curvature(d);
  if constexpr (T == Type::GaussianK) return gaussian(d);
  if constexpr (T == Type::Rotor) return rotor(d);
  if constexpr (T == Type::Laplacian) return d.r + d.t;
  if constexpr (T == Type::HorizontalKh) return plan_curvature(d);
  if constexpr (T == Type::VerticalKv) return profile_curvature(d);
  if constexpr (T == Type::AccumulationKa) return plan_curvature(d) * profile_curvature(d);

  if constexpr (T == Type::UnsphericityM || T == Type::MinimalKmin || T == Type::MaximalKmax ||
                T == Type::HorizontalExcessKhe || T == Type::VerticalExcessKve ||
                T == Type::RingKr || T == Type::DifferenceE) {
    const double difference = (profile_curvature(d) - plan_curvature(d)) / 2.0;
    if constexpr (T == Type::DifferenceE) return difference;
    const double mean = general_curvature(d);
    const double m = unsphericity(mean, gaussian(d));
    if constexpr (T == Type::UnsphericityM) return m;
    if constexpr (T == Type::MinimalKmin) return mean - m;
    if constexpr (T == Type::MaximalKmax) return mean + m;
    if constexpr (T == Type::HorizontalExcessKhe) return m - difference;
    if constexpr (T == Type::VerticalExcessKve) return difference + m;
    if constexpr (T == Type::RingKr) return m * m - difference * difference;
  }
}

template <Type T>
Raster<double> advanced_in(const Raster<double>& dem) {
  const EvansYoung derivatives(dem.transform.pixel_width);
  return map_window3(dem, [&](std::size_t) {
    return [=](const Window3& w) { return curvature_of<T>(derivatives(w)); };
  });
}

// Runs the instantiation for the runtime `type`: one kernel per type, so no
// per-cell switch.
template <std::size_t... I>
Raster<double> dispatch(const Raster<double>& dem, Type type, std::index_sequence<I...>) {
  Raster<double> result;
  ((type == Type(I) ? (result = advanced_in<Type(I)>(dem), true) : false) || ...);
  return result;
}

}  // namespace

std::optional<AdvancedCurvatureType> advanced_curvature_type(std::string_view keyword) {
  for (const Keywords& k : kKeywords)
    if (keyword == k.long_name || (!k.short_name.empty() && keyword == k.short_name))
      return k.type;
  return std::nullopt;
}

Raster<double> advanced_curvatures(const Raster<double>& dem, AdvancedCurvatureType type) {
  return dispatch(dem, type, std::make_index_sequence<std::size(kKeywords)>{});
}

}  // namespace velmora::terrain
