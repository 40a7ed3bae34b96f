// Zonal statistics by a counting sort: the zones present are given dense
// numbers, each zone's values are gathered in scan order into one array, the
// zones' statistics are computed in parallel (each from its own values only,
// so no result depends on the thread count or on any hash order), and the
// results are written back cell by cell.

#include "statistics/zonal.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "par_map.hpp"
#include "polling_stable_sort.hpp"
#include "pool.hpp"
#include "raster/validate.hpp"

namespace velmora::stats {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::int32_t kNoZone = -1;  // dense number of a cell without a zone's result

constexpr std::array<std::pair<std::string_view, ZonalStatistic>, 12> kNames{{
    {"mean", ZonalStatistic::Mean},         {"std", ZonalStatistic::StdDev},
    {"stddev", ZonalStatistic::StdDev},     {"min", ZonalStatistic::Min},
    {"max", ZonalStatistic::Max},           {"range", ZonalStatistic::Range},
    {"sum", ZonalStatistic::Sum},           {"count", ZonalStatistic::Count},
    {"median", ZonalStatistic::Median},     {"majority", ZonalStatistic::Majority},
    {"minority", ZonalStatistic::Minority}, {"variety", ZonalStatistic::Variety},
}};

void check_alignment(const Raster<double>& values, const Raster<std::int32_t>& zones) {
  if (values.rows() != zones.rows() || values.cols() != zones.cols())
    throw Error::size_mismatch(values.rows(), values.cols(), zones.rows(), zones.cols());
  const auto a = values.transform.coefficients(), b = zones.transform.coefficients();
  for (std::size_t k = 0; k < a.size(); ++k)
    if (coefficients_differ(a[k], b[k]))
      throw Error::misaligned("geotransform mismatch: values raster has " +
                              geotransform_text(values.transform) + " but zones raster has " +
                              geotransform_text(zones.transform) + " (GDAL coefficient order)");
  if (values.crs && zones.crs && values.crs->epsg && zones.crs->epsg &&
      *values.crs->epsg != *zones.crs->epsg)
    throw Error::misaligned("CRS mismatch: values raster is EPSG:" +
                            std::to_string(*values.crs->epsg) + " but zones raster is EPSG:" +
                            std::to_string(*zones.crs->epsg));
}

bool used(double value, std::int32_t zone) noexcept { return zone != 0 && value == value; }

// Dense numbers 0 .. K - 1 for the K zones that hold a value, looked up by
// zone identifier: a table over the identifiers' range when it is small, a
// search of the sorted identifiers otherwise.
class ZoneNumbers {
 public:
  ZoneNumbers(const Raster<double>& values, const Raster<std::int32_t>& zones) {
    // Each row's runs of one zone, then the distinct zones in order.
    ids_ = par_collect_rows<std::int32_t>(values.rows(), [&](std::size_t r, std::vector<std::int32_t>& found) {
      const std::span<const double> v = values.data.row(r);
      const std::span<const std::int32_t> z = zones.data.row(r);
      for (std::size_t c = 0; c < v.size(); ++c)
        if (used(v[c], z[c]) && (found.empty() || found.back() != z[c])) found.push_back(z[c]);
    });
    parallel_sort(ids_.begin(), ids_.end());
    ids_.erase(std::unique(ids_.begin(), ids_.end()), ids_.end());
    if (ids_.empty()) return;
    const std::int64_t span = std::int64_t(ids_.back()) - ids_.front() + 1;
    if (span <= std::max<std::int64_t>(1 << 16, 4 * std::int64_t(ids_.size()))) {
      table_.assign(std::size_t(span), kNoZone);
      for (std::size_t k = 0; k < ids_.size(); ++k) table_[std::size_t(ids_[k] - ids_.front())] = std::int32_t(k);
    }
  }

  std::size_t size() const noexcept { return ids_.size(); }

  std::int32_t operator()(std::int32_t zone) const noexcept {
    if (zone == 0 || ids_.empty() || zone < ids_.front() || zone > ids_.back()) return kNoZone;
    if (!table_.empty()) return table_[std::size_t(std::int64_t(zone) - ids_.front())];
    const auto it = std::lower_bound(ids_.begin(), ids_.end(), zone);
    return *it == zone ? std::int32_t(it - ids_.begin()) : kNoZone;
  }

