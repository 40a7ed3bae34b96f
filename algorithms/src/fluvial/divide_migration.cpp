// Divide asymmetry per basin pair: one row-major scan finds the facing cell
// pairs (each 4-connected pair once), they are grouped by basin pair in the
// order found, and each group that traces a long enough divide is summarised
// by the medians of its differences.

#include "fluvial/divide_migration.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "cancellation.hpp"
#include "fluvial/divide_trace.hpp"
#include "fluvial/profile_checks.hpp"
#include "polling_partition.hpp"
#include "pool.hpp"

namespace velmora::fluvial {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A basin pair (a < b) as one number whose unsigned order is the order of
// (a, b) as signed ids.
using PairKey = std::uint64_t;

PairKey key_of(std::int32_t a, std::int32_t b) {
  const auto lo = std::min(a, b), hi = std::max(a, b);
  const auto biased = [](std::int32_t v) { return std::uint64_t(std::uint32_t(v) ^ 0x80000000u); };
  return biased(lo) << 32 | biased(hi);
}
std::int32_t low_of(PairKey key) { return std::int32_t(std::uint32_t(key >> 32) ^ 0x80000000u); }
std::int32_t high_of(PairKey key) { return std::int32_t(std::uint32_t(key) ^ 0x80000000u); }

// Calls found(key, location) for every facing pair, in scan order: at each
// cell, the pair with the cell to the right, then the one with the cell below.
template <class Found>
void scan_divides(const Raster<std::int32_t>& basins, Found&& found) {
  const std::size_t rows = basins.rows(), cols = basins.cols();
  for (std::size_t r = 0; r < rows; ++r) {
    throw_if_cancelled();
    for (std::size_t c = 0; c < cols; ++c) {
      const std::int32_t a = basins.data(r, c);
      if (a == 0) continue;
      const PairLocation at = PairLocation(r * cols + c) * 2;
      if (c + 1 < cols) {
        const std::int32_t b = basins.data(r, c + 1);
        if (b != 0 && b != a) found(key_of(a, b), at);
      }
      if (r + 1 < rows) {
        const std::int32_t b = basins.data(r + 1, c);
        if (b != 0 && b != a) found(key_of(a, b), at + 1);
      }
    }
  }
}

// The facing pairs grouped by basin pair, keys ascending, each group in scan
// order. Two scans (count, then place) keep it to one location per pair.
struct DividePairs {
  std::vector<PairKey> keys;
  std::vector<std::size_t> start;  // group k is locations[start[k] .. start[k + 1])
  std::vector<PairLocation> locations;
};

DividePairs group_pairs(const Raster<std::int32_t>& basins) {
  std::unordered_map<PairKey, std::size_t> slot;
  // Neighbouring pairs mostly share their key, so the last one is kept at hand.
  auto slot_of = [&slot, last_key = PairKey(0), last = (std::size_t*)nullptr](
                           PairKey key) mutable -> std::size_t& {
    if (!last || key != last_key) {
      last = &slot[key];
      last_key = key;
    }
    return *last;
  };
  scan_divides(basins, [&](PairKey key, PairLocation) { ++slot_of(key); });

  // A patchwork of basins has pairs by the million.
  CancellationPoll poll;
  DividePairs pairs;
  for (const auto& [key, count] : slot) {
    poll();
    pairs.keys.push_back(key);
  }
  parallel_sort(pairs.keys.begin(), pairs.keys.end());  // keys are distinct
  pairs.start.push_back(0);
  for (const PairKey key : pairs.keys) {
    poll();
    std::size_t& s = slot.at(key);
    const std::size_t count = s;
    s = pairs.start.back();  // from now on: where the group's next location goes
    pairs.start.push_back(s + count);
  }
  pairs.locations.resize(pairs.start.back());
  scan_divides(basins, [&](PairKey key, PairLocation at) { pairs.locations[slot_of(key)++] = at; });
  return pairs;
}

}  // namespace

