#pragma once
// Window shapes described row by row, and the radius beyond which a window
// clipped at the raster's edges cannot grow any further.
//
// A window of radius R is listed as the half-width h(dr) of each of its rows
// dr = -R..R: the row covers the columns c - h(dr) .. c + h(dr). A square has
// h = R throughout; a disc (dr^2 + dc^2 <= R^2) has h = floor(sqrt(R^2 - dr^2)),
// worked out in integers so that it is exact for every radius.

#include <cstddef>
#include <vector>

#include "raster/neighborhood.hpp"

namespace velmora {

// Products of two grid extents, which need more than 64 bits.
__extension__ typedef unsigned __int128 WideUnsigned;

// floor(sqrt(n)) for n below 2^128.
std::size_t integer_sqrt(WideUnsigned n) noexcept;

// Half-widths of the rows dr = -R..R (index dr + R); 2R + 1 entries.
std::vector<std::size_t> window_half_widths(WindowShape shape, std::size_t radius);

// The smallest radius whose clipped window already covers the whole raster
// from every cell, if `radius` is larger; `radius` otherwise. A square covers
// everything once R reaches max(rows, cols) - 1, a disc once R^2 reaches
// (rows - 1)^2 + (cols - 1)^2. Windows of the two radii hold the same cells, so
// results are the same, while the work and scratch stay within the grid.
std::size_t effective_radius(WindowShape shape, std::size_t radius, std::size_t rows,
                             std::size_t cols) noexcept;

// Calls visit(row, col) for every cell of the window around (r, c) that lies
// inside a rows x cols grid, row by row from north to south and west to east.
template <class Visit>
void for_each_window_cell(std::size_t rows, std::size_t cols, std::size_t r, std::size_t c,
                          const std::vector<std::size_t>& half_widths, Visit&& visit) {
  const std::size_t radius = half_widths.size() / 2;
  const std::size_t first = r >= radius ? r - radius : 0;
  const std::size_t last = radius < rows - r ? r + radius : rows - 1;
  for (std::size_t rr = first; rr <= last; ++rr) {
    const std::size_t h = half_widths[rr + radius - r];
    const std::size_t c0 = c >= h ? c - h : 0;
    const std::size_t c1 = h < cols - c ? c + h : cols - 1;
    for (std::size_t cc = c0; cc <= c1; ++cc) visit(rr, cc);
  }
}

}  // namespace velmora
