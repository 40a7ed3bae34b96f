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
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <utility>

#include "par_map.hpp"
#include "pool.hpp"
#include "statistics/focal_statistic.hpp"
#include "window/window_shape.hpp"

namespace velmora::stats {

namespace {

// Orders doubles as unsigned integers; 0.0 and -0.0 share a key.
std::uint64_t order_key(double v) noexcept {
  const auto bits = std::bit_cast<std::uint64_t>(v == 0.0 ? 0.0 : v);
  return bits >> 63 ? ~bits : bits | (std::uint64_t{1} << 63);
}

// Set bits of a word. The baseline x86-64 target has no population-count
// instruction, and the library call it falls back to costs more than this.
inline unsigned bit_count(std::uint64_t x) noexcept {
  x -= (x >> 1) & 0x5555555555555555u;
  x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
  x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fu;
  return unsigned((x * 0x0101010101010101u) >> 56);
}

// Position of the k-th set bit (k = 1, 2, ...) of each byte value, 8 when
// the byte has fewer: a constant table for the last step of select_in_word.
constexpr auto kSelectInByte = [] {
  std::array<std::array<std::uint8_t, 8>, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    unsigned found = 0;
    for (auto& position : table[byte]) position = 8;
    for (unsigned bit = 0; bit < 8; ++bit)
      if (byte >> bit & 1) table[byte][found++] = std::uint8_t(bit);
  }
  return table;
}();

// Position (0-based) of the k-th set bit of `word`, 1 <= k <= its set bits:
// the running bit counts of its bytes, side by side in one word, tell which
// byte holds it (broadword selection, Vigna 2008); a table finishes the byte.
unsigned select_in_word(std::uint64_t word, unsigned k) noexcept {
  constexpr std::uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
  std::uint64_t counts = word - ((word >> 1) & 0x5555555555555555u);
  counts = (counts & 0x3333333333333333u) + ((counts >> 2) & 0x3333333333333333u);
  counts = (counts + (counts >> 4)) & 0x0f0f0f0f0f0f0f0fu;
  const std::uint64_t running = counts * kOnes;  // byte i: set bits in bytes 0 .. i
  const std::uint64_t rank = k - 1;
  // A high bit for each byte whose running count is at most `rank`.
  const std::uint64_t below = ((rank * kOnes | kHighs) - running) & kHighs;
  const unsigned byte = unsigned(((below >> 7) * kOnes) >> 56);  // bytes before the one holding it
  const unsigned before = byte == 0 ? 0 : unsigned((running >> (8 * byte - 8)) & 0xff);
  return 8 * byte + kSelectInByte[(word >> (8 * byte)) & 0xff][rank - before];
}

// The ranks present in a window: one bit per rank, and the number of set bits
// in each group of 64 words. Order statistics are searched from a finger left
// where the last search ended, since neighbouring windows have close ranks.
class RankSet {
 public:
  // Room for ranks 0 .. ranks - 1, all absent.
  void resize(std::size_t ranks) {
    words_.assign((ranks + 63) / 64, 0);
    groups_.assign((words_.size() + 63) / 64, 0);
    size_ = finger_ = below_ = 0;
  }

  void clear() {
    std::fill(words_.begin(), words_.end(), 0);
    std::fill(groups_.begin(), groups_.end(), 0);
    size_ = finger_ = below_ = 0;
  }
  std::size_t size() const noexcept { return size_; }

  void insert(std::size_t rank) noexcept {
    words_[rank / 64] |= std::uint64_t{1} << (rank % 64);
    ++groups_[rank / 4096];
    ++size_;
    below_ += rank / 64 < finger_;
  }
  void erase(std::size_t rank) noexcept {
    words_[rank / 64] &= ~(std::uint64_t{1} << (rank % 64));
    --groups_[rank / 4096];
    --size_;
    below_ -= rank / 64 < finger_;
  }

