#pragma once
// An RGBA image: width x height pixels, row-major, four bytes each (R, G, B, A).

#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <string>

#include "raster/buffer.hpp"

namespace velmora::colormap {

// A pixel buffer of the wrong size for its image. (This system encodes no
// image files, so the size check is the only encoding failure there is.)
class EncodeError : public std::exception {
 public:
  struct Shape {
    std::size_t width, height, got, expected;
  };
  explicit EncodeError(Shape shape);

  const Shape& shape() const noexcept { return shape_; }
  // "shape mismatch: pixels.len()={got}, expected={expected} ({width}x{height}x4)"
  const std::string& display() const noexcept { return display_; }
  const char* what() const noexcept override { return display_.c_str(); }
  // "Shape { width: 3, height: 2, got: 24, expected: 24 }"
  std::string debug() const;

 private:
  Shape shape_;
  std::string display_;
};

class RgbaImage {
 public:
  // Throws EncodeError::Shape unless pixels holds width x height x 4 bytes.
  RgbaImage(std::size_t width, std::size_t height, Buffer<std::uint8_t> pixels);

  std::size_t width() const noexcept { return width_; }
  std::size_t height() const noexcept { return height_; }
  std::span<std::uint8_t> pixels() noexcept { return pixels_; }
  std::span<const std::uint8_t> pixels() const noexcept { return pixels_; }
  // Row r's 4 x width bytes.
  std::span<std::uint8_t> row(std::size_t r) noexcept {
    return {pixels_.data() + r * width_ * 4, width_ * 4};
  }
  std::span<const std::uint8_t> row(std::size_t r) const noexcept {
    return {pixels_.data() + r * width_ * 4, width_ * 4};
  }
  // Hands the pixel buffer over (to NumPy, say); the image is left empty.
  Buffer<std::uint8_t> release() &&;

 private:
  std::size_t width_, height_;
  Buffer<std::uint8_t> pixels_;
};

}  // namespace velmora::colormap
