// Gram-Schmidt spectral sharpening (Laben and Brower, US patent 6,011,875,
// 2000), with the simulated pan taken as the mean of the bands. Classical
// Gram-Schmidt: each centred band is projected onto the components before it
// (not onto what is left of it); the same coefficients carry the sharpened
// first component back.
//
// The components are formed one at a time, and with each the sums the later
// ones need (its sum of squares and its projections with every later band),
// so there are n + 2 rounds of sums. Component j (j >= 1) is kept where
// result j will go: the back transform overwrites the components from the
// last to the first, each result needing only components before its own.

#include "pansharpening/gram_schmidt.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::pansharpening {

namespace {

constexpr double kMinSumOfSquares = 1e-30;
constexpr double kMinDeviation = 1e-12;

}  // namespace

SharpenedBands gram_schmidt(const Raster<double>& pan, Bands bands) {
  check_inputs(pan, bands, "Gram-Schmidt needs at least one MS band");
  const UsablePixels usable = usable_pixels(pan, bands);
  if (usable.count < 2) throw Error::algorithm("Gram-Schmidt: need \u22652 valid pixels");

  const std::size_t n = bands.size(), rows = pan.rows(), cols = pan.cols();
  const std::vector<const double*> band = band_cells(bands);
  const double* p = pan.data.data();
  const double inv_n = 1.0 / double(n), inv_v = 1.0 / double(usable.count);

  // Components g[0..n], read only at usable pixels: g[0] the centred
  // simulated band (first the simulated band itself), g[j] what is left of
  // band j once its projections on g[0..j) are taken away.
  SharpenedBands results = SharpenedBands::like(pan, n);
  Buffer<double> simulated(rows * cols);
  std::vector<double*> g{simulated.data()};
  for (std::size_t j = 0; j < n; ++j) g.push_back(results.cells_of(j).data());

  par_for_rows(rows, [&](std::size_t r) {
    double* s = g[0] + r * cols;
    std::fill(s, s + cols, 0.0);
    for (const double* b : band)
      for (std::size_t x = 0; x < cols; ++x) s[x] += b[r * cols + x];
    for (std::size_t x = 0; x < cols; ++x) s[x] *= inv_n;
  });

  // Means of the bands, of the simulated band and of pan.
  std::vector<SumOf> terms;
  for (const double* b : band) terms.push_back(sum_of({b}));
  terms.push_back(sum_of({g[0]}));
  terms.push_back(sum_of({p}));
  std::vector<double> mean = usable_sums(usable, terms);
  for (double& m : mean) m *= inv_v;
  const double pan_mean = mean[n + 1], simulated_mean = mean[n];
  mean.resize(n);

  par_for_rows(rows, [&](std::size_t r) {
    for (std::size_t i = r * cols; i < (r + 1) * cols; ++i) g[0][i] = g[0][i] - simulated_mean;
  });

  // q[l]: sum of squares of g[l]; c[j][l]: coefficient of g[l] in band j,
  // from projection[j][l], the sum of (band j - its mean) g[l].
  std::vector<double> q(n + 1, 0.0);
  std::vector<std::vector<double>> projection(n + 1), c(n + 1);
  double pan_squares = 0.0;
  for (std::size_t l = 0; l <= n; ++l) {
    if (l > 0) {
      for (std::size_t k = 0; k < l; ++k)
        c[l].push_back(projection[l][k] / std::fmax(q[k], kMinSumOfSquares));
      const double* b = band[l - 1];
      const double m = mean[l - 1];
      par_for_rows(rows, [&](std::size_t r) {
        const std::size_t begin = r * cols;
        double* left = g[l] + begin;
        for (std::size_t x = 0; x < cols; ++x) left[x] = b[begin + x] - m;
        for (std::size_t k = 0; k < l; ++k) {
          const double ck = c[l][k];
          const double* gk = g[k] + begin;
          for (std::size_t x = 0; x < cols; ++x) left[x] -= ck * gk[x];
        }
      });
    }
    // Its sum of squares, its projections with the later bands and, with the
    // first component, pan's sum of squares.
    const Deviation gl{g[l]};
    terms = {sum_of_products(gl, gl)};
    for (std::size_t j = l + 1; j <= n; ++j)
      terms.push_back(sum_of_products({band[j - 1], mean[j - 1]}, gl));
    if (l == 0) terms.push_back(sum_of_products({p, pan_mean}, {p, pan_mean}));
    const std::vector<double> sums = usable_sums(usable, terms);
    q[l] = sums[0];
    for (std::size_t j = l + 1; j <= n; ++j) projection[j].push_back(sums[j - l]);
    if (l == 0) pan_squares = sums.back();
  }

  // Pan matched to the spread of the simulated band takes its place.
  const double pan_deviation = std::sqrt(inv_v * pan_squares);
  const double simulated_deviation = std::sqrt(q[0] * inv_v);
  const double gain =
      std::fmax(simulated_deviation, kMinDeviation) / std::fmax(pan_deviation, kMinDeviation);

  fill_rows(results, [&](std::size_t r, std::span<const std::span<double>> out) {
    const std::size_t begin = r * cols;
    std::vector<double> matched(cols);
    for (std::size_t x = 0; x < cols; ++x) matched[x] = (p[begin + x] - pan_mean) * gain;
    for (std::size_t j = n; j >= 1; --j) {
      const std::span<double> o = out[j - 1];  // holds g[j] until overwritten here
      const double cj0 = c[j][0], mj = mean[j - 1];
      for (std::size_t x = 0; x < cols; ++x) o[x] = cj0 * matched[x] + o[x];
      for (std::size_t l = 1; l < j; ++l) {
        const double cjl = c[j][l];
        const double* gl = g[l] + begin;
        for (std::size_t x = 0; x < cols; ++x) o[x] += cjl * gl[x];
      }
      for (double& v : o) v += mj;
      keep_usable(o, usable.mask.data() + begin);
    }
  });
  return results;
}

}  // namespace velmora::pansharpening
