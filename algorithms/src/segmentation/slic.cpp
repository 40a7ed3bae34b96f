#include "segmentation/slic.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "par_map.hpp"
#include "segmentation/band_stack.hpp"

namespace velmora::segmentation {
namespace {

constexpr int kIterations = 10;
constexpr double kInf = std::numeric_limits<double>::infinity();

// The part of the grid a centre searches: S cells to either side of its
// position, truncated toward zero and clipped to the raster. A centre that
// lost all its pixels (NaN position) searches nowhere.
struct SearchBox {
  std::size_t top = 0, bottom = 0, left = 0, right = 0;  // inclusive
  bool active = false;
};

// Centre k: the mean features of its pixels, then their mean row and column.
class Centres {
 public:
  Centres(std::size_t count, std::size_t bands)
      : count_(count), bands_(bands), values_(count * (bands + 2), 0.0) {}

  std::size_t size() const noexcept { return count_; }
  double* features(std::size_t k) noexcept { return values_.data() + k * (bands_ + 2); }
  const double* features(std::size_t k) const noexcept { return values_.data() + k * (bands_ + 2); }
  double& row(std::size_t k) noexcept { return features(k)[bands_]; }
  double row(std::size_t k) const noexcept { return features(k)[bands_]; }
  double& col(std::size_t k) noexcept { return features(k)[bands_ + 1]; }
  double col(std::size_t k) const noexcept { return features(k)[bands_ + 1]; }

  // Every centre becomes the mean of the pixels labelled with it, added in
  // row-major order; a centre without pixels gets a NaN position and drops
  // out. A centre's pixels all lie in the box it searched, so each centre
  // sums its own box, in parallel with the others and in the same order as a
  // row-major sweep of the whole grid.
  void move_to_members(const StackPlanes& planes, std::span<const std::int32_t> labels,
                       std::span<const SearchBox> boxes) {
    par_for_rows(size(), [&](std::size_t k) {
      double* record = features(k);
      std::fill_n(record, bands_ + 2, 0.0);
      double pixels = 0.0;
      const SearchBox& box = boxes[k];
      for (std::size_t r = box.top; box.active && r <= box.bottom; ++r)
        for (std::size_t c = box.left, i = r * planes.cols + c; c <= box.right; ++c, ++i) {
          if (labels[i] != std::int32_t(k)) continue;
          for (std::size_t b = 0; b < bands_; ++b) record[b] += planes.band(b)[i];
          record[bands_] += double(r);
          record[bands_ + 1] += double(c);
          pixels += 1.0;
        }
      if (pixels > 0.0) {
        for (std::size_t e = 0; e < bands_ + 2; ++e) record[e] /= pixels;
      } else {
        row(k) = col(k) = std::numeric_limits<double>::quiet_NaN();
      }
    });
  }

 private:
  std::size_t count_, bands_;
  std::vector<double> values_;
};

std::vector<SearchBox> search_boxes(const Centres& centres, double step, std::size_t rows,
                                    std::size_t cols) {
  std::vector<SearchBox> boxes(centres.size());
  for (std::size_t k = 0; k < centres.size(); ++k) {
    const double row = centres.row(k), col = centres.col(k);
    if (std::isnan(row) || std::isnan(col)) continue;
    boxes[k] = {std::size_t(std::max(row - step, 0.0)), std::min(std::size_t(row + step), rows - 1),
                std::size_t(std::max(col - step, 0.0)), std::min(std::size_t(col + step), cols - 1),
                true};
  }
  return boxes;
}

// One assignment: every valid pixel takes the centre at the least distance,
// the lower index on equal distances (a NaN distance never wins).
//
// Rows are independent: each row runs through the centres whose boxes cover
// it in index order, so every pixel meets its centres in the same order as a
// centre-by-centre sweep would, and gets the same label and distance.
void assign(const StackPlanes& planes, const Centres& centres, std::span<const SearchBox> boxes,
            double spatial_weight, std::span<double> distance, std::span<std::int32_t> labels) {
  const std::size_t rows = planes.rows, cols = planes.cols, bands = planes.bands();
  // The centres covering each row, by index: a compressed row list.
  std::vector<std::size_t> first(rows + 1, 0);
  for (std::size_t k = 0; k < centres.size(); ++k) {
    if (!boxes[k].active) continue;
    for (std::size_t r = boxes[k].top; r <= boxes[k].bottom; ++r) ++first[r + 1];
  }
  for (std::size_t r = 0; r < rows; ++r) first[r + 1] += first[r];
  std::vector<std::uint32_t> covering(first[rows]);
  {
    std::vector<std::size_t> fill(first.begin(), first.end() - 1);
    for (std::size_t k = 0; k < centres.size(); ++k) {
      if (!boxes[k].active) continue;
      for (std::size_t r = boxes[k].top; r <= boxes[k].bottom; ++r)
        covering[fill[r]++] = std::uint32_t(k);
    }
  }

  par_for_rows(rows, [&](std::size_t r) {
    const std::size_t base = r * cols;
    std::fill_n(distance.begin() + std::ptrdiff_t(base), cols, kInf);
    std::fill_n(labels.begin() + std::ptrdiff_t(base), cols, -1);
    std::vector<double> feature_distance(cols);
    for (std::size_t e = first[r]; e < first[r + 1]; ++e) {
      const std::uint32_t k = covering[e];
      const SearchBox& box = boxes[k];
      const double* centre = centres.features(k);
      const double dr = double(r) - centres.row(k);
      const std::size_t width = box.right - box.left + 1;
      double* f = feature_distance.data();
      std::fill_n(f, width, 0.0);
      for (std::size_t b = 0; b < bands; ++b) {
        const double* value = planes.band(b) + base + box.left;
        const double c = centre[b];
        for (std::size_t x = 0; x < width; ++x) f[x] += (value[x] - c) * (value[x] - c);
      }
      for (std::size_t x = 0; x < width; ++x) {
        const std::size_t i = base + box.left + x;
        const double dc = double(box.left + x) - centres.col(k);
        const double d = f[x] + spatial_weight * (dc * dc + dr * dr);
        if (planes.valid[i] && d < distance[i]) {
          distance[i] = d;
          labels[i] = std::int32_t(k);
        }
      }
    }
  });
}

// The grid step: sqrt(N / n_segments) rounded half away from zero, at least 1.
std::size_t grid_step(std::size_t pixels, std::size_t n_segments) {
  const double step = std::round(std::max(std::sqrt(double(pixels) / double(n_segments)), 1.0));
  return std::max<std::size_t>(1, std::size_t(step));
}

// Union-find with path halving; a union hangs x's root under y's root.
class Forest {
 public:
  explicit Forest(std::size_t n) : parent_(n) {
    for (std::size_t i = 0; i < n; ++i) parent_[i] = std::uint32_t(i);
  }
  std::uint32_t find(std::uint32_t x) noexcept {
    while (parent_[x] != x) {
      parent_[x] = parent_[parent_[x]];
      x = parent_[x];
    }
    return x;
  }
  void join(std::uint32_t x, std::uint32_t y) noexcept {
    const std::uint32_t rx = find(x), ry = find(y);
    if (rx != ry) parent_[rx] = ry;
  }