double local_relief(const Raster<double>& dem, std::size_t row, std::size_t col) {
  double lo = kInf, hi = -kInf;
  const std::size_t r0 = row > 0 ? row - 1 : 0, c0 = col > 0 ? col - 1 : 0;
  const std::size_t r1 = std::min(row + 1, dem.rows() - 1), c1 = std::min(col + 1, dem.cols() - 1);
  for (std::size_t r = r0; r <= r1; ++r)
    for (std::size_t c = c0; c <= c1; ++c) {
      const double z = dem.data(r, c);
      if (!std::isfinite(z)) continue;
      lo = std::min(lo, z);
      hi = std::max(hi, z);
    }
  return lo <= hi ? hi - lo : kNaN;
}

double median_of(std::vector<double>& values) {
  const auto finite_end = std::remove_if(values.begin(), values.end(),
                                         [](double v) { return !std::isfinite(v); });
  const std::size_t n = std::size_t(finite_end - values.begin());
  if (n == 0) return kNaN;
  const auto middle = values.begin() + std::ptrdiff_t(n / 2);
  nth_element_polling(values.begin(), middle, finite_end);
  if (n % 2 == 1) return *middle;
  const double below = *std::max_element(values.begin(), middle);
  return (below + *middle) * 0.5;
}

std::vector<DivideSegment> divide_migration(const Raster<std::int32_t>& basins,
                                            const Raster<double>& dem,
                                            const Raster<double>& flow_acc,
                                            const Raster<double>* chi,
                                            const DivideMigrationParams& params) {
  require_positive("DivideMigrationParams.cell_size_m", params.cell_size_m);
  constexpr const char* kShapes = "raster shape mismatch: ";
  require_shape(dem, basins, kShapes);
  require_shape(flow_acc, basins, kShapes);
  if (chi) require_shape(*chi, basins, kShapes);
  if (!(params.min_divide_length_m >= 0.0))
    throw Error::other("DivideMigrationParams.min_divide_length_m must be >= 0 (got " +
                       plain_float_text(params.min_divide_length_m) + ")");
  if (basins.has_no_cells()) return {};

  const DividePairs pairs = group_pairs(basins);
  const std::size_t cols = basins.cols();
  std::vector<DivideSegment> segments;
  std::vector<double> values;
  for (std::size_t k = 0; k < pairs.keys.size(); ++k) {
    throw_if_cancelled();
    const std::int32_t a = low_of(pairs.keys[k]), b = high_of(pairs.keys[k]);
    const std::span<const PairLocation> group(pairs.locations.data() + pairs.start[k],
                                              pairs.locations.data() + pairs.start[k + 1]);
    if (!divide_reaches(basins, a, b, group, params.min_divide_length_m)) continue;

    // Cell a of a pair is the one in the basin with the smaller id.
    const auto median_over = [&](auto&& difference) {
      values.clear();
      CancellationPoll poll;  // one divide may run through the whole grid
      for (const PairLocation at : group) {
        poll();
        std::size_t ca = at / 2, cb = (at & 1) ? ca + cols : ca + 1;
        if (basins.data[ca] != a) std::swap(ca, cb);
        values.push_back(difference(ca, cb));
      }
      return median_of(values);
    };
    DivideSegment segment{};
    segment.median_chi_diff =
        chi ? median_over([&](std::size_t ca, std::size_t cb) {
          const double u = chi->data[ca], v = chi->data[cb];
          return std::isfinite(u) && std::isfinite(v) ? u - v : kNaN;
        })
            : kNaN;
    segment.median_elev_diff =
        median_over([&](std::size_t ca, std::size_t cb) { return dem.data[ca] - dem.data[cb]; });
    segment.median_relief_diff = median_over([&](std::size_t ca, std::size_t cb) {
      return local_relief(dem, ca / cols, ca % cols) - local_relief(dem, cb / cols, cb % cols);
    });
    segment.n_pairs = group.size();
    segment.basin_a = a;
    segment.basin_b = b;
    segments.push_back(segment);
  }
  return segments;
}

}  // namespace velmora::fluvial
