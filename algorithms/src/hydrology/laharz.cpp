// LAHARZ (Iverson, Schilling and Vallance 1998): inundation from the volume-area
// scaling of lahars, debris flows and rock avalanches. A = a V^(2/3) is the
// flow's cross-sectional area and B = b V^(2/3) the area it covers in plan. Down
// the D8 path from each source, each path cell's valley cross-section, at right
// angles to the path, is filled to the depth whose wetted area is A (doubling,
// then bisection), and its cells are marked with their water depth; where the
// valley is narrower than the flow's spread width the section is instead spread
// at a uniform depth. A source stops once its marked cells cover B.

#include "hydrology/laharz.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <unordered_set>

#include "float_text.hpp"
#include "hydrology/d8.hpp"
#include "source_cells.hpp"

namespace velmora::hydrology {
namespace {

struct Coefficients {
  double cross_section, planimetric, spread_aspect;
};

constexpr Coefficients coefficients(LaharzFlowType type) noexcept {
  switch (type) {
    case LaharzFlowType::DebrisFlow: return {0.1, 20.0, 0.0};
    case LaharzFlowType::RockAvalanche: return {0.2, 20.0, 0.0};
    case LaharzFlowType::Lahar: break;
  }
  return {0.05, 200.0, 1000.0};
}

constexpr std::size_t kMostPathCells = 100000;
constexpr int kMostDoublings = 201;
constexpr int kBisections = 50;

// One source's flow: the cells it has marked and the area they cover.
class Flow {
 public:
  Flow(const Raster<double>& dem, Raster<double>& depth, double cell_area)
      : dem_(dem), depth_(depth), cell_area_(cell_area) {}

  double area() const noexcept { return area_; }

  void mark(std::size_t row, std::size_t col, double d) {
    const std::size_t i = row * dem_.cols() + col;
    if (d > depth_.data[i]) depth_.data[i] = d;
    if (inundated_.insert(i).second) area_ += cell_area_;
  }

