#pragma once
// Structuring elements: the footprint grey-level erosion and dilation examine
// around each cell, as cell offsets from the centre.

#include <cstddef>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "raster/neighborhood.hpp"

namespace velmora::morphology {

class StructuringElement {
 public:
  struct Square { std::size_t radius; };  // the (2r + 1)^2 square
  struct Cross { std::size_t radius; };   // the centre and four arms of r cells
  struct Disk { std::size_t radius; };    // offsets within distance r
  // An odd, square mask laid with its middle cell on the centre cell.
  struct Custom { std::vector<std::vector<bool>> mask; };
  using Shape = std::variant<Square, Cross, Disk, Custom>;

  // Any of the shapes is an element.
  template <class S>
    requires std::is_constructible_v<Shape, S>
  StructuringElement(S shape) : shape_(std::move(shape)) {}  // NOLINT(google-explicit-constructor)

  const Shape& shape() const noexcept { return shape_; }

  // Throws Error::InvalidParameter for a radius of 0, or a custom mask that is
  // empty, of even size, or not square.
  void validate() const;

  // The offsets of the footprint, in a fixed order: row-major for Square,
  // Disk and Custom; the two arms interleaved for Cross ((-r, 0), (0, -r),
  // ..., (0, 0), (1, 0), (0, 1), ..., (r, 0), (0, r)). Does not validate.
  std::vector<Offset> offsets() const;

  // Every offset lies within this many cells of the centre along each axis.
  std::size_t half_width() const noexcept;

 private:
  Shape shape_;
};

}  // namespace velmora::morphology
