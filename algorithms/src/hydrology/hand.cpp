// Height above nearest drainage (HAND, Renno et al. 2008) by memoised downstream
// walks: each walk follows the D8 codes until it meets a cell whose drainage is
// known, then hands that drainage elevation to every cell it passed. Walks that
// end at the grid edge, at a cell without outflow or on a cycle are remembered
// as draining nowhere, so no path is ever walked twice and the whole pass is
// linear.

#include "hydrology/hand.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "hydrology/grid_shape.hpp"
#include "hydrology/stream_network.hpp"
#include "raster/validate.hpp"

namespace velmora::hydrology {
namespace {

enum Drainage : std::uint8_t { kUnknown, kDrains, kDrainsNowhere, kOnWalk };

// Exact equality, except that a NaN coefficient matches a NaN coefficient: a
// raster derived from the DEM carries the DEM's very transform.
bool same_transform(const GeoTransform& a, const GeoTransform& b) {
  const auto ca = a.coefficients(), cb = b.coefficients();
  for (std::size_t k = 0; k < ca.size(); ++k)
    if (!(ca[k] == cb[k] || (std::isnan(ca[k]) && std::isnan(cb[k])))) return false;
  return true;
}

void check_inputs(const Raster<double>& dem, const Raster<std::uint8_t>& directions,
                  const Raster<double>& upstream) {
  check_aligned({&dem, &upstream});
  if (directions.rows() != dem.rows() || directions.cols() != dem.cols())
    throw Error::shape_mismatch({dem.rows(), dem.cols()}, {directions.rows(), directions.cols()},
                                "flow_dir");
  if (!same_transform(directions.transform, dem.transform))
    throw Error::misaligned("geotransform mismatch: flow_dir is not aligned with the DEM");
  if (dem.crs && directions.crs && dem.crs->epsg && directions.crs->epsg &&
      *dem.crs->epsg != *directions.crs->epsg)
    throw Error::misaligned("CRS mismatch: flow_dir is EPSG:" +
                            std::to_string(*directions.crs->epsg) + " but the DEM is EPSG:" +
                            std::to_string(*dem.crs->epsg));
}

}  // namespace

Raster<double> hand(const Raster<double>& dem, const Raster<std::uint8_t>& directions,
                    const Raster<double>& upstream, double stream_threshold) {
  check_inputs(dem, directions, upstream);
  const GridShape shape = GridShape::of(dem);
  const Raster<std::uint8_t> channels = stream_mask(upstream, stream_threshold);

  // `level` holds each resolved cell's drainage elevation, then its height.
  auto level = Grid<double>::uninitialized(shape.rows, shape.cols);
  Grid<std::uint8_t> drainage(shape.rows, shape.cols);
  for (std::size_t i = 0; i < shape.cells(); ++i) {
    if (!channels.data[i]) continue;
    drainage[i] = kDrains;
    level[i] = dem.data[i];
  }

  std::vector<std::size_t> walk;
  for (std::size_t start = 0; start < shape.cells(); ++start) {
    if (drainage[start] != kUnknown || !dem.is_valid(dem.data[start])) continue;
    walk.clear();
    std::size_t cell = start;
    while (drainage[cell] == kUnknown) {
      drainage[cell] = kOnWalk;
      walk.push_back(cell);
      cell = d8_receiver(shape, cell, directions.data[cell]);
      if (cell == kNoCell) break;
    }
    const bool drains = cell != kNoCell && drainage[cell] == kDrains;
    for (std::size_t passed : walk) {
      drainage[passed] = drains ? kDrains : kDrainsNowhere;
      if (drains) level[passed] = level[cell];
    }
  }

  for (std::size_t i = 0; i < shape.cells(); ++i) {
    const double z = dem.data[i];
    if (drainage[i] != kDrains || std::isnan(z)) {
      level[i] = std::numeric_limits<double>::quiet_NaN();
      continue;
    }
    const double height = z - level[i];
    level[i] = height < 0.0 ? 0.0 : height;  // a NaN difference stays NaN
  }
  return Raster<double>::derived_from(dem, std::move(level));
}

}  // namespace velmora::hydrology
