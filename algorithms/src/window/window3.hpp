#pragma once
// The 3x3 window driver shared by the local terrain derivatives and the edge
// filters.
//
// A cell (r, c) is computed when it is interior (1 <= r <= rows-2,
// 1 <= c <= cols-2), its centre is valid (not NaN, and by default not the
// nodata value: see CentreRule) and none of its eight neighbours is NaN
// (unless NeighbourRule::Any hands NaN neighbours to the kernel); neighbours
// equal to nodata count as ordinary elevations. Every other cell stays NaN.
// Rows run in parallel; a row whose three source rows hold no invalid value
// skips the per-cell tests and runs as a SIMD loop, so simple kernels
// vectorise (exactly: the vector forms of +, -, *, / and sqrt round as the
// scalar ones do).
//
// Usage: the caller gives a row setup, called once per row, that returns the
// per-cell kernel `double(const Window3&)`, so per-row work such as geographic
// cell sizes is done once per row:
//
//   map_window3(dem, [&](std::size_t row) {
//     const auto [dx, dy] = sizes.at_row(row);
//     return [=](const Window3& w) { return horn_gradient(w, dx, dy).dzdx; };
//   });
//
// A kernel that ends in a library function no vector unit computes the same
// way (atan, atan2) can come in two stages, an object with `operator()` giving
// any intermediate value and `finish(value) -> double`: clean rows then run
// the first stage as a SIMD loop over a chunk of cells and the second as a
// plain loop over the chunk; each cell still gets finish(stage(w)).

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <span>
#include <utility>

#include "par_map.hpp"
#include "raster/raster.hpp"

namespace velmora {

// The window named by position, rows from north (previous row) to south:
//   z1 z2 z3
//   z4 z5 z6
//   z7 z8 z9
struct Window3 {
  double z1, z2, z3, z4, z5, z6, z7, z8, z9;

