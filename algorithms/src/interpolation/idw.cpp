#include "interpolation/idw.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "interpolation/idw_block.hpp"

namespace velmora::interpolation {

double inverse_distance_weight(double d2, double power) {
  if (power == 2.0) return 1.0 / d2;  // (sqrt(d2))^2 is d2 up to the root's rounding
  if (power == 1.0) return 1.0 / std::sqrt(d2);
  if (power == 0.0) return 1.0;  // d^0 is 1 for every d, NaN included
  return 1.0 / std::pow(std::sqrt(d2), power);
}

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The mean nearest-neighbour spacing of the samples, the reference distance of
// the adaptive power. Samples at the same place (within 1e-15 on both axes) do
// not count as neighbours; a sample without any keeps the largest finite double.
double mean_nearest_spacing(std::span<const SamplePoint> samples) {
  if (samples.size() == 1) return 1.0;
  std::vector<double> nearest(samples.size());
  par_for_rows(samples.size(), [&](std::size_t i) {
    double best = std::numeric_limits<double>::max();
    for (const SamplePoint& other : samples) {
      if (!(std::abs(other.x - samples[i].x) > 1e-15 || std::abs(other.y - samples[i].y) > 1e-15))
        continue;
      const double d2 = squared_distance(other.x, other.y, samples[i].x, samples[i].y);
      if (d2 < best) best = d2;
    }
    nearest[i] = best;
  });
  double sum = 0.0;
  for (double d2 : nearest) sum += std::sqrt(d2);
  const double mean = sum / double(samples.size());
  return mean > 1e-10 ? mean : 1e-10;
}

// Everything a cell needs besides its centre, fixed before the rows start.
struct Prepared {
  double epsilon2;
  std::optional<double> radius2;
  bool anisotropic = false;
  double sin_angle = 0.0, cos_angle = 1.0, stretch = 1.0;
  double reference = 1.0;  // R of the adaptive power
};

struct Candidate {
  double d2;
  double value;
};

// A strict weak order that puts NaN distances last, so a sort never meets an
// unordered pair.
bool nearer(const Candidate& a, const Candidate& b) {
  return a.d2 < b.d2 || (!std::isnan(a.d2) && std::isnan(b.d2));
}

// The general method, one cell at a time, for any combination of options.
double idw_cell(std::span<const SamplePoint> samples, const IdwParams& params,
                const Prepared& prepared, double x, double y, std::vector<Candidate>& candidates) {
  candidates.clear();
  for (const SamplePoint& s : samples) {
    const double dx = x - s.x, dy = y - s.y;
    double d2;
    if (prepared.anisotropic) {
      const double u = dx * prepared.cos_angle + dy * prepared.sin_angle;
      const double v = (dy * prepared.cos_angle - dx * prepared.sin_angle) * prepared.stretch;
      d2 = u * u + v * v;
    } else {
      d2 = dx * dx + dy * dy;
    }
    if (d2 < prepared.epsilon2) return s.value;
    if (prepared.radius2 && d2 > *prepared.radius2) continue;
    candidates.push_back({d2, s.value});
  }
  if (candidates.empty()) return kNaN;

  const bool adaptive = params.adaptive_power.has_value();
  if (candidates.size() > 1 &&
      ((params.max_points && candidates.size() > *params.max_points) || adaptive))
    std::stable_sort(candidates.begin(), candidates.end(), nearer);
  if (params.max_points && candidates.size() > *params.max_points)
    candidates.resize(*params.max_points);
  if (candidates.empty()) return kNaN;

  double power = params.power;
  if (adaptive) {
    const AdaptivePower& rule = *params.adaptive_power;
    const std::size_t m = std::min(rule.neighbors, candidates.size());
    double sum = 0.0;
    for (std::size_t i = 0; i < m; ++i) sum += std::sqrt(candidates[i].d2);
    const double local = sum / double(m);  // NaN for m = 0
    power = params.power * std::pow(local / prepared.reference, rule.exponent);
    if (power < rule.min_power) power = rule.min_power;
    if (power > rule.max_power) power = rule.max_power;
  }
  double weight = 0.0, weighted = 0.0;
  for (const Candidate& c : candidates) {
    const double w = inverse_distance_weight(c.d2, power);
    weight += w;
    weighted += c.value * w;
  }
  return weight > 0.0 ? weighted / weight : kNaN;
}

// Plain IDW (fixed power, every sample) with a short weight form: blocks of
// cells of one row advance together through the samples.
Grid<double> plain_idw_rows(std::span<const SamplePoint> samples, const IdwParams& params,
                            const Prepared& prepared, ShortWeight form) {
  const SampleColumns columns(samples);
  // No exact hit is possible below this weight sum (or nearest distance).
  const bool by_weight = form != ShortWeight::Unit;
  const double hit_weight = inverse_distance_weight(prepared.epsilon2, params.power);
  return par_map_rows(params.rows, params.cols, [&](std::size_t r, std::span<double> row) {
    double x[kIdwBlock];
    IdwBlockSums sums;
    const double y = cell_centre(params.transform, r, 0).second;
    for (std::size_t c0 = 0; c0 < row.size(); c0 += kIdwBlock) {
      const std::size_t count = std::min(kIdwBlock, row.size() - c0);
      for (std::size_t b = 0; b < kIdwBlock; ++b)
        x[b] = cell_centre(params.transform, r, c0 + std::min(b, count - 1)).first;
      idw_block_sums(columns, y, x, form, sums);
      for (std::size_t b = 0; b < count; ++b) {
        const bool maybe_hit = by_weight ? !(sums.weight[b] < hit_weight)
                                         : sums.nearest[b] < prepared.epsilon2;
        if (maybe_hit) {
          // Rare: find the first sample within epsilon, as the cell-by-cell loop would.
          const auto hit = std::find_if(samples.begin(), samples.end(), [&](const SamplePoint& s) {
            return squared_distance(x[b], y, s.x, s.y) < prepared.epsilon2;
          });
          if (hit != samples.end()) {
            row[c0 + b] = hit->value;
            continue;
          }
        }
        row[c0 + b] = sums.weight[b] > 0.0 ? sums.weighted[b] / sums.weight[b] : kNaN;
      }
    }
  });
}

}  // namespace

