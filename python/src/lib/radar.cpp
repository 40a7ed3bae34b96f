// Python functions of the radar tools: decibel conversions, water masks and
// the Lee speckle filters. `cell_size` only sets the working rasters'
// transform; it never changes a returned value.

#include <cstddef>
#include <cstdint>

#include "binding/bridge.hpp"
#include "binding/gil.hpp"
#include "imagery/decibels.hpp"
#include "imagery/lee_filter.hpp"
#include "imagery/water_mask.hpp"
#include "lib/tables.hpp"

namespace velmora::python {
namespace {

// The conversion is a template argument, so each decibel direction gets its own wrapper
// instantiated from the table below.
template <Raster<double> (*Conversion)(const Raster<double>&)>
Raster<double> conversion_py(const ArrayF64& backscatter, double cell_size) {
  // cell_size is applied only to the working raster and does not reach the conversion's
  // arithmetic.
  auto raster = numpy_to_raster(backscatter, cell_size);
  return without_gil([&] { return Conversion(raster); });
}

// The result is a uint8 raster, not float64, so its nodata marker is a code value rather than NaN.
Raster<std::uint8_t> sar_water_mask_py(const ArrayF64& raster, double threshold, bool water_above,
                                       double cell_size) {
  auto input = numpy_to_raster(raster, cell_size);
  // threshold and water_above pass straight through; which side of the threshold counts as water
  // is decided by the flag inside sar_water_mask.
  return without_gil([&] { return imagery::sar_water_mask(input, threshold, water_above); });
}

Raster<double> sar_lee_filter_py(const ArrayF64& image, std::size_t window_size, double looks,
                                 double cell_size, bool refined) {
  auto input = numpy_to_raster(image, cell_size);
  // The choice between the two filters is made inside the released section. Both filters take the
  // same window size and number of looks.
  return without_gil([&] {
    return refined ? imagery::refined_lee_filter(input, window_size, looks)
                   : imagery::lee_filter(input, window_size, looks);
  });
}

// Two entries share the conversion wrapper and differ only in the conversion they instantiate.
constexpr FunctionDef kFunctions[] = {
    def<conversion_py<imagery::linear_to_db>>(R"(sar_linear_to_db(backscatter, cell_size=1.0)
--

Convert linear-power SAR backscatter to decibels (10·log10).

Non-positive values (zero and negative power) have no logarithm and give NaN,
as do NaN cells. cell_size is the cell size in map units.)"),
    def<conversion_py<imagery::db_to_linear>>(R"(sar_db_to_linear(backscatter_db, cell_size=1.0)
--

Convert decibel SAR backscatter back to linear power (10^(x/10)).

cell_size is the cell size in map units.)"),
    def<sar_water_mask_py>(R"(sar_water_mask(raster, threshold, water_above=False, cell_size=1.0)
--

Threshold a backscatter (dB) or water-index raster into a water mask.

water_above: True if water lies above the threshold (a water index);
False, the default, if it lies below (backscatter in dB).
cell_size is the cell size in map units.
Returns a uint8 array: 1=water, 0=land, 255=nodata.)"),
    def<sar_lee_filter_py>(
        R"(sar_lee_filter(image, window_size=7, looks=1.0, cell_size=1.0, refined=False)
--

Lee adaptive speckle filter for SAR backscatter.

image: single-band backscatter in linear power.
window_size: odd side length of the square window in cells (default 7).
looks: equivalent number of looks, ENL (default 1.0).
cell_size: cell size in map units.
refined: use the edge-aligned refined Lee (1981) instead of the classic
Lee (1980); it preserves edges and linear features better (default False).
Returns the speckle-filtered float64 array.)"),
};

}  // namespace

// The table has static storage and outlives every caller.
FunctionTable radar_functions() { return kFunctions; }

}  // namespace velmora::python