  // The k-th smallest rank present, 1 <= k <= size().
  std::size_t select(std::size_t k) noexcept {
    std::size_t w = finger_, below = below_;  // below: set bits in words [0, w)
    while (below >= k) {  // back, a group at a time where one fits
      if (w % 64 == 0 && below - groups_[w / 64 - 1] >= k) {
        below -= groups_[w / 64 - 1];
        w -= 64;
      } else {
        --w;
        below -= std::size_t(bit_count(words_[w]));
      }
    }
    for (;;) {  // forward to the word holding the k-th
      if (w % 64 == 0 && below + groups_[w / 64] < k) {
        below += groups_[w / 64];
        w += 64;
        continue;
      }
      const auto count = std::size_t(bit_count(words_[w]));
      if (below + count >= k) break;
      below += count;
      ++w;
    }
    finger_ = w;
    below_ = below;
    return w * 64 + select_in_word(words_[w], unsigned(k - below));
  }

 private:
  std::vector<std::uint64_t> words_;
  std::vector<std::uint32_t> groups_;
  std::size_t size_ = 0;
  std::size_t finger_ = 0, below_ = 0;  // a word, and the set bits before it
};

// A cell of a tile's region by value: its order key and its position.
struct Entry {
  std::uint64_t key;
  std::size_t position;
};

// Sorts entries by key, keeping the order of equal keys: a least-significant
// digit radix sort, byte by byte, skipping bytes all keys share.
void radix_sort(std::vector<Entry>& entries, std::vector<Entry>& scratch) {
  scratch.resize(entries.size());
  std::array<std::array<std::size_t, 256>, 8> counts{};
  for (const Entry& e : entries)
    for (unsigned d = 0; d < 8; ++d) ++counts[d][(e.key >> (8 * d)) & 0xff];
  for (unsigned d = 0; d < 8; ++d) {
    if (std::ranges::any_of(counts[d], [&](std::size_t n) { return n == entries.size(); }))
      continue;  // every key has the same byte here
    std::size_t start = 0;
    for (std::size_t& n : counts[d]) start += std::exchange(n, start);
    for (const Entry& e : entries) scratch[counts[d][(e.key >> (8 * d)) & 0xff]++] = e;
    entries.swap(scratch);
  }
}

struct Tile {
  std::size_t r0, r1, c0, c1;  // output cells [r0, r1) x [c0, c1)
};

// One worker's filter: ranks a tile's region, then slides the windows of the
// tile's rows. Ranks are 32-bit where a region has fewer cells than that
// counts, to keep the rank table small in the cache.
template <class Rank>
class TileFilter {
 public:
  TileFilter(const Raster<double>& raster, const std::vector<std::size_t>& half_widths,
             std::optional<double> percent, Grid<double>& out)
      : raster_(raster), half_widths_(half_widths), percent_(percent), out_(out) {}

  void run(const Tile& tile) {
    rank_region(tile);
    window_.resize(sorted_.size());
    const std::size_t radius = half_widths_.size() / 2, rows = raster_.rows(),
                      cols = raster_.cols();
    for (std::size_t r = tile.r0; r < tile.r1; ++r) {
      // The window's rows: where column c of each sits in the rank table,
      // and its half-width.
      const std::size_t first = r >= radius ? r - radius : 0;
      const std::size_t last = radius < rows - r ? r + radius : rows - 1;
      spans_.clear();
      for (std::size_t rr = first; rr <= last; ++rr)
        spans_.push_back({std::ptrdiff_t((rr - ra_) * width_) - std::ptrdiff_t(ca_),
                          half_widths_[rr + radius - r]});
      window_.clear();
      const std::span<double> row = out_.row(r);
      for (const Span& span : spans_) {  // the first window of the row, from scratch
        const std::size_t lo = tile.c0 >= span.h ? tile.c0 - span.h : 0;
        const std::size_t hi = std::min(cols - 1, tile.c0 + span.h);
        for (std::size_t c = lo; c <= hi; ++c) insert(span.at + std::ptrdiff_t(c));
      }
      row[tile.c0] = answer();
      for (std::size_t c = tile.c0 + 1; c < tile.c1; ++c) {
        for (const Span& span : spans_) {
          if (c > span.h) erase(span.at + std::ptrdiff_t(c - span.h - 1));
          if (span.h < cols - c) insert(span.at + std::ptrdiff_t(c + span.h));
        }
        row[c] = answer();
      }
    }
  }

