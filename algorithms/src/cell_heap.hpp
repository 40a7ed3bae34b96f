#pragma once
// The cell min-heap: an array-backed binary heap of (key, cell) entries ordered
// by the key alone, smallest first.
//
// The push and pop rules are fixed, not left to a library, because the
// breaching's least-cost searches resolve ties by which entry leaves first:
// the same pushes must always pop in the same order. Pop moves the hole left by
// the root down to the bottom along the smaller children (the right child on
// ties), drops the last entry there and lets it rise; keys must not be NaN.
// Pops are where floods and searches poll for cancellation.

#include <algorithm>
#include <cstddef>
#include <vector>

#include "cancellation.hpp"

namespace velmora {

struct CellEntry {
  double key;
  std::size_t cell;  // linear index row * cols + col
};

class CellHeap {
 public:
  bool empty() const noexcept { return entries_.empty(); }
  std::size_t size() const noexcept { return entries_.size(); }
  const CellEntry& top() const noexcept { return entries_.front(); }
  void clear() noexcept { entries_.clear(); }

  void push(double key, std::size_t cell) {
    entries_.push_back({key, cell});
    rise(entries_.size() - 1);
  }

  // The heap must not be empty.
  CellEntry pop() {
    poll_();
    CellEntry result = entries_.front();
    const CellEntry last = entries_.back();
    entries_.pop_back();
    if (entries_.empty()) return result;

    const std::size_t n = entries_.size();
    std::size_t hole = 0;
    std::size_t child = 1;
    CellEntry* const slots = entries_.data();
    while (child + 1 < n) {  // the hole has two children
      // The grandchildren's line is fetched while this level is compared.
      __builtin_prefetch(slots + std::min(2 * child + 1, n - 1));
      child += slots[child + 1].key <= slots[child].key;
      slots[hole] = slots[child];
      hole = child;
      child = 2 * hole + 1;
    }
    if (child + 1 == n) {  // only a left child
      entries_[hole] = entries_[child];
      hole = child;
    }
    entries_[hole] = last;
    rise(hole);
    return result;
  }

 private:
  // Moves the entry at `slot` up while its parent's key is strictly greater.
  void rise(std::size_t slot) noexcept {
    const CellEntry entry = entries_[slot];
    while (slot > 0) {
      const std::size_t parent = (slot - 1) / 2;
      if (!(entries_[parent].key > entry.key)) break;
      entries_[slot] = entries_[parent];
      slot = parent;
    }
    entries_[slot] = entry;
  }

  std::vector<CellEntry> entries_;
  CancellationPoll poll_;
};

}  // namespace velmora
