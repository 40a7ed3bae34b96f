#pragma once
// The frame shared by the per-pixel trend tests: the stack is checked, the
// times fixed, and `pixel(values of the pixel in band order, times, four
// output cells, workspace)` runs on every pixel, rows in parallel; cells a
// pixel leaves alone stay NaN. Each row task owns one default-made Workspace
// for the scratch buffers its pixels reuse. The four rasters, with the stack's
// geotransform and CRS, make up the Result in output order.

#include <array>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "par_map.hpp"
#include "raster/raster.hpp"

namespace velmora::temporal {

template <class Result, class Workspace, class Pixel>
Result over_stack(std::span<const Raster<double>* const> rasters,
                                         const std::optional<std::vector<double>>& given_times,
                                         Pixel&& pixel) {
  if (rasters.size() < 3) throw Error::other("trend analysis requires at least 3 time steps");
  const Raster<double>& first = *rasters[0];
  const std::size_t rows = first.rows(), cols = first.cols(), bands = rasters.size();
  for (const Raster<double>* r : rasters)
    if (r->rows() != rows || r->cols() != cols)
      throw Error::size_mismatch(rows, cols, r->rows(), r->cols());
  if (given_times && given_times->size() != bands)
    throw Error::other("times length " + std::to_string(given_times->size()) +
                       " != raster count " + std::to_string(bands));
  std::vector<double> times(bands);
  for (std::size_t i = 0; i < bands; ++i) times[i] = given_times ? (*given_times)[i] : double(i);

  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  std::array<Grid<double>, 4> grids;
  for (auto& g : grids) g = Grid<double>::filled(rows, cols, kNaN);
  par_for_rows(cols ? rows : 0, [&](std::size_t r) {
    std::vector<double> series(bands);
    std::vector<const double*> band_rows(bands);
    for (std::size_t b = 0; b < bands; ++b) band_rows[b] = rasters[b]->data.row(r).data();
    Workspace workspace;
    for (std::size_t c = 0; c < cols; ++c) {
      for (std::size_t b = 0; b < bands; ++b) series[b] = band_rows[b][c];
      const std::array<double*, 4> out = {&grids[0](r, c), &grids[1](r, c), &grids[2](r, c),
                                          &grids[3](r, c)};
      pixel(std::span<const double>(series), std::span<const double>(times), out, workspace);
    }
  });
  auto output = [&](std::size_t i) { return Raster<double>::derived_from(first, std::move(grids[i])); };
  return Result{output(0), output(1), output(2), output(3)};
}

}  // namespace velmora::temporal
