#pragma once
// Cells named by position. A CellIndex says nothing of the grid it belongs to:
// whoever takes one checks that it lies inside (and, for a source, on data).

#include <cstddef>

namespace velmora {

// A cell of a raster named by its row and column, as callers pass sources,
// observers and pour points.
struct CellIndex {
  std::size_t row = 0, col = 0;

  friend bool operator==(const CellIndex&, const CellIndex&) = default;
};

}  // namespace velmora