 private:
  std::vector<std::uint32_t> parent_;
};

// A stretch of one row whose pixels share a label (0 or more).
struct Run {
  std::uint32_t row, begin, end;  // columns [begin, end)
  std::int32_t label;
};

// The runs of every row, row by row; `first[r]` is row r's first run.
std::vector<Run> label_runs(std::span<const std::int32_t> labels, std::size_t rows,
                            std::size_t cols, std::vector<std::size_t>& first) {
  std::vector<Run> runs;
  first.assign(rows + 1, 0);
  for (std::size_t r = 0; r < rows; ++r) {
    throw_if_cancelled();
    first[r] = runs.size();
    const std::int32_t* row = labels.data() + r * cols;
    for (std::size_t c = 0; c < cols;) {
      std::size_t end = c + 1;
      while (end < cols && row[end] == row[c]) ++end;
      if (row[c] >= 0) runs.push_back({std::uint32_t(r), std::uint32_t(c), std::uint32_t(end), row[c]});
      c = end;
    }
  }
  first[rows] = runs.size();
  return runs;
}

}  // namespace

namespace {

// enforce_connectivity_4 in place: every tally reads the labels as given, and
// the new labels are written only once all are decided.
void absorb_small_fragments(std::span<std::int32_t> labels, std::size_t rows, std::size_t cols,
                            std::size_t min_size) {
  // Components are found over runs of equal labels rather than pixels: runs
  // of one label that share a column with a run in the row above belong
  // together. Labels are large patches, so there are far fewer runs. These
  // passes run on this thread alone: they poll as they go.
  std::vector<std::size_t> first;
  const std::vector<Run> runs = label_runs(labels, rows, cols, first);
  Forest forest(runs.size());
  for (std::size_t r = 1; r < rows; ++r) {
    throw_if_cancelled();
    std::size_t above = first[r - 1];
    for (std::size_t i = first[r]; i < first[r + 1]; ++i) {
      while (above < first[r] && runs[above].end <= runs[i].begin) ++above;
      for (std::size_t j = above; j < first[r] && runs[j].begin < runs[i].end; ++j)
        if (runs[j].label == runs[i].label) forest.join(std::uint32_t(i), std::uint32_t(j));
    }
  }
  std::vector<std::uint32_t> root(runs.size());
  std::vector<std::size_t> size(runs.size(), 0);
  CancellationPoll poll;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    poll();
    root[i] = forest.find(std::uint32_t(i));
    size[root[i]] += runs[i].end - runs[i].begin;
  }

