// Python functions of the focal and zonal statistics.

#include <cstddef>
#include <string>

#include "binding/bridge.hpp"
#include "binding/errors.hpp"
#include "binding/gil.hpp"
#include "lib/tables.hpp"
#include "statistics/focal.hpp"
#include "statistics/zonal.hpp"

namespace velmora::python {
namespace {

using stats::FocalStatistic;

// K picks the statistic at compile time, so each focal function is its own instantiation.
template <FocalStatistic::Kind K>
Raster<double> focal_py(const ArrayF64& data, std::size_t radius, bool circular) {
  // The cell size is fixed at 1.0; only radius and circular shape the window.
  auto raster = numpy_to_raster(data, 1.0);
  // The inner braces build the FocalStatistic from K, and the remaining fields are braced in the
  // order radius, then circular.
  const stats::FocalParams params{{K}, radius, circular};
  return without_gil([&] { return stats::focal_statistics(raster, params); });
}

using Kind = FocalStatistic::Kind;

// The name lower-cased as Python's str.lower does it (the full Unicode
// mapping), for matching and for quoting it back.
std::string lower_case(const std::string& text) {
  // The text becomes a Python str of exactly text.size() bytes; PyRef::steal owns it, so it is
  // released on every exit, including throws.
  const PyRef original = PyRef::steal(
      check(PyUnicode_FromStringAndSize(text.data(), Py_ssize_t(text.size()))));
  // Calls the string's own lower method, so the case mapping matches Python exactly: "MEAN" →
  // "mean", "Median" → "median".
  const PyRef lowered = PyRef::steal(check(PyObject_CallMethod(original.get(), "lower", nullptr)));
  Py_ssize_t size = 0;
  // The UTF-8 buffer belongs to `lowered`, so it has to be copied into a std::string before that
  // object is released at the end of this function.
  const char* utf8 = PyUnicode_AsUTF8AndSize(lowered.get(), &size);
  // A null buffer means CPython has already set an exception; PythonErrorSet carries that out.
  if (!utf8) throw PythonErrorSet{};
  // The explicit size keeps the whole buffer, including any embedded NUL bytes.
  return std::string(utf8, std::size_t(size));
}

Raster<double> zonal_statistics_py(const ArrayF64& values, const ArrayF64& zones, double cell_size,
                                   const std::string& statistic) {
  auto value_raster = numpy_to_raster(values, cell_size);
  // Zones are read as float64 and converted to an int32 raster of the same cell size.
  auto zone_raster = numpy_f64_to_raster_i32(zones, cell_size);
  // Lowering uses the Python C API, so it has to run before without_gil.
  const std::string name = lower_case(statistic);
  const auto selected = stats::zonal_statistic_named(name);
  // An unknown name raises ValueError before any computation, and the message quotes the lowered
  // name, so "Foo" comes back as "foo".
  if (!selected) throw ValueErrorMessage{stats::unknown_zonal_statistic(name)};
  // *selected is safe to dereference here because the empty case has already thrown.
  return without_gil([&] { return stats::zonal_statistics(value_raster, zone_raster, *selected); });
}

// Each focal entry differs only in its Kind argument; all of them share the radius=1 and
// circular=False defaults.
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
    def<zonal_statistics_py>(
        R"(zonal_statistics_compute(values, zones, cell_size=1.0, statistic="mean")
--

Zonal statistics: the statistic (mean, std or stddev, min, max, range, sum, count,
median, majority, minority or variety) of the values in each zone, mapped back onto
the zone's cells. Zone values are rounded to whole numbers; zone 0 means no zone and
its cells come back NaN, as do the cells of zones without a value. Positive zone
identifiers are recommended.)"),
};

}  // namespace

// Returns a span over the static table.
FunctionTable statistics_functions() { return kFunctions; }

}  // namespace velmora::python
