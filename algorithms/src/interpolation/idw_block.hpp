#pragma once
// The inner loop of plain inverse-distance weighting (fixed power, every
// sample, no radius or cap): the weighted sums of a block of cells of one row,
// accumulated sample by sample. Each cell keeps its own sums in sample order,
// exactly as a cell-by-cell loop would; only the cells of the block advance
// side by side, which lets the processor's vector units take them together.

#include <cstddef>
#include <vector>

#include "interpolation/point_grid.hpp"

namespace velmora::interpolation {

constexpr std::size_t kIdwBlock = 16;

// The samples as three columns, read in list order.
struct SampleColumns {
  std::vector<double> x, y, value;
  explicit SampleColumns(std::span<const SamplePoint> samples);
};

struct IdwBlockSums {
  double weight[kIdwBlock];    // sum of w
  double weighted[kIdwBlock];  // sum of value * w
  // Smallest squared distance (NaN ignored); kept for the unit weight only.
  // For weights that fall with distance a sample within epsilon makes the
  // weight sum at least the weight at epsilon (rounding is monotone and the
  // terms are not negative), so a smaller sum rules out an exact hit.
  double nearest[kIdwBlock];
};

// Weight forms with a vectorisable short form: 1 / d2, 1 / sqrt(d2) and 1.
enum class ShortWeight { InverseSquare, InverseDistance, Unit };

// Sums for the cells at x[0..kIdwBlock) on the row at height y.
void idw_block_sums(const SampleColumns& samples, double y, const double* x, ShortWeight form,
                    IdwBlockSums& sums);

}  // namespace velmora::interpolation
