// Huang's running-histogram filter (Huang, Yang and Tang 1979), made for
// floating-point rasters and for many cores.
//
// The raster is cut into tiles that run in parallel. A tile ranks the valid
// cells its windows can reach once, by sorting them (by value, then by
// position, so that equal values keep the order in which a window lists
// them); from then on a window's histogram is a set of ranks: a bit per rank,
// with a count of set bits per group of 4096 ranks. While a window slides one
// column east, each of its rows gives up one cell and takes in one, a bit
// flip each, and an order statistic is found by skipping whole groups, then
// whole words, then bits. No window is ever sorted.

#include "statistics/focal_median.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "par_map.hpp"

namespace velmora::stats {

namespace {

constexpr std::size_t kInvalid = std::numeric_limits<std::size_t>::max();

// Orders doubles as unsigned integers; 0.0 and -0.0 share a key.
std::uint64_t order_key(double v) noexcept {
  const auto bits = std::bit_cast<std::uint64_t>(v == 0.0 ? 0.0 : v);
  return bits >> 63 ? ~bits : bits | (std::uint64_t{1} << 63);
}

// Position (0-based) of the k-th set bit of `word`, k >= 1.
unsigned select_in_word(std::uint64_t word, unsigned k) noexcept {
  unsigned base = 0;
  for (unsigned half = 32; half >= 8; half /= 2) {
    const std::uint64_t low = word & ((std::uint64_t{1} << half) - 1);
    const auto count = unsigned(std::popcount(low));
    if (k > count) {
      k -= count;
      word >>= half;
      base += half;
    } else {
      word = low;
    }
  }
  for (; k > 1; --k) word &= word - 1;
  return base + unsigned(std::countr_zero(word));
}

// The ranks present in a window: one bit per rank, and the number of set bits
// in each group of 64 words.
class RankSet {
 public:
  explicit RankSet(std::size_t ranks)
      : words_((ranks + 63) / 64, 0), groups_((words_.size() + 63) / 64, 0) {}

  void clear() {
    std::fill(words_.begin(), words_.end(), 0);
    std::fill(groups_.begin(), groups_.end(), 0);
    size_ = 0;
  }
  std::size_t size() const noexcept { return size_; }

  void insert(std::size_t rank) noexcept {
    words_[rank / 64] |= std::uint64_t{1} << (rank % 64);
    ++groups_[rank / 4096];
    ++size_;
  }
  void erase(std::size_t rank) noexcept {
    words_[rank / 64] &= ~(std::uint64_t{1} << (rank % 64));
    --groups_[rank / 4096];
    --size_;
  }

  // The k-th smallest rank present, 1 <= k <= size().
  std::size_t select(std::size_t k) const noexcept {
    std::size_t g = 0;
    for (; groups_[g] < k; ++g) k -= groups_[g];
    std::size_t w = g * 64;
    for (;; ++w) {
      const auto count = std::size_t(std::popcount(words_[w]));
      if (count >= k) break;
      k -= count;
    }
    return w * 64 + select_in_word(words_[w], unsigned(k));
  }

 private:
  std::vector<std::uint64_t> words_;
  std::vector<std::uint32_t> groups_;
  std::size_t size_ = 0;
};

struct Tile {
  std::size_t r0, r1, c0, c1;  // output cells [r0, r1) x [c0, c1)
};

class TileFilter {
 public:
  TileFilter(const Raster<double>& raster, const std::vector<std::size_t>& half_widths,
             std::optional<double> percent, Grid<double>& out)
      : raster_(raster), half_widths_(half_widths), percent_(percent), out_(out) {}

  void run(const Tile& tile) {
    rank_region(tile);
    RankSet window(sorted_.size());
    const std::size_t radius = half_widths_.size() / 2, rows = raster_.rows(),
                      cols = raster_.cols();
    for (std::size_t r = tile.r0; r < tile.r1; ++r) {
      const std::size_t first = r >= radius ? r - radius : 0;
      const std::size_t last = radius < rows - r ? r + radius : rows - 1;
      window.clear();
      const std::span<double> row = out_.row(r);
      for (std::size_t c = tile.c0; c < tile.c1; ++c) {
        for (std::size_t rr = first; rr <= last; ++rr) {
          const std::size_t h = half_widths_[rr + radius - r];
          if (c == tile.c0) {  // the first window of the row, from scratch
            const std::size_t lo = c >= h ? c - h : 0, hi = std::min(cols - 1, c + h);
            for (std::size_t cc = lo; cc <= hi; ++cc) take(window, rr, cc, true);
          } else {
            if (c > h) take(window, rr, c - h - 1, false);
            if (h < cols - c) take(window, rr, c + h, true);
          }
        }
        row[c] = answer(window);
      }
    }
  }

