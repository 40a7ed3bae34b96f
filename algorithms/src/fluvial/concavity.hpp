#pragma once
// Best-fit concavity per drainage basin: the theta for which channel elevation
// is most nearly a straight line of chi (chi integrated with A^-theta), chosen
// from a list of candidates by the smallest RMS residual of a least-squares
// line, with a bootstrap interval from resampled channel cells.

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "raster/raster.hpp"

namespace velmora::fluvial {

struct ConcavityParams {
  double cell_size_m;                                 // > 0
  std::pair<double, double> theta_range{0.1, 0.9};    // finite, low <= high
  double theta_step = 0.05;                           // > 0
};

struct BasinConcavity {
  std::int32_t basin_id;
  double theta_opt;      // NaN when no candidate gives a fit
  double theta_ci_low;   // bootstrap interval; NaN when a resample gives no fit
  double theta_ci_high;
  std::size_t n_cells;   // channel cells with a finite elevation
  double rmse;           // metres; +inf when no candidate gives a fit
};

struct ThetaFit {
  double theta;
  double rmse;  // +inf when no candidate gives a fit (theta is then the first)
};

// The candidates of a range and step: low, low + step, ... up to high, each
// the double nearest its value to 12 decimals (0.15, not 0.1 + 0.05). Throws
// Error for an invalid range or step, or more than 10000 candidates.
std::vector<double> theta_candidates(const ConcavityParams& params);

// Fits z = a + b chi for each candidate over the points named by `indices`
// (positions in `z` and every chi list, repeats counting), using the points
// whose chi and z are finite; the candidate with the strictly smallest RMS
// residual wins, the earlier one on a tie. A candidate with fewer than 3 such
// points or a chi spread below 1e-12 has no fit.
ThetaFit grid_search_theta(std::span<const std::vector<double>> chi_lists,
                           std::span<const double> z, std::span<const double> candidates,
                           std::span<const std::uint32_t> indices);

// One result per basin (basin ids are every non-zero value) with at least 30
// channel cells, an outlet (a cell draining out of the basin or nowhere), at
// least 30 cells of finite elevation and an elevation variance of at least
// 1e-6, in ascending order of basin id. Chi starts at 0 on the basin's outlets
// with drainage area = upstream count x cell size^2. The interval holds the
// 6th and 195th of 200 sorted bootstrap estimates, whose resamples are drawn
// by SipHash-1-3, so a result is the same on every run. Throws Error for a
// cell size not above 0, rasters whose shapes disagree or invalid candidates.
std::vector<BasinConcavity> concavity_index(const Raster<std::uint8_t>& stream,
                                            const Raster<std::uint8_t>& flow_dir,
                                            const Raster<double>& flow_acc,
                                            const Raster<double>& dem,
                                            const Raster<std::int32_t>& basins,
                                            const ConcavityParams& params);

}  // namespace velmora::fluvial
