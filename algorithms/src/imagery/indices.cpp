// Each index is its formula over the index frame. Every formula is evaluated
// in the order written, so results are the same bits everywhere.

#include "imagery/indices.hpp"

#include <cmath>

#include "imagery/index_frame.hpp"

namespace velmora::imagery {
namespace {

// x / d, or NaN when d is too close to zero to divide by. A NaN d passes the
// test and gives NaN through the division.
inline double guarded_quotient(double x, double d) {
  return std::fabs(d) < kMinDenominator ? kNaN : x / d;
}

}  // namespace

Raster<double> normalized_difference(const Raster<double>& a, const Raster<double>& b) {
  return map_index([](double x, double y) { return guarded_quotient(x - y, x + y); }, a, b);
}

// Checked against swir in the order red, nir, blue.
Raster<double> bsi(const Raster<double>& swir, const Raster<double>& nir,
                   const Raster<double>& red, const Raster<double>& blue) {
  return map_index(
      [](double swir, double red, double nir, double blue) {
        const double p = swir + red, q = nir + blue;
        return guarded_quotient(p - q, p + q);
      },
      swir, red, nir, blue);
}

Raster<double> evi(const Raster<double>& nir, const Raster<double>& red,
                   const Raster<double>& blue, const EviParams& k) {
  return map_index(
      [k](double nir, double red, double blue) {
        return guarded_quotient((nir - red) * k.g, ((nir + k.c1 * red) - k.c2 * blue) + k.l);
      },
      nir, red, blue);
}

Raster<double> evi2(const Raster<double>& nir, const Raster<double>& red) {
  return map_index(
      [](double nir, double red) {
        return guarded_quotient((nir - red) * 2.5, (nir + 2.4 * red) + 1.0);
      },
      nir, red);
}

Raster<double> reci(const Raster<double>& nir, const Raster<double>& red_edge) {
  return map_index(
      [](double nir, double red_edge) {
        return std::fabs(red_edge) < kMinDenominator ? kNaN : nir / red_edge - 1.0;
      },
      nir, red_edge);
}

Raster<double> savi(const Raster<double>& nir, const Raster<double>& red, double l_factor) {
  return map_index(
      [l_factor](double nir, double red) {
        return (1.0 + l_factor) * guarded_quotient(nir - red, (nir + red) + l_factor);
      },
      nir, red);
}

Raster<double> msavi(const Raster<double>& nir, const Raster<double>& red) {
  return map_index(
      [](double nir, double red) {
        const double t = (nir + nir) + 1.0;
        const double discriminant = t * t + (nir - red) * -8.0;
        return discriminant < 0.0 ? kNaN : (t - std::sqrt(discriminant)) * 0.5;
      },
      nir, red);
}

}  // namespace velmora::imagery