 private:
  const Raster<double>& dem_;
  Raster<double>& depth_;
  double cell_area_;
  std::unordered_set<std::size_t> inundated_;
  double area_ = 0.0;
};

// Walks one side of a cross-section: calls visit(value, row, col) for the
// cells (row + k pr, col + k pc), k = 1, 2, ..., while they lie inside the
// grid, are valid and visit returns true.
template <class Visit>
void walk_side(const Raster<double>& dem, std::size_t row, std::size_t col, int pr, int pc,
               Visit&& visit) {
  const auto rows = std::ptrdiff_t(dem.rows()), cols = std::ptrdiff_t(dem.cols());
  std::ptrdiff_t r = std::ptrdiff_t(row) + pr, c = std::ptrdiff_t(col) + pc;
  for (; r >= 0 && c >= 0 && r < rows && c < cols; r += pr, c += pc) {
    const double v = dem.data(std::size_t(r), std::size_t(c));
    if (!dem.is_valid(v) || !visit(v, std::size_t(r), std::size_t(c))) return;
  }
}

// The depth at which the cross-section's wetted area reaches `target`.
double flow_depth(const Raster<double>& dem, std::size_t row, std::size_t col, int pr, int pc,
                  double z, double w, double target) {
  double h = std::max(w, 1.0);
  double area = cross_area(dem, row, col, pr, pc, z, h, w);
  for (int doublings = 1; area < target; ++doublings) {
    h *= 2.0;
    if (doublings == kMostDoublings) break;
    area = cross_area(dem, row, col, pr, pc, z, h, w);
  }
  double lo = 0.0, hi = h;
  for (int i = 0; i < kBisections; ++i) {
    const double mid = (hi + lo) * 0.5;
    if (cross_area(dem, row, col, pr, pc, z, mid, w) < target) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return (hi + lo) * 0.5;
}

// Cells of the cross-section at level X: the channel cell and, on each side,
// the run of cells at or above the bed z and below X.
std::size_t section_width(const Raster<double>& dem, std::size_t row, std::size_t col, int pr,
                          int pc, double z, double level) {
  std::size_t n = 1;
  auto count = [&](double v, std::size_t, std::size_t) {
    if (!(v >= z && v < level)) return false;
    ++n;
    return true;
  };
  walk_side(dem, row, col, pr, pc, count);
  walk_side(dem, row, col, -pr, -pc, count);
  return n;
}

// The LAHARZ cross-section: each cell below the water level gets its depth.
void mark_section(const Raster<double>& dem, Flow& flow, std::size_t row, std::size_t col,
                  int pr, int pc, double z, double level) {
  if (level - z > 0.0) flow.mark(row, col, level - z);
  auto wet = [&](double v, std::size_t r, std::size_t c) {
    if (v < z || v >= level) return false;
    if (level - v > 0.0) flow.mark(r, c, level - v);
    return true;
  };
  walk_side(dem, row, col, pr, pc, wet);
  walk_side(dem, row, col, -pr, -pc, wet);
}

// Spreading: up to `half` cells on each side get the uniform depth, the side
// ending below the bed or once the terrain has risen and fallen again (past a
// crest), whatever the water level.
void mark_spread(const Raster<double>& dem, Flow& flow, std::size_t row, std::size_t col, int pr,
                 int pc, double z, double spread_width, double w, double depth) {
  flow.mark(row, col, depth);
  const double cells = std::round(spread_width / (2.0 * w));
  const std::int64_t half =
      cells >= 9.2e18 ? std::numeric_limits<std::int64_t>::max()
                      : std::max<std::int64_t>(1, std::int64_t(std::max(cells, 1.0)));
  for (const int sense : {1, -1}) {
    double previous = z;
    bool rising = false;
    std::int64_t k = 0;
    walk_side(dem, row, col, sense * pr, sense * pc, [&](double v, std::size_t r, std::size_t c) {
      if (++k > half || v < z) return false;
      if (v > previous) {
        rising = true;
      } else if (v < previous && rising) {
        return false;
      }
      flow.mark(r, c, depth);
      previous = v;
      return true;
    });
  }
}

void check(const Raster<double>& dem, const Raster<std::uint8_t>& flow_dir,
           std::span<const CellIndex> sources, const LaharzParams& params) {
  if (!(params.volume_m3 > 0.0) || !std::isfinite(params.volume_m3))
    throw Error::other("volume_m3 must be positive");
  const double cell = std::abs(dem.transform.pixel_width);
  if (!(cell > 0.0) || !std::isfinite(cell)) throw Error::other("cell size must be positive");
  if (params.spread_aspect && *params.spread_aspect == std::numeric_limits<double>::infinity())
    throw Error::invalid_parameter("spread_aspect", plain_float_text(*params.spread_aspect),
                                   "must be finite; 0, a negative value or NaN turn spreading off");
  if (flow_dir.rows() != dem.rows() || flow_dir.cols() != dem.cols())
    throw Error::size_mismatch(dem.rows(), dem.cols(), flow_dir.rows(), flow_dir.cols());
  if (sources.empty()) throw Error::other("at least one source is required");
  for (const CellIndex& source : sources) check_source_on_data(source, dem);
}

}  // namespace

std::optional<LaharzFlowType> laharz_flow_type(std::string_view name) {
  if (name == "lahar") return LaharzFlowType::Lahar;
  if (name == "debris-flow" || name == "debris") return LaharzFlowType::DebrisFlow;
  if (name == "rock-avalanche" || name == "rock") return LaharzFlowType::RockAvalanche;
  return std::nullopt;
}

double cross_area(const Raster<double>& dem, std::size_t row, std::size_t col, int pr, int pc,
                  double z, double h, double w) {
  const double level = z + h;
  double area = h * w;
  auto add = [&](double v, std::size_t, std::size_t) {
    if (!(v < level && v >= z)) return false;
    area += (level - v) * w;
    return true;
  };
  walk_side(dem, row, col, pr, pc, add);
  walk_side(dem, row, col, -pr, -pc, add);
  return area;
}

Raster<double> laharz(const Raster<double>& dem, const Raster<std::uint8_t>& flow_dir,
                      std::span<const CellIndex> sources, const LaharzParams& params) {
  check(dem, flow_dir, sources, params);

  const Coefficients k = coefficients(params.flow_type);
  const double v23 = std::pow(params.volume_m3, 0.6666666666666666);
  const double cross_section = k.cross_section * v23;
  const double planimetric = k.planimetric * v23;
  const double aspect = params.spread_aspect.value_or(k.spread_aspect);
  const double spread_width = aspect > 0.0 ? std::sqrt(cross_section * aspect) : 0.0;
  const double spread_depth = cross_section / spread_width;
  const double cell = std::abs(dem.transform.pixel_width);

  auto depth = Raster<double>::with_same_meta(dem, dem.rows(), dem.cols());
  depth.nodata = std::numeric_limits<double>::quiet_NaN();
  for (std::size_t i = 0; i < dem.data.size(); ++i)
    if (!dem.is_valid(dem.data[i])) depth.data[i] = *depth.nodata;

  for (const CellIndex& source : sources) {
    Flow flow(dem, depth, dem.transform.pixel_width * dem.transform.pixel_width);
    std::unordered_set<std::size_t> visited;
    std::size_t row = source.row, col = source.col;
    for (std::size_t steps = 0; steps < kMostPathCells; ++steps) {
      if (!visited.insert(row * dem.cols() + col).second) break;  // the path loops
      const double z = dem.data(row, col);
      if (!dem.is_valid(z)) break;
      const std::uint8_t code = flow_dir.data(row, col);
      const bool flows = is_flow_code(code);
      const int dr = kD8[flows ? code : 0].dr, dc = kD8[flows ? code : 0].dc;
      // Across the path, to its left; along the row where the path ends.
      const int pr = flows ? -dc : 0, pc = flows ? dr : 1;

      const double w = std::sqrt(double(pr * pr + pc * pc)) * cell;
      const double level = z + flow_depth(dem, row, col, pr, pc, z, w, cross_section);
      const std::size_t n = section_width(dem, row, col, pr, pc, z, level);
      if (spread_width > double(n) * w) {
        mark_spread(dem, flow, row, col, pr, pc, z, spread_width, w, spread_depth);
      } else {
        mark_section(dem, flow, row, col, pr, pc, z, level);
      }

      if (!flows || flow.area() >= planimetric) break;
      const std::size_t next_row = row + std::size_t(std::ptrdiff_t(dr));
      const std::size_t next_col = col + std::size_t(std::ptrdiff_t(dc));
      if (next_row >= dem.rows() || next_col >= dem.cols()) break;  // below 0 wraps
      row = next_row;
      col = next_col;
    }
  }
  return depth;
}

}  // namespace velmora::hydrology