 private:
  static constexpr Rank kInvalid = std::numeric_limits<Rank>::max();

  struct Span {
    std::ptrdiff_t at;  // index in the rank table of column 0 of this window row
    std::size_t h;      // half-width
  };

  // Ranks every valid cell the tile's windows reach, by value and then by
  // position (row-major), as a stable sort of a window's values would order them.
  void rank_region(const Tile& tile) {
    const std::size_t radius = half_widths_.size() / 2;
    ra_ = tile.r0 >= radius ? tile.r0 - radius : 0;
    const std::size_t rb = std::min(raster_.rows(), tile.r1 + std::min(radius, raster_.rows()));
    ca_ = tile.c0 >= radius ? tile.c0 - radius : 0;
    const std::size_t cb = std::min(raster_.cols(), tile.c1 + std::min(radius, raster_.cols()));
    width_ = cb - ca_;
    entries_.clear();
    entries_.reserve((rb - ra_) * width_);
    rank_of_.assign((rb - ra_) * width_, kInvalid);
    for (std::size_t r = ra_; r < rb; ++r) {
      const double* cells = raster_.data.row(r).data();
      for (std::size_t c = ca_; c < cb; ++c)
        if (raster_.is_valid(cells[c]))
          entries_.push_back({order_key(cells[c]), (r - ra_) * width_ + (c - ca_)});
    }
    radix_sort(entries_, scratch_);  // stable: equal values stay in position order
    sorted_.resize(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      const std::size_t p = entries_[i].position;
      rank_of_[p] = Rank(i);
      sorted_[i] = raster_.data(ra_ + p / width_, ca_ + p % width_);
    }
  }

  void insert(std::ptrdiff_t index) noexcept {
    if (const Rank rank = rank_of_[std::size_t(index)]; rank != kInvalid) window_.insert(rank);
  }
  void erase(std::ptrdiff_t index) noexcept {
    if (const Rank rank = rank_of_[std::size_t(index)]; rank != kInvalid) window_.erase(rank);
  }

  double answer() noexcept {
    const std::size_t n = window_.size();
    if (n == 0) return std::numeric_limits<double>::quiet_NaN();
    if (percent_) {
      const double position = std::round(double(n - 1) * (*percent_ / 100.0));
      const std::size_t t = position > 0.0 ? std::min(std::size_t(position), n - 1) : 0;
      return sorted_[window_.select(t + 1)];
    }
    if (n % 2 == 1) return sorted_[window_.select(n / 2 + 1)];
    return (sorted_[window_.select(n / 2)] + sorted_[window_.select(n / 2 + 1)]) * 0.5;
  }

