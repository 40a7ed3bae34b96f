#pragma once
// `BufferSink`: collects a composite's strips into one full-size buffer per
// band, which the Python function then hands to NumPy without copying.

#include <cstddef>
#include <vector>

#include "cloud/src/composite/scene.hpp"
#include "raster/buffer.hpp"

namespace velmora::cloud {

class BufferSink final : public StripSink {
 public:
  explicit BufferSink(std::size_t bands) : n_bands_(bands) {}

  // n_bands buffers of width x height NaN, replacing earlier ones. Throws
  // CloudError::Composite when they cannot be allocated.
  void begin(std::size_t width, std::size_t height) override;
  // Copies the strip's rows into place. A band or rows outside the buffers
  // never come from the engine and are refused (CloudError::Composite).
  void accept(std::size_t band, std::size_t row_offset, Grid<double> strip) override;

  std::size_t width() const noexcept { return width_; }
  std::size_t height() const noexcept { return height_; }
  // Moves a band's buffer out (the sink keeps an empty one).
  Buffer<double> take(std::size_t band) { return std::move(bands_.at(band)); }

 private:
  std::size_t n_bands_;
  std::size_t width_ = 0, height_ = 0;
  std::vector<Buffer<double>> bands_;
};

}  // namespace velmora::cloud
