/*
 * Checks that rasters combined cell by cell agree with raster 0: first the shapes of all inputs,
 * then every geotransform coefficient within a relative tolerance, then EPSG codes, throwing the
 * first mismatch it finds; it also formats transforms for those messages.
 */
#include "raster/validate.hpp"

#include <algorithm>
#include <cmath>

#include "float_text.hpp"

namespace velmora {

bool coefficients_differ(double a, double b) noexcept {
  // The tolerance scales with the larger magnitude and never falls below 1e-9 absolute: 1000 and
  // 1000.0000005 differ by 5e-7, under 1e-6, so they match.
  return std::fabs(a - b) > 1e-9 * std::max({std::fabs(a), std::fabs(b), 1.0});
}

std::string geotransform_text(const GeoTransform& t) {
  std::string out = "[";
  for (double c : t.coefficients()) {
    // A separator goes before every coefficient but the first, which is when out still holds only
    // the bracket.
    if (out.size() > 1) out += ", ";
    out += float_text(c);
  }
  return out + "]";
}

void check_aligned(std::span<const Raster<double>* const> rasters) {
  if (rasters.size() < 2) return;
  const Raster<double>& ref = *rasters[0];
  for (std::size_t i = 1; i < rasters.size(); ++i) {
    const Raster<double>& r = *rasters[i];
    if (r.rows() != ref.rows() || r.cols() != ref.cols())
      throw Error::shape_mismatch({ref.rows(), ref.cols()}, {r.rows(), r.cols()},
                                  "input raster " + std::to_string(i) + " vs raster 0");
  }
  // Every shape is checked before any transform, so a raster of the wrong size reports its shape
  // rather than its transform.
  const auto ref_coefficients = ref.transform.coefficients();
  for (std::size_t i = 1; i < rasters.size(); ++i) {
    const auto coefficients = rasters[i]->transform.coefficients();
    for (std::size_t k = 0; k < coefficients.size(); ++k) {
      if (coefficients_differ(coefficients[k], ref_coefficients[k]))
        throw Error::misaligned("geotransform mismatch: input raster " + std::to_string(i) +
                                " has " + geotransform_text(rasters[i]->transform) +
                                " but raster 0 has " + geotransform_text(ref.transform) +
                                " (GDAL coefficient order)");
    }
  }
  check_same_crs(rasters);
}

void check_same_crs(std::span<const Raster<double>* const> rasters) {
  // If raster 0 lacks a CRS or an EPSG code the check is skipped, and any later raster without one
  // is passed over.
  if (rasters.empty() || !rasters[0]->crs || !rasters[0]->crs->epsg) return;
  const auto ref_epsg = *rasters[0]->crs->epsg;
  for (std::size_t i = 1; i < rasters.size(); ++i) {
    const auto& crs = rasters[i]->crs;
    if (crs && crs->epsg && *crs->epsg != ref_epsg)
      throw Error::misaligned("CRS mismatch: input raster " + std::to_string(i) + " is EPSG:" +
                              std::to_string(*crs->epsg) + " but raster 0 is EPSG:" +
                              std::to_string(ref_epsg));
  }
}

}  // namespace velmora
