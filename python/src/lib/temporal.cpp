// Python functions of per-pixel trend tests over a temporal stack (time, rows,
// cols): the least-squares line and the Mann-Kendall test with the Sen slope.

#include <cstring>
#include <optional>
#include <tuple>
#include <vector>

#include "binding/bridge.hpp"
#include "binding/gil.hpp"
#include "lib/tables.hpp"
#include "temporal/trend.hpp"

namespace velmora::python {
namespace {

using FourArrays = std::tuple<Raster<double>, Raster<double>, Raster<double>, Raster<double>>;

// The pointers point into `rasters`, so they are only valid while that vector is alive and not
// resized; callers build them inside the lambda from a const vector that outlives the call.
std::vector<const Raster<double>*> references(const std::vector<Raster<double>>& rasters) {
  std::vector<const Raster<double>*> refs;
  for (const auto& r : rasters) refs.push_back(&r);
  return refs;
}

// Passing None for times gives nullopt, which is forwarded as is so linear_trend uses its own
// default coordinate.
FourArrays linear_trend_py(const StackF64& stack, const std::optional<SeriesF64>& times,
                           double cell_size) {
  const auto rasters = array3_to_rasters(stack, cell_size);
  std::optional<std::vector<double>> t;
  if (times) {
    // The bytes are read as one flat run of doubles, so a strided view would produce wrong values;
    // non-contiguous input is rejected instead.
    if (!times->is_c_contiguous()) throw ValueErrorText{"times must be contiguous"};
    // t gets one element per entry on times' first axis; this code does not check that length
    // against the band count.
    t.emplace(times->dim(0));
    // Copying each element with memcpy avoids assuming the raw byte pointer is aligned for double;
    // for example, i = 2 copies bytes 16 to 23.
    for (std::size_t i = 0; i < t->size(); ++i)
      std::memcpy(&(*t)[i], times->bytes() + i * sizeof(double), sizeof(double));
  }
  // rasters and t are captured by reference and outlive the call, so the pointer vector built
  // inside stays valid.
  auto result = without_gil([&] { return temporal::linear_trend(references(rasters), t); });
  // The fields are moved into the tuple in the documented return order: slope, intercept,
  // r_squared, p_value.
  return {std::move(result.slope), std::move(result.intercept), std::move(result.r_squared),
          std::move(result.p_value)};
}

// Unlike linear_trend, times arrives already as a vector and cell_size comes before it, matching
// the Python signature order.
FourArrays mann_kendall_py(const StackF64& stack, double cell_size,
                           const std::optional<std::vector<double>>& times) {
  const auto rasters = array3_to_rasters(stack, cell_size);
  auto result =
      without_gil([&] { return temporal::mann_kendall_with_times(references(rasters), times); });
  // Tuple order is tau, p_value, trend, sens_slope; changing it would break callers that unpack
  // the result.
  return {std::move(result.tau), std::move(result.p_value), std::move(result.trend),
          std::move(result.sens_slope)};
}

// The two signatures put times in different positions, so positional Python calls must follow each
// one as written.
constexpr FunctionDef kFunctions[] = {
    def<linear_trend_py>(R"(linear_trend_compute(stack, times=None, cell_size=1.0)
--

Per-pixel linear trend across a temporal stack of shape (time, rows, cols).
times: optional time coordinate of each band (default 0..T, exclusive).
Returns (slope, intercept, r_squared, p_value).)"),
    def<mann_kendall_py>(R"(mann_kendall_compute(stack, cell_size=1.0, times=None)
--

Per-pixel Mann-Kendall trend test across a temporal stack (time, rows, cols).
Returns (tau, p_value, trend, sens_slope); trend is 1 = increasing,
-1 = decreasing, 0 = no significant trend at alpha = 0.05.
times (optional, one value per band) feeds the Sen slope, so irregularly
spaced acquisitions get the correct magnitude, in units per unit of times;
S, tau and p are rank statistics and ignore the spacing. Without times the
band indices 0, 1, ..., T - 1 are used.)"),
};

}  // namespace

// Returns a span over the static table.
FunctionTable temporal_functions() { return kFunctions; }

}  // namespace velmora::python
