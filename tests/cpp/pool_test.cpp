// The shared pool across fork(): a child of a process whose pool is busy
// keeps off the pool and runs every parallel construct on its own thread,
// in order and block by block, with the results the parent gets.

#include "pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <numeric>
#include <thread>
#include <vector>

#include "cancellation.hpp"
#include "forked_child.hpp"
#include "par_map.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::answer_of_forked_child;

Grid<double> some_rows() {
  return par_map_rows(97, 31, [](std::size_t r, std::span<double> row) {
    for (std::size_t c = 0; c < row.size(); ++c) row[c] = std::sin(double(r * 31 + c));
  });
}

// The checks a child runs, one bit for each that fails.
int constructs_off_the_pool(const Grid<double>& parents_rows) {
  const auto caller = std::this_thread::get_id();
  int failed = 0;

  // Blocks of at least the grain, in order, covering the range; more than
  // one, so that a body polling once a block keeps polling.
  std::vector<std::pair<std::size_t, std::size_t>> blocks;
  bool on_caller = true;
  parallel_blocks(
      std::size_t{0}, std::size_t{100000},
      [&](std::size_t begin, std::size_t end) {
        blocks.emplace_back(begin, end);
        on_caller = on_caller && std::this_thread::get_id() == caller;
      },
      300);
  bool tiled = blocks.size() > 1 && blocks.front().first == 0 && blocks.back().second == 100000;
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    if (b > 0 && blocks[b - 1].second != blocks[b].first) tiled = false;
    if (b + 1 < blocks.size() && blocks[b].second - blocks[b].first < 300) tiled = false;
  }
  if (!tiled || !on_caller) failed |= 1;

  std::vector<int> values(5000);
  std::iota(values.rbegin(), values.rend(), 0);
  parallel_sort(values.begin(), values.end());
  if (!std::is_sorted(values.begin(), values.end()) || values.front() != 0) failed |= 2;

  std::vector<int> order;
  parallel_invoke([&] { order.push_back(1); }, [&] { order.push_back(2); });
  if (order != std::vector<int>{1, 2}) failed |= 4;

  const int largest = parallel_fold(
      std::size_t{0}, values.size(), -1,
      [&](std::size_t begin, std::size_t end, int partial) {
        for (std::size_t i = begin; i != end; ++i) partial = std::max(partial, values[i]);
        return partial;
      },
      [](int a, int b) { return std::max(a, b); });
  if (largest != 4999) failed |= 8;

  int made = 0;
  PerThread<int> counters([&] {
    ++made;
    return 0;
  });
  parallel_indices(0, 100, [&](int) { ++counters.local(); });
  if (made != 1 || counters.local() != 100) failed |= 16;

  if (some_rows() != parents_rows) failed |= 32;

  // A body that polls once per block stops a block or so after its call is
  // cancelled.
  CancellationToken token;
  CancellationScope scope(&token);
  constexpr std::size_t kLong = std::size_t{1} << 20;
  std::size_t ran = 0;
  try {
    parallel_blocks(std::size_t{0}, kLong,
                    carrying_cancellation([&](std::size_t begin, std::size_t end) {
                      ran += end - begin;
                      token.cancel();
                    }));
  } catch (const Cancelled&) {
  }
  if (ran == 0 || ran > kLong / 64) failed |= 64;
  return failed;
}

TEST(Pool, AChildForkedWhileThePoolIsBusyKeepsOffIt) {
  const Grid<double> parents_rows = some_rows();
  // A thread of the parent holds the pool inside a loop until released.
  std::atomic<int> inside{0};
  std::atomic<bool> release{false};
  std::thread busy([&] {
    parallel_indices(0, 64, [&](int) {
      ++inside;
      while (!release) std::this_thread::sleep_for(1ms);
    });
  });
  while (inside == 0) std::this_thread::sleep_for(1ms);

  EXPECT_EQ(answer_of_forked_child([&] { return constructs_off_the_pool(parents_rows); }, 10s), 0);

  release = true;
  busy.join();
  // The parent's pool is still its own.
  EXPECT_TRUE(pool_usable());
  EXPECT_EQ(some_rows(), parents_rows);
}

}  // namespace
}  // namespace velmora
