#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "raster/raster.hpp"

namespace velmora::terrain {

// Sky view factor: the share of the sky hemisphere the terrain leaves open,
// 1 - mean over a fan of `directions` directions of sin^2 of the horizon angle
// within `radius` cells; 1 on plains and summits, lower in valleys and pits,
// NaN at NaN cells. Throws Error::algorithm for a zero radius or fan, and
// Error::invalid_parameter for a fan larger than the grid can tell apart.
Raster<double> sky_view_factor(const Raster<double>& dem, std::size_t radius,
                               std::size_t directions);

struct CellOffset {
  std::int32_t row, col;
};

// The same measure from a caller's table of cell offsets, as ambient occlusion
// uses it: direction j samples offsets[j * n_steps + k] at step k and weighs its
// rise z_k - z (when positive) by weights[k], in place of 1 / distance; the
// direction's term is t^2 / (t^2 + 1) of its largest weighted rise t. No
// trigonometry. The caller guarantees n_dirs, n_steps >= 1, tables of
// n_dirs x n_steps offsets and n_steps weights, and fewer than 2^31 rows and
// columns.
Raster<double> sky_view_factor_fast(const Raster<double>& dem, std::span<const CellOffset> offsets,
                                    std::size_t n_dirs, std::size_t n_steps,
                                    std::span<const double> weights);

}  // namespace velmora::terrain
