// Connected patches by union-find (the classic two-pass labelling of
// Rosenfeld and Pfaltz 1966, made parallel), in one of two forms with the
// same result: over cells, or over runs (maximal spans of valid cells of one
// class within a row) when a raster's runs are long, as on class rasters
// with wide patches, where it spares most of the per-cell work and memory.
//
// Every element (cell or run) starts as its own set, identified by its
// row-major index; a union always makes the smaller index the root, so each
// patch's root is the element holding its first cell in the scan, and
// numbering the roots in scan order numbers the patches by first appearance
// whatever order the unions came in. The rows are cut into strips that are
// united in parallel (each strip touches only its own elements), then
// flattened so that every element points at its strip's root; the seams
// between strips are united on the calling thread, which only ever links a
// strip's roots to earlier strips' roots. Every union and every number is the
// same on any number of threads.

#include "landscape/connected_components.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "par_map.hpp"
#include "raster/convert.hpp"

namespace velmora::landscape {

namespace {

// Union-find over indices of type Index: cells in the cell form (invalid
// cells hold kNone), runs in the run form.
template <class Index>
class DisjointSets {
 public:
  static constexpr Index kNone = std::numeric_limits<Index>::max();

  DisjointSets() = default;
  // Left unset: the first pass sets every element before anything reads it.
  explicit DisjointSets(std::size_t elements) : parent_(elements) {}

  std::size_t size() const noexcept { return parent_.size(); }

  Index& operator[](std::size_t i) noexcept { return parent_[i]; }
  Index operator[](std::size_t i) const noexcept { return parent_[i]; }

  // The root of i, halving the path on the way.
  Index find(Index i) noexcept {
    while (parent_[i] != i) {
      parent_[i] = parent_[parent_[i]];
      i = parent_[i];
    }
    return i;
  }
  // The root of i, reading only.
  Index root(Index i) const noexcept {
    while (parent_[i] != i) i = parent_[i];
    return i;
  }
  void unite(Index a, Index b) noexcept {
    a = find(a);
    b = find(b);
    if (a < b) parent_[b] = a;
    else if (b < a) parent_[a] = b;
  }

 private:
  Buffer<Index> parent_;
};

// The class of each cell of a row as a double that compares equal exactly
// when the classes are equal (the rounded value, saturated like a 64-bit
// integer), NaN for an invalid cell, which equals nothing.
struct ClassRow {
  std::vector<double> key;

  explicit ClassRow(std::size_t cols) : key(cols) {}

  void read(const Raster<double>& raster, std::size_t r) {
    const std::span<const double> cells = raster.data.row(r);
    for (std::size_t c = 0; c < cells.size(); ++c)
      key[c] = raster.is_valid(cells[c]) ? double(round_to_i64(cells[c]))
                                         : std::numeric_limits<double>::quiet_NaN();
  }
  bool valid(std::size_t c) const noexcept { return key[c] == key[c]; }
  bool same(std::size_t c, const ClassRow& other, std::size_t oc) const noexcept {
    return key[c] == other.key[oc];
  }
};

template <class Index>
class CellLabelling {
 public:
  CellLabelling(const Raster<double>& raster, bool connectivity8)
      : raster_(raster), eight_(connectivity8), rows_(raster.rows()), cols_(raster.cols()),
        sets_(rows_ * cols_) {}

  // Unites every cell with its earlier neighbours of the same class; leaves
  // every valid cell pointing at its patch's root, invalid cells at kNone.
  void unite_all() {
    // Strips of whole rows, enough of them to keep every worker busy.
    const std::size_t strip = std::max<std::size_t>(16, rows_ / 64);
    const std::size_t strips = (rows_ + strip - 1) / strip;
    par_for_rows(strips, [&](std::size_t s) {
      const std::size_t r0 = s * strip, r1 = std::min(rows_, r0 + strip);
      ClassRow above(cols_), here(cols_);
      for (std::size_t r = r0; r < r1; ++r) {
        here.read(raster_, r);
        unite_row(r, here, r > r0 ? &above : nullptr);
        std::swap(above, here);
      }
      // Within a strip every parent is an earlier cell of the strip, so one
      // pass in scan order points every cell at the strip's root.
      for (std::size_t i = r0 * cols_; i < r1 * cols_; ++i)
        if (sets_[i] != DisjointSets<Index>::kNone) sets_[i] = sets_[sets_[i]];
    });
    // The seams, in order: each links roots of its lower strip to roots of
    // earlier strips only.
    ClassRow above(cols_), here(cols_);
    for (std::size_t r = strip; r < rows_; r += strip) {
      above.read(raster_, r - 1);
      here.read(raster_, r);
      for (std::size_t c = 0; c < cols_; ++c)
        for_each_earlier_neighbour(c, [&](std::size_t nc) {
          if (here.same(c, above, nc)) sets_.unite(Index(r * cols_ + c), Index((r - 1) * cols_ + nc));
        });
    }
  }

