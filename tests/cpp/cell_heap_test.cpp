// The cell min-heap's fixed push and pop rules: entries of equal key leave in
// the order those rules dictate, and keys always leave smallest first.

#include "cell_heap.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace velmora {
namespace {

std::vector<std::size_t> drain(CellHeap& heap) {
  std::vector<std::size_t> cells;
  while (!heap.empty()) cells.push_back(heap.pop().cell);
  return cells;
}

TEST(CellHeap, EqualKeysLeaveInTheOrderOfTheRules) {
  // Worked by hand: pushes never move an equal key up; each pop pulls the
  // right-hand child into the hole and drops the last entry at the bottom.
  CellHeap heap;
  for (std::size_t cell = 1; cell <= 5; ++cell) heap.push(0.0, cell);
  EXPECT_EQ(drain(heap), (std::vector<std::size_t>{1, 3, 5, 2, 4}));

  // Ties below a smaller key: the 1.0 entries follow in the rules' order too.
  for (std::size_t cell : {10, 11, 12}) heap.push(1.0, cell);
  heap.push(0.5, 13);
  EXPECT_EQ(drain(heap), (std::vector<std::size_t>{13, 12, 10, 11}));
}

TEST(CellHeap, InterleavedPushesAndPopsLeaveSmallestFirst) {
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<int> key(0, 20);  // many ties
  CellHeap heap;
  std::vector<double> shadow;
  for (int step = 0; step < 5000; ++step) {
    if (shadow.empty() || rng() % 3 != 0) {
      const double k = key(rng);
      heap.push(k, std::size_t(step));
      shadow.push_back(k);
    } else {
      const double smallest = *std::min_element(shadow.begin(), shadow.end());
      EXPECT_EQ(heap.pop().key, smallest);
      shadow.erase(std::find(shadow.begin(), shadow.end(), smallest));
    }
    ASSERT_EQ(heap.size(), shadow.size());
  }
}

}  // namespace
}  // namespace velmora
