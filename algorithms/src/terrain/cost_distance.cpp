// Accumulated cost by Dijkstra's (1959) search with lazy deletion: a relaxation
// that lowers a cell's distance queues it anew, and entries that are stale when
// they come out are skipped.
//
// A step never lowers a distance (costs are at least 0, and a rounded sum is
// never below either term), so the distances do not depend on the order in
// which queued cells are expanded, as long as a cell lowered after its
// expansion is expanded again: each ends as the least, over every path from a
// source, of its step costs added up along the path. Two queues use this:
//  - when every passable cost is positive and they span a moderate range,
//    cells are expanded bucket by bucket, buckets half as wide as the cheapest
//    step, in any order within a bucket (Dial's buckets; no step can lead back
//    into the bucket it starts from, so little is expanded twice);
//  - otherwise a radix heap expands them in order of distance.

#include "terrain/cost_distance.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "monotone_cell_queue.hpp"
#include "source_cells.hpp"

namespace velmora::terrain {
namespace {

struct Step {
  int dr, dc;
  double length;  // in cells
};

constexpr double kSqrt2 = 1.4142135623730951;
// Row-major rather than D8's order, so a cell's neighbours are read in memory
// order; the distances do not depend on the order (see the top of the file).
constexpr std::array<Step, 8> kSteps = {{{-1, -1, kSqrt2}, {-1, 0, 1.0}, {-1, 1, kSqrt2},
                                         {0, -1, 1.0}, {0, 1, 1.0},
                                         {1, -1, kSqrt2}, {1, 0, 1.0}, {1, 1, kSqrt2}}};

// Beyond this many buckets the scan over empty ones would cost more than the
// heap saves.
constexpr std::size_t kMostBuckets = std::size_t(1) << 16;

bool passable(double cost) noexcept { return cost >= 0.0; }

// Cells queued in buckets of keys [k w, (k + 1) w); a pop returns any entry of
// the lowest non-empty bucket. Keys pushed must not be below the last key
// popped nor more than `span` above it. The buckets form a ring large enough
// for that span. Rounding of the bucket index can only change the order of
// expansion, never lose an entry: the ring is scanned until it is empty.
// A bit per bucket tells which hold entries, so the scan skips 64 empty ones
// at a time: where the frontier is a narrow chain of dear steps, each pop
// would otherwise pass thousands of empty buckets.
class BucketQueue {
 public:
  BucketQueue(double width, double span)
      : width_(width), buckets_(std::size_t(std::ceil(span / width)) + 2),
        occupied_((buckets_.size() + 63) / 64) {}

  bool empty() const noexcept { return size_ == 0; }

  void push(double key, std::size_t cell) {
    const double index = std::min(key / width_, 0x1p62);
    const std::size_t b = std::size_t(index) % buckets_.size();
    buckets_[b].push_back({key, cell});
    occupied_[b / 64] |= std::uint64_t(1) << (b % 64);
    ++size_;
  }

  CellEntry pop() {
    const std::size_t from = current_ % buckets_.size();
    const std::size_t b = next_occupied(from);
    current_ += (b + buckets_.size() - from) % buckets_.size();
    std::vector<CellEntry>& bucket = buckets_[b];
    const CellEntry entry = bucket.back();
    bucket.pop_back();
    if (bucket.empty()) occupied_[b / 64] &= ~(std::uint64_t(1) << (b % 64));
    --size_;
    return entry;
  }

 private:
  // The first bucket at or after `from`, round the ring, that holds entries
  // (there is one: the queue is not empty).
  std::size_t next_occupied(std::size_t from) const noexcept {
    std::size_t word = from / 64;
    std::uint64_t bits = occupied_[word] & (~std::uint64_t(0) << (from % 64));
    while (bits == 0) {
      word = (word + 1) % occupied_.size();
      bits = occupied_[word];  // back at the start, its bits before `from` come last
    }
    return word * 64 + std::size_t(std::countr_zero(bits));
  }

  double width_;
  std::vector<std::vector<CellEntry>> buckets_;
  std::vector<std::uint64_t> occupied_;  // bit b % 64 of word b / 64: bucket b holds entries
  std::size_t current_ = 0;  // absolute index of the lowest bucket that may hold entries
  std::size_t size_ = 0;
};

template <class Queue>
void search(const Grid<double>& cost, Grid<double>& distance, Queue& queue) {
  const std::size_t rows = cost.rows(), cols = cost.cols();
  CancellationPoll poll;
  while (!queue.empty()) {
    poll();
    const CellEntry entry = queue.pop();
    const std::size_t i = entry.cell;
    const double d = entry.key;
    if (d > distance[i]) continue;  // stale
    const double own = cost[i];
    if (!passable(own)) continue;   // an impassable source
    const std::size_t r = i / cols, c = i % cols;
    for (const Step& step : kSteps) {
      const std::size_t nr = r + std::size_t(std::ptrdiff_t(step.dr));
      const std::size_t nc = c + std::size_t(std::ptrdiff_t(step.dc));
      if (nr >= rows || nc >= cols) continue;  // below 0 wraps to a huge index
      const std::size_t n = nr * cols + nc;
      const double next = cost[n];
      if (!passable(next)) continue;
      const double candidate = (next + own) * 0.5 * step.length + d;
      if (distance[n] > candidate) {
        distance[n] = candidate;
        queue.push(candidate, n);
      }
    }
  }
}

}  // namespace

Raster<double> cost_distance(const Raster<double>& cost, std::span<const CellIndex> sources) {
  const std::size_t rows = cost.rows(), cols = cost.cols();
  if (rows == 0 || cols == 0) return Raster<double>::derived_from(cost, Grid<double>(rows, cols));
  for (const CellIndex& source : sources) check_source_inside(source, rows, cols);

  const double infinity = std::numeric_limits<double>::infinity();
  auto distance = Grid<double>::filled(rows, cols, infinity);
  auto seed = [&](auto& queue) {
    for (const CellIndex& source : sources) {
      const std::size_t i = source.row * cols + source.col;
      distance[i] = 0.0;
      queue.push(0.0, i);
    }
  };

  // A step costs at least the cheaper cell's cost and at most sqrt 2 times the
  // dearer one's; infinite costs make steps that lower nothing.
  double cheapest = infinity, dearest = 0.0;
  for (const double v : cost.data) {
    if (!passable(v)) continue;
    cheapest = std::min(cheapest, v);
    if (v < infinity) dearest = std::max(dearest, v);
  }
  const double width = cheapest / 2.0, span = kSqrt2 * dearest;
  const bool buckets_fit = width > 0.0 && span / width < double(kMostBuckets) &&
                           double(rows) * double(cols) * (span / width + 2.0) < 0x1p52;
  if (buckets_fit) {
    BucketQueue queue(width, span);
    seed(queue);
    search(cost.data, distance, queue);
  } else {
    MonotoneCellQueue queue;
    seed(queue);
    search(cost.data, distance, queue);
  }

  for (double& d : distance)
    if (std::isinf(d)) d = std::numeric_limits<double>::quiet_NaN();
  return Raster<double>::derived_from(cost, std::move(distance));
}

}  // namespace velmora::terrain