  // The patches' numbers, by first appearance, written at their roots into
  // `labels`; returns how many there are.
  std::size_t number_roots(Grid<std::int32_t>& labels) {
    std::vector<std::size_t> per_row(rows_);
    par_for_rows(rows_, [&](std::size_t r) {
      std::size_t n = 0;
      for (std::size_t i = r * cols_; i < (r + 1) * cols_; ++i) n += sets_[i] == Index(i);
      per_row[r] = n;
    });
    std::size_t total = 0;
    for (std::size_t& n : per_row) total += std::exchange(n, total);  // rows' first numbers - 1
    if (total > std::size_t(std::numeric_limits<std::int32_t>::max()))
      throw Error::other("more than 2147483647 patches: labels would overflow");
    if (labels.empty()) return total;
    par_for_rows(rows_, [&](std::size_t r) {
      std::size_t next = per_row[r];
      for (std::size_t i = r * cols_; i < (r + 1) * cols_; ++i)
        if (sets_[i] == Index(i)) labels[i] = std::int32_t(++next);
    });
    return total;
  }

  // Every cell takes its root's number; invalid cells 0.
  void label_cells(Grid<std::int32_t>& labels) const {
    par_for_rows(rows_, [&](std::size_t r) {
      for (std::size_t i = r * cols_; i < (r + 1) * cols_; ++i) {
        const Index p = sets_[i];
        if (p == DisjointSets<Index>::kNone) labels[i] = 0;
        else if (p != Index(i)) labels[i] = labels[sets_.root(p)];
      }
    });
  }

 private:
  template <class Visit>
  void for_each_earlier_neighbour(std::size_t c, Visit&& visit) const {
    // The row above: west, straight up and east of the cell (the diagonals
    // with 8-connectivity only).
    if (eight_ && c > 0) visit(c - 1);
    visit(c);
    if (eight_ && c + 1 < cols_) visit(c + 1);
  }

  // Joins each cell of row r to its earlier neighbours of the same class
  // (p q t above, s to the left). A decision tree spares most unions (Wu,
  // Otoo and Suzuki 2005): neighbours that touch each other were joined
  // before, so when the cell above matches, the cell simply points at it;
  // only neighbours that do not touch (t and p, t and s; q and s without the
  // diagonals) may still be apart and have their sets united.
  void unite_row(std::size_t r, const ClassRow& here, const ClassRow* above) {
    const std::size_t base = r * cols_;
    for (std::size_t c = 0; c < cols_; ++c) {
      const Index i = Index(base + c);
      if (!here.valid(c)) {
        sets_[i] = DisjointSets<Index>::kNone;
        continue;
      }
      const Index up = Index(base - cols_ + c);
      const bool q = above && here.same(c, *above, c);
      const bool s = c > 0 && here.same(c, here, c - 1);
      const bool p = eight_ && above && c > 0 && here.same(c, *above, c - 1);
      const bool t = eight_ && above && c + 1 < cols_ && here.same(c, *above, c + 1);
      if (q) {
        sets_[i] = up;
        if (s && !eight_) sets_.unite(up, i - 1);  // diagonal: joined only with 8 neighbours
      } else if (t) {
        sets_[i] = up + 1;
        if (p) sets_.unite(up + 1, up - 1);       // p and s, one above the other, are joined
        else if (s) sets_.unite(up + 1, i - 1);
      } else if (p) {
        sets_[i] = up - 1;                         // s, below p, is joined to it already
      } else if (s) {
        sets_[i] = i - 1;
      } else {
        sets_[i] = i;
      }
    }
  }

