// Moving-window diversity. The Shannon (1948) and Simpson (1949) indices keep a
// running histogram of the window's classes while it slides along a row: each
// step takes out one column of 2r + 1 cells and takes in another, so a cell
// costs a few histogram updates and one term per class present, not a pass over
// the window. Patch density labels the 4-connected patches of each window
// with a small union-find over the window's cells, in buffers each worker
// keeps from cell to cell.

#include "landscape/diversity.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "par_map.hpp"
#include "pool.hpp"
#include "raster/convert.hpp"

namespace velmora::landscape {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The classes of a window and how many of its cells each holds, in
// ascending class order.
class ClassCounts {
 public:
  void clear() {
    entries_.clear();
    cells_ = 0;
  }
  void add(std::int64_t cls) {
    const auto it = std::ranges::lower_bound(entries_, cls, {}, &Entry::cls);
    if (it != entries_.end() && it->cls == cls) ++it->count;
    else entries_.insert(it, {cls, 1});
    ++cells_;
  }
  void remove(std::int64_t cls) {
    const auto it = std::ranges::lower_bound(entries_, cls, {}, &Entry::cls);
    if (--it->count == 0) entries_.erase(it);
    --cells_;
  }
  std::size_t cells() const noexcept { return cells_; }

  // f(count) for each class, in ascending class order.
  template <class F>
  void for_each_count(F&& f) const {
    for (const Entry& e : entries_) f(e.count);
  }

 private:
  struct Entry {
    std::int64_t cls;
    std::size_t count;
  };
  std::vector<Entry> entries_;
  std::size_t cells_ = 0;
};

// The classes of rows first .. first + n - 1 of the raster, NaN cells marked.
struct ClassRows {
  std::size_t first = 0, cols = 0;
  std::vector<std::int64_t> key;
  std::vector<std::uint8_t> valid;

  void read(const Raster<double>& raster, std::size_t r0, std::size_t r1) {
    first = r0;
    cols = raster.cols();
    key.resize((r1 - r0) * cols);
    valid.resize((r1 - r0) * cols);
    for (std::size_t r = r0; r < r1; ++r) {
      const std::span<const double> cells = raster.data.row(r);
      for (std::size_t c = 0; c < cols; ++c) {
        const std::size_t i = (r - r0) * cols + c;
        valid[i] = !std::isnan(cells[c]);
        key[i] = round_to_i64(cells[c]);
      }
    }
  }
  bool is_valid(std::size_t r, std::size_t c) const noexcept { return valid[(r - first) * cols + c]; }
  std::int64_t at(std::size_t r, std::size_t c) const noexcept { return key[(r - first) * cols + c]; }
};

// What p ln p adds for each count of a full window (the cells of most
// windows), so that those terms are looked up, not recomputed; other windows
// compute theirs. The same operations either way, so the same bits.
class ShareTerms {
 public:
  explicit ShareTerms(std::size_t full) : full_(full) {
    terms_.resize(full + 1);
    for (std::size_t k = 1; k <= full; ++k) terms_[k] = term(k, full);
  }
  static double term(std::size_t count, std::size_t cells) noexcept {
    const double p = double(count) / double(cells);
    return std::log(p) * p;
  }
  double operator()(std::size_t count, std::size_t cells) const noexcept {
    return cells == full_ ? terms_[count] : term(count, cells);
  }

 private:
  std::size_t full_;
  std::vector<double> terms_;
};

// out(r, c) = index(counts) over the running class histogram of each
// window; NaN where the window has no non-NaN cell.
template <class Index>
Grid<double> histogram_map(const Raster<double>& raster, std::size_t radius, Index&& index) {
  const std::size_t rows = raster.rows(), cols = raster.cols();
  // Output rows in blocks, each reading its classes once.
  const std::size_t block = 32;
  struct Workspace {
    ClassRows classes;
    ClassCounts counts;
  };
  PerThread<Workspace> workspaces;
  auto out = Grid<double>::uninitialized(rows, cols);
  par_for_rows((rows + block - 1) / block, [&](std::size_t b) {
    const std::size_t r0 = b * block, r1 = std::min(rows, r0 + block);
    Workspace& work = workspaces.local();
    work.classes.read(raster, r0 >= radius ? r0 - radius : 0, std::min(rows, r1 + radius));
    ClassCounts& counts = work.counts;
    for (std::size_t r = r0; r < r1; ++r) {
      const std::size_t top = r >= radius ? r - radius : 0;
      const std::size_t bottom = std::min(rows - 1, r + radius);
      auto take_column = [&](std::size_t c, bool in) {
        for (std::size_t rr = top; rr <= bottom; ++rr)
          if (work.classes.is_valid(rr, c)) {
            if (in) counts.add(work.classes.at(rr, c));
            else counts.remove(work.classes.at(rr, c));
          }
      };
      counts.clear();
      for (std::size_t c = 0; c <= std::min(radius, cols - 1); ++c) take_column(c, true);
      const std::span<double> row = out.row(r);
      for (std::size_t c = 0; c < cols; ++c) {
        if (c > 0) {
          if (c > radius) take_column(c - radius - 1, false);
          if (radius < cols - c) take_column(c + radius, true);
        }
        row[c] = counts.cells() == 0 ? kNaN : index(counts);
      }
    }
  });
  return out;
}

void check_radius(std::size_t radius, const char* message) {
  if (radius == 0) throw Error::algorithm(message);
}

// A window wider than the raster holds no more than the raster.
std::size_t clamp_radius(const Raster<double>& raster, std::size_t radius) {
  return std::min(radius, std::max(raster.rows(), raster.cols()) - 1);
}

// A class value rounded half away from zero, kept as a double: whole numbers
// beyond 2^52 (and infinities) are their own rounding.
double rounded(double v) noexcept {
  if (!(std::abs(v) < 4503599627370496.0)) return v;
  return double(round_to_i64(v));
}

// Patches of one window: a union-find over its cells, in row-major order
// within the window, reused from window to window.
class WindowPatches {
 public:
  // Patches and non-NaN cells of the window rows r0..r1, columns c0..c1.
  std::pair<std::size_t, std::size_t> count(const Grid<double>& classes, std::size_t r0,
                                            std::size_t r1, std::size_t c0, std::size_t c1) {
    const std::size_t w = c1 - c0 + 1, n = (r1 - r0 + 1) * w;
    parent_.resize(n);
    std::size_t cells = 0, patches = 0;
    for (std::size_t r = r0; r <= r1; ++r) {
      const double* row = classes.row(r).data();
      const double* above = r > r0 ? classes.row(r - 1).data() : nullptr;
      for (std::size_t c = c0; c <= c1; ++c) {
        const std::size_t i = (r - r0) * w + (c - c0);
        const double v = row[c];
        if (std::isnan(v)) {
          parent_[i] = kNone;
          continue;
        }
        ++cells;
        ++patches;
        parent_[i] = i;
        if (c > c0 && row[c - 1] == v) patches -= unite(i, i - 1);
        if (above && above[c] == v) patches -= unite(i, i - w);
      }
    }
    return {patches, cells};
  }

