#pragma once
// Rays cast from every cell of one row at once, step by step.
//
// A ray from a cell walks outward a step at a time and ends at its first step
// outside the grid or on a NaN cell. Walking all rays of a row together turns
// the per-cell loops into sweeps along DEM rows: at step k every ray of the row
// reads the same DEM row, each at its own column, so the inner loop streams
// through memory. Rays that have ended drop out: those that left the grid at
// the row's ends shrink the live range [lo, hi), those that met a NaN cell are
// flagged (only when the DEM holds NaN or a step's columns must be worked out
// cell by cell).
//
// A walk says where step k of the rays from row r lands:
//   std::size_t steps() const;                                   // k = 1 .. steps()
//   StepTarget target(std::size_t r, std::size_t k) const;
//   std::int64_t column(std::size_t c, std::size_t k) const;     // when !shared_shift
//   bool uniform() const;     // every step has a shared shift
// A visitor takes the samples of the live rays:
//   void samples(std::size_t k, const double* at, std::size_t lo, std::size_t hi,
//                const std::uint8_t* ended);
//       // cell c (lo <= c < hi, not ended[c] when ended is given) sees at[c - lo]
//   void sample(std::size_t k, std::size_t c, double value);

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "raster/grid.hpp"

namespace velmora::terrain {

// Where step k of the rays from one row lands: the DEM row it samples, and the
// column as the cell's own column plus `shift` when that holds for every cell.
struct StepTarget {
  std::int64_t row;
  std::int64_t shift;
  bool shared_shift;
};

// Whether any cell of the grid is NaN (then rays must watch for NaN endings).
bool any_nan(const Grid<double>& grid);

class RowSweep {
 public:
  RowSweep(const Grid<double>& dem, bool dem_has_nan) : dem_(dem), has_nan_(dem_has_nan) {}

  template <class Walk, class Visitor>
  void run(std::size_t r, const Walk& walk, Visitor& visitor) {
    const auto rows = std::int64_t(dem_.rows()), cols = std::int64_t(dem_.cols());
    const bool flagged = has_nan_ || !walk.uniform();
    if (flagged) ended_.assign(std::size_t(cols), 0);
    std::uint8_t* ended = flagged ? ended_.data() : nullptr;
    std::int64_t lo = 0, hi = cols;
    for (std::size_t k = 1; k <= walk.steps(); ++k) {
      const StepTarget to = walk.target(r, k);
      if (to.row < 0 || to.row >= rows) return;  // every ray of the row leaves together
      const double* src = dem_.row(std::size_t(to.row)).data();
      if (to.shared_shift) {
        lo = std::max(lo, -to.shift);
        hi = std::min(hi, cols - to.shift);
        if (lo >= hi) return;
        const double* at = src + (lo + to.shift);
        if (has_nan_)
          for (std::int64_t c = lo; c < hi; ++c) ended[c] |= std::isnan(at[c - lo]);
        visitor.samples(k, at, std::size_t(lo), std::size_t(hi), ended);
      } else {
        // Columns differ from cell to cell only by rounding; a ray that leaves
        // sideways ends here.
        for (std::int64_t c = lo; c < hi; ++c) {
          if (ended[c]) continue;
          const std::int64_t col = walk.column(std::size_t(c), k);
          if (col < 0 || col >= cols || std::isnan(src[col])) {
            ended[c] = 1;
            continue;
          }
          visitor.sample(k, std::size_t(c), src[col]);
        }
      }
    }
  }

 private:
  const Grid<double>& dem_;
  bool has_nan_;
  std::vector<std::uint8_t> ended_;
};

}  // namespace velmora::terrain
