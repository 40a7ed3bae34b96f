// Principal-component substitution (Chavez, Sides and Anderson 1991): the
// bands are centred and rotated onto the eigenvectors of their population
// covariance, pan rescaled to the first component's spread takes that
// component's place, and the rotation is undone.
//
// Every statistic is a sum over the usable pixels in flat order, on the
// calling thread; the back transform runs on the pool.

#include "pansharpening/pca_pansharpen.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "pansharpening/jacobi_eigen.hpp"

namespace velmora::pansharpening {

namespace {

constexpr double kMinDeviation = 1e-12;

// Component order: falling eigenvalue, ties in index order, NaN last (NaN
// eigenvalues come only from covariances that overflowed).
std::vector<std::size_t> by_falling_eigenvalue(const std::vector<double>& values) {
  std::vector<std::size_t> order(values.size());
  std::iota(order.begin(), order.end(), std::size_t(0));
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return !std::isnan(values[a]) && (std::isnan(values[b]) || values[a] > values[b]);
  });
  return order;
}

}  // namespace

std::vector<Raster<double>> pca_pansharpen(const Raster<double>& pan, Bands bands) {
  check_inputs(pan, bands, "PCA pansharpening needs at least one MS band");
  const UsablePixels usable = usable_pixels(pan, bands);
  if (usable.count < 2)
    throw Error::algorithm("PCA pansharpening: need \u22652 valid pixels to estimate covariance");

  const std::size_t n = bands.size(), size = pan.data.size();
  const std::vector<const double*> band = band_cells(bands);
  const double* p = pan.data.data();
  const std::uint8_t* ok = usable.mask.data();
  const double inv_v = 1.0 / double(usable.count);

  // Means of the bands and of pan.
  std::vector<double> mean(n, 0.0);
  double pan_sum = 0.0;
  for (std::size_t i = 0; i < size; ++i) {
    if (!ok[i]) continue;
    for (std::size_t j = 0; j < n; ++j) mean[j] += band[j][i];
    pan_sum += p[i];
  }
  for (double& m : mean) m *= inv_v;
  const double pan_mean = pan_sum * inv_v;

  // Population covariance (upper triangle accumulated), and pan's squares.
  SquareMatrix covariance{n, std::vector<double>(n * n, 0.0)};
  std::vector<double> centred(n);
  double pan_squares = 0.0;
  for (std::size_t i = 0; i < size; ++i) {
    if (!ok[i]) continue;
    for (std::size_t j = 0; j < n; ++j) centred[j] = band[j][i] - mean[j];
    for (std::size_t a = 0; a < n; ++a)
      for (std::size_t b = a; b < n; ++b)
        covariance(a, b) = centred[b] * centred[a] + covariance(a, b);
    const double dp = p[i] - pan_mean;
    pan_squares += dp * dp;
  }
  for (std::size_t a = 0; a < n; ++a)
    for (std::size_t b = a; b < n; ++b) covariance(b, a) = covariance(a, b) *= inv_v;

  // Components by falling variance: column k of e is the k-th eigenvector.
  const EigenDecomposition eigen = jacobi_eigen(covariance);
  const std::vector<std::size_t> order = by_falling_eigenvalue(eigen.values);
  SquareMatrix e{n, std::vector<double>(n * n)};
  for (std::size_t j = 0; j < n; ++j)
    for (std::size_t k = 0; k < n; ++k) e(j, k) = eigen.vectors(j, order[k]);

  auto component = [&](std::size_t i, std::size_t k) {
    double pc = 0.0;
    for (std::size_t j = 0; j < n; ++j) pc += (band[j][i] - mean[j]) * e(j, k);
    return pc;
  };

  // The first component's mean and spread.
  double first_sum = 0.0;
  for (std::size_t i = 0; i < size; ++i)
    if (ok[i]) first_sum += component(i, 0);
  const double first_mean = first_sum * inv_v;
  double first_squares = 0.0;
  for (std::size_t i = 0; i < size; ++i) {
    if (!ok[i]) continue;
    const double d = component(i, 0) - first_mean;
    first_squares += d * d;
  }

  const double first_deviation = std::fmax(std::sqrt(first_squares * inv_v), kMinDeviation);
  const double pan_deviation = std::fmax(std::sqrt(inv_v * pan_squares), kMinDeviation);
  const double gain = first_deviation / pan_deviation;

  return sharpen_each_pixel(pan, n, [&](std::size_t i, double* out) {
    if (!ok[i]) return false;
    const double p1 = (p[i] - pan_mean) * gain;
    for (std::size_t j = 0; j < n; ++j) out[j] = e(j, 0) * p1;
    for (std::size_t k = 1; k < n; ++k) {
      const double pc = component(i, k);
      for (std::size_t j = 0; j < n; ++j) out[j] += pc * e(j, k);
    }
    for (std::size_t j = 0; j < n; ++j) out[j] += mean[j];
    return true;
  });
}

}  // namespace velmora::pansharpening
