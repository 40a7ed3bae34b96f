#pragma once
// Drainage-divide migration: for every pair of basins that share a divide, the
// asymmetry across it, as the medians over the facing cell pairs of the
// differences in elevation, local relief and (given a chi raster) chi.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "raster/raster.hpp"

namespace velmora::fluvial {

struct DivideMigrationParams {
  double cell_size_m;                  // > 0
  double min_divide_length_m = 500.0;  // >= 0, in map units
};

struct DivideSegment {
  double median_chi_diff;     // chi(a) - chi(b); NaN without a chi raster
  double median_elev_diff;    // z(a) - z(b)
  double median_relief_diff;  // relief(a) - relief(b)
  std::size_t n_pairs;
  std::int32_t basin_a, basin_b;  // basin_a < basin_b; a is the cell in basin_a
};

// Every 4-connected pair of cells with different non-zero basin ids faces
// across a divide. A basin pair is reported when its divide, traced greedily
// from its first cell pair to the nearest untaken pair midpoint (the midpoints
// placed by the basin raster's geotransform), is at least
// min_divide_length_m long; reports come in ascending order of (basin_a,
// basin_b). Medians count finite differences only (NaN when there is none).
// Throws Error for a cell size not above 0, a minimum length below 0 or NaN,
// or a DEM, count or chi raster of another shape than the basin raster.
std::vector<DivideSegment> divide_migration(const Raster<std::int32_t>& basins,
                                            const Raster<double>& dem,
                                            const Raster<double>& flow_acc,
                                            const Raster<double>* chi,
                                            const DivideMigrationParams& params);

// The largest minus the smallest finite DEM value in the 3 x 3 window of (row,
// col), cut at the grid's edges; NaN when the window holds none.
double local_relief(const Raster<double>& dem, std::size_t row, std::size_t col);

// The median of the finite values (the mean of the middle two for an even
// count), NaN when there is none. Reorders `values`.
double median_of(std::vector<double>& values);

}  // namespace velmora::fluvial
