/*
 * Computes Haralick texture features for every cell of a raster. Values are first mapped once to
 * one grey level per cell, with kNoLevel for non-finite ones. Each row then runs on its own: a
 * CoOccurrence matrix is filled for the row's first window and slid one column at a time, taking
 * back the column that leaves on the left and entering the one that arrives on the right. At each
 * cell the non-zero normalised entries are listed once and reduced to every requested feature.
 * haralick_glcm finds the finite range and calls haralick_glcm_multi with 32 levels.
 */
#include "texture/glcm.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "par_map.hpp"
#include "unit_scale.hpp"

namespace velmora::texture {
namespace {

// Levels are capped at 255, so a real level is at most 254 and never equals this marker.
constexpr std::uint8_t kNoLevel = 255;  // non-finite cells take part in no pair

// The grey level of a value: its place in [min, max] scaled to 0..top.
class GreyScale {
 public:
  // top_ is the highest level, levels - 1; callers keep levels within 1..255.
  GreyScale(double min, double max, std::size_t levels)
      : unit_(min, max), top_(double(levels - 1)) {}

  std::uint8_t operator()(double v) const noexcept {
    if (!std::isfinite(v)) return kNoLevel;
    // Example: min 0, max 10, 32 levels, v = 5 gives 0.5 x 31 = 15.5, which rounds to 16.
    const double level = std::round(unit_(v) * top_);
    // A value below min gives a negative level and clamps to 0.
    if (!(level > 0.0)) return 0;  // NaN included: it is never cast
    // A value above max clamps to top_.
    return std::uint8_t(std::min(level, top_));
  }

 private:
  UnitScale unit_;
  double top_;
};

// A symmetric co-occurrence matrix under sliding updates, with a bitmap of its
// occupied entries so that features read only those, in row-major order.
class CoOccurrence {
 public:
  // Each level pair has one count and one bit in occupied_, packed into 64-bit words: 32 levels
  // give 1024 entries and 16 words.
  explicit CoOccurrence(std::size_t levels)
      : levels_(levels), counts_(levels * levels, 0), occupied_((levels * levels + 63) / 64, 0) {}

  void add(std::uint8_t a, std::uint8_t b) noexcept {
    // Counting both orders keeps the matrix symmetric; a pair of equal levels adds 2 to its
    // diagonal entry.
    bump(a * levels_ + b);
    bump(b * levels_ + a);
    total_ += 2;
  }
  // Only pairs that were added may be removed, or a count would wrap below zero.
  void remove(std::uint8_t a, std::uint8_t b) noexcept {
    drop(a * levels_ + b);
    drop(b * levels_ + a);
    total_ -= 2;
  }
  std::uint64_t total() const noexcept { return total_; }

  struct Entry {
    double i, j, p;
  };
  // The normalised entries p(i, j) = count / total that are not zero, row by row.
  void normalised(std::vector<Entry>& entries) const {
    entries.clear();
    const double total = double(total_);
    for (std::size_t w = 0; w < occupied_.size(); ++w)
      for (std::uint64_t bits = occupied_[w]; bits != 0; bits &= bits - 1) {
        // countr_zero picks the lowest set bit, and bits &= bits - 1 clears it, so indices come
        // out ascending, in row-major order.
        const std::size_t index = w * 64 + std::size_t(std::countr_zero(bits));
        entries.push_back({double(index / levels_), double(index % levels_),
                           double(counts_[index]) / total});
      }
  }

 private:
  void bump(std::size_t index) noexcept {
    // The bit is set when a count goes from 0 to 1; drop clears it on the way back to 0.
    if (counts_[index]++ == 0) occupied_[index / 64] |= std::uint64_t(1) << (index % 64);
  }
  void drop(std::size_t index) noexcept {
    if (--counts_[index] == 0) occupied_[index / 64] &= ~(std::uint64_t(1) << (index % 64));
  }

