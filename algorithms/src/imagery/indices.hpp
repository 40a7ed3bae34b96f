#pragma once
// Spectral indices of co-registered bands of one scene. Each returns a raster
// of the first band's shape, transform and CRS with NaN where a band value is
// invalid (NaN or that band's nodata) or the index's own test fails; bands that
// do not align with the first raise the alignment error.

#include "raster/raster.hpp"

namespace velmora::imagery {

// (a - b) / (a + b); NaN where |a + b| < 1e-10. NDVI, NDWI, NBR, the dual-pol
// radar water index and the other normalised differences are this.
Raster<double> normalized_difference(const Raster<double>& a, const Raster<double>& b);

// Bare soil index ((swir + red) - (nir + blue)) / (swir + red + nir + blue).
Raster<double> bsi(const Raster<double>& swir, const Raster<double>& nir,
                   const Raster<double>& red, const Raster<double>& blue);

struct EviParams {
  double g = 2.5, c1 = 6.0, c2 = 7.5, l = 1.0;
};
// Enhanced vegetation index g (nir - red) / (nir + c1 red - c2 blue + l).
Raster<double> evi(const Raster<double>& nir, const Raster<double>& red,
                   const Raster<double>& blue, const EviParams& params = {});

// Two-band EVI 2.5 (nir - red) / (nir + 2.4 red + 1).
Raster<double> evi2(const Raster<double>& nir, const Raster<double>& red);

// Red-edge chlorophyll index nir / red_edge - 1.
Raster<double> reci(const Raster<double>& nir, const Raster<double>& red_edge);

// Soil-adjusted vegetation index (1 + L) (nir - red) / (nir + red + L).
Raster<double> savi(const Raster<double>& nir, const Raster<double>& red, double l_factor = 0.5);

// Modified SAVI (2 nir + 1 - sqrt((2 nir + 1)^2 - 8 (nir - red))) / 2; NaN
// where the square root's argument is negative.
Raster<double> msavi(const Raster<double>& nir, const Raster<double>& red);

}  // namespace velmora::imagery
