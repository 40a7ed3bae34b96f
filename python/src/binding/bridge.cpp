/*
 * Moves cell data between NumPy arrays and rasters. Inputs are copied into fresh grid buffers, in
 * parallel huge-page chunks when large or through strides cell by cell, and each new raster gets a
 * cell-size transform after from_vec checks its dimensions. Outputs give a buffer to a new NumPy
 * array whose base capsule deletes it along with the array.
 */
#include "binding/bridge.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>

#include "binding/errors.hpp"
#include "pool.hpp"
#include "raster/convert.hpp"

namespace velmora::python {
namespace {

// Large copies are split over the pool: a single thread cannot saturate memory
// bandwidth, and each worker faults in its own pages. A chunk is one huge page
// of the (2 MiB-aligned) destination: workers sharing a huge page wait on each
// other's page faults, which made the copy four times slower.
void copy_bytes(void* destination, const void* source, std::size_t bytes) {
  // kChunk is 2 MiB; copies of up to four chunks (8 MiB) stay on the calling thread.
  constexpr std::size_t kChunk = std::size_t(2) << 20;
  if (bytes <= 4 * kChunk) {
    if (bytes) std::memcpy(destination, source, bytes);
    return;
  }
  // The chunk count rounds up: 9 MiB gives 5 chunks, and the last covers only 1 MiB because end is
  // clamped to bytes.
  parallel_blocks(std::size_t{0}, (bytes + kChunk - 1) / kChunk,
                  [&](std::size_t first_chunk, std::size_t last_chunk) {
                    const std::size_t begin = first_chunk * kChunk;
                    // Each block copies the half-open chunk range [first_chunk, last_chunk); min
                    // clamps the final chunk to the buffer's end.
                    const std::size_t end = std::min(bytes, last_chunk * kChunk);
                    std::memcpy(static_cast<char*>(destination) + begin,
                                static_cast<const char*>(source) + begin, end - begin);
                  });
}

template <class T>
Raster<T> to_raster(const NdArray<T, 2>& array, double cell_size) {
  // The bytes are copied straight across as row-major, so a Fortran-ordered or strided view is
  // refused rather than misread.
  if (!array.is_c_contiguous()) throw ValueErrorText{"array must be contiguous C-order"};
  const std::size_t rows = array.dim(0), cols = array.dim(1);
  // The grid is left uninitialized because every byte is overwritten just below.
  Buffer<T> cells = Grid<T>::uninitialized(rows, cols).release();  // a failure names the grid
  copy_bytes(cells.data(), array.bytes(), cells.size() * sizeof(T));
  // from_vec rechecks the cell count and the ptrdiff_t limit; the default transform it sets is
  // then replaced.
  auto raster = Raster<T>::from_vec(std::move(cells), rows, cols);
  raster.transform = GeoTransform::from_cell_size(cell_size);
  return raster;
}

template <class T>
void free_buffer(PyObject* capsule) {
  // Runs when the capsule is collected with its array, deleting the heap buffer that hand_over
  // created.
  delete static_cast<Buffer<T>*>(PyCapsule_GetPointer(capsule, "velmora.buffer"));
}

// Hands `cells` to a new NumPy array of shape `dims`; a capsule owning the
// buffer becomes the array's base and frees it with the array.
template <class T, std::size_t N>
PyObject* hand_over(Buffer<T>&& cells, std::array<npy_intp, N> dims, int npy_type) {
  // An empty result gets a fresh zero-size array instead of a capsule over a buffer with no
  // storage.
  if (cells.empty()) return check(PyArray_ZEROS(int(N), dims.data(), npy_type, 0));
  // The buffer moves to the heap so that its storage outlives this call; the array points into it.
  auto* buffer = new Buffer<T>(std::move(cells));
  PyRef owner = PyRef::steal(PyCapsule_New(buffer, "velmora.buffer", &free_buffer<T>));
  if (!owner) {
    // Until the capsule exists nothing else owns the heap buffer, so a failed capsule must free it
    // here.
    delete buffer;
    throw PythonErrorSet{};
  }
  PyRef array =
      PyRef::steal(check(PyArray_SimpleNewFromData(int(N), dims.data(), npy_type, buffer->data())));
  // PyArray_SetBaseObject steals the capsule reference, so from here the array owns the buffer and
  // frees it when it dies.
  check(PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array.get()), owner.release()));
  return array.release();
}

template <class T>
PyObject* hand_over(Grid<T>&& grid, int npy_type) {
  const std::array dims{static_cast<npy_intp>(grid.rows()), static_cast<npy_intp>(grid.cols())};
  return hand_over(std::move(grid).release(), dims, npy_type);
}

}  // namespace

Raster<double> numpy_to_raster(const ArrayF64& array, double cell_size) {
  return to_raster(array, cell_size);
}

Raster<std::uint8_t> numpy_u8_to_raster(const ArrayU8& array, double cell_size) {
  return to_raster(array, cell_size);
}

Raster<std::int32_t> numpy_f64_to_raster_i32(const ArrayF64& array, double cell_size) {
  // Values are read at i * 8 bytes from the start, so this path also needs C order.
  if (!array.is_c_contiguous()) throw ValueErrorText{"array must be contiguous C-order"};
  const std::size_t rows = array.dim(0), cols = array.dim(1);
  Buffer<std::int32_t> cells = Grid<std::int32_t>::uninitialized(rows, cols).release();
  for (std::size_t i = 0; i < cells.size(); ++i) {
    double value;  // NumPy arrays need not be aligned
    std::memcpy(&value, array.bytes() + i * sizeof(double), sizeof value);
    cells[i] = round_to_i32(value);
  }
  auto raster = Raster<std::int32_t>::from_vec(std::move(cells), rows, cols);
  raster.transform = GeoTransform::from_cell_size(cell_size);
  return raster;
}