 private:
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

  std::size_t find(std::size_t i) noexcept {
    while (parent_[i] != i) i = parent_[i] = parent_[parent_[i]];
    return i;
  }
  // Whether two different patches became one.
  bool unite(std::size_t a, std::size_t b) noexcept {
    const std::size_t x = find(a), y = find(b);
    if (x == y) return false;
    parent_[std::max(x, y)] = std::min(x, y);
    return true;
  }

  std::vector<std::size_t> parent_;
};

}  // namespace

Raster<double> shannon_diversity(const Raster<double>& classification, std::size_t radius) {
  check_radius(radius, "Diversity radius must be > 0");
  if (classification.rows() == 0 || classification.cols() == 0)
    return Raster<double>::derived_from(classification, Grid<double>(classification.rows(), classification.cols()));
  radius = clamp_radius(classification, radius);
  const ShareTerms terms((2 * radius + 1) * (2 * radius + 1));
  return Raster<double>::derived_from(
      classification, histogram_map(classification, radius, [&](const ClassCounts& counts) {
        double h = 0.0;
        counts.for_each_count([&](std::size_t k) { h = h - terms(k, counts.cells()); });
        return h;
      }));
}

Raster<double> simpson_diversity(const Raster<double>& classification, std::size_t radius) {
  check_radius(radius, "Diversity radius must be > 0");
  if (classification.rows() == 0 || classification.cols() == 0)
    return Raster<double>::derived_from(classification, Grid<double>(classification.rows(), classification.cols()));
  radius = clamp_radius(classification, radius);
  return Raster<double>::derived_from(
      classification, histogram_map(classification, radius, [](const ClassCounts& counts) {
        double squares = 0.0;
        const double n = double(counts.cells());
        counts.for_each_count([&](std::size_t k) {
          const double p = double(k) / n;
          squares = squares + p * p;
        });
        return 1.0 - squares;
      }));
}

Raster<double> patch_density(const Raster<double>& classification, std::size_t radius) {
  check_radius(radius, "Patch density radius must be > 0");
  const std::size_t rows = classification.rows(), cols = classification.cols();
  if (rows == 0 || cols == 0)
    return Raster<double>::derived_from(classification, Grid<double>(rows, cols));
  radius = clamp_radius(classification, radius);
  // Rounded classes once, NaN for NaN cells.
  const Grid<double> classes = par_map_rows(rows, cols, [&](std::size_t r, std::span<double> out) {
    const std::span<const double> cells = classification.data.row(r);
    for (std::size_t c = 0; c < cols; ++c) out[c] = rounded(cells[c]);
  });
  PerThread<WindowPatches> windows;
  auto density = [&](std::size_t r, std::size_t c) {
    const auto [patches, cells] = windows.local().count(
        classes, r >= radius ? r - radius : 0, std::min(rows - 1, r + radius),
        c >= radius ? c - radius : 0, std::min(cols - 1, c + radius));
    return cells == 0 ? kNaN : double(patches) / double(cells);
  };
  // When every window is the whole raster, one count serves every cell.
  if (radius >= rows - 1 && radius >= cols - 1)
    return Raster<double>::derived_from(classification, Grid<double>::filled(rows, cols, density(0, 0)));
  return Raster<double>::derived_from(
      classification, par_map_rows(rows, cols, [&](std::size_t r, std::span<double> out) {
        for (std::size_t c = 0; c < cols; ++c) out[c] = density(r, c);
      }));
}

}  // namespace velmora::landscape
