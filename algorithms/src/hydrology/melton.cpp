/*
 * One pass gathers each positive basin id's count of non-NaN cells and their lowest and highest
 * elevation; a pass over the id-ordered map then turns each into area, relief and relief over the
 * square root of area.
 */
#include "hydrology/melton.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace velmora::hydrology {

std::vector<MeltonRuggedness> melton_ruggedness(const Raster<std::int32_t>& watersheds,
                                                const Raster<double>& dem, double cell_size) {
  // The negated test also rejects a NaN cell size.
  if (!(cell_size > 0.0)) throw Error::other("Cell size must be positive");
  if (watersheds.rows() != dem.rows() || watersheds.cols() != dem.cols())
    throw Error::size_mismatch(watersheds.rows(), watersheds.cols(), dem.rows(), dem.cols());

  struct Extent {
    std::size_t count = 0;
    double min = std::numeric_limits<double>::infinity();
    double max = -std::numeric_limits<double>::infinity();
  };
  // Ordered by id, so the records come out sorted.
  std::map<std::int32_t, Extent> basins;
  // Neighbouring cells mostly share their basin, so the last one is kept at hand.
  std::int32_t last_id = 0;
  Extent* last = nullptr;
  for (std::size_t i = 0; i < dem.data.size(); ++i) {
    const std::int32_t id = watersheds.data[i];
    const double z = dem.data[i];
    if (id <= 0 || std::isnan(z)) continue;
    if (!last || id != last_id) {
      // Pointers into a std::map stay valid as later ids are inserted, so `last` survives across
      // cells.
      last = &basins[id];
      last_id = id;
    }
    ++last->count;
    if (z < last->min) last->min = z;
    if (z > last->max) last->max = z;
  }

  std::vector<MeltonRuggedness> records;
  records.reserve(basins.size());
  const double cell_area = cell_size * cell_size;
  for (const auto& [id, e] : basins) {
    const double area = static_cast<double>(e.count) * cell_area;
    const double relief = e.max - e.min;
    // For 400 cells of 10 m, area is 40000 m², so a relief of 200 m gives 200 / 200 = 1.
    records.push_back({id, e.count, area, e.min, e.max, relief, relief / std::sqrt(area)});
  }
  return records;
}

}  // namespace velmora::hydrology
