/*
 * Turns intensity rasters into grey RGBA layers and blends a stack of layers onto a base image.
 * add_intensity converts a raster into a Multiply layer and passes it to add_layer, which appends
 * it. compose checks every layer's size and the canvas's size before any blending starts. For each
 * Multiply layer it builds one 65536-entry lookup table at the layer's effective opacity, so the
 * parallel row loop only reads tables; Normal layers blend per pixel in floating point. Every
 * builder method is rvalue-qualified, so each call, and compose itself, consumes the builder.
 */
#include "relief_builder.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <utility>

#include "par_map.hpp"
#include "color_scheme.hpp"
#include "relief_error.hpp"

namespace velmora::relief {

using colormap::RgbaImage;
using colormap::to_byte;

namespace {

// NaN gives 0.5 and other values are clamped: 1.4 becomes 1 and -0.2 becomes 0.
double effective_opacity(double opacity) noexcept {
  return std::isnan(opacity) ? 0.5 : std::clamp(opacity, 0.0, 1.0);
}

// Every result of a Multiply blend at one opacity, by (layer grey, canvas
// channel): the per-pixel formula evaluated once per pair.
using MultiplyTable = std::array<std::uint8_t, 256 * 256>;

// The index is layer grey x 256 + canvas channel. Worked example at op 0.6: grey 0 gives factor
// 0.4, so channel 200 maps to to_byte(80) = 80; grey 255 gives factor 1 and leaves every channel
// unchanged.
std::unique_ptr<MultiplyTable> multiply_table(double op) {
  auto table = std::make_unique<MultiplyTable>();
  for (int l = 0; l < 256; ++l) {
    const double factor = (double(l) / 255.0) * op + (1.0 - op);
    for (int c = 0; c < 256; ++c)
      (*table)[std::size_t(l) * 256 + std::size_t(c)] =
          to_byte(factor * (double(c) / 255.0) * 255.0);
  }
  return table;
}

// Moves 4 bytes per pixel and rewrites only R, G and B, each through its own layer channel, so
// bytes must be a multiple of 4.
void multiply_row(std::uint8_t* canvas, const std::uint8_t* layer, std::size_t bytes,
                  const MultiplyTable& table) noexcept {
  for (std::size_t i = 0; i < bytes; i += 4)
    for (std::size_t ch = 0; ch < 3; ++ch)
      canvas[i + ch] = table[std::size_t(layer[i + ch]) * 256 + canvas[i + ch]];
}

// Source-over with effective alpha a = layer alpha x opacity. Pixels with a of 0 are skipped, so
// the canvas keeps its exact bytes. Example: layer alpha 255 at op 0.5 over canvas channel 100
// with layer channel 200 gives 150.
void normal_row(std::uint8_t* canvas, const std::uint8_t* layer, std::size_t bytes,
                double op) noexcept {
  for (std::size_t i = 0; i < bytes; i += 4) {
    const double a = double(layer[i + 3]) / 255.0 * op;
    if (a <= 0.0) continue;
    for (std::size_t ch = 0; ch < 3; ++ch)
      canvas[i + ch] = to_byte(double(canvas[i + ch]) * (1.0 - a) + double(layer[i + ch]) * a);
    // Alpha combines as a + (1 - a) x old, so an opaque canvas stays 255 and canvas alpha 0 under
    // a = 0.5 becomes 127.5, which rounds to 128.
    canvas[i + 3] = to_byte((a + (1.0 - a) * (double(canvas[i + 3]) / 255.0)) * 255.0);
  }
}

}  // namespace

// Only the DEM's size is kept; the DEM is never referenced after construction.
ReliefBuilder::ReliefBuilder(const Raster<double>& dem, std::optional<RgbaImage> base)
    : width_(dem.cols()), height_(dem.rows()), base_(std::move(base)) {}

ReliefBuilder ReliefBuilder::add_intensity(Raster<double> intensity, double opacity) && {
  const std::size_t rows = intensity.rows(), cols = intensity.cols();
  Buffer<std::uint8_t> pixels(rows * cols * 4);
  // Each row writes only its own slice starting at r x cols x 4, so the parallel rows never
  // overlap.
  par_for_rows(rows, [&](std::size_t r) {
    std::uint8_t* out = pixels.data() + r * cols * 4;
    for (double v : intensity.data.row(r)) {
      if (std::isnan(v)) {
        out[0] = out[1] = out[2] = out[3] = 0;
      } else {
        out[0] = out[1] = out[2] = to_byte(std::clamp(v, 0.0, 1.0) * 255.0);
        out[3] = 255;
      }
      out += 4;
    }
  });
  return std::move(*this).add_layer({std::move(pixels), cols, rows, opacity, BlendMode::Multiply});
}

ReliefBuilder ReliefBuilder::add_layer(Layer layer) && {
  layers_.push_back(std::move(layer));
  return std::move(*this);
}

RgbaImage ReliefBuilder::compose() && {
  // Without a base the canvas is opaque white, so Multiply layers darken it starting from 255.
  RgbaImage canvas = base_ ? std::move(*base_)
                           : RgbaImage(width_, height_, Buffer<std::uint8_t>(width_ * height_ * 4, 255));
  const std::size_t width = canvas.width(), height = canvas.height();
  // Only dimensions are compared. The blend reads each layer at offset r x width x 4, so its
  // pixels must hold width x height x 4 bytes.
  for (const Layer& layer : layers_)
    if (layer.width != width || layer.height != height)
      throw ReliefError::encode(colormap::EncodeError(
          {layer.width, layer.height, layer.pixels.size(), width * height * 4}));
  // This check runs after the layer loop, which compares layers with the canvas. A base of the
  // wrong size with DEM-sized layers therefore throws Encode rather than ShapeMismatch.
  if (width != width_ || height != height_)
    throw ReliefError::shape_mismatch("render produced " + std::to_string(width) + "x" +
                                      std::to_string(height) + ", expected " +
                                      std::to_string(width_) + "x" + std::to_string(height_));

  // Tables are built serially before the parallel loop and then shared read-only by all rows. The
  // vector stays in step with layers_ and holds null for Normal layers.
  std::vector<std::unique_ptr<MultiplyTable>> tables;
  for (const Layer& layer : layers_)
    tables.push_back(layer.mode == BlendMode::Multiply
                         ? multiply_table(effective_opacity(layer.opacity))
                         : nullptr);
  // Pixels blend independently, so each row takes every layer in turn.
  par_for_rows(height, [&](std::size_t r) {
    std::uint8_t* row = canvas.row(r).data();
    const std::size_t bytes = width * 4, offset = r * bytes;
    // Within each row, layers apply in the order they were added. The order matters once Normal
    // and Multiply layers are mixed.
    for (std::size_t i = 0; i < layers_.size(); ++i) {
      const std::uint8_t* layer = layers_[i].pixels.data() + offset;
      if (tables[i]) multiply_row(row, layer, bytes, *tables[i]);
      else normal_row(row, layer, bytes, effective_opacity(layers_[i].opacity));
    }
  });
  return canvas;
}

}  // namespace velmora::relief
