// Python functions of the spectral indices: the normalised differences and the
// formula indices. Bands are copied in parameter order, with cell size 1.0
// (the dual-pol water index takes its own, which cannot change the result).

#include "binding/bridge.hpp"
#include "binding/gil.hpp"
#include "imagery/indices.hpp"
#include "lib/tables.hpp"

namespace velmora::python {
namespace {

// Every Python function needs a callable of its own; the named normalised
// differences are one template told apart by `Name`.
enum class Nd { Ndvi, Ndwi, Mndwi, Nbr, Ndre, Gndvi, Ngrdi, Ndsi, Ndbi, Ndmi, Generic };

// Name is never read in the body; it only makes each instantiation a distinct function with its
// own address, so every def<> entry gets its own callable.
template <Nd Name>
Raster<double> normalized_difference_py(const ArrayF64& a, const ArrayF64& b) {
  // The argument order carries the band order: ndvi_compute passes nir as `a` and red as `b`,
  // ndbi_compute passes swir then nir, so swapping the Python arguments flips the sign of the
  // result.
  auto ra = numpy_to_raster(a, 1.0);
  auto rb = numpy_to_raster(b, 1.0);
  // Both rasters are captured by reference and outlive the without_gil call.
  return without_gil([&] { return imagery::normalized_difference(ra, rb); });
}

// Makes the same normalized_difference call as normalized_diff, with co_pol first; the only
// difference is the cell_size parameter in the Python signature.
Raster<double> sar_dual_pol_water_index_py(const ArrayF64& co_pol, const ArrayF64& cross_pol,
                                           double cell_size) {
  // Both inputs get the caller's cell size, which normalized_difference receives but which does
  // not enter a per-pixel ratio.
  auto co = numpy_to_raster(co_pol, cell_size);
  auto cross = numpy_to_raster(cross_pol, cell_size);
  return without_gil([&] { return imagery::normalized_difference(co, cross); });
}

// The four bands go to imagery::bsi in the same order as the Python parameters: swir, nir, red,
// blue.
Raster<double> bsi_py(const ArrayF64& swir, const ArrayF64& nir, const ArrayF64& red,
                      const ArrayF64& blue) {
  auto s = numpy_to_raster(swir, 1.0);
  auto n = numpy_to_raster(nir, 1.0);
  auto r = numpy_to_raster(red, 1.0);
  auto b = numpy_to_raster(blue, 1.0);
  // Every raster is converted before without_gil, so the kernel never touches a numpy array.
  return without_gil([&] { return imagery::bsi(s, n, r, b); });
}

// The four coefficients come from Python keywords with the defaults in the docstring signature
// (g=2.5, c1=6.0, c2=7.5, l=1.0).
Raster<double> evi_py(const ArrayF64& nir, const ArrayF64& red, const ArrayF64& blue, double g,
                      double c1, double c2, double l) {
  auto n = numpy_to_raster(nir, 1.0);
  auto r = numpy_to_raster(red, 1.0);
  auto b = numpy_to_raster(blue, 1.0);
  // The coefficients are braced in the order g, c1, c2, l; reordering them would silently change
  // the formula without any compile error.
  return without_gil([&] { return imagery::evi(n, r, b, {g, c1, c2, l}); });
}

// The two-band indices without parameters.
template <Raster<double> (*Index)(const Raster<double>&, const Raster<double>&)>
Raster<double> two_band_py(const ArrayF64& first, const ArrayF64& second) {
  // Index is a function pointer fixed at compile time; evi2, reci and msavi each instantiate the
  // template once, which gives each one its own Python callable.
  auto a = numpy_to_raster(first, 1.0);
  auto b = numpy_to_raster(second, 1.0);
  // The first Python argument is always passed as the kernel's first raster, for example nir then
  // red for evi2_compute.
  return without_gil([&] { return Index(a, b); });
}

// l_factor is passed through unchanged; its Python default is 0.5.
Raster<double> savi_py(const ArrayF64& nir, const ArrayF64& red, double l_factor) {
  auto n = numpy_to_raster(nir, 1.0);
  auto r = numpy_to_raster(red, 1.0);
  // The rasters and l_factor are captured by reference for the duration of the call.
  return without_gil([&] { return imagery::savi(n, r, l_factor); });
}

// Each signature line sets the Python name and argument names, so the band order written here must
// match the order the callable above passes on.
constexpr FunctionDef kFunctions[] = {
    def<normalized_difference_py<Nd::Ndvi>>(R"(ndvi_compute(nir, red)
--

Compute NDVI from NIR and Red bands.)"),
    def<normalized_difference_py<Nd::Ndwi>>(R"(ndwi_compute(green, nir)
--

Compute NDWI from Green and NIR bands.)"),
    def<normalized_difference_py<Nd::Mndwi>>(R"(mndwi_compute(green, swir)
--

Compute MNDWI (Modified NDWI) from Green and SWIR bands.)"),
    def<normalized_difference_py<Nd::Nbr>>(R"(nbr_compute(nir, swir)
--

Compute NBR (Normalized Burn Ratio) from NIR and SWIR bands.)"),
    def<normalized_difference_py<Nd::Ndre>>(R"(ndre_compute(nir, red_edge)
--

Compute NDRE (Normalized Difference Red Edge) from NIR and RedEdge bands.)"),
    def<normalized_difference_py<Nd::Gndvi>>(R"(gndvi_compute(nir, green)
--

Compute GNDVI (Green NDVI) from NIR and Green bands.)"),
    def<normalized_difference_py<Nd::Ngrdi>>(R"(ngrdi_compute(green, red)
--

Compute NGRDI (Normalized Green-Red Difference) from Green and Red bands.)"),
    def<normalized_difference_py<Nd::Ndsi>>(R"(ndsi_compute(green, swir)
--

Compute NDSI (Normalized Difference Snow Index) from Green and SWIR bands.)"),
    def<normalized_difference_py<Nd::Ndbi>>(R"(ndbi_compute(swir, nir)
--

Compute NDBI (Normalized Difference Built-up Index) from SWIR and NIR bands.)"),
    def<normalized_difference_py<Nd::Ndmi>>(R"(ndmi_compute(nir, swir)
--

Compute NDMI (Normalized Difference Moisture Index) from NIR and SWIR bands.)"),
    def<normalized_difference_py<Nd::Generic>>(R"(normalized_diff(a, b)
--

Compute normalized difference: (A - B) / (A + B).)"),
    def<sar_dual_pol_water_index_py>(R"(sar_dual_pol_water_index(co_pol, cross_pol, cell_size=1.0)
--

Dual-pol SAR water index: (co_pol - cross_pol) / (co_pol + cross_pol).

For Sentinel-1, pass co_pol = VV and cross_pol = VH (linear power).)"),
    def<bsi_py>(R"(bsi_compute(swir, nir, red, blue)
--

Compute BSI (Bare Soil Index) from SWIR, NIR, Red, and Blue bands.)"),
    def<evi_py>(R"(evi_compute(nir, red, blue, g=2.5, c1=6.0, c2=7.5, l=1.0)
--

Compute EVI (Enhanced Vegetation Index) from NIR, Red, and Blue bands.)"),
    def<two_band_py<imagery::evi2>>(R"(evi2_compute(nir, red)
--

Compute EVI2 (Two-band Enhanced Vegetation Index) from NIR and Red bands.)"),
    def<two_band_py<imagery::reci>>(R"(reci_compute(nir, red_edge)
--

Compute RECI (Red Edge Chlorophyll Index) from NIR and RedEdge bands.)"),
    def<savi_py>(R"(savi_compute(nir, red, l_factor=0.5)
--

Compute SAVI from NIR and Red bands.)"),
    def<two_band_py<imagery::msavi>>(R"(msavi_compute(nir, red)
--

Compute MSAVI (Modified Soil-Adjusted Vegetation Index) from NIR and Red bands.)"),
};

}  // namespace

// Returns a span over the static table.
FunctionTable spectral_index_functions() { return kFunctions; }

}  // namespace velmora::python
