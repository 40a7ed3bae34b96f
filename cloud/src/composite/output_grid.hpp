#pragma once
// The output grid of a composite, derived from the caller's WGS84 box and the
// first scene: its CRS, the box in that CRS and the first band's cell size.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "cloud/src/composite/request.hpp"

namespace velmora::cloud {

// The grid over `wgs84_bbox` in the CRS of `epsg` (4326 or UTM) with cells of
// |pixel_width| x |pixel_height|, its size rounded half away from zero.
// Throws CloudError::Composite when there is no code, the code is neither
// WGS84 nor UTM, or the grid would hold no cell.
OutputGrid derive_output_grid(const BBox& wgs84_bbox, std::optional<std::uint32_t> epsg,
                              double pixel_width, double pixel_height);

// Throws CloudError::Composite when `bands` outputs of width x height float64
// cells overflow a size or exceed the machine's physical memory.
void check_output_size(std::size_t bands, std::size_t width, std::size_t height);

// A cell count from an extent over a cell size: rounded half away from zero,
// NaN and negatives 0, values beyond the range its maximum.
std::size_t cells_across(double extent, double cell_size) noexcept;

}  // namespace velmora::cloud