  const Raster<double>& raster_;
  bool eight_;
  std::size_t rows_, cols_;
  DisjointSets<Index> sets_;
};

// The run form: one set per run.

// A run of a row: columns [c0, c1), all valid and of the class `key`.
template <class Index>
struct Run {
  Index c0, c1;
  double key;
};

// The class of a valid cell as a double that compares equal exactly when the
// classes are equal: the rounded value, saturated like a 64-bit integer.
double class_key(double value) noexcept { return double(round_to_i64(value)); }

template <class Index>
class RunLabelling {
 public:
  RunLabelling(const Raster<double>& raster, bool connectivity8)
      : raster_(raster), reach_(connectivity8 ? 1 : 0), rows_(raster.rows()),
        cols_(raster.cols()), runs_(rows_), first_(rows_ + 1, 0) {}

  // Finds the runs of every row and unites every run with the touching runs
  // of the row above that share its class; leaves every run pointing at its
  // patch's root.
  void unite_all() {
    par_for_rows(rows_, [&](std::size_t r) {
      // Gathered in a scratch list that each worker keeps (at most a row's
      // worth), then copied at its final size: one allocation per row.
      thread_local std::vector<Run<Index>> found;
      found.clear();
      const std::span<const double> cells = raster_.data.row(r);
      for (std::size_t c = 0; c < cols_;) {
        if (!raster_.is_valid(cells[c])) {
          ++c;
          continue;
        }
        const std::size_t c0 = c;
        const double key = class_key(cells[c]);
        // An equal value is of the same class without rounding it again.
        for (++c; c < cols_ && raster_.is_valid(cells[c]) &&
                  (cells[c] == cells[c - 1] || class_key(cells[c]) == key);
             ++c) {
        }
        found.push_back({Index(c0), Index(c), key});
      }
      runs_[r].assign(found.begin(), found.end());
    });
    for (std::size_t r = 0; r < rows_; ++r) first_[r + 1] = first_[r] + runs_[r].size();
    sets_ = DisjointSets<Index>(first_[rows_]);

    // Strips of whole rows, enough of them to keep every worker busy.
    const std::size_t strip = std::max<std::size_t>(16, rows_ / 64);
    const std::size_t strips = (rows_ + strip - 1) / strip;
    par_for_rows(strips, [&](std::size_t s) {
      const std::size_t r0 = s * strip, r1 = std::min(rows_, r0 + strip);
      for (std::size_t i = first_[r0]; i < first_[r1]; ++i) sets_[i] = Index(i);
      for (std::size_t r = r0 + 1; r < r1; ++r) unite_rows(r);
      // Within a strip every parent is an earlier run of the strip, so one
      // pass in order points every run at the strip's root.
      for (std::size_t i = first_[r0]; i < first_[r1]; ++i) sets_[i] = sets_[sets_[i]];
    });
    // The seams, in order: each links roots of its lower strip to roots of
    // earlier strips only.
    for (std::size_t r = strip; r < rows_; r += strip) unite_rows(r);
  }

  // The patches' numbers, by first appearance, one per root run (others
  // left unset); returns how many there are.
  std::size_t number_roots(Buffer<std::int32_t>& numbers) const {
    std::vector<std::size_t> per_row(rows_);
    par_for_rows(rows_, [&](std::size_t r) {
      std::size_t n = 0;
      for (std::size_t i = first_[r]; i < first_[r + 1]; ++i) n += sets_[i] == Index(i);
      per_row[r] = n;
    });
    std::size_t total = 0;
    for (std::size_t& n : per_row) total += std::exchange(n, total);  // rows' first numbers - 1
    if (total > std::size_t(std::numeric_limits<std::int32_t>::max()))
      throw Error::other("more than 2147483647 patches: labels would overflow");
    numbers = Buffer<std::int32_t>(sets_.size());  // read at roots only
    par_for_rows(rows_, [&](std::size_t r) {
      std::size_t next = per_row[r];
      for (std::size_t i = first_[r]; i < first_[r + 1]; ++i)
        if (sets_[i] == Index(i)) numbers[i] = std::int32_t(++next);
    });
    return total;
  }

  // Every cell takes its run's root's number; invalid cells 0.
  void label_cells(const Buffer<std::int32_t>& numbers, Grid<std::int32_t>& labels) const {
    par_for_rows(rows_, [&](std::size_t r) {
      const std::span<std::int32_t> row = labels.row(r);
      std::fill(row.begin(), row.end(), 0);
      for (std::size_t j = 0; j < runs_[r].size(); ++j) {
        const Run<Index>& run = runs_[r][j];
        std::fill(row.begin() + std::ptrdiff_t(run.c0), row.begin() + std::ptrdiff_t(run.c1),
                  numbers[sets_.root(Index(first_[r] + j))]);
      }
    });
  }

