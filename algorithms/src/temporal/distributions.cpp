// The distribution functions behind the trend tests' p-values: the normal by the
// polynomial of Abramowitz and Stegun (1964, 26.2.17), log-gamma by the series
// of Lanczos (1964), Student's t through the continued fraction of the
// incomplete beta function.

#include <array>
#include <cmath>
#include <cstdint>

#include "temporal/trend.hpp"

namespace velmora::temporal {

double normal_cdf(double x) {
  if (std::isnan(x)) return x;
  const double z = std::abs(x);
  const double k = 1.0 / (1.0 + 0.2316419 * z);
  const double phi = std::exp(-0.5 * z * z) * 0.3989422804014327;
  const double q =
      ((((1.330274429 * k - 1.821255978) * k + 1.781477937) * k - 0.356563782) * k + 0.31938153) *
      k * phi;
  return x >= 0.0 ? 1.0 - q : q;
}

double ln_gamma(double z) {
  double ser = 1.000000000190015;
  ser += 76.18009172947146 / (z + 1);
  ser -= 86.50532032941678 / (z + 2);
  ser += 24.01409824083091 / (z + 3);
  ser -= 1.231739572450155 / (z + 4);
  ser += 0.001208650973866179 / (z + 5);
  ser -= 5.395239384953e-6 / (z + 6);
  const double tmp = (z + 5.5) - (z + 0.5) * std::log(z + 5.5);
  return std::log(2.5066282746310007 * ser / z) - tmp;
}

namespace {

// The continued fraction of I_x(a, b) by the modified Lentz method.
double beta_fraction(double a, double b, double x) {
  constexpr double kTiny = 1e-30, kBig = 9.999999999999999e29;
  const double qab = a + b, qap = a + 1.0;
  double c = 1.0;
  const double dd = 1.0 - qab * x / qap;
  double d = std::abs(dd) < kTiny ? kBig : 1.0 / dd;
  double h = d;
  auto step = [&](double aa) {
    const double dn = 1.0 + aa * d, cn = 1.0 + aa / c;
    c = std::abs(cn) < kTiny ? kTiny : cn;
    d = std::abs(dn) < kTiny ? kBig : 1.0 / dn;
    return c * d;
  };
  for (int m = 1; m <= 200; ++m) {
    const double e = 2.0 * m + a;
    const double del1 = step((b - m) * m * x / ((e - 1.0) * e));
    const double del2 = step(-(a + m) * (qab + m) * x / ((e + 1.0) * e));
    h = h * del1 * del2;
    if (std::abs(del2 - 1.0) < 1e-10) break;
  }
  return h;
}

double ln_beta(double a, double b) { return ln_gamma(a) + ln_gamma(b) - ln_gamma(a + b); }

double incomplete_beta_with(double a, double b, double x, double ln_beta_ab) {
  const double front = std::exp(b * std::log(1.0 - x) + a * std::log(x) - ln_beta_ab);
  // The fraction converges fast only below (a + 1) / (a + b + 2); above it
  // the symmetry I_x(a, b) = 1 - I_(1-x)(b, a) is used.
  if (x < (a + 1.0) / (a + b + 2.0)) return (front / a) * beta_fraction(a, b, x);
  return 1.0 - (front / b) * beta_fraction(b, a, 1.0 - x);
}

// ln B(d / 2, 1 / 2) for the degrees of freedom d of the beta branch, worked
// out once: a trend map asks for the same few values millions of times. The
// table is made when the library is loaded, on the loading thread, so that no
// forked child can find it halfway made by another thread.
const std::array<double, 101> kLnBetaOfTTest = [] {
  std::array<double, 101> values{};
  for (std::uint32_t k = 1; k <= 100; ++k) values[k] = ln_beta(double(k) / 2.0, 0.5);
  return values;
}();

double ln_beta_of_t_test(std::uint32_t d) { return kLnBetaOfTTest[d]; }

}  // namespace

double incomplete_beta(double a, double b, double x) {
  return incomplete_beta_with(a, b, x, ln_beta(a, b));
}

double t_test_p_value(double t, double df) {
  std::uint32_t d = 0;
  if (df >= 4294967295.0) d = 4294967295u;
  else if (df > 0.0) d = std::uint32_t(df);
  if (d > 100) return 2.0 * normal_cdf(-std::abs(t));
  const double x = double(d) / (t * t + double(d));
  if (x <= 0.0) return 0.0;
  if (x >= 1.0) return 1.0;
  const double p = incomplete_beta_with(double(d) / 2.0, 0.5, x, ln_beta_of_t_test(d));
  if (std::isnan(p) || p > 1.0) return 1.0;
  return p < 0.0 ? 0.0 : p;
}

}  // namespace velmora::temporal
