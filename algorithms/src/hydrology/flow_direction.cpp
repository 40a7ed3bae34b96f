// D8 steepest descent (O'Callaghan and Mark 1984): a cell's drop to each of its
// eight neighbours is divided by the distance between their centres, and the
// largest positive slope names the receiver. Neighbours are scanned in code
// order with a strict comparison, so equal slopes keep the lower code. Rows are
// independent and run in parallel; level areas are then given directions by
// resolve_flats.

#include "hydrology/flow_direction.hpp"

#include <cmath>
#include <span>

#include "hydrology/d8.hpp"
#include "hydrology/flats.hpp"
#include "hydrology/grid_shape.hpp"
#include "par_map.hpp"

namespace velmora::hydrology {
namespace {

// distance_k * |pixel width| for code k; slopes divide by it.
using Denominators = std::array<double, 9>;

bool row_all_valid(const Raster<double>& dem, std::size_t r) {
  bool valid = true;
  for (double v : dem.data.row(r)) valid &= dem.is_valid(v);
  return valid;
}

std::uint8_t steepest_code(const Raster<double>& dem, const GridShape& shape,
                           const Denominators& denominators, std::size_t r, std::size_t c) {
  const double z = dem.data(r, c);
  if (!dem.is_valid(z)) return 0;
  double best = 0.0;
  std::uint8_t code = 0;
  for (std::uint8_t k = 1; k <= 8; ++k) {
    const std::size_t n = shape.neighbour(r, c, kD8[k].dr, kD8[k].dc);
    if (n == kNoCell || !dem.is_valid(dem.data[n])) continue;
    const double s = (z - dem.data[n]) / denominators[k];
    if (s > best) {
      best = s;
      code = k;
    }
  }
  return code;
}

// The same scan for an interior cell whose window holds only valid values.
std::uint8_t steepest_code_in_window(const double* north, const double* centre,
                                     const double* south, std::size_t c,
                                     const Denominators& denominators) {
  const double z = centre[c];
  const double by_code[9] = {z,           centre[c + 1], north[c + 1], north[c],    north[c - 1],
                             centre[c - 1], south[c - 1], south[c],     south[c + 1]};
  double best = 0.0;
  std::uint8_t code = 0;
  for (std::uint8_t k = 1; k <= 8; ++k) {
    const double s = (z - by_code[k]) / denominators[k];
    if (s > best) {
      best = s;
      code = k;
    }
  }
  return code;
}

Grid<std::uint8_t> steepest_descent(const Raster<double>& dem) {
  const GridShape shape = GridShape::of(dem);
  const double cell = std::fabs(dem.transform.pixel_width);
  Denominators denominators{};
  for (std::size_t k = 1; k <= 8; ++k) denominators[k] = kD8[k].distance * cell;

  std::vector<char> valid_rows(shape.rows);
  par_for_rows(shape.rows, [&](std::size_t r) { valid_rows[r] = row_all_valid(dem, r); });

  auto codes = Grid<std::uint8_t>::uninitialized(shape.rows, shape.cols);
  if (shape.cols == 0) return codes;
  par_for_rows(shape.rows, [&](std::size_t r) {
    std::span<std::uint8_t> out = codes.row(r);
    const bool clean_window = r > 0 && r + 1 < shape.rows && shape.cols >= 3 &&
                              valid_rows[r - 1] && valid_rows[r] && valid_rows[r + 1];
    if (!clean_window) {
      for (std::size_t c = 0; c < shape.cols; ++c)
        out[c] = steepest_code(dem, shape, denominators, r, c);
      return;
    }
    const double* north = dem.data.row(r - 1).data();
    const double* centre = dem.data.row(r).data();
    const double* south = dem.data.row(r + 1).data();
    out[0] = steepest_code(dem, shape, denominators, r, 0);
    for (std::size_t c = 1; c + 1 < shape.cols; ++c)
      out[c] = steepest_code_in_window(north, centre, south, c, denominators);
    out[shape.cols - 1] = steepest_code(dem, shape, denominators, r, shape.cols - 1);
  });
  return codes;
}

}  // namespace

Raster<std::uint8_t> flow_direction(const Raster<double>& dem) {
  Grid<std::uint8_t> codes(dem.rows(), dem.cols());
  if (!dem.has_no_cells()) {
    codes = steepest_descent(dem);
    resolve_flats(dem, codes);
  }
  return Raster<std::uint8_t>{std::move(codes), dem.transform, dem.crs, std::uint8_t{0}};
}

}  // namespace velmora::hydrology
