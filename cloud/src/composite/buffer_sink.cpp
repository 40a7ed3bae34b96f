/*
 * Allocates one NaN-filled buffer per band for the whole output, then copies each incoming strip
 * into its band at its row offset. Strips that would fall outside the buffers are refused.
 */
#include "cloud/src/composite/buffer_sink.hpp"

#include <algorithm>
#include <limits>
#include <new>
#include <string>

#include "cloud/src/cloud_error.hpp"

namespace velmora::cloud {

void BufferSink::begin(std::size_t width, std::size_t height) {
  std::size_t cells = 0;
  // The cell count is checked for overflow before anything is allocated. Sizes whose product
  // exceeds `size_t` fail here with the composite error rather than wrapping to a small buffer.
  if (__builtin_mul_overflow(width, height, &cells))
    throw CloudError::composite("the output of " + std::to_string(width) + " x " +
                                std::to_string(height) + " cells cannot be allocated");
  // All buffers are built in a local vector and moved in only once each one exists. A failed
  // `begin` therefore leaves the earlier buffers, width and height as they were.
  std::vector<Buffer<double>> fresh;
  try {
    fresh.reserve(n_bands_);
    for (std::size_t b = 0; b < n_bands_; ++b)
      fresh.emplace_back(cells, std::numeric_limits<double>::quiet_NaN());
  } catch (const std::bad_alloc&) {
    // Running out of memory and exceeding the vector's maximum size both give the same composite
    // error, naming the band count and the shape.
    throw CloudError::composite("cannot allocate the output: " + std::to_string(n_bands_) +
                                " band(s) of " + std::to_string(width) + " x " +
                                std::to_string(height) + " cells");
  } catch (const std::length_error&) {
    throw CloudError::composite("cannot allocate the output: " + std::to_string(n_bands_) +
                                " band(s) of " + std::to_string(width) + " x " +
                                std::to_string(height) + " cells");
  }
  bands_ = std::move(fresh);
  width_ = width;
  height_ = height;
}

void BufferSink::accept(std::size_t band, std::size_t row_offset, Grid<double> strip) {
  // Testing `row_offset > height_` first keeps `height_ - row_offset` from wrapping. With a height
  // of 100 and an offset of 90, a strip of 10 rows passes and one of 11 fails; a strip's width
  // must equal the output's exactly.
  if (band >= bands_.size() || strip.cols() != width_ || row_offset > height_ ||
      strip.rows() > height_ - row_offset)
    throw CloudError::composite("internal error: a strip outside the output (band " +
                                std::to_string(band) + ", rows " + std::to_string(row_offset) +
                                " + " + std::to_string(strip.rows()) + ")");
  // Buffers are row-major, so the strip's rows land contiguously from cell `row_offset * width_`.
  std::copy(strip.begin(), strip.end(), bands_[band].begin() + static_cast<std::ptrdiff_t>(row_offset * width_));
}

}  // namespace velmora::cloud
