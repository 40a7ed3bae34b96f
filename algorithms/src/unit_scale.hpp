#pragma once
// Linear scaling of a value range onto [0, 1], shared by the functions that
// normalise values by a raster's range (grey levels, superpixel features).

#include <cmath>

namespace velmora {

// (v - min) / (max - min). A range wider than the largest double would make
// the quotient NaN or 0 everywhere; such a range is scaled with both ends
// halved, which keeps the fraction and every intermediate finite.
class UnitScale {
 public:
  UnitScale(double min, double max) noexcept
      : min_(min), max_(max), halved_(!std::isfinite(max - min)) {}

  double operator()(double v) const noexcept {
    return halved_ ? (v * 0.5 - min_ * 0.5) / (max_ * 0.5 - min_ * 0.5) : (v - min_) / (max_ - min_);
  }

 private:
  double min_, max_;
  bool halved_;
};

}  // namespace velmora
