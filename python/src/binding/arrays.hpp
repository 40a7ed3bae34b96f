#pragma once
// NumPy array arguments, accepted by exact dimension count and dtype.
//
// An `NdArray<T, N>` is a borrowed view of an array the caller passed; the call
// keeps it alive. No dtype or dimension conversion is ever attempted: a float32
// DEM is refused rather than silently widened.
//
// NumPy masked arrays (numpy.ma, what rasterio's read(masked=True) returns) are
// read with their mask: in float64 arguments a masked cell becomes NaN, this
// library's no-data, in a copy made for the call; arguments of other types
// (D8 codes, masks) with masked cells are refused with a TypeError saying how
// to fill them. A masked array without masked cells is read as its data.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "binding/python.hpp"

namespace velmora::python {

template <class T>
constexpr int npy_type_of();
template <>
constexpr int npy_type_of<double>() { return NPY_FLOAT64; }
template <>
constexpr int npy_type_of<std::uint8_t>() { return NPY_UINT8; }

template <class T, int N>
class NdArray {
 public:
  static_assert(N >= 1 && N <= 3);
  // A view of `array`, which the caller keeps alive, or of `owned`, a copy
  // the argument conversion made (a masked array with its masked cells
  // filled) and that lives as long as this view.
  explicit NdArray(PyArrayObject* array) noexcept : array_(array) {}
  explicit NdArray(PyRef owned) noexcept
      : array_(reinterpret_cast<PyArrayObject*>(owned.get())), owned_(std::move(owned)) {}

  PyArrayObject* get() const noexcept { return array_; }
  std::size_t dim(int axis) const noexcept {
    return static_cast<std::size_t>(PyArray_DIM(array_, axis));
  }
  std::ptrdiff_t stride(int axis) const noexcept { return PyArray_STRIDE(array_, axis); }
  const char* bytes() const noexcept { return static_cast<const char*>(PyArray_DATA(array_)); }
  bool is_c_contiguous() const noexcept { return PyArray_IS_C_CONTIGUOUS(array_); }
  // Row-major or column-major without gaps.
  bool is_contiguous() const noexcept {
    return PyArray_IS_C_CONTIGUOUS(array_) || PyArray_IS_F_CONTIGUOUS(array_);
  }
  std::size_t size() const noexcept { return static_cast<std::size_t>(PyArray_SIZE(array_)); }

  // Element (i, j) of a 2-D array, read through its strides (NumPy data need
  // not be aligned).
  T at(std::size_t i, std::size_t j) const noexcept
    requires(N == 2)
  {
    T value;
    std::memcpy(&value, bytes() + std::ptrdiff_t(i) * stride(0) + std::ptrdiff_t(j) * stride(1),
                sizeof value);
    return value;
  }

  // Whether `object` is an array this type accepts.
  static bool accepts(PyObject* object) noexcept {
    if (!PyArray_Check(object)) return false;
    auto* array = reinterpret_cast<PyArrayObject*>(object);
    return PyArray_NDIM(array) == N && PyArray_TYPE(array) == npy_type_of<T>() &&
           PyArray_ISNOTSWAPPED(array);
  }

 private:
  PyArrayObject* array_;
  PyRef owned_;
};

// A sequence argument whose items are all arrays of one kind (a list of
// bands). It holds a reference to every item, so each array lives as long as
// the call even when the sequence made it on the fly, or when Python code run
// during the call (a callback) empties the caller's list.
template <class T, int N>
class NdArrayList {
 public:
  void push_back(PyRef item) { items_.push_back(std::move(item)); }
  std::size_t size() const noexcept { return items_.size(); }
  bool empty() const noexcept { return items_.empty(); }
  NdArray<T, N> operator[](std::size_t i) const noexcept {
    return NdArray<T, N>(reinterpret_cast<PyArrayObject*>(items_[i].get()));
  }

 private:
  std::vector<PyRef> items_;
};

using ArrayF64 = NdArray<double, 2>;        // DEMs, bands, class rasters
using ArrayU8 = NdArray<std::uint8_t, 2>;   // D8 directions, stream masks
using StackF64 = NdArray<double, 3>;        // band and time stacks
using SeriesF64 = NdArray<double, 1>;       // time coordinates
using ArrayListF64 = NdArrayList<double, 2>;  // feature rasters

}  // namespace velmora::python
