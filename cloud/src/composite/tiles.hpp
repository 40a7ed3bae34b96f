#pragma once
// The windows of one scene, merged: the rasters downloaded from a scene's
// items for one strip become one raster over their union, later ones written
// over earlier ones where both have data. Items in another UTM zone are first
// resampled into the target zone. When the rasters cannot be merged (rotated,
// other CRS, other cell size, a grid out of proportion to the inputs) there is
// simply no mosaic.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cloud/src/tile_index.hpp"
#include "raster/raster.hpp"

namespace velmora::cloud {

// The result of one window download.
namespace tile_outcome {
struct Loaded { Raster<double> raster; };
struct Skipped {};  // HTTP 404, or the window misses the image
struct Failed { std::string error; };
}  // namespace tile_outcome
using TileOutcome =
    std::variant<tile_outcome::Loaded, tile_outcome::Skipped, tile_outcome::Failed>;

// How cells are taken across a zone change: band values bilinearly, class
// codes and bit fields from the nearest cell (an average of two classes is
// neither).
enum class Resampling { Bilinear, Nearest };

struct MosaicOptions {
  // The zone every raster ends in: the output grid's code. Without one, the
  // first raster that carries a code sets it.
  std::optional<std::uint32_t> target_epsg;
  // The area needed, in the target CRS. A resampled raster covers only its
  // part of it, on the lattice of cells anchored at its top-left corner (the
  // output grid's lattice when the box comes from the grid).
  std::optional<BBox> clip;
  Resampling realign = Resampling::Bilinear;
};

// One raster over the union of `rasters`, with the first raster's cell size,
// nodata (the fill of cells no raster covers) and CRS; none when they cannot be
// merged. A single raster already in the target zone comes back unchanged.
std::optional<Raster<double>> mosaic_tile_rasters(std::vector<Raster<double>> rasters,
                                                  const MosaicOptions& options = {});

// The most cells a grid built from inputs of `input_cells` cells may have:
// a few times the inputs, so a corrupt georeferencing never turns a small
// window into an allocation out of proportion.
std::uint64_t mosaic_cell_limit(std::uint64_t input_cells) noexcept;

}  // namespace velmora::cloud
