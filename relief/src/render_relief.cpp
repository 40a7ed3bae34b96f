/*
 * Renders a shaded relief. It first checks the DEM size against the ambient limit and returns an
 * empty image for an empty DEM. It then computes the hillshade and, when requested, the
 * lit-fraction and sky-view rasters, stacks them as Multiply layers over the coloured DEM, and
 * composes the result. Each heavy stage passes through the caller's runner, and run_unlocked
 * carries the stage's result out of the runner's void callback.
 */
#include "render_relief.hpp"

#include <optional>

#include "ambient_occlusion.hpp"
#include "raster_to_rgba.hpp"
#include "relief_builder.hpp"
#include "relief_error.hpp"
#include "shadow_ray.hpp"
#include "terrain/hillshade.hpp"

namespace velmora::relief {

namespace {

constexpr double kHillshadeOpacity = 0.6;
constexpr double kShadowOpacity = 0.7;
constexpr double kAmbientOpacity = 0.3;

// The sky view kernel forms cell positions in 32-bit arithmetic.
constexpr std::size_t kAmbientLimit = std::size_t(1) << 31;

// The runner must call the stage before it returns. The result goes into an optional so the
// stage's return type need not be default-constructible.
template <class Stage>
auto run_unlocked(const StageRunner& unlocked, Stage&& stage) {
  std::optional<decltype(stage())> result;
  unlocked([&] { result.emplace(stage()); });
  return std::move(*result);
}

}  // namespace

colormap::RgbaImage render_relief(const Raster<double>& dem, const ReliefParams& params,
                                  const StageRunner& unlocked) {
  if (params.ambient && (dem.rows() >= kAmbientLimit || dem.cols() >= kAmbientLimit))
    throw ReliefError::invalid_parameter(
        "ambient occlusion needs fewer than 2147483648 rows and columns, got " +
        std::to_string(dem.rows()) + " x " + std::to_string(dem.cols()));

  // This comes after the ambient check, so with ambient set a DEM of 0 x 2^31 still throws
  // InvalidParameter.
  if (dem.rows() == 0 || dem.cols() == 0)  // nothing to draw (nor to size per row)
    return colormap::RgbaImage(dem.cols(), dem.rows(), {});

  Raster<double> shade;
  // Only the hillshade's Error is wrapped as ReliefError::Algorithm; exceptions from the later
  // stages propagate unchanged.
  try {
    const terrain::HillshadeParams light{params.sun_azimuth, params.sun_altitude, 1.0, true};
    shade = run_unlocked(unlocked, [&] { return terrain::hillshade(dem, light); });
  } catch (const Error& error) {
    throw ReliefError::algorithm(error);
  }
  ReliefBuilder builder = ReliefBuilder(dem, colormap::raster_to_rgba(dem, params.scheme))
                              .add_intensity(std::move(shade), kHillshadeOpacity);
  if (params.shadows) {
    auto lit = run_unlocked(unlocked, [&] {
      return lit_fraction(dem, params.sun_azimuth, params.sun_altitude);
    });
    builder = std::move(builder).add_intensity(std::move(lit), kShadowOpacity);
  }
  if (params.ambient) {
    auto sky = run_unlocked(unlocked, [&] { return ambient_occlusion(dem); });
    builder = std::move(builder).add_intensity(std::move(sky), kAmbientOpacity);
  }
  return run_unlocked(unlocked, [&] { return std::move(builder).compose(); });
}

}  // namespace velmora::relief
