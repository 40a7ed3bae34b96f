#pragma once
// What the segmentations of a band stack share: the pixels valid in every
// band, the band values as one flat plane per band, and the numbering of
// regions into a label raster.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "raster/raster.hpp"

namespace velmora::segmentation {

// Band b of pixel i (row-major index) is band(b)[i]; a pixel is valid when it
// is finite in every band. Values of invalid pixels are not to be used.
struct StackPlanes {
  std::size_t rows = 0, cols = 0;
  std::vector<const double*> planes;  // one per band
  Buffer<double> scaled;              // the planes' storage when values are scaled
  Buffer<std::uint8_t> valid;

  std::size_t pixels() const noexcept { return rows * cols; }
  std::size_t bands() const noexcept { return planes.size(); }
  const double* band(std::size_t b) const noexcept { return planes[b]; }
};

enum class Scaling { Raw, UnitRange };

// The bands' values as they are (Raw: the planes are the bands' own cells,
// which must outlive the result) or each band's finite range mapped onto
// [0, 1] (UnitRange, non-finite values stored as 0; a band without two
// different finite values scales by 1). The bands must share one shape.
StackPlanes stack_planes(std::span<const Raster<double>> bands, Scaling scaling);

// The checks both segmentations make of a non-empty stack, with `method`
// opening each message: every band of band 0's shape ("{method} bands must
// share shape"), at least 2 x 2 ("{method} requires raster >= 2x2"), and few
// enough pixels for 32-bit labels. Throws Error::Algorithm.
void require_stack_shape(std::span<const Raster<double>> bands, const std::string& method);

inline constexpr std::uint32_t kNoRegion = std::numeric_limits<std::uint32_t>::max();

// The label raster of `region_of(i)` (a key below `keys`, or kNoRegion): keys
// are numbered 1, 2, ... in order of first appearance in a row-major scan,
// kNoRegion becomes 0. Shaped and georeferenced like `reference` (its
// transform and CRS), nodata 0.
template <class RegionOf>
Raster<std::int32_t> numbered_regions(const Raster<double>& reference, std::size_t keys,
                                      RegionOf&& region_of) {
  std::vector<std::int32_t> number(keys, 0);
  std::int32_t next = 1;
  auto cells = Grid<std::int32_t>::uninitialized(reference.rows(), reference.cols());
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const std::uint32_t key = region_of(i);
    if (key == kNoRegion) {
      cells[i] = 0;
      continue;
    }
    if (number[key] == 0) number[key] = next++;
    cells[i] = number[key];
  }
  return Raster<std::int32_t>{std::move(cells), reference.transform, reference.crs, 0};
}

}  // namespace velmora::segmentation