 private:
  // Unites each run of row r with the runs of row r - 1 of its class that it
  // touches: columns overlapping, or (8-connectivity) meeting at a corner.
  void unite_rows(std::size_t r) {
    const std::vector<Run<Index>>& above = runs_[r - 1];
    const std::vector<Run<Index>>& here = runs_[r];
    std::size_t a = 0;
    for (std::size_t h = 0; h < here.size(); ++h) {
      const Run<Index>& run = here[h];
      while (a < above.size() && std::size_t(above[a].c1) + reach_ <= run.c0) ++a;
      for (std::size_t k = a; k < above.size() && above[k].c0 < std::size_t(run.c1) + reach_; ++k)
        if (above[k].key == run.key) sets_.unite(Index(first_[r - 1] + k), Index(first_[r] + h));
    }
  }

  const Raster<double>& raster_;
  std::size_t reach_;  // how far past a run's ends a touching run may start: 1 with corners
  std::size_t rows_, cols_;
  std::vector<std::vector<Run<Index>>> runs_;  // by row, west to east
  std::vector<std::size_t> first_;             // index of each row's first run; total last
  DisjointSets<Index> sets_;
};

// Whether runs average at least 8 cells, judged on every 16th row: then the
// run form does less work than the cell form.
bool long_runs(const Raster<double>& raster) {
  const std::size_t rows = raster.rows(), cols = raster.cols();
  std::vector<std::size_t> runs((rows + 15) / 16, 0);
  par_for_rows(runs.size(), [&](std::size_t s) {
    const std::span<const double> cells = raster.data.row(s * 16);
    std::size_t n = 0;
    for (std::size_t c = 0; c < cols; ++c)
      n += raster.is_valid(cells[c]) &&
           (c == 0 || !raster.is_valid(cells[c - 1]) ||
            (cells[c] != cells[c - 1] && class_key(cells[c]) != class_key(cells[c - 1])));
    runs[s] = n;
  });
  std::size_t total = 0;
  for (const std::size_t n : runs) total += n;
  return total * 8 <= runs.size() * cols;
}

template <class Body>
auto with_index_type(const Raster<double>& raster, Body&& body) {
  if (raster.rows() == 0 || raster.cols() == 0) throw Error::other("Empty raster");
  // 32-bit indices (and run columns) where the grid allows: less memory, and
  // faster. A grid never holds more runs than cells.
  if (raster.rows() * raster.cols() < std::numeric_limits<std::uint32_t>::max())
    return body.template operator()<std::uint32_t>();
  return body.template operator()<std::uint64_t>();
}

}  // namespace

std::pair<Raster<std::int32_t>, std::size_t> label_patches(const Raster<double>& classification,
                                                           bool connectivity8) {
  return with_index_type(classification, [&]<class Index>() {
    auto labels = Grid<std::int32_t>::uninitialized(classification.rows(), classification.cols());
    std::size_t patches;
    if (long_runs(classification)) {
      RunLabelling<Index> labelling(classification, connectivity8);
      labelling.unite_all();
      Buffer<std::int32_t> numbers;
      patches = labelling.number_roots(numbers);
      labelling.label_cells(numbers, labels);
    } else {
      CellLabelling<Index> labelling(classification, connectivity8);
      labelling.unite_all();
      patches = labelling.number_roots(labels);
      labelling.label_cells(labels);
    }
    Raster<std::int32_t> out{std::move(labels), classification.transform, classification.crs, 0};
    return std::pair{std::move(out), patches};
  });
}

std::size_t count_patches(const Raster<double>& classification, bool connectivity8) {
  return with_index_type(classification, [&]<class Index>() {
    if (long_runs(classification)) {
      RunLabelling<Index> labelling(classification, connectivity8);
      labelling.unite_all();
      Buffer<std::int32_t> numbers;
      return labelling.number_roots(numbers);
    }
    CellLabelling<Index> labelling(classification, connectivity8);
    labelling.unite_all();
    Grid<std::int32_t> none;
    return labelling.number_roots(none);
  });
}

}  // namespace velmora::landscape
