/*
 * Builds the image and its size error: the constructor checks that the buffer holds exactly four
 * bytes per pixel and throws EncodeError otherwise, and both error texts are composed from the
 * same Shape.
 */
#include "rgba_image.hpp"

#include <utility>

namespace velmora::colormap {

EncodeError::EncodeError(Shape shape)
    : shape_(shape),
      display_("shape mismatch: pixels.len()=" + std::to_string(shape.got) +
               ", expected=" + std::to_string(shape.expected) + " (" +
               std::to_string(shape.width) + "x" + std::to_string(shape.height) + "x4)") {}

std::string EncodeError::debug() const {
  return "Shape { width: " + std::to_string(shape_.width) + ", height: " +
         std::to_string(shape_.height) + ", got: " + std::to_string(shape_.got) +
         ", expected: " + std::to_string(shape_.expected) + " }";
}

RgbaImage::RgbaImage(std::size_t width, std::size_t height, Buffer<std::uint8_t> pixels)
    : width_(width), height_(height), pixels_(std::move(pixels)) {
  // A 3x2 image needs 24 bytes.
  const std::size_t expected = width * height * 4;
  if (pixels_.size() != expected)
    throw EncodeError({width, height, pixels_.size(), expected});
}

Buffer<std::uint8_t> RgbaImage::release() && {
  // Zeroing the sizes makes the emptied image's row() spans zero-length.
  width_ = height_ = 0;
  return std::move(pixels_);
}

}  // namespace velmora::colormap
