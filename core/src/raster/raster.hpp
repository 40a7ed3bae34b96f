#pragma once
// `Raster<T>`: a grid of cells with its georeferencing (transform, CRS) and an
// optional nodata value. Cell types in use: double, std::uint8_t, std::int32_t.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>

#include "crs.hpp"
#include "error.hpp"
#include "raster/geotransform.hpp"
#include "raster/grid.hpp"

namespace velmora {

template <class T>
struct Raster {
  Grid<T> data;
  GeoTransform transform;
  std::optional<Crs> crs;
  std::optional<T> nodata;

  std::size_t rows() const noexcept { return data.rows(); }
  std::size_t cols() const noexcept { return data.cols(); }
  // No rows or no columns. Analyses answer such a raster at once: a pass over
  // 2^40 rows of nothing still takes hours.
  bool has_no_cells() const noexcept { return data.empty(); }

  // A raster over `values` read row-major as rows x cols, with the default
  // transform (unit cells, north up), no CRS and no nodata.
  static Raster from_vec(Buffer<T> values, std::size_t rows, std::size_t cols) {
    std::size_t cells = 0;
    if (__builtin_mul_overflow(rows, cols, &cells) ||
        cells > std::size_t(std::numeric_limits<std::ptrdiff_t>::max()))
      throw Error::other("raster of " + std::to_string(rows) + " x " + std::to_string(cols) +
                         " cells exceeds the addressable size");
    if (values.size() != cells) throw Error::invalid_dimensions(cols, rows);
    return Raster{Grid<T>(rows, cols, std::move(values)), GeoTransform{}, std::nullopt,
                  std::nullopt};
  }

  // A zero-filled raster of rows x cols cells with the source's transform and CRS
  // and no nodata value.
  template <class U>
  static Raster with_same_meta(const Raster<U>& source, std::size_t rows, std::size_t cols) {
    return Raster{Grid<T>(rows, cols), source.transform, source.crs, std::nullopt};
  }

  // The usual way an analysis returns its result: the source's transform and CRS
  // around freshly computed cells, with NaN declared as nodata for float cells.
  template <class U>
  static Raster derived_from(const Raster<U>& source, Grid<T> cells) {
    std::optional<T> nodata;
    if constexpr (std::is_floating_point_v<T>) nodata = std::numeric_limits<T>::quiet_NaN();
    return Raster{std::move(cells), source.transform, source.crs, nodata};
  }

  // What an analysis returns for a source without cells: `derived_from` with
  // the source's shape and no cells to compute.
  template <class U>
  static Raster empty_like(const Raster<U>& source) {
    return derived_from(source, Grid<T>(source.rows(), source.cols()));
  }

  // Invalid cells are NaN or equal to the nodata value.
  bool is_valid(T value) const noexcept {
    if constexpr (std::is_floating_point_v<T>) {
      if (std::isnan(value)) return false;
    }
    return !(nodata && value == *nodata);
  }

  void set_crs(Crs new_crs) { crs = std::move(new_crs); }
};

struct RasterStatistics {
  std::optional<double> min, max, mean;  // absent when no cell is valid
  std::size_t valid_count = 0;
  std::size_t nodata_count = 0;  // NaN and nodata cells together
};

RasterStatistics statistics(const Raster<double>& raster);

}  // namespace velmora
