#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>

#include "raster/raster.hpp"

namespace velmora::hydrology {

struct GridCell {
  std::size_t row, col;
};

// Basin labels of a D8 direction raster. With a pour point, the cells whose flow
// path passes through it get 1 (the pour point too, whatever its own code);
// without one, every outlet (a cell without a receiver) starts a basin, numbered
// 1, 2, ... in raster order of the outlets. 0 marks cells that reach no outlet,
// such as cells on or draining into a cycle of codes. Throws Error when the pour
// point lies outside the grid.
Raster<std::int32_t> watershed(const Raster<std::uint8_t>& fdir,
                               std::optional<GridCell> pour_point);

}  // namespace velmora::hydrology
