#pragma once
// The output of a windowed read: one float64 grid per requested band, filled
// tile by tile from decoded tile bytes. A tile's samples are converted only
// for the rows and columns the window takes, straight into the grids, so a
// tile costs nothing beyond its decoded bytes and one row of samples.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cloud/src/cloud_error.hpp"
#include "cloud/src/ifd.hpp"
#include "cloud/src/tile_index.hpp"
#include "raster/raster.hpp"

namespace velmora::cloud {

// A decoded tile that holds another number of samples than its layout: placing
// it would stripe the window, so the read stops.
struct SampleCountMismatch {
  TileRequest tile;
  std::size_t samples = 0;    // what the bytes hold
  std::size_t raw_bytes = 0;  // the decoded length
};

class BandWindow {
 public:
  // NaN grids of the window's size for `bands` (sample indices within a
  // pixel). Throws CloudError::InvalidTiff when they cannot be allocated.
  BandWindow(const IfdInfo& ifd, const TileWindow& window, std::vector<std::size_t> bands);

  // Copies the window's part of one tile into the grids, its nodata cells as
  // NaN. Throws the sample decoder's CloudError for samples it cannot decode;
  // a tile of the wrong sample count is reported and left out. Tiles may be
  // placed concurrently: each writes only its own cells.
  std::optional<SampleCountMismatch> place(const TileRequest& tile,
                                           std::span<const std::uint8_t> bytes);

  // The two-line standard-error report of a mismatch (written whatever the
  // debug switch says) and the error that ends the read.
  std::string report(const SampleCountMismatch& m) const;
  CloudError error(const SampleCountMismatch& m) const;

  // Cells of the first band that hold a value.
  std::size_t valid_cells() const;

  // The grids as rasters in band order: origin at the window's corner in
  // `transform` (rotation dropped), the file's CRS, and nodata NaN when the
  // file declares a nodata value.
  std::vector<Raster<double>> into_rasters(const GeoTransform& transform,
                                           const std::optional<Crs>& crs, bool file_has_nodata);

 private:
  const IfdInfo& ifd_;
  const TileLayout& layout_;
  const TileWindow& window_;
  std::vector<std::size_t> bands_;
  std::vector<Grid<double>> grids_;
};

}  // namespace velmora::cloud
