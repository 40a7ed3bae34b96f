#pragma once
// Zonal statistics: a statistic of a value raster over each zone of a zone
// raster, written back onto every cell of the zone.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "raster/raster.hpp"

namespace velmora::stats {

enum class ZonalStatistic {
  Mean, StdDev, Min, Max, Range, Sum, Count, Median, Majority, Minority, Variety
};

// The statistic a lower-cased name selects: "mean", "std" or "stddev",
// "min", "max", "range", "sum", "count", "median", "majority", "minority",
// "variety"; nothing for any other text.
std::optional<ZonalStatistic> zonal_statistic_named(std::string_view name);

// The refusal of a name that selects nothing, quoting it (lower-cased).
std::string unknown_zonal_statistic(std::string_view name);

// Zone 0 is no zone; negative identifiers are zones like positive ones. A
// cell counts for its zone when its value is not NaN (the nodata value is not
// consulted; infinities count). Every cell of a zone with values gets the
// zone's statistic, its own value aside (a NaN cell included); other cells
// are NaN. Sums follow the row-major scan; the population standard deviation
// is taken about the mean; values are told apart by their bits (0.0 and -0.0
// are two values), and ties of the majority and minority go to the smallest
// value (-0.0 before 0.0). Fails with Error::SizeMismatch when the shapes
// differ, and Error::Misaligned when the geotransforms differ (relative
// tolerance 1e-9) or both rasters carry different EPSG codes. The result has
// the values raster's transform and CRS, nodata NaN.
Raster<double> zonal_statistics(const Raster<double>& values, const Raster<std::int32_t>& zones,
                                ZonalStatistic statistic);

}  // namespace velmora::stats
