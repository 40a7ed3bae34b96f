#pragma once
// The process-wide data-parallel pool, and the one rule for using it.
//
// The pool's threads and bookkeeping belong to the process that started them.
// fork() copies the bookkeeping, possibly halfway through a change another
// thread was making, and none of the threads: in a child of a process whose
// pool has started, any use of the pool is undefined (it crashes, or waits
// for good on a thread that is not there). So every parallel construct goes
// through this header, and where the pool belongs to an ancestor process each
// runs its work on the calling thread, in order, without touching the pool.
// Work is written so that its result does not depend on how it is split or
// how many threads run it, so a child's results are its parent's, bit for
// bit. The calling thread still takes a range block by block, much as the
// pool would hand it out, so that a body which polls for cancellation once
// per block keeps polling there.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/parallel_reduce.h>

#include "cancellation.hpp"
#include "polling_partition.hpp"

namespace velmora {

// True where this process may use the pool: it started the pool, or no
// process it descends from did (the first true answer claims the pool for
// this process). False in a child forked from a process whose pool had
// started, and in that child's own children.
bool pool_usable() noexcept;

namespace detail {

// Blocks a range is cut into where the pool is not usable: enough that each
// is a small share of any long call, few enough that a block's own cost (one
// call of the body) never shows.
constexpr std::size_t kSerialBlocks = 1024;

// Runs `block(begin, end)` over consecutive blocks of at least `grain`
// indices covering [first, last), in order, on the calling thread.
template <class Index, class Block>
void in_serial_blocks(Index first, Index last, std::size_t grain, Block&& block) {
  const auto count = static_cast<std::size_t>(last - first);
  const std::size_t size =
      std::max({grain, std::size_t{1}, (count + kSerialBlocks - 1) / kSerialBlocks});
  for (Index begin = first; begin != last;) {
    const Index end = static_cast<std::size_t>(last - begin) > size ? Index(begin + Index(size)) : last;
    block(begin, end);
    begin = end;
  }
}

}  // namespace detail

// Runs `body(begin, end)` over blocks that together cover [first, last)
// (blocks of at least `grain` indices where the range allows).
template <class Index, class Body>
void parallel_blocks(Index first, Index last, Body&& body, std::size_t grain = 1) {
  if (!(first < last)) return;
  if (!pool_usable()) {
    detail::in_serial_blocks(first, last, grain, body);
    return;
  }
  tbb::parallel_for(tbb::blocked_range<Index>(first, last, grain),
                    [&](const tbb::blocked_range<Index>& block) { body(block.begin(), block.end()); });
}

// Runs `body(i)` for every i in [first, last).
template <class Index, class Body>
void parallel_indices(Index first, Index last, Body&& body) {
  parallel_blocks(first, last, [&](Index begin, Index end) {
    for (Index i = begin; i != end; ++i) body(i);
  });
}

// Folds [first, last) block by block: `fold(begin, end, partial)` returns the
// partial updated by a block, `join(a, b)` joins two partials. Only for
// folds whose result does not depend on the grouping (maxima, minima,
// integer counts). On the calling thread the partial passes from block to
// block.
template <class T, class Index, class Fold, class Join>
T parallel_fold(Index first, Index last, T identity, Fold&& fold, Join&& join) {
  if (!(first < last)) return identity;
  if (!pool_usable()) {
    T partial = std::move(identity);
    detail::in_serial_blocks(first, last, 1, [&](Index begin, Index end) {
      partial = fold(begin, end, std::move(partial));
    });
    return partial;
  }
  return tbb::parallel_reduce(
      tbb::blocked_range<Index>(first, last), identity,
      [&](const tbb::blocked_range<Index>& block, T partial) {
        return fold(block.begin(), block.end(), std::move(partial));
      },
      join);
}

// Runs every function, possibly side by side; in order where the pool is
// not usable.
template <class... Functions>
void parallel_invoke(Functions&&... functions) {
  if (!pool_usable()) {
    (std::forward<Functions>(functions)(), ...);
    return;
  }
  tbb::parallel_invoke(std::forward<Functions>(functions)...);
}

namespace detail {

// Ranges up to this long are sorted in one go: a few milliseconds each.
constexpr std::ptrdiff_t kSortPiece = std::ptrdiff_t{1} << 16;

// Quicksort by halves, each half on the pool where it is usable. Its result
// is the one sorted sequence, so neither the pivots nor the split matter.
template <class Iterator, class Less>
void sort_polling(Iterator first, Iterator last, Less& less, int depth_left) {
  // Pivots that keep failing (depth spent) leave the rest to the library.
  if (last - first <= kSortPiece || depth_left == 0) {
    throw_if_cancelled();
    std::sort(first, last, less);
    return;
  }
  const Iterator cut = partition_polling(first, last, less);
  parallel_invoke(carrying_cancellation([&] { sort_polling(first, cut, less, depth_left - 1); }),
                  carrying_cancellation([&] { sort_polling(cut, last, less, depth_left - 1); }));
}

}  // namespace detail

// Sorts [first, last) by `less`, which must be a strict total order on the
// values (else equal values could come out in any order either way). Polls
// for cancellation throughout, so a huge sort stops soon once cancelled.
template <class Iterator, class Less>
void parallel_sort(Iterator first, Iterator last, Less less) {
  int depth = 0;
  for (auto n = last - first; n > 1; n /= 2) depth += 2;
  detail::sort_polling(first, last, less, depth);
}

template <class Iterator>
void parallel_sort(Iterator first, Iterator last) {
  parallel_sort(first, last, std::less<>{});
}

// One `T` per thread that works on a parallel construct (one in all where the
// pool is not usable), made on the thread's first `local()` by `make()`.
template <class T>
class PerThread {
 public:
  PerThread() : PerThread([] { return T(); }) {}

  template <class Make>
  explicit PerThread(Make make) {
    if (pool_usable()) {
      shared_.emplace(std::move(make));
    } else {
      make_single_ = [make = std::move(make)] { return std::unique_ptr<T>(new T(make())); };
    }
  }

  T& local() {
    if (shared_) return shared_->local();
    if (!single_) single_ = make_single_();
    return *single_;
  }

 private:
  std::optional<tbb::enumerable_thread_specific<T>> shared_;
  std::function<std::unique_ptr<T>()> make_single_;
  std::unique_ptr<T> single_;
};

}  // namespace velmora
