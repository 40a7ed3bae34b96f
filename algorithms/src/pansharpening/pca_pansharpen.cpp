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

SharpenedBands pca_pansharpen(const Raster<double>& pan, Bands bands) {
  check_inputs(pan, bands, "PCA pansharpening needs at least one MS band");
  const UsablePixels usable = usable_pixels(pan, bands);
  if (usable.count < 2)
    throw Error::algorithm("PCA pansharpening: need \u22652 valid pixels to estimate covariance");

  const std::size_t n = bands.size(), rows = pan.rows(), cols = pan.cols();
  SharpenedBands results = SharpenedBands::like(pan, n);
  const std::vector<const double*> band = band_cells(bands);
  const double* p = pan.data.data();
  const std::uint8_t* ok = usable.mask.data();
  const double inv_v = 1.0 / double(usable.count);

  // Means of the bands and of pan.
  std::vector<SumOf> terms;
  for (const double* b : band) terms.push_back(sum_of({b}));
  terms.push_back(sum_of({p}));
  std::vector<double> mean = usable_sums(usable, terms);
  for (double& m : mean) m *= inv_v;
  const double pan_mean = mean[n];
  mean.resize(n);

  // Population covariance (the upper triangle, then mirrored) and pan's sum
  // of squares.
  terms.clear();
  for (std::size_t a = 0; a < n; ++a)
    for (std::size_t b = a; b < n; ++b)
      terms.push_back(sum_of_products({band[b], mean[b]}, {band[a], mean[a]}));
  terms.push_back(sum_of_products({p, pan_mean}, {p, pan_mean}));
  const std::vector<double> sums = usable_sums(usable, terms);
  SquareMatrix covariance{n, std::vector<double>(n * n)};
  std::size_t t = 0;
  for (std::size_t a = 0; a < n; ++a)
    for (std::size_t b = a; b < n; ++b) covariance(a, b) = covariance(b, a) = sums[t++] * inv_v;
  const double pan_squares = sums[t];

  // Components by falling variance: column k of e is the k-th eigenvector,
  // with the sign the rotations gave it.
  const EigenDecomposition eigen = jacobi_eigen(covariance);
  const std::vector<std::size_t> order = by_falling_eigenvalue(eigen.values);
  SquareMatrix e{n, std::vector<double>(n * n)};
  for (std::size_t j = 0; j < n; ++j)
    for (std::size_t k = 0; k < n; ++k) e(j, k) = eigen.vectors(j, order[k]);

  // Component k along a row: sum over the bands, in band order from 0.0, of
  // (band - its mean) times E(j, k).
  auto component_row = [&](std::size_t begin, std::size_t k, std::span<double> pc) {
    std::fill(pc.begin(), pc.end(), 0.0);
    for (std::size_t j = 0; j < n; ++j) {
      const double* b = band[j] + begin;
      const double mj = mean[j], ejk = e(j, k);
      for (std::size_t x = 0; x < pc.size(); ++x) pc[x] += (b[x] - mj) * ejk;
    }
  };

  // The first component's mean and spread; the component is kept where the
  // first result will go.
  const std::span<double> first = results.cells_of(0);
  par_for_rows(rows, [&](std::size_t r) {
    component_row(r * cols, 0, first.subspan(r * cols, cols));
  });
  const SumOf first_sum[] = {sum_of({first.data()})};
  const double first_mean = usable_sums(usable, first_sum)[0] * inv_v;
  const Deviation deviation{first.data(), first_mean};
  const SumOf first_squares[] = {sum_of_products(deviation, deviation)};
  const double first_deviation =
      std::fmax(std::sqrt(usable_sums(usable, first_squares)[0] * inv_v), kMinDeviation);
  const double pan_deviation = std::fmax(std::sqrt(inv_v * pan_squares), kMinDeviation);
  const double gain = first_deviation / pan_deviation;

  // Back: pan in the first component's place, then the others, then the
  // means, each band's terms added in that order.
  fill_rows(results, [&](std::size_t r, std::span<const std::span<double>> out) {
    const std::size_t begin = r * cols;
    std::vector<double> p1(cols), pc(cols);
    for (std::size_t x = 0; x < cols; ++x) p1[x] = (p[begin + x] - pan_mean) * gain;
    for (std::size_t j = 0; j < n; ++j) {
      const double ej0 = e(j, 0);
      for (std::size_t x = 0; x < cols; ++x) out[j][x] = ej0 * p1[x];
    }
    for (std::size_t k = 1; k < n; ++k) {
      component_row(begin, k, pc);
      for (std::size_t j = 0; j < n; ++j) {
        const double ejk = e(j, k);
        for (std::size_t x = 0; x < cols; ++x) out[j][x] += pc[x] * ejk;
      }
    }
    for (std::size_t j = 0; j < n; ++j) {
      const double mj = mean[j];
      for (double& v : out[j]) v += mj;
      keep_usable(out[j], ok + begin);
    }
  });
  return results;
}

}  // namespace velmora::pansharpening