  std::size_t levels_;
  std::vector<std::uint64_t> counts_;
  std::vector<std::uint64_t> occupied_;
  std::uint64_t total_ = 0;
};

using Entries = std::vector<CoOccurrence::Entry>;

// Each feature sums over the matrix in row-major order; zero entries add
// nothing, so reading only the occupied ones gives the same sums.
double feature_of(GlcmFeature feature, const Entries& entries) {
  double sum = 0.0;
  switch (feature) {
    case GlcmFeature::Energy:
      for (const auto& e : entries) sum += e.p * e.p;
      return sum;
    case GlcmFeature::Contrast:
      for (const auto& e : entries) sum += (e.i - e.j) * (e.i - e.j) * e.p;
      return sum;
    case GlcmFeature::Homogeneity:
      for (const auto& e : entries) sum += e.p / (1.0 + std::abs(e.i - e.j));
      return sum;
    case GlcmFeature::Dissimilarity:
      for (const auto& e : entries) sum += std::abs(e.i - e.j) * e.p;
      return sum;
    case GlcmFeature::Entropy:
      // Every listed entry has p > 0, so the logarithm stays finite.
      for (const auto& e : entries) sum += e.p * std::log(e.p);
      return -sum;
    case GlcmFeature::Correlation: {
      double mean_i = 0.0, mean_j = 0.0;
      for (const auto& e : entries) {
        mean_i += e.i * e.p;
        mean_j += e.j * e.p;
      }
      double var_i = 0.0, var_j = 0.0;
      for (const auto& e : entries) {
        var_i += (e.i - mean_i) * (e.i - mean_i) * e.p;
        var_j += (e.j - mean_j) * (e.j - mean_j) * e.p;
      }
      const double sd_i = std::sqrt(var_i), sd_j = std::sqrt(var_j);
      // With no spread in i or j, as when all pairs share one level, the quotient would divide by
      // zero, so 0 is returned.
      if (sd_i < 1e-15 || sd_j < 1e-15) return 0.0;
      for (const auto& e : entries) sum += (e.i - mean_i) * (e.j - mean_j) * e.p;
      return sum / (sd_i * sd_j);
    }
  }
  // Reached only for a value outside the enum's listed features.
  return std::numeric_limits<double>::quiet_NaN();
}

// Partners lie d cells to the east, north-east, north and north-west.
struct Offset {
  std::ptrdiff_t dr, dc;
};

}  // namespace

std::optional<GlcmFeature> glcm_feature_named(std::string_view name) {
  if (name == "energy" || name == "asm") return GlcmFeature::Energy;
  if (name == "contrast") return GlcmFeature::Contrast;
  if (name == "homogeneity" || name == "idm") return GlcmFeature::Homogeneity;
  if (name == "correlation") return GlcmFeature::Correlation;
  if (name == "entropy") return GlcmFeature::Entropy;
  if (name == "dissimilarity") return GlcmFeature::Dissimilarity;
  return std::nullopt;
}

std::vector<Raster<double>> haralick_glcm_multi(const Raster<double>& raster, std::size_t radius,
                                                std::size_t distance, std::size_t levels,
                                                double min, double max,
                                                std::span<const GlcmFeature> features) {
  // Levels above 255 would not fit a uint8_t and would collide with kNoLevel.
  if (levels == 0 || levels > kNoLevel)
    throw Error::other("GLCM grey levels must lie in 1..255");
  const std::size_t rows = raster.rows(), cols = raster.cols();
  std::vector<Grid<double>> out;
  for (std::size_t f = 0; f < features.size(); ++f)
    out.push_back(Grid<double>::uninitialized(rows, cols));

  // Windows and partners are clipped to the raster, so a radius or distance
  // beyond its extent acts like the extent itself (and cannot overflow).
  const std::size_t extent = std::max(rows, cols);
  const auto reach = std::ptrdiff_t(std::min(radius, extent));
  const auto d = std::ptrdiff_t(std::min(distance, extent));
  // Offsets as {dr, dc}: east, north-east, north and north-west; counting each pair in both orders
  // also covers the opposite directions.
  const std::array<Offset, 4> offsets{{{0, d}, {-d, d}, {-d, 0}, {-d, -d}}};

  // Every window reads these levels, so each value is scaled once rather than once per window.
  Grid<std::uint8_t> grey = Grid<std::uint8_t>::uninitialized(rows, cols);
  const GreyScale scale(min, max, levels);
  par_for_rows(rows, [&](std::size_t r) {
    for (std::size_t c = 0; c < cols; ++c) grey(r, c) = scale(raster.data(r, c));
  });

  const auto R = std::ptrdiff_t(rows), C = std::ptrdiff_t(cols);
  par_for_rows(rows, [&](std::size_t row) {
    const auto r = std::ptrdiff_t(row);
    // The window's rows, clipped to the raster; they stay fixed along the row.
    const std::ptrdiff_t top = std::max<std::ptrdiff_t>(0, r - reach);
    const std::ptrdiff_t bottom = std::min(R - 1, r + reach);
    CoOccurrence matrix(levels);
    // Enters (or takes back) the pairs of every window cell of column b.
    const auto column = [&](std::ptrdiff_t b, bool enter) {
      // A pair belongs to the window cell (a, b) even when its partner lies outside the window.
      for (std::ptrdiff_t a = top; a <= bottom; ++a) {
        const std::uint8_t g = grey(std::size_t(a), std::size_t(b));
        if (g == kNoLevel) continue;
        for (const Offset& o : offsets) {
          const std::ptrdiff_t pa = a + o.dr, pb = b + o.dc;
          if (pa < 0 || pa >= R || pb < 0 || pb >= C) continue;
          const std::uint8_t h = grey(std::size_t(pa), std::size_t(pb));
          if (h == kNoLevel) continue;
          if (enter)
            matrix.add(g, h);
          else
            matrix.remove(g, h);
        }
      }
    };

    Entries entries;
    // The first window spans columns 0..min(reach, C - 1).
    for (std::ptrdiff_t b = 0; b <= std::min(reach, C - 1); ++b) column(b, true);
    for (std::ptrdiff_t c = 0; c < C; ++c) {
      if (c > 0) {
        // Example: reach 2 and c = 5 take back column 2 and enter column 7, leaving the window on
        // columns 3..7.
        if (c - 1 - reach >= 0) column(c - 1 - reach, false);
        if (c + reach < C) column(c + reach, true);
      }
      // The total is 0 when no window cell has a finite partner, and the features are then NaN.
      const bool paired = matrix.total() > 0;
      // One list of entries serves every requested feature of this cell.
      if (paired) matrix.normalised(entries);
      for (std::size_t f = 0; f < features.size(); ++f)
        out[f](row, std::size_t(c)) = paired ? feature_of(features[f], entries)
                                             : std::numeric_limits<double>::quiet_NaN();
    }
  });

  std::vector<Raster<double>> results;
  for (auto& cells : out) results.push_back(Raster<double>::derived_from(raster, std::move(cells)));
  return results;
}

std::vector<Raster<double>> haralick_glcm(const Raster<double>& raster, std::size_t radius,
                                          std::size_t distance,
                                          std::span<const GlcmFeature> features) {
  // The radius check lives here; haralick_glcm_multi does not make it.
  if (radius == 0) throw Error::algorithm("GLCM radius must be > 0");
  double min = std::numeric_limits<double>::infinity();
  double max = -std::numeric_limits<double>::infinity();
  for (const double v : raster.data)
    if (std::isfinite(v)) {
      min = std::min(min, v);
      max = std::max(max, v);
    }
  // Fails for a raster with no finite value, where min stays +inf, and for one with a single
  // distinct finite value.
  if (!(min < max)) throw Error::algorithm("Raster has no value range for GLCM");
  return haralick_glcm_multi(raster, radius, distance, kGlcmLevels, min, max, features);
}

}  // namespace velmora::texture