std::vector<Raster<double>> array3_to_rasters(const StackF64& stack, double cell_size) {
  // Strides are in bytes and may be negative or zero, so every offset is computed in signed
  // ptrdiff_t.
  const std::size_t bands = stack.dim(0), rows = stack.dim(1), cols = stack.dim(2);
  const std::ptrdiff_t band_stride = stack.stride(0), row_stride = stack.stride(1),
                       col_stride = stack.stride(2);
  std::vector<Raster<double>> rasters;
  rasters.reserve(bands);
  for (std::size_t b = 0; b < bands; ++b) {
    // Each band gets its own uninitialized grid, which the branches below fill completely unless
    // it has no cells.
    Buffer<double> cells = Grid<double>::uninitialized(rows, cols).release();
    const char* band = stack.bytes() + std::ptrdiff_t(b) * band_stride;
    // NumPy gives a band without cells zero strides: there is nothing to copy,
    // and walking its rows would take hours for 2^40 of them.
    if (cells.empty()) {
    } else if (col_stride == sizeof(double) &&
               row_stride == std::ptrdiff_t(cols * sizeof(double))) {
      copy_bytes(cells.data(), band, cells.size() * sizeof(double));  // a contiguous band
    } else {
      for (std::size_t r = 0; r < rows; ++r) {
        const char* row = band + std::ptrdiff_t(r) * row_stride;
        double* out = cells.data() + r * cols;
        // Rows with packed columns but padded or reversed row order are copied one row at a time.
        if (col_stride == sizeof(double)) {
          if (cols) std::memcpy(out, row, cols * sizeof(double));
        } else {
          // memcpy per cell also copes with unaligned views.
          for (std::size_t c = 0; c < cols; ++c)
            std::memcpy(out + c, row + std::ptrdiff_t(c) * col_stride, sizeof(double));
        }
      }
    }
    auto raster = Raster<double>::from_vec(std::move(cells), rows, cols);
    raster.transform = GeoTransform::from_cell_size(cell_size);
    rasters.push_back(std::move(raster));
  }
  return rasters;
}

template <std::size_t Rank>
PyObject* owned_to_numpy(Buffer<double>&& cells, const std::array<std::size_t, Rank>& shape) {
  std::array<npy_intp, Rank> dims;
  for (std::size_t i = 0; i < Rank; ++i) dims[i] = static_cast<npy_intp>(shape[i]);
  return hand_over(std::move(cells), dims, NPY_FLOAT64);
}
// Only ranks 1 to 3 are instantiated here, so another rank would fail to link.
template PyObject* owned_to_numpy(Buffer<double>&&, const std::array<std::size_t, 1>&);
template PyObject* owned_to_numpy(Buffer<double>&&, const std::array<std::size_t, 2>&);
template PyObject* owned_to_numpy(Buffer<double>&&, const std::array<std::size_t, 3>&);

PyObject* stack_to_numpy(Buffer<double>&& cells, std::size_t bands, std::size_t rows,
                         std::size_t cols) {
  // The caller must pass exactly bands * rows * cols cells; only the assert checks it.
  assert(cells.size() == bands * rows * cols);
  return owned_to_numpy(std::move(cells), std::array{bands, rows, cols});
}

PyObject* raster_to_numpy(Raster<double>&& raster) {
  // Only the grid is handed over; the transform, CRS and nodata do not reach the array.
  return hand_over(std::move(raster.data), NPY_FLOAT64);
}

PyObject* raster_u8_to_numpy(Raster<std::uint8_t>&& raster) {
  return hand_over(std::move(raster.data), NPY_UINT8);
}

PyObject* raster_i32_to_numpy_f64(Raster<std::int32_t>&& raster) {
  auto cells = Grid<double>::uninitialized(raster.rows(), raster.cols());
  // Split like copy_bytes: a huge page of the destination per chunk.
  constexpr std::size_t kChunk = (std::size_t(2) << 20) / sizeof(double);
  // Widening int32 to double doubles the byte count, so cells are converted rather than copied, in
  // chunks of 262144 doubles (2 MiB of output).
  parallel_blocks(std::size_t{0}, (cells.size() + kChunk - 1) / kChunk,
                  [&](std::size_t first_chunk, std::size_t last_chunk) {
                    const std::size_t end = std::min(cells.size(), last_chunk * kChunk);
                    for (std::size_t i = first_chunk * kChunk; i < end; ++i) cells[i] = raster.data[i];
                  });
  // The int32 grid is reset once all of its values have been widened.
  raster.data = {};
  return hand_over(std::move(cells), NPY_FLOAT64);
}

PyObject* image_u8_to_numpy(Buffer<std::uint8_t>&& pixels, std::size_t rows, std::size_t cols,
                            std::size_t channels) {
  // pixels must hold rows * cols * channels bytes, and only the assert checks it.
  assert(pixels.size() == rows * cols * channels);
  const std::array dims{static_cast<npy_intp>(rows), static_cast<npy_intp>(cols),
                        static_cast<npy_intp>(channels)};
  return hand_over(std::move(pixels), dims, NPY_UINT8);
}

}  // namespace velmora::python
