// General, profile and plan curvature from the Evans (1979) / Young (1978)
// quadratic fit or the Zevenbergen and Thorne (1987) partial quartic of each
// 3x3 window; scheme, type and form are fixed per call by template arguments.

#include "terrain/curvature.hpp"

#include "terrain/curvature_forms.hpp"
#include "terrain/surface_derivatives.hpp"
#include "window/window3.hpp"

namespace velmora::terrain {

namespace {

// `if constexpr` keeps only the formula for `Type`. Because every `CurvatureType` has a branch,
// each instantiation returns a value.
template <CurvatureType Type, bool Simplified>
double curvature_of(const SurfaceDerivatives& d) noexcept {
  if constexpr (Type == CurvatureType::General)
    return Simplified ? general_curvature_small_slope(d) : general_curvature(d);
  if constexpr (Type == CurvatureType::Profile)
    return Simplified ? profile_curvature_small_slope(d) : profile_curvature(d);
  if constexpr (Type == CurvatureType::Plan)
    return Simplified ? plan_curvature_small_slope(d) : plan_curvature(d);
}

// `z_factor` scales the window's derivatives before the curvature formula runs. The per-row lambda
// copies `derivatives` and `z_factor` by value.
template <CurvatureType Type, bool Simplified, class Scheme>
Raster<double> curvature_with(const Raster<double>& dem, Scheme derivatives, double z_factor) {
  return map_window3(dem, [&](std::size_t) {
    return [=](const Window3& w) {
      return curvature_of<Type, Simplified>(derivatives(w) * z_factor);
    };
  });
}

// The scheme gets only the pixel width. The runtime `simplified` flag becomes a template argument,
// so no branch is left in the per-cell work.
template <CurvatureType Type, class Scheme>
Raster<double> curvature_in(const Raster<double>& dem, const CurvatureParams& params) {
  const Scheme scheme(dem.transform.pixel_width);
  return params.simplified ? curvature_with<Type, true>(dem, scheme, params.z_factor)
                           : curvature_with<Type, false>(dem, scheme, params.z_factor);
}

template <class Scheme>
Raster<double> curvature_by(const Raster<double>& dem, const CurvatureParams& params) {
  switch (params.curvature_type) {
    case CurvatureType::Profile: return curvature_in<CurvatureType::Profile, Scheme>(dem, params);
    case CurvatureType::Plan: return curvature_in<CurvatureType::Plan, Scheme>(dem, params);
    // General breaks out of the switch to the return below, so any type other than Profile or Plan
    // is computed as General.
    case CurvatureType::General: break;
  }
  return curvature_in<CurvatureType::General, Scheme>(dem, params);
}

}  // namespace

Raster<double> curvature(const Raster<double>& dem, const CurvatureParams& params) {
  return params.use_zevenbergen_thorne ? curvature_by<ZevenbergenThorne>(dem, params)
                                       : curvature_by<EvansYoung>(dem, params);
}

}  // namespace velmora::terrain
