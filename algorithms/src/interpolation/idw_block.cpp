#include "interpolation/idw_block.hpp"

#include <cmath>

namespace velmora::interpolation {

SampleColumns::SampleColumns(std::span<const SamplePoint> samples) {
  x.reserve(samples.size());
  y.reserve(samples.size());
  value.reserve(samples.size());
  for (const SamplePoint& s : samples) {
    x.push_back(s.x);
    y.push_back(s.y);
    value.push_back(s.value);
  }
}

namespace {

template <ShortWeight Form>
[[gnu::always_inline]] inline void accumulate(const SampleColumns& samples, double y,
                                              const double* x, IdwBlockSums& sums) {
  double weight[kIdwBlock] = {}, weighted[kIdwBlock] = {}, nearest[kIdwBlock], cx[kIdwBlock];
  for (std::size_t b = 0; b < kIdwBlock; ++b) {
    nearest[b] = std::numeric_limits<double>::infinity();
    cx[b] = x[b];
  }
  const std::size_t n = samples.x.size();
  const double* sx = samples.x.data();
  const double* sy = samples.y.data();
  const double* sv = samples.value.data();
  for (std::size_t i = 0; i < n; ++i) {
    const double dy = y - sy[i], dy2 = dy * dy, xi = sx[i], v = sv[i];
    for (std::size_t b = 0; b < kIdwBlock; ++b) {
      const double dx = cx[b] - xi;
      const double d2 = dx * dx + dy2;
      double w;
      if constexpr (Form == ShortWeight::InverseSquare) w = 1.0 / d2;
      if constexpr (Form == ShortWeight::InverseDistance) w = 1.0 / std::sqrt(d2);
      if constexpr (Form == ShortWeight::Unit) w = 1.0;
      weight[b] += w;
      weighted[b] += v * w;
      // A weight that falls with distance tells an exact hit by the size of
      // the sum (see IdwBlockSums); a constant one needs the distance itself.
      if constexpr (Form == ShortWeight::Unit) nearest[b] = d2 < nearest[b] ? d2 : nearest[b];
    }
  }
  for (std::size_t b = 0; b < kIdwBlock; ++b) {
    sums.weight[b] = weight[b];
    sums.weighted[b] = weighted[b];
    sums.nearest[b] = nearest[b];
  }
}

// One copy per instruction set, picked when the library loads. Every clone
// performs the same correctly rounded operations in the same order per cell
// (no contraction into fused multiply-adds), so all give the same bits.
[[gnu::target_clones("avx512f", "avx2", "default")]] void inverse_square(const SampleColumns& samples,
                                                              double y, const double* x,
                                                              IdwBlockSums& sums) {
  accumulate<ShortWeight::InverseSquare>(samples, y, x, sums);
}
[[gnu::target_clones("avx512f", "avx2", "default")]] void inverse_distance(const SampleColumns& samples,
                                                                double y, const double* x,
                                                                IdwBlockSums& sums) {
  accumulate<ShortWeight::InverseDistance>(samples, y, x, sums);
}
[[gnu::target_clones("avx512f", "avx2", "default")]] void unit(const SampleColumns& samples, double y,
                                                    const double* x, IdwBlockSums& sums) {
  accumulate<ShortWeight::Unit>(samples, y, x, sums);
}

}  // namespace

void idw_block_sums(const SampleColumns& samples, double y, const double* x, ShortWeight form,
                    IdwBlockSums& sums) {
  switch (form) {
    case ShortWeight::InverseSquare: return inverse_square(samples, y, x, sums);
    case ShortWeight::InverseDistance: return inverse_distance(samples, y, x, sums);
    case ShortWeight::Unit: return unit(samples, y, x, sums);
  }
}

}  // namespace velmora::interpolation
