#pragma once
// The focal statistics and their definition over a list of window values.
//
// `compute_statistic` is the reference every fast path agrees with: the fast
// paths (running sums, sliding extremes, the running histogram) give the same
// numbers without looking at every window value, and fall back to it where a
// window holds values they cannot handle (infinities in the running sums).

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "raster/raster.hpp"

namespace velmora::stats {

struct FocalStatistic {
  enum class Kind : std::uint8_t {
    Mean,        // arithmetic mean
    StdDev,      // population standard deviation
    Min,
    Max,
    Range,       // maximum minus minimum
    Sum,
    Count,       // number of valid cells
    Median,
    Percentile,  // the value at `percent` of the sorted window
    Majority,    // most frequent value, within a tolerance of 1e-9
  };
  Kind kind;
  double percent = 0.0;  // Percentile only, in 0..100
};

// The statistic of `values` (valid values only, at least one), in the order
// they were gathered. May reorder `values`.
//  - sums run left to right from -0.0; the standard deviation is taken about
//    that mean;
//  - Median, Percentile and Majority sort ascending and stably; Percentile
//    picks index round((n - 1) p / 100), rounded half away from zero;
//  - Majority scans runs of sorted values lying within 1e-9 of the run's first
//    value; a strictly longer run replaces the best so far, so on ties the run
//    of the smallest values wins, and the result is its first value.
double compute_statistic(std::span<double> values, FocalStatistic statistic);

// Appends to `out` the valid values of the window around (r, c) (its rows'
// half-widths, see window_half_widths) that lie inside the raster, row by row
// from north to south and west to east.
void gather_window(const Raster<double>& raster, std::size_t r, std::size_t c,
                   const std::vector<std::size_t>& half_widths, std::vector<double>& out);

}  // namespace velmora::stats
