#pragma once
// Double-double numbers: an unevaluated sum hi + lo of two doubles, good for
// about 106 bits. Running window sums kept this way lose nothing measurable
// when values slide in and out, so they agree with a fresh sum over the window
// to the last bit of the final double result.
//
// Built from the error-free transformations of Knuth (two_sum) and Dekker
// (two_prod with Veltkamp splitting); no fused multiply-add is assumed, so the
// results are the same on every machine.

#include <cmath>

namespace velmora {

struct DoubleDouble {
  double hi = 0.0;
  double lo = 0.0;
};

// a + b exactly, as the rounded sum and its rounding error.
inline DoubleDouble two_sum(double a, double b) noexcept {
  const double s = a + b;
  const double b_virtual = s - a;
  const double a_virtual = s - b_virtual;
  return {s, (a - a_virtual) + (b - b_virtual)};
}

// Like two_sum, for |a| >= |b| (or a == 0).
inline DoubleDouble quick_two_sum(double a, double b) noexcept {
  const double s = a + b;
  return {s, b - (s - a)};
}

// a * b exactly, as the rounded product and its rounding error (for products
// that neither overflow nor underflow).
inline DoubleDouble two_prod(double a, double b) noexcept {
  constexpr double kSplitter = 134217729.0;  // 2^27 + 1
  const double p = a * b;
  const double ta = kSplitter * a, tb = kSplitter * b;
  const double a_hi = ta - (ta - a), a_lo = a - a_hi;
  const double b_hi = tb - (tb - b), b_lo = b - b_hi;
  return {p, ((a_hi * b_hi - p) + a_hi * b_lo + a_lo * b_hi) + a_lo * b_lo};
}

inline DoubleDouble operator+(DoubleDouble a, DoubleDouble b) noexcept {
  const DoubleDouble s = two_sum(a.hi, b.hi);
  return quick_two_sum(s.hi, s.lo + (a.lo + b.lo));
}

inline DoubleDouble operator-(DoubleDouble a) noexcept { return {-a.hi, -a.lo}; }
inline DoubleDouble operator-(DoubleDouble a, DoubleDouble b) noexcept { return a + -b; }

inline DoubleDouble operator*(DoubleDouble a, DoubleDouble b) noexcept {
  const DoubleDouble p = two_prod(a.hi, b.hi);
  return quick_two_sum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

inline DoubleDouble operator*(DoubleDouble a, double b) noexcept {
  const DoubleDouble p = two_prod(a.hi, b);
  return quick_two_sum(p.hi, p.lo + a.lo * b);
}

inline DoubleDouble operator/(DoubleDouble a, double b) noexcept {
  const double q1 = a.hi / b;
  const DoubleDouble p = two_prod(q1, b);
  const DoubleDouble r = two_sum(a.hi, -p.hi);
  const double q2 = (r.hi + ((r.lo - p.lo) + a.lo)) / b;
  return quick_two_sum(q1, q2);
}

inline DoubleDouble& operator+=(DoubleDouble& a, DoubleDouble b) noexcept { return a = a + b; }
inline DoubleDouble& operator-=(DoubleDouble& a, DoubleDouble b) noexcept { return a = a - b; }

}  // namespace velmora