  const Raster<double>& raster_;
  const std::vector<std::size_t>& half_widths_;
  std::optional<double> percent_;
  Grid<double>& out_;
  std::size_t ra_ = 0, ca_ = 0, width_ = 0;  // the ranked region's corner and width
  std::vector<Rank> rank_of_;                // rank of each region cell, or kInvalid
  std::vector<double> sorted_;               // the region's valid values by rank
  std::vector<Entry> entries_, scratch_;
  std::vector<Span> spans_;
  RankSet window_;
};

// Medians of full 3 x 3 windows by sorting networks: each column's three
// values are sorted, and the median of the nine is the median of the largest
// low, the middle median and the smallest high (Paeth 1990). Rows run in
// parallel and vectorise. Windows at the edges or holding an invalid cell,
// and zero medians (where 0.0 and -0.0 must come out as a stable sort orders
// them), are left to a gather of their values.
Grid<double> median_3x3(const Raster<double>& raster, const std::vector<std::size_t>& half_widths) {
  const std::size_t rows = raster.rows(), cols = raster.cols();
  auto lesser = [](double a, double b) { return a < b ? a : b; };
  auto greater = [](double a, double b) { return a > b ? a : b; };
  auto middle = [&](double a, double b, double c) {
    return greater(lesser(a, b), lesser(greater(a, b), c));
  };
  return par_map_rows(rows, cols, [&](std::size_t r, std::span<double> out) {
    std::vector<double> low(cols), mid(cols), high(cols), values;
    std::vector<std::uint8_t> gap(cols, 1);
    if (r > 0 && r + 1 < rows && cols >= 3) {
      const double* a = raster.data.row(r - 1).data();
      const double* b = raster.data.row(r).data();
      const double* c = raster.data.row(r + 1).data();
      for (std::size_t j = 0; j < cols; ++j) {
        const double x = lesser(a[j], b[j]), y = greater(a[j], b[j]);
        low[j] = lesser(x, c[j]);
        high[j] = greater(y, c[j]);
        mid[j] = greater(x, lesser(y, c[j]));
        gap[j] = !raster.is_valid(a[j]) || !raster.is_valid(b[j]) || !raster.is_valid(c[j]);
      }
      for (std::size_t j = 1; j + 1 < cols; ++j)
        out[j] = middle(greater(greater(low[j - 1], low[j]), low[j + 1]),
                        middle(mid[j - 1], mid[j], mid[j + 1]),
                        lesser(lesser(high[j - 1], high[j]), high[j + 1]));
    }
    for (std::size_t j = 0; j < cols; ++j) {
      const bool network = j > 0 && j + 1 < cols && !gap[j - 1] && !gap[j] && !gap[j + 1];
      if (network && out[j] != 0.0) continue;
      values.clear();
      gather_window(raster, r, j, half_widths, values);
      out[j] = values.empty() ? std::numeric_limits<double>::quiet_NaN()
                              : compute_statistic(values, {FocalStatistic::Kind::Median});
    }
  });
}

}  // namespace

Grid<double> focal_rank(const Raster<double>& raster, const std::vector<std::size_t>& half_widths,
                        std::optional<double> percent) {
  const std::size_t rows = raster.rows(), cols = raster.cols();
  const bool square = std::ranges::all_of(half_widths, [&](std::size_t h) {
    return h == half_widths.size() / 2;
  });
  if (!percent && square && half_widths.size() == 3) return median_3x3(raster, half_widths);
  auto out = Grid<double>::uninitialized(rows, cols);
  if (rows == 0 || cols == 0) return out;
  // Tiles wide against the radius, so that ranking the margin they share with
  // their neighbours costs little next to sliding.
  const std::size_t radius = half_widths.size() / 2;
  const std::size_t tile_rows = std::max<std::size_t>(32, radius / 2);
  const std::size_t tile_cols = std::max<std::size_t>(256, 2 * radius);
  const std::size_t across = (cols + tile_cols - 1) / tile_cols;
  const std::size_t down = (rows + tile_rows - 1) / tile_rows;
  // One filter per worker thread, its buffers reused from tile to tile.
  auto run = [&]<class Rank>() {
    PerThread<TileFilter<Rank>> filters(
        [&] { return TileFilter<Rank>(raster, half_widths, percent, out); });
    par_for_rows(down * across, [&](std::size_t t) {
      const std::size_t r0 = (t / across) * tile_rows, c0 = (t % across) * tile_cols;
      filters.local().run({r0, std::min(rows, r0 + tile_rows), c0, std::min(cols, c0 + tile_cols)});
    });
  };
  const WideUnsigned region = WideUnsigned(std::min(rows, tile_rows + 2 * radius)) *
                              std::min(cols, tile_cols + 2 * radius);
  if (region < std::numeric_limits<std::uint32_t>::max()) run.template operator()<std::uint32_t>();
  else run.template operator()<std::size_t>();
  return out;
}

}  // namespace velmora::stats