  static Window3 at(const double* north, const double* centre, const double* south,
                    std::size_t c) noexcept {
    return {north[c - 1],  north[c],  north[c + 1],  centre[c - 1], centre[c],
            centre[c + 1], south[c - 1], south[c], south[c + 1]};
  }
};

namespace detail {

inline bool has_nan(const double* row, std::size_t n) noexcept {
  bool nan = false;
  for (std::size_t i = 0; i < n; ++i) nan |= row[i] != row[i];
  return nan;
}

inline bool has_value(const double* row, std::size_t n, double value) noexcept {
  bool found = false;
  for (std::size_t i = 0; i < n; ++i) found |= row[i] == value;
  return found;
}

inline bool neighbours_have_nan(const Window3& w) noexcept {
  return std::isnan(w.z1) || std::isnan(w.z2) || std::isnan(w.z3) || std::isnan(w.z4) ||
         std::isnan(w.z6) || std::isnan(w.z7) || std::isnan(w.z8) || std::isnan(w.z9);
}

}  // namespace detail

// Whether a centre equal to the DEM's nodata value is skipped. Most kernels
// skip it; the error-propagation kernels treat nodata as an ordinary elevation
// and only refuse NaN; quantities of the surrounding surface that never read
// the centre (normals, gradient directions) take any centre, NaN included.
enum class CentreRule { NanOrNodata, NanOnly, Ignored };

// Whether a NaN neighbour keeps a window from the kernel. Kernels with their
// own NaN rules (the edge filters) take every window.
enum class NeighbourRule { AllValid, Any };

namespace detail {

template <class Kernel>
concept TwoStageKernel = requires(const Kernel& k, const Window3& w) { k.finish(k(w)); };

template <class Kernel>
double apply_kernel(const Kernel& kernel, const Window3& w) {
  if constexpr (TwoStageKernel<Kernel>) return kernel.finish(kernel(w));
  else return kernel(w);
}

// out[c] = kernel(window at c) for c in [1, cols - 1) of a row whose windows
// all pass the rules. The output row never overlaps the DEM's rows. One copy
// per instruction set, picked when the library loads: the wider vectors
// perform the same correctly rounded operations per cell (never contracted
// into fused multiply-adds), so every copy gives the same bits.
template <class Kernel>
[[gnu::target_clones("avx2", "default")]] void map_clean_row(const double* north,
                                                              const double* centre,
                                                              const double* south, double* out,
                                                              std::size_t cols,
                                                              const Kernel& kernel) {
  const std::size_t last = cols - 1;
  if constexpr (TwoStageKernel<Kernel>) {
    using Stage = decltype(kernel(std::declval<const Window3&>()));
    constexpr std::size_t kChunk = 256;  // a few kilobytes, kept in L1
    Stage stage[kChunk];
    for (std::size_t c0 = 1; c0 < last; c0 += kChunk) {
      const std::size_t n = std::min(kChunk, last - c0);
#pragma omp simd
      for (std::size_t i = 0; i < n; ++i)
        stage[i] = kernel(Window3::at(north, centre, south, c0 + i));
      for (std::size_t i = 0; i < n; ++i) out[c0 + i] = kernel.finish(stage[i]);
    }
  } else {
#pragma omp simd
    for (std::size_t c = 1; c < last; ++c) out[c] = kernel(Window3::at(north, centre, south, c));
  }
}

// Whether every interior window of row r passes the rules without per-cell
// tests.
inline bool clean_row(const Raster<double>& dem, std::size_t r, CentreRule rule,
                      NeighbourRule neighbours) noexcept {
  const std::size_t cols = dem.cols();
  const double* north = dem.data.row(r - 1).data();
  const double* centre = dem.data.row(r).data();
  const double* south = dem.data.row(r + 1).data();
  const bool skip_nodata = rule == CentreRule::NanOrNodata && dem.nodata.has_value();
  const bool check_neighbours = neighbours == NeighbourRule::AllValid;
  return !(check_neighbours && (has_nan(north, cols) || has_nan(south, cols))) &&
         !((check_neighbours || rule != CentreRule::Ignored) && has_nan(centre, cols)) &&
         !(skip_nodata && has_value(centre, cols, *dem.nodata));
}

// Calls `emit(c, window)` for every cell of row `r` that the rules above let
// through, testing each cell unless the row is clean. `r` must be an interior
// row of a DEM with at least 3 columns.
template <class Emit>
void walk_window3_row(const Raster<double>& dem, std::size_t r, bool clean, CentreRule rule,
                      NeighbourRule neighbours, Emit&& emit) {
  const std::size_t cols = dem.cols();
  const double* north = dem.data.row(r - 1).data();
  const double* centre = dem.data.row(r).data();
  const double* south = dem.data.row(r + 1).data();
  if (clean) {
    for (std::size_t c = 1; c + 1 < cols; ++c) emit(c, Window3::at(north, centre, south, c));
    return;
  }
  const bool skip_nodata = rule == CentreRule::NanOrNodata && dem.nodata.has_value();
  const double nodata = skip_nodata ? *dem.nodata : 0.0;
  const bool nan_centre_ok = rule == CentreRule::Ignored;
  const bool check_neighbours = neighbours == NeighbourRule::AllValid;
  for (std::size_t c = 1; c + 1 < cols; ++c) {
    const Window3 w = Window3::at(north, centre, south, c);
    if ((std::isnan(w.z5) && !nan_centre_ok) || (skip_nodata && w.z5 == nodata) ||
        (check_neighbours && neighbours_have_nan(w)))
      continue;
    emit(c, w);
  }
}

inline bool is_interior_row(std::size_t r, std::size_t rows, std::size_t cols) noexcept {
  return r != 0 && r + 1 < rows && cols >= 3;
}

}  // namespace detail

// Computes every interior cell of `dem` whose window is valid, as above; the
// result carries the DEM's transform and CRS and declares NaN as nodata.
template <class RowSetup>
Raster<double> map_window3(const Raster<double>& dem, RowSetup&& setup_row,
                           CentreRule rule = CentreRule::NanOrNodata,
                           NeighbourRule neighbours = NeighbourRule::AllValid) {
  const std::size_t rows = dem.rows(), cols = dem.cols();
  auto cells = par_map_rows(rows, cols, [&](std::size_t r, std::span<double> out) {
    if (!detail::is_interior_row(r, rows, cols)) return;
    const auto kernel = setup_row(r);
    if (detail::clean_row(dem, r, rule, neighbours)) {
      detail::map_clean_row(dem.data.row(r - 1).data(), dem.data.row(r).data(),
                            dem.data.row(r + 1).data(), out.data(), cols, kernel);
      return;
    }
    detail::walk_window3_row(dem, r, false, rule, neighbours, [&](std::size_t c, const Window3& w) {
      out[c] = detail::apply_kernel(kernel, w);
    });
  });
  return Raster<double>::derived_from(dem, std::move(cells));
}

// As `map_window3` for kernels that return N values per cell
// (`std::array<double, N>`): value k of each cell goes to result k.
template <std::size_t N, class RowSetup>
std::array<Raster<double>, N> map_window3_n(const Raster<double>& dem, RowSetup&& setup_row,
                                            CentreRule rule = CentreRule::NanOrNodata,
                                            NeighbourRule neighbours = NeighbourRule::AllValid) {
  const std::size_t rows = dem.rows(), cols = dem.cols();
  std::array<Grid<double>, N> cells;
  for (auto& grid : cells) grid = Grid<double>::uninitialized(rows, cols);
  if (cols != 0) {
    par_for_rows(rows, [&](std::size_t r) {
      std::array<std::span<double>, N> out;
      for (std::size_t k = 0; k < N; ++k) {
        out[k] = cells[k].row(r);
        std::fill(out[k].begin(), out[k].end(), std::numeric_limits<double>::quiet_NaN());
      }
      if (!detail::is_interior_row(r, rows, cols)) return;
      auto kernel = setup_row(r);
      const bool clean = detail::clean_row(dem, r, rule, neighbours);
      detail::walk_window3_row(dem, r, clean, rule, neighbours,
                               [&](std::size_t c, const Window3& w) {
                                 const std::array<double, N> values = kernel(w);
                                 for (std::size_t k = 0; k < N; ++k) out[k][c] = values[k];
                               });
    });
  }
  return [&]<std::size_t... K>(std::index_sequence<K...>) {
    return std::array<Raster<double>, N>{
        Raster<double>::derived_from(dem, std::move(cells[K]))...};
  }(std::make_index_sequence<N>{});
}

}  // namespace velmora
