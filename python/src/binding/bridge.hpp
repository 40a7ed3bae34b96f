#pragma once
// NumPy arrays <-> rasters.
//
// Inputs are copied once into rasters the computation owns, so it can run
// without the interpreter lock; float64 and uint8 results become NumPy arrays
// over the raster's own buffer, without a copy. Rasters made from arrays get
// the transform (0, cell_size, 0, 0, 0, -cell_size), no CRS and no nodata.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "binding/arrays.hpp"
#include "binding/python.hpp"
#include "raster/raster.hpp"

namespace velmora::python {

// A float64 array that native code builds (a feature table, a batch for a
// Python model): the row-major cells and the shape, returned as a NumPy array
// over the same buffer.
template <std::size_t Rank>
struct OwnedArray {
  Buffer<double> cells;
  std::array<std::size_t, Rank> shape;
};

// 2-D inputs must be C-contiguous ("array must be contiguous C-order").
Raster<double> numpy_to_raster(const ArrayF64& array, double cell_size);
Raster<std::uint8_t> numpy_u8_to_raster(const ArrayU8& array, double cell_size);
// Rounds half away from zero, clamps to int32, maps NaN and infinities to 0.
Raster<std::int32_t> numpy_f64_to_raster_i32(const ArrayF64& array, double cell_size);
// One raster per band; any strides, including negative ones, are honoured.
std::vector<Raster<double>> array3_to_rasters(const StackF64& stack, double cell_size);

// New references to fresh, writeable, C-contiguous arrays. A stack's cells
// are bands x rows x cols, row-major.
PyObject* stack_to_numpy(Buffer<double>&& cells, std::size_t bands, std::size_t rows,
                         std::size_t cols);
PyObject* raster_to_numpy(Raster<double>&& raster);
PyObject* raster_u8_to_numpy(Raster<std::uint8_t>&& raster);
PyObject* raster_i32_to_numpy_f64(Raster<std::int32_t>&& raster);
// `cells` hold the shape's cell count (any extent may be 0).
template <std::size_t Rank>
PyObject* owned_to_numpy(Buffer<double>&& cells, const std::array<std::size_t, Rank>& shape);
// A rows x cols x channels byte image (row-major, channels last).
PyObject* image_u8_to_numpy(Buffer<std::uint8_t>&& pixels, std::size_t rows, std::size_t cols,
                            std::size_t channels);

}  // namespace velmora::python