 private:
  std::vector<std::int32_t> ids_, table_;
};

double sum_of(std::span<const double> values) {
  double sum = -0.0;
  for (const double v : values) sum += v;
  return sum;
}

// Orders doubles by value, -0.0 before 0.0, and tells apart exactly the
// doubles whose bits differ.
std::uint64_t total_order_key(double v) noexcept {
  const auto bits = std::bit_cast<std::uint64_t>(v);
  return bits >> 63 ? ~bits : bits | (std::uint64_t{1} << 63);
}

// The statistic of one zone's values (at least one, none NaN), in scan order.
double statistic_of(std::span<const double> values, ZonalStatistic statistic,
                    std::vector<double>& scratch) {
  const double n = double(values.size());
  switch (statistic) {
    case ZonalStatistic::Count: return n;
    case ZonalStatistic::Sum: return sum_of(values);
    case ZonalStatistic::Mean: return sum_of(values) / n;
    case ZonalStatistic::StdDev: {
      const double mean = sum_of(values) / n;
      double squares = -0.0;
      for (const double v : values) squares += (v - mean) * (v - mean);
      return std::sqrt(squares / n);
    }
    case ZonalStatistic::Min:
    case ZonalStatistic::Max:
    case ZonalStatistic::Range: {
      // First and last of a stable ascending sort: the first of equal
      // minima and the last of equal maxima in scan order.
      double lo = values[0], hi = values[0];
      for (const double v : values) {
        if (v < lo) lo = v;
        if (v >= hi) hi = v;
      }
      return statistic == ZonalStatistic::Min ? lo : statistic == ZonalStatistic::Max ? hi : hi - lo;
    }
    case ZonalStatistic::Median: {
      scratch.assign(values.begin(), values.end());
      stable_sort_polling(scratch);  // a zone may hold most of a huge grid
      const std::size_t m = scratch.size();
      return m % 2 == 1 ? scratch[m / 2] : (scratch[m / 2 - 1] + scratch[m / 2]) * 0.5;
    }
    case ZonalStatistic::Majority:
    case ZonalStatistic::Minority:
    case ZonalStatistic::Variety: {
      // Runs of equal bits in total order; ties go to the earliest run.
      scratch.assign(values.begin(), values.end());
      // Equal keys are equal bits, so the order is the one order of the
      // values; a zone may hold most of a huge grid.
      parallel_sort(scratch.begin(), scratch.end(), [](double a, double b) {
        return total_order_key(a) < total_order_key(b);
      });
      std::size_t runs = 0, best_count = 0;
      double best = scratch[0];
      for (std::size_t start = 0; start < scratch.size();) {
        std::size_t end = start + 1;
        const auto key = total_order_key(scratch[start]);
        while (end < scratch.size() && total_order_key(scratch[end]) == key) ++end;
        const std::size_t count = end - start;
        const bool better = statistic == ZonalStatistic::Majority ? count > best_count
                                                                  : runs == 0 || count < best_count;
        if (better) {
          best_count = count;
          best = scratch[start];
        }
        ++runs;
        start = end;
      }
      return statistic == ZonalStatistic::Variety ? double(runs) : best;
    }
  }
  return kNaN;
}

}  // namespace

std::optional<ZonalStatistic> zonal_statistic_named(std::string_view name) {
  for (const auto& [text, statistic] : kNames)
    if (name == text) return statistic;
  return std::nullopt;
}

std::string unknown_zonal_statistic(std::string_view name) {
  return "unknown zonal statistic '" + std::string(name) +
         "' (expected one of: mean, stddev, min, max, range, sum, count, median, majority, "
         "minority, variety)";
}

Raster<double> zonal_statistics(const Raster<double>& values, const Raster<std::int32_t>& zones,
                                ZonalStatistic statistic) {
  check_alignment(values, zones);
  if (values.has_no_cells()) return Raster<double>::empty_like(values);
  const std::size_t rows = values.rows(), cols = values.cols(), cells = rows * cols;
  const ZoneNumbers numbers(values, zones);
  const std::size_t k = numbers.size();

  // Each zone's values, in scan order: counts, offsets, then one scatter.
  // Two passes over every cell on this thread: they poll as they go.
  CancellationPoll poll;
  std::vector<std::size_t> offset(k + 1, 0);
  for (std::size_t i = 0; i < cells; ++i) {
    poll();
    if (used(values.data[i], zones.data[i])) ++offset[std::size_t(numbers(zones.data[i])) + 1];
  }
  for (std::size_t z = 0; z < k; ++z) offset[z + 1] += offset[z];
  Buffer<double> gathered(offset[k]);  // each written once by the scatter, which polls
  {
    std::vector<std::size_t> next(offset.begin(), offset.end() - 1);
    for (std::size_t i = 0; i < cells; ++i) {
      poll();
      if (used(values.data[i], zones.data[i]))
        gathered[next[std::size_t(numbers(zones.data[i]))]++] = values.data[i];
    }
  }

  std::vector<double> result(k);
  par_for_rows(k, [&](std::size_t z) {
    std::vector<double> scratch;
    result[z] = statistic_of(std::span(gathered).subspan(offset[z], offset[z + 1] - offset[z]),
                             statistic, scratch);
  });

  auto out = par_map_rows(rows, cols, [&](std::size_t r, std::span<double> row) {
    const std::span<const std::int32_t> z = zones.data.row(r);
    for (std::size_t c = 0; c < cols; ++c)
      if (const std::int32_t number = numbers(z[c]); number != kNoZone) row[c] = result[std::size_t(number)];
  });
  return Raster<double>::derived_from(values, std::move(out));
}

}  // namespace velmora::stats