 private:
  // Ranks every valid cell the tile's windows reach, by value and then by
  // position (row-major), as a stable sort of a window's values would order them.
  void rank_region(const Tile& tile) {
    const std::size_t radius = half_widths_.size() / 2;
    ra_ = tile.r0 >= radius ? tile.r0 - radius : 0;
    const std::size_t rb = std::min(raster_.rows(), tile.r1 + std::min(radius, raster_.rows()));
    ca_ = tile.c0 >= radius ? tile.c0 - radius : 0;
    const std::size_t cb = std::min(raster_.cols(), tile.c1 + std::min(radius, raster_.cols()));
    width_ = cb - ca_;
    struct Entry {
      std::uint64_t key;
      std::size_t position;
    };
    std::vector<Entry> entries;
    entries.reserve((rb - ra_) * width_);
    rank_of_.assign((rb - ra_) * width_, kInvalid);
    for (std::size_t r = ra_; r < rb; ++r) {
      const double* cells = raster_.data.row(r).data();
      for (std::size_t c = ca_; c < cb; ++c)
        if (raster_.is_valid(cells[c]))
          entries.push_back({order_key(cells[c]), (r - ra_) * width_ + (c - ca_)});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      return a.key != b.key ? a.key < b.key : a.position < b.position;
    });
    sorted_.resize(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const std::size_t p = entries[i].position;
      rank_of_[p] = i;
      sorted_[i] = raster_.data(ra_ + p / width_, ca_ + p % width_);
    }
  }

  void take(RankSet& window, std::size_t r, std::size_t c, bool in) const noexcept {
    const std::size_t rank = rank_of_[(r - ra_) * width_ + (c - ca_)];
    if (rank == kInvalid) return;
    if (in) window.insert(rank);
    else window.erase(rank);
  }

  double answer(const RankSet& window) const noexcept {
    const std::size_t n = window.size();
    if (n == 0) return std::numeric_limits<double>::quiet_NaN();
    if (percent_) {
      const double position = std::round(double(n - 1) * (*percent_ / 100.0));
      const std::size_t t = position > 0.0 ? std::min(std::size_t(position), n - 1) : 0;
      return sorted_[window.select(t + 1)];
    }
    if (n % 2 == 1) return sorted_[window.select(n / 2 + 1)];
    return (sorted_[window.select(n / 2)] + sorted_[window.select(n / 2 + 1)]) * 0.5;
  }

  const Raster<double>& raster_;
  const std::vector<std::size_t>& half_widths_;
  std::optional<double> percent_;
  Grid<double>& out_;
  std::size_t ra_ = 0, ca_ = 0, width_ = 0;  // the ranked region's corner and width
  std::vector<std::size_t> rank_of_;         // rank of each region cell, or kInvalid
  std::vector<double> sorted_;               // the region's valid values by rank
};

}  // namespace

Grid<double> focal_rank(const Raster<double>& raster, const std::vector<std::size_t>& half_widths,
                        std::optional<double> percent) {
  const std::size_t rows = raster.rows(), cols = raster.cols();
  auto out = Grid<double>::uninitialized(rows, cols);
  if (rows == 0 || cols == 0) return out;
  // Tiles wide against the radius, so that ranking the margin they share with
  // their neighbours costs little next to sliding.
  const std::size_t radius = half_widths.size() / 2;
  const std::size_t tile_rows = std::max<std::size_t>(32, radius / 2);
  const std::size_t tile_cols = std::max<std::size_t>(256, 2 * radius);
  const std::size_t across = (cols + tile_cols - 1) / tile_cols;
  const std::size_t down = (rows + tile_rows - 1) / tile_rows;
  par_for_rows(down * across, [&](std::size_t t) {
    const std::size_t r0 = (t / across) * tile_rows, c0 = (t % across) * tile_cols;
    TileFilter(raster, half_widths, percent, out)
        .run({r0, std::min(rows, r0 + tile_rows), c0, std::min(cols, c0 + tile_cols)});
  });
  return out;
}

}  // namespace velmora::stats
