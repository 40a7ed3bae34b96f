#pragma once
// Cloud masks of a composite: a band raster is copied with every cell that its
// scene's mask layer rejects set to NaN. Sentinel-2 carries a scene
// classification layer (one class code per cell), Landsat a QA bit field; a
// collection without a mask layer (radar, say) keeps every cell.
//
// The mask layer may come at another resolution than the band. Each band cell
// takes the mask cell at the same relative position, anchored at the top-left
// corner: row r uses mask row floor(r * mask_rows / rows) (formed from the
// ratio), and likewise for columns. The two rasters' georeferencing is not
// consulted; a caller that has it matches the layers by coordinates first.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "raster/raster.hpp"

namespace velmora::imagery {

class CloudMaskStrategy {
 public:
  virtual ~CloudMaskStrategy() = default;
  // The band with the rejected cells set to NaN. Both rasters are only read.
  virtual Raster<double> mask(const Raster<double>& data, const Raster<double>& mask) const = 0;
  virtual std::string_view description() const = 0;
};

// Keeps a cell whose scene class is 0 (no classification) or one of `keep_classes`.
class S2SclMask final : public CloudMaskStrategy {
 public:
  explicit S2SclMask(std::vector<std::uint8_t> keep_classes)
      : keep_classes_(std::move(keep_classes)) {}
  Raster<double> mask(const Raster<double>& data, const Raster<double>& mask) const override;
  std::string_view description() const override { return "S2 SCL (Scene Classification Layer)"; }
  std::span<const std::uint8_t> keep_classes() const noexcept { return keep_classes_; }

 private:
  std::vector<std::uint8_t> keep_classes_;
};

// Keeps a cell whose QA value is set (not 0), whose data is not 0.0 and whose QA
// value shares no bit with `reject_bits`.
class LandsatQaMask final : public CloudMaskStrategy {
 public:
  explicit LandsatQaMask(std::uint16_t reject_bits) : reject_bits_(reject_bits) {}
  Raster<double> mask(const Raster<double>& data, const Raster<double>& mask) const override;
  std::string_view description() const override { return "Landsat C2 QA_PIXEL (bitmask)"; }
  std::uint16_t reject_bits() const noexcept { return reject_bits_; }

 private:
  std::uint16_t reject_bits_;
};

// Keeps everything: the result is an exact copy of the band.
class NoCloudMask final : public CloudMaskStrategy {
 public:
  Raster<double> mask(const Raster<double>& data, const Raster<double>& mask) const override;
  std::string_view description() const override { return "None (SAR penetrates clouds)"; }
};

// The masking operations behind the first two strategies. The result has the
// band's shape, transform and CRS, NaN as nodata, the band's value in every kept
// cell (whatever it is) and NaN elsewhere. A mask without cells keeps nothing.
Raster<double> cloud_mask_scl(const Raster<double>& data, const Raster<double>& mask,
                              std::span<const std::uint8_t> keep_classes);
Raster<double> cloud_mask_qa_pixel(const Raster<double>& data, const Raster<double>& mask,
                                   std::uint16_t reject_bits);

}  // namespace velmora::imagery
