#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "raster/cell_index.hpp"
#include "raster/raster.hpp"

namespace velmora::hydrology {

enum class LaharzFlowType { Lahar, DebrisFlow, RockAvalanche };

// The flow type of a lower-case name ("lahar", "debris-flow" or "debris",
// "rock-avalanche" or "rock"), or nothing.
std::optional<LaharzFlowType> laharz_flow_type(std::string_view name);

struct LaharzParams {
  double volume_m3 = 0.0;
  LaharzFlowType flow_type = LaharzFlowType::Lahar;
  // Width-to-depth ratio of spreading; the flow type's default when absent.
  // 0, negative or NaN never spreads.
  std::optional<double> spread_aspect;
};

// LAHARZ inundation (Iverson, Schilling and Vallance 1998). The volume fixes
// the flow's cross-sectional area A and planimetric area B; from each source
// the flow follows the D8 path, and at each path cell the valley cross-section
// across the path is filled to the depth that holds A (or spread where the
// valley is narrower than the flow's spread width), until the cells marked
// from that source cover B. Returns the greatest depth any source marked in
// each cell, 0 where dry, NaN on invalid DEM cells. The cell size is the
// DEM's pixel width, in metres.
Raster<double> laharz(const Raster<double>& dem, const Raster<std::uint8_t>& flow_dir,
                      std::span<const CellIndex> sources, const LaharzParams& params);

// Wetted area (m²) of the cross-section through channel cell (row, col), of
// bed elevation z, at flow depth h, along direction (pr, pc) with cells of
// width w: the channel cell plus, on each side, the run of cells at or above
// the bed and below the water level.
double cross_area(const Raster<double>& dem, std::size_t row, std::size_t col, int pr, int pc,
                  double z, double h, double w);

}  // namespace velmora::hydrology
