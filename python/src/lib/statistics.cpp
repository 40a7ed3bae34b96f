// Python functions of the focal statistics.

#include <cstddef>

#include "binding/bridge.hpp"
#include "binding/gil.hpp"
#include "lib/tables.hpp"
#include "statistics/focal.hpp"

namespace velmora::python {
namespace {

using stats::FocalStatistic;

template <FocalStatistic::Kind K>
Raster<double> focal_py(const ArrayF64& data, std::size_t radius, bool circular) {
  auto raster = numpy_to_raster(data, 1.0);
  const stats::FocalParams params{{K}, radius, circular};
  return without_gil([&] { return stats::focal_statistics(raster, params); });
}

using Kind = FocalStatistic::Kind;

constexpr FunctionDef kFunctions[] = {
    def<focal_py<Kind::Mean>>(R"(focal_mean(data, radius=1, circular=False)
--

Focal mean statistic.)"),
    def<focal_py<Kind::StdDev>>(R"(focal_std(data, radius=1, circular=False)
--

Focal standard deviation.)"),
    def<focal_py<Kind::Min>>(R"(focal_min(data, radius=1, circular=False)
--

Focal minimum statistic.)"),
    def<focal_py<Kind::Max>>(R"(focal_max(data, radius=1, circular=False)
--

Focal maximum statistic.)"),
    def<focal_py<Kind::Sum>>(R"(focal_sum(data, radius=1, circular=False)
--

Focal sum statistic.)"),
    def<focal_py<Kind::Range>>(R"(focal_range(data, radius=1, circular=False)
--

Focal range (max - min).)"),
    def<focal_py<Kind::Median>>(R"(focal_median(data, radius=1, circular=False)
--

Focal median statistic.)"),
};

}  // namespace

FunctionTable statistics_functions() { return kFunctions; }

}  // namespace velmora::python
