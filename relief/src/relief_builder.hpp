#pragma once
// A shaded relief as a stack of layers over a colour image.
//
// The builder holds a base image (the coloured DEM; white when absent) and
// layers in the order they were added; `compose` blends them in that order.
// Intensity rasters in 0..1 (hillshade, lit fraction, sky view factor) become
// grey Multiply layers: each darkens the canvas by g/255 x opacity + (1 -
// opacity), so white leaves a colour unchanged and black scales it by
// 1 - opacity. Every value is computed in 64-bit floating point, rounded half
// away from zero and clamped to a byte per layer.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "raster/raster.hpp"
#include "rgba_image.hpp"

namespace velmora::relief {

enum class BlendMode {
  Multiply,  // darkens the canvas by the layer's grey level; the layer's alpha is unused
  Normal,    // paints the layer over the canvas with its alpha times the opacity
};

struct Layer {
  Buffer<std::uint8_t> pixels;  // row-major RGBA
  std::size_t width = 0, height = 0;
  double opacity = 1.0;  // NaN reads as 0.5, other values are clamped to 0..1
  BlendMode mode = BlendMode::Multiply;
};

class ReliefBuilder {
 public:
  // The DEM fixes the output size (its columns by its rows).
  explicit ReliefBuilder(const Raster<double>& dem,
                         std::optional<colormap::RgbaImage> base = std::nullopt);

  // Appends the raster as a grey Multiply layer: NaN cells transparent black,
  // others grey clamp(v, 0, 1) x 255, opaque.
  ReliefBuilder add_intensity(Raster<double> intensity, double opacity) &&;
  ReliefBuilder add_layer(Layer layer) &&;

  // Blends the layers onto the base or white. Throws ReliefError::Encode for a
  // layer whose size differs from the canvas's and ReliefError::ShapeMismatch
  // for a canvas whose size differs from the DEM's.
  colormap::RgbaImage compose() &&;

 private:
  std::size_t width_, height_;
  std::optional<colormap::RgbaImage> base_;
  std::vector<Layer> layers_;
};

}  // namespace velmora::relief
