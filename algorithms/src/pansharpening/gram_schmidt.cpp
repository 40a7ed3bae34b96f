// Gram-Schmidt spectral sharpening (Laben and Brower, US patent 6,011,875,
// 2000), with the simulated pan taken as the mean of the bands. Classical
// Gram-Schmidt: each band is projected, centred, onto the components before
// it; the coefficients then carry the sharpened first component back.
//
// Every statistic is a sum over the usable pixels in flat order. The
// components are formed one per pass, and each pass also gathers what the
// next ones need (the component's sum of squares and its projections with
// every later band), so n + 2 passes suffice.

#include "pansharpening/gram_schmidt.hpp"

#include <cmath>

namespace velmora::pansharpening {

namespace {

constexpr double kMinSumOfSquares = 1e-30;
constexpr double kMinDeviation = 1e-12;

}  // namespace

std::vector<Raster<double>> gram_schmidt(const Raster<double>& pan, Bands bands) {
  check_inputs(pan, bands, "Gram-Schmidt needs at least one MS band");
  const UsablePixels usable = usable_pixels(pan, bands);
  if (usable.count < 2) throw Error::algorithm("Gram-Schmidt: need \u22652 valid pixels");

  const std::size_t n = bands.size(), size = pan.data.size();
  const std::vector<const double*> band = band_cells(bands);
  const double* p = pan.data.data();
  const std::uint8_t* ok = usable.mask.data();
  const double inv_n = 1.0 / double(n), inv_v = 1.0 / double(usable.count);
  auto simulated = [&](std::size_t i) {
    double s = 0.0;
    for (const double* b : band) s += b[i];
    return s * inv_n;
  };

  // Means of the bands, of the simulated band and of pan.
  std::vector<double> mean(n, 0.0);
  double simulated_sum = 0.0, pan_sum = 0.0;
  for (std::size_t i = 0; i < size; ++i) {
    if (!ok[i]) continue;
    for (std::size_t j = 0; j < n; ++j) mean[j] += band[j][i];
    simulated_sum += simulated(i);
    pan_sum += p[i];
  }
  for (double& m : mean) m *= inv_v;
  const double simulated_mean = simulated_sum * inv_v, pan_mean = pan_sum * inv_v;

  // Components g[0..n] (g[0] the centred simulated band, g[j] what is left of
  // band j); q[l] the sum of squares of g[l]; projection[j][l] the sum of
  // (band j - its mean) times g[l], for l < j; c[j][l] the coefficients.
  std::vector<Buffer<double>> g(n + 1);
  for (auto& component : g) component.resize(size);  // read only where usable
  std::vector<double> q(n + 1, 0.0);
  std::vector<std::vector<double>> projection(n + 1), c(n + 1);
  for (std::size_t j = 1; j <= n; ++j) {
    projection[j].assign(j, 0.0);
    c[j].assign(j, 0.0);
  }
  double pan_squares = 0.0;

  for (std::size_t l = 0; l <= n; ++l) {
    if (l > 0)
      for (std::size_t k = 0; k < l; ++k)
        c[l][k] = projection[l][k] / std::fmax(q[k], kMinSumOfSquares);
    for (std::size_t i = 0; i < size; ++i) {
      if (!ok[i]) continue;
      double gl;
      if (l == 0) {
        gl = simulated(i) - simulated_mean;
        const double dp = p[i] - pan_mean;
        pan_squares += dp * dp;
      } else {
        gl = band[l - 1][i] - mean[l - 1];
        for (std::size_t k = 0; k < l; ++k) gl -= c[l][k] * g[k][i];
      }
      g[l][i] = gl;
      q[l] += gl * gl;
      for (std::size_t j = l + 1; j <= n; ++j)
        projection[j][l] += (band[j - 1][i] - mean[j - 1]) * gl;
    }
  }

  // Pan matched to the spread of the simulated band, in its place.
  const double pan_deviation = std::sqrt(inv_v * pan_squares);
  const double simulated_deviation = std::sqrt(q[0] * inv_v);
  const double gain =
      std::fmax(simulated_deviation, kMinDeviation) / std::fmax(pan_deviation, kMinDeviation);

  return sharpen_each_pixel(pan, n, [&](std::size_t i, double* out) {
    if (!ok[i]) return false;
    const double matched = (p[i] - pan_mean) * gain;
    for (std::size_t j = 1; j <= n; ++j) {
      double o = c[j][0] * matched + g[j][i];
      for (std::size_t l = 1; l < j; ++l) o += c[j][l] * g[l][i];
      out[j - 1] = o + mean[j - 1];
    }
    return true;
  });
}

}  // namespace velmora::pansharpening
