// Feature-preserving smoothing in the manner of Sun et al. (2007): first the
// field of surface normals is smoothed, each cell averaging only normals within
// a threshold angle of its own (weighted by distance and by angle), so ridges
// and breaks of slope are not blurred; then each elevation moves to the mean
// of the planes that its smoothed normal lays through its eight neighbours.

#include "terrain/feature_preserving_smoothing.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "par_map.hpp"

namespace velmora::terrain {

namespace {
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kEpsilon = 2.220446049250313e-16;
constexpr int kFilterRadius = 2;
constexpr double kSpatialSigma = 2.0;

// (Offsets that run off the top or left wrap around to huge indices, which
// fail the upper bounds.)
bool is_interior(std::size_t r, std::size_t c, std::size_t rows, std::size_t cols) {
  return r >= 1 && c >= 1 && r + 1 < rows && c + 1 < cols && r < rows && c < cols;
}

struct Smoother {
  std::size_t rows, cols;
  double cell;
  double threshold;             // radians
  double angular_denominator;   // 2 T^2
  // Dot products below this surely mean an angle above the threshold, so the
  // arc-cosine need not be taken (-2, never below, unless 0 < T < pi).
  double surely_beyond = -2.0;
  double spatial[2 * kFilterRadius + 1][2 * kFilterRadius + 1];

  Smoother(std::size_t rows, std::size_t cols, double cell, double threshold_degrees)
      : rows(rows), cols(cols), cell(cell), threshold(threshold_degrees * kDegToRad) {
    angular_denominator = 2.0 * (threshold * threshold);
    if (threshold > 0.0 && threshold < 3.14) surely_beyond = std::cos(threshold) - 1e-9;
    for (int dr = -kFilterRadius; dr <= kFilterRadius; ++dr)
      for (int dc = -kFilterRadius; dc <= kFilterRadius; ++dc)
        spatial[dr + kFilterRadius][dc + kFilterRadius] =
            std::exp(-double(dr * dr + dc * dc) / (2.0 * (kSpatialSigma * kSpatialSigma)));
  }

  // The cell's normal averaged over the neighbours within the threshold angle,
  // or its own normal when nothing (or nothing usable) was gathered.
  UnitVector filtered_normal(const Grid<double>& z, const Grid<UnitVector>& normals,
                             std::size_t r, std::size_t c) const {
    const UnitVector own = normals(r, c);
    double sx = 0.0, sy = 0.0, sz = 0.0, total = 0.0;
    for (int dr = -kFilterRadius; dr <= kFilterRadius; ++dr) {
      for (int dc = -kFilterRadius; dc <= kFilterRadius; ++dc) {
        const std::size_t rr = r + std::size_t(std::ptrdiff_t(dr));
        const std::size_t cc = c + std::size_t(std::ptrdiff_t(dc));
        if (!is_interior(rr, cc, rows, cols) || std::isnan(z(rr, cc))) continue;
        const UnitVector n = normals(rr, cc);
        const double dot = std::clamp(n.x * own.x + n.y * own.y + n.z * own.z, -1.0, 1.0);
        if (dot < surely_beyond) continue;
        const double angle = std::acos(dot);
        if (angle > threshold) continue;  // a NaN angle stays in
        const double w = spatial[dr + kFilterRadius][dc + kFilterRadius] *
                         std::exp(-(angle * angle) / angular_denominator);
        sx += n.x * w;
        sy += n.y * w;
        sz += n.z * w;
        total += w;
      }
    }
    const double length = std::sqrt(sx * sx + sy * sy + sz * sz);
    if (total > 0.0 && length > kEpsilon) return {sx / length, sy / length, sz / length};
    return own;
  }

  // The mean over the valid neighbours of the height at which the plane with
  // normal n through the neighbour passes the cell, as an offset added to z.
  double moved_elevation(const Grid<double>& z, std::size_t r, std::size_t c,
                         const UnitVector& n) const {
    const double centre = z(r, c);
    double sum = 0.0;
    std::size_t count = 0;
    for (int dr = -1; dr <= 1; ++dr) {
      for (int dc = -1; dc <= 1; ++dc) {
        if (dr == 0 && dc == 0) continue;
        const double neighbour = z(r + std::size_t(std::ptrdiff_t(dr)), c + std::size_t(std::ptrdiff_t(dc)));
        if (std::isnan(neighbour)) continue;
        sum += n.x * (dc * cell) + n.y * (dr * cell) + n.z * (neighbour - centre);
        ++count;
      }
    }
    return count > 0 ? centre + sum / double(count) : centre;
  }

  Grid<double> iterate(const Grid<double>& z) const {
    auto normals = Grid<UnitVector>::uninitialized(rows, cols);
    par_for_rows(rows, [&](std::size_t r) {
      for (std::size_t c = 0; c < cols; ++c) normals(r, c) = compute_normal(z, r, c, rows, cols, cell);
    });
    return par_map_rows(rows, cols, [&](std::size_t r, std::span<double> out) {
      for (std::size_t c = 0; c < cols; ++c) {
        const double centre = z(r, c);
        if (!is_interior(r, c, rows, cols) || std::isnan(centre)) {
          out[c] = centre;
          continue;
        }
        out[c] = moved_elevation(z, r, c, filtered_normal(z, normals, r, c));
      }
    });
  }
};

bool same_bits(const Grid<double>& a, const Grid<double>& b) {
  return std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}
}  // namespace

UnitVector compute_normal(const Grid<double>& z, std::size_t r, std::size_t c, std::size_t rows,
                          std::size_t cols, double cell_size) {
  if (!is_interior(r, c, rows, cols)) return {0.0, 0.0, 1.0};
  const double gx = (z(r, c + 1) - z(r, c - 1)) / (2.0 * cell_size);
  const double gy = (z(r + 1, c) - z(r - 1, c)) / (2.0 * cell_size);
  const double m = std::sqrt(gy * gy + gx * gx + 1.0);
  return {-gx / m, -gy / m, 1.0 / m};
}

Raster<double> feature_preserving_smoothing(const Raster<double>& dem, std::size_t iterations,
                                            double threshold_degrees) {
  if (iterations == 0) throw Error::algorithm("Iterations must be > 0");
  const std::size_t rows = dem.rows(), cols = dem.cols();
  Grid<double> current = dem.data;
  // Grids without interior cells never change.
  if (rows >= 3 && cols >= 3) {
    const Smoother smoother(rows, cols, std::abs(dem.transform.pixel_width), threshold_degrees);
    for (std::size_t i = 0; i < iterations; ++i) {
      Grid<double> next = smoother.iterate(current);
      // Each iteration depends on the grid alone: once a grid repeats, it stays.
      const bool settled = same_bits(next, current);
      current = std::move(next);
      if (settled) break;
    }
  }
  return Raster<double>::derived_from(dem, std::move(current));
}

}  // namespace velmora::terrain