  // The pixels of each small component, grouped by component in order of
  // their first pixel, row-major within each.
  constexpr std::uint32_t kLarge = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> component(runs.size(), kLarge);  // by root
  std::vector<std::size_t> start{0};
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (size[root[i]] >= min_size || component[root[i]] != kLarge) continue;
    component[root[i]] = std::uint32_t(start.size() - 1);
    start.push_back(start.back() + size[root[i]]);
  }
  std::vector<std::uint32_t> members(start.back());
  {
    std::vector<std::size_t> fill(start.begin(), start.end() - 1);
    for (std::size_t i = 0; i < runs.size(); ++i) {
      poll();
      if (component[root[i]] == kLarge) continue;
      std::size_t& next = fill[component[root[i]]];
      for (std::uint32_t c = runs[i].begin; c < runs[i].end; ++c)
        members[next++] = std::uint32_t(runs[i].row * cols + c);
    }
  }

  const std::size_t n = rows * cols;
  std::vector<std::int32_t> absorbed_by(start.size() - 1, -1);  // per small component
  std::vector<std::int32_t> touching;
  for (std::size_t c = 0; c + 1 < start.size(); ++c) {
    poll();
    const std::span<const std::uint32_t> pixels(members.data() + start[c], start[c + 1] - start[c]);
    const std::int32_t own = labels[pixels[0]];
    touching.clear();
    const auto tally = [&](std::size_t j) {
      if (labels[j] >= 0 && labels[j] != own) touching.push_back(labels[j]);
    };
    for (const std::uint32_t i : pixels) {
      if (i >= cols) tally(i - cols);
      if (i + cols < n) tally(i + cols);
      if (i % cols != 0) tally(i - 1);
      if (i % cols != cols - 1) tally(i + 1);
    }
    if (touching.empty()) continue;
    // The most frequent label; ascending order makes the smallest win ties.
    std::sort(touching.begin(), touching.end());
    std::int32_t best = touching[0];
    std::size_t best_count = 0;
    for (std::size_t a = 0; a < touching.size();) {
      std::size_t b = a;
      while (b < touching.size() && touching[b] == touching[a]) ++b;
      if (b - a > best_count) {
        best_count = b - a;
        best = touching[a];
      }
      a = b;
    }
    absorbed_by[c] = best;
  }
  for (std::size_t c = 0; c + 1 < start.size(); ++c)
    if (absorbed_by[c] >= 0)
      for (std::size_t m = start[c]; m < start[c + 1]; ++m) labels[members[m]] = absorbed_by[c];
}

}  // namespace

std::vector<std::int32_t> enforce_connectivity_4(std::span<const std::int32_t> labels,
                                                 std::size_t rows, std::size_t cols,
                                                 std::size_t min_size) {
  std::vector<std::int32_t> out(labels.begin(), labels.end());
  absorb_small_fragments(out, rows, cols, min_size);
  return out;
}

Raster<std::int32_t> slic(std::span<const Raster<double>> bands, std::size_t n_segments,
                          double compactness) {
  if (bands.empty()) throw Error::algorithm("SLIC needs at least one band");
  if (n_segments < 2) throw Error::algorithm("SLIC n_segments must be >= 2");
  if (!(compactness > 0.0)) throw Error::algorithm("SLIC compactness must be > 0");
  require_stack_shape(bands, "SLIC");
  const std::size_t rows = bands[0].rows(), cols = bands[0].cols(), n = rows * cols;

  const StackPlanes planes = stack_planes(bands, Scaling::UnitRange);
  const std::size_t step = grid_step(n, n_segments);
  const std::size_t grid_rows = (rows + step - 1) / step, grid_cols = (cols + step - 1) / step;
  Centres centres(grid_rows * grid_cols, planes.bands());
  for (std::size_t gr = 0; gr < grid_rows; ++gr)
    for (std::size_t gc = 0; gc < grid_cols; ++gc) {
      const std::size_t k = gr * grid_cols + gc;
      const std::size_t r = std::min(gr * step + step / 2, rows - 1);
      const std::size_t c = std::min(gc * step + step / 2, cols - 1);
      for (std::size_t b = 0; b < planes.bands(); ++b)
        centres.features(k)[b] = planes.band(b)[r * cols + c];
      centres.row(k) = double(r);
      centres.col(k) = double(c);
    }

  const double step_f = double(step);
  const double spatial_weight = (compactness / step_f) * (compactness / step_f);
  Buffer<double> distance(n);
  Buffer<std::int32_t> labels(n);
  for (int iteration = 0; iteration < kIterations; ++iteration) {
    throw_if_cancelled();
    const std::vector<SearchBox> boxes = search_boxes(centres, step_f, rows, cols);
    assign(planes, centres, boxes, spatial_weight, distance, labels);
    // The tenth assignment is the result; moving the centres after it changes nothing.
    if (iteration + 1 < kIterations) centres.move_to_members(planes, labels, boxes);
  }

  const std::size_t min_size = std::max<std::size_t>(1, step * step / 4);
  absorb_small_fragments(labels, rows, cols, min_size);  // enforce_connectivity_4, in place
  return numbered_regions(bands[0], centres.size(), [&](std::size_t i) {
    return labels[i] < 0 ? kNoRegion : std::uint32_t(labels[i]);
  });
}

}  // namespace velmora::segmentation
