#include "pansharpening/jacobi_eigen.hpp"

#include <cmath>

namespace velmora::pansharpening {

SquareMatrix SquareMatrix::identity(std::size_t n) {
  SquareMatrix m{n, std::vector<double>(n * n, 0.0)};
  for (std::size_t k = 0; k < n; ++k) m(k, k) = 1.0;
  return m;
}

namespace {

// Rotations keep the Frobenius norm, so one scale serves the whole run. Both
// thresholds are relative to it: an absolute one would never rotate a matrix
// of tiny covariances and could spend the whole budget on a large one.
constexpr double kRelativeTolerance = 1e-12;
constexpr double kQuarterPi = 0.7853981633974483;

double frobenius_norm(const SquareMatrix& m) {
  double sum = 0.0;
  for (double v : m.a) sum += v * v;
  return std::sqrt(sum);
}

struct Pivot {
  std::size_t p = 0, q = 1;
  double magnitude = 0.0;
};

// The largest off-diagonal magnitude of the upper triangle, the first one met
// row by row on a tie; NaN elements are never taken.
Pivot largest_off_diagonal(const SquareMatrix& a) {
  Pivot best;
  for (std::size_t i = 0; i < a.n; ++i)
    for (std::size_t j = i + 1; j < a.n; ++j)
      if (std::fabs(a(i, j)) > best.magnitude) best = {i, j, std::fabs(a(i, j))};
  return best;
}

}  // namespace

EigenDecomposition jacobi_eigen(const SquareMatrix& symmetric) {
  const std::size_t n = symmetric.n;
  SquareMatrix a = symmetric;
  SquareMatrix v = SquareMatrix::identity(n);
  const std::size_t limit = 100 * n * n;
  const double tolerance = kRelativeTolerance * frobenius_norm(symmetric);

  for (std::size_t rotations = 0; rotations < limit; ++rotations) {
    const Pivot pivot = largest_off_diagonal(a);
    // Also stops on a zero matrix and on a NaN norm.
    if (!(pivot.magnitude > tolerance)) break;
    const std::size_t p = pivot.p, q = pivot.q;

    const double d = a(p, p) - a(q, q);
    const double theta = std::fabs(d) < tolerance ? kQuarterPi : 0.5 * std::atan(2.0 * a(p, q) / d);
    const double s = std::sin(theta), c = std::cos(theta);
    const double c2 = c * c, s2 = s * s, sc2 = (s + s) * c;

    // Every new value reads the matrix as it was before this rotation.
    const double app = a(p, p), aqq = a(q, q), apq = a(p, q);
    for (std::size_t k = 0; k < n; ++k) {
      if (k == p || k == q) continue;
      const double akp = a(k, p), akq = a(k, q);
      a(k, p) = a(p, k) = akq * s + akp * c;
      a(k, q) = a(q, k) = akq * c - akp * s;
    }
    a(p, p) = aqq * s2 + (apq * sc2 + app * c2);
    a(q, q) = c2 * aqq + (s2 * app - sc2 * apq);
    a(p, q) = a(q, p) = 0.0;

    for (std::size_t k = 0; k < n; ++k) {
      const double m = v(k, p), l = v(k, q);
      v(k, p) = c * m + s * l;
      v(k, q) = l * c - m * s;
    }
  }

  EigenDecomposition result{std::vector<double>(n), std::move(v)};
  for (std::size_t k = 0; k < n; ++k) result.values[k] = a(k, k);
  return result;
}

}  // namespace velmora::pansharpening