Raster<double> idw(std::span<const SamplePoint> samples, const IdwParams& params) {
  if (samples.empty()) throw Error::algorithm("No sample points provided");
  if (const auto& rule = params.adaptive_power; rule && !(rule->min_power <= rule->max_power))
    throw Error::invalid_parameter("adaptive_power", "min_power > max_power or NaN",
                                   "min_power must not exceed max_power and neither may be NaN");
  check_grid_size(params.rows, params.cols);

  Prepared prepared{params.epsilon * params.epsilon, std::nullopt};
  if (params.search_radius) prepared.radius2 = *params.search_radius * *params.search_radius;
  if (const auto& a = params.anisotropy; a && a->ratio > 0.0 && a->ratio < 1.0) {
    prepared.anisotropic = true;
    prepared.sin_angle = std::sin(a->angle);
    prepared.cos_angle = std::cos(a->angle);
    prepared.stretch = 1.0 / a->ratio;
  }
  if (const auto& rule = params.adaptive_power)
    prepared.reference = rule->reference_distance ? *rule->reference_distance
                                                  : mean_nearest_spacing(samples);

  const bool plain = !params.search_radius && !params.max_points && !prepared.anisotropic &&
                     !params.adaptive_power;
  // The y of a row is shared by its cells only on grids without rotation.
  const bool rows_level = params.transform.col_rotation == 0.0;
  if (plain && rows_level && (params.power == 2.0 || params.power == 1.0 || params.power == 0.0)) {
    const ShortWeight form = params.power == 2.0   ? ShortWeight::InverseSquare
                             : params.power == 1.0 ? ShortWeight::InverseDistance
                                                   : ShortWeight::Unit;
    return interpolated_raster(plain_idw_rows(samples, params, prepared, form), params.transform);
  }
  return grid_cells(params.rows, params.cols, params.transform, [&](double x, double y) {
    thread_local std::vector<Candidate> candidates;
    return idw_cell(samples, params, prepared, x, y, candidates);
  });
}

}  // namespace velmora::interpolation
