#pragma once
// A priority queue of (key, cell) entries for searches whose keys never fall
// below the last key taken, as in a flood that rises from its outlets or a
// least-cost search with costs of at least 0. It is a radix heap (Ahuja,
// Mehlhorn, Orlin and Tarjan 1990): entries sit in buckets by the highest bit in
// which their key differs from the last key taken, so a push is an append and
// each entry is moved only a few times on its way to the front.
//
// Which of several equal keys leaves first is left open: use it only where
// the outcome does not depend on that (the cell min-heap fixes the order).

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cell_heap.hpp"

namespace velmora {

class MonotoneCellQueue {
 public:
  bool empty() const noexcept { return size_ == 0; }

  // `key` must not be NaN nor below the key of the last pop.
  void push(double key, std::size_t cell) {
    const std::uint64_t order = order_of(key);
    buckets_[bucket_of(order)].push_back({key, cell});
    ++size_;
  }

  // An entry of least key; the queue must not be empty.
  CellEntry pop() {
    poll_();
    if (buckets_[0].empty()) refill_front();
    const CellEntry entry = buckets_[0].back();
    buckets_[0].pop_back();
    --size_;
    return entry;
  }

 private:
  // Maps doubles onto unsigned integers in the same order; both zeros map alike.
  static std::uint64_t order_of(double key) noexcept {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(key == 0.0 ? 0.0 : key);
    return (bits >> 63) ? ~bits : bits | (std::uint64_t(1) << 63);
  }

  std::size_t bucket_of(std::uint64_t order) const noexcept {
    return order == last_ ? 0 : std::size_t(64 - std::countl_zero(order ^ last_));
  }

  // Makes the least key in the first non-empty bucket the new reference, which
  // moves every entry of that bucket into lower buckets, bucket 0 included.
  void refill_front() {
    std::size_t b = 1;
    while (buckets_[b].empty()) ++b;
    std::vector<CellEntry>& source = buckets_[b];
    // A bucket may hold millions of entries: both passes poll as the pops do.
    std::uint64_t least = order_of(source.front().key);
    for (const CellEntry& e : source) {
      poll_();
      least = std::min(least, order_of(e.key));
    }
    last_ = least;
    for (const CellEntry& e : source) {
      poll_();
      buckets_[bucket_of(order_of(e.key))].push_back(e);
    }
    source.clear();
  }

  std::array<std::vector<CellEntry>, 65> buckets_;
  std::uint64_t last_ = 0;
  std::size_t size_ = 0;
  CancellationPoll poll_;
};

}  // namespace velmora
