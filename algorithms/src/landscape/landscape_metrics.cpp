#include "landscape/landscape_metrics.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "landscape/connected_components.hpp"
#include "par_map.hpp"
#include "pool.hpp"
#include "raster/convert.hpp"

namespace velmora::landscape {

namespace {

struct ClassCount {
  std::int64_t cls;
  std::size_t count;
};

// Cells of each class, in ascending class order: each row's runs of one
// class, gathered in row order and sorted by class (so classes with long runs
// cost little, and a raster of all-different values is one parallel sort).
std::vector<ClassCount> class_histogram(const Raster<double>& raster) {
  if (raster.has_no_cells()) return {};
  std::vector<ClassCount> runs = par_collect_rows<ClassCount>(
      raster.rows(), [&](std::size_t r, std::vector<ClassCount>& found) {
        for (const double v : raster.data.row(r)) {
          if (!raster.is_valid(v)) continue;
          const std::int64_t cls = round_to_i64(v);
          if (!found.empty() && found.back().cls == cls) ++found.back().count;
          else found.push_back({cls, 1});
        }
      });
  parallel_sort(runs.begin(), runs.end(),
                     [](const ClassCount& a, const ClassCount& b) { return a.cls < b.cls; });
  std::vector<ClassCount> histogram;
  for (const ClassCount& run : runs) {
    if (!histogram.empty() && histogram.back().cls == run.cls) histogram.back().count += run.count;
    else histogram.push_back(run);
  }
  return histogram;
}

}  // namespace

LandscapeMetrics landscape_metrics(const Raster<double>& classification) {
  const auto histogram = class_histogram(classification);
  std::size_t valid = 0;
  for (const ClassCount& c : histogram) valid += c.count;
  if (valid == 0) throw Error::other("No valid cells in classification");

  const double n = double(valid);
  double shdi = 0.0, squares = 0.0;
  for (const ClassCount& c : histogram) {
    const double p = double(c.count) / n;
    shdi = shdi - std::log(p) * p;
    squares = squares + p * p;
  }
  const double cell_area =
      std::abs(classification.transform.pixel_width * classification.transform.pixel_height);
  return {shdi,
          1.0 - squares,
          count_patches(classification, true),
          histogram.size(),
          cell_area * n,
          valid};
}

}  // namespace velmora::landscape
