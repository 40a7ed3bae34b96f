#pragma once
// `Grid<T>`: rows x cols cells in one contiguous row-major buffer.

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <span>
#include <utility>

#include "cancellation.hpp"
#include "raster/buffer.hpp"

namespace velmora {

template <class T>
class Grid {
 public:
  Grid() = default;
  // Zero-filled, like a vector.
  Grid(std::size_t rows, std::size_t cols) : Grid(rows, cols, cells_for(rows, cols, T{})) {}
  // Takes over `cells`, which must hold rows * cols values in row-major order.
  Grid(std::size_t rows, std::size_t cols, Buffer<T> cells)
      : rows_(rows), cols_(cols), cells_(std::move(cells)) {
    assert(cells_.size() == rows * cols);
  }

  static Grid filled(std::size_t rows, std::size_t cols, T value) {
    return Grid(rows, cols, cells_for(rows, cols, value));
  }
  // For grids whose every cell is written before it is read.
  static Grid uninitialized(std::size_t rows, std::size_t cols) {
    return Grid(rows, cols, cells_for(rows, cols));
  }

  std::size_t rows() const noexcept { return rows_; }
  std::size_t cols() const noexcept { return cols_; }
  std::size_t size() const noexcept { return cells_.size(); }
  bool empty() const noexcept { return cells_.empty(); }

  T& operator()(std::size_t r, std::size_t c) noexcept { return cells_[r * cols_ + c]; }
  const T& operator()(std::size_t r, std::size_t c) const noexcept {
    return cells_[r * cols_ + c];
  }
  T& operator[](std::size_t i) noexcept { return cells_[i]; }
  const T& operator[](std::size_t i) const noexcept { return cells_[i]; }

  std::span<T> row(std::size_t r) noexcept { return {cells_.data() + r * cols_, cols_}; }
  std::span<const T> row(std::size_t r) const noexcept {
    return {cells_.data() + r * cols_, cols_};
  }

  T* data() noexcept { return cells_.data(); }
  const T* data() const noexcept { return cells_.data(); }
  auto begin() noexcept { return cells_.begin(); }
  auto end() noexcept { return cells_.end(); }
  auto begin() const noexcept { return cells_.begin(); }
  auto end() const noexcept { return cells_.end(); }

  // Hands the cell buffer over (to NumPy, say); the grid is left empty.
  Buffer<T> release() && {
    rows_ = cols_ = 0;
    return std::move(cells_);
  }

  friend bool operator==(const Grid&, const Grid&) = default;

 private:
  // Storage for rows x cols cells (left as they are, or set to `value`); a
  // failure names the grid.
  template <class... Value>
  static Buffer<T> cells_for(std::size_t rows, std::size_t cols, const Value&... value) {
    std::size_t cells = 0, bytes = 0;
    if (__builtin_mul_overflow(rows, cols, &cells) ||
        __builtin_mul_overflow(cells, sizeof(T), &bytes))
      throw AllocationFailure(std::size_t(-1), rows, cols, sizeof(T));
    Buffer<T> storage;
    try {
      storage = Buffer<T>(cells);
    } catch (const std::bad_alloc&) {
      throw AllocationFailure(bytes, rows, cols, sizeof(T));
    }
    if constexpr (sizeof...(Value) > 0) fill_polling(storage, value...);
    return storage;
  }

  // The first writes fault in the pages, seconds for the largest grids, so a
  // fill goes a slice at a time and polls between slices.
  static void fill_polling(Buffer<T>& cells, const T& value) {
    constexpr std::size_t kSlice = std::max<std::size_t>(1, (std::size_t{4} << 20) / sizeof(T));
    in_polled_slices(cells.size(), kSlice, [&](std::size_t first, std::size_t last) {
      std::fill(cells.begin() + std::ptrdiff_t(first), cells.begin() + std::ptrdiff_t(last), value);
    });
  }

  std::size_t rows_ = 0;
  std::size_t cols_ = 0;
  Buffer<T> cells_;
};

}  // namespace velmora
