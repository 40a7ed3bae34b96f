#pragma once
// Cast shadows under a sun spread over eleven altitudes, for soft edges.
//
// A ray of azimuth A (radians, clockwise from north) moves by (-cos A, sin A)
// in (row, column) per step, its position advanced by repeated addition and
// truncated toward zero to a cell; it ends on leaving the grid, after at most
// max(rows, cols) steps. NaN cells on the way are passed over, not walls.

#include <array>

#include "raster/raster.hpp"

namespace velmora::relief {

struct SunSample {
  double azimuth;   // degrees clockwise from north
  double altitude;  // degrees above the horizon
};

// Eleven samples at the azimuth, altitudes spread evenly (lowest first) from
// max(altitude - 5, 0.5) to min(altitude + 5, 89).
std::array<SunSample, 11> sun_samples(double azimuth, double altitude) noexcept;

// Per cell the largest tangent (z - z0) / (k cell) of a higher cell along the
// ray of `azimuth_radians`, 0 when none is higher, NaN at NaN cells.
Grid<double> horizon_tan_map(const Raster<double>& dem, double azimuth_radians);

// Per cell 1 when the ray toward the sun sample rises, by tan(altitude) x cell
// per step, above every sample it passes, 0 when one stands above it, NaN at
// NaN cells.
Grid<double> cast_shadow_ray_mask(const Raster<double>& dem, const SunSample& sample);

// The share of the eleven sun samples that light each cell (multiples of
// 1/11), NaN at NaN cells. One horizon walk per cell serves all samples when
// they share a finite azimuth; otherwise each sample casts its own rays.
Raster<double> lit_fraction(const Raster<double>& dem, double azimuth, double altitude);

}  // namespace velmora::relief
