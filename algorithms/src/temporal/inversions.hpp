#pragma once
// Inversions of a sequence: the pairs i < j whose items stand in the wrong
// order, less(items[j], items[i]). A stable merge sort meets each of them once
// while it sorts, so they are counted in O(n log n), or listed in
// O(n log n + inversions). Kendall's S and the order of pairwise slopes behind
// the Sen slope are both inversion questions.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velmora::temporal {

// Sorts `items` stably by `less`. Whenever an item moves ahead of items that
// stood before it, calls overtook(std::span<const T> overtaken, const T& item):
// each overtaken item forms one inversion with `item`. `scratch` is working
// space, kept by the caller for the next call.
template <class T, class Less, class Overtook>
void sort_with_inversions(std::span<T> items, std::vector<T>& scratch, Less&& less,
                          Overtook&& overtook) {
  const std::size_t n = items.size();
  // Short runs by insertion.
  constexpr std::size_t kRun = 16;
  for (std::size_t begin = 0; begin < n; begin += kRun) {
    const std::size_t end = std::min(n, begin + kRun);
    for (std::size_t i = begin + 1; i < end; ++i) {
      const T item = items[i];
      std::size_t j = i;
      while (j > begin && less(item, items[j - 1])) --j;
      if (j == i) continue;
      overtook(std::span<const T>(items.data() + j, i - j), item);
      std::copy_backward(items.begin() + std::ptrdiff_t(j), items.begin() + std::ptrdiff_t(i),
                         items.begin() + std::ptrdiff_t(i + 1));
      items[j] = item;
    }
  }
  // Then merges of neighbouring runs: an item taken from the right run moves
  // ahead of every item still waiting in the left one.
  scratch.resize(n);
  std::span<T> from = items, to = scratch;
  for (std::size_t width = kRun; width < n; width *= 2) {
    for (std::size_t begin = 0; begin < n; begin += 2 * width) {
      const std::size_t middle = std::min(n, begin + width), end = std::min(n, begin + 2 * width);
      std::size_t i = begin, j = middle, out = begin;
      while (i < middle && j < end) {
        if (less(from[j], from[i])) {
          overtook(std::span<const T>(from.data() + i, middle - i), from[j]);
          to[out++] = from[j++];
        } else {
          to[out++] = from[i++];
        }
      }
      out = std::size_t(std::copy(from.begin() + std::ptrdiff_t(i), from.begin() + std::ptrdiff_t(middle),
                                  to.begin() + std::ptrdiff_t(out)) -
                        to.begin());
      std::copy(from.begin() + std::ptrdiff_t(j), from.begin() + std::ptrdiff_t(end),
                to.begin() + std::ptrdiff_t(out));
    }
    std::swap(from, to);
  }
  if (from.data() != items.data()) std::copy(from.begin(), from.end(), items.begin());
}

// Sorts `items` stably by `less` and returns the number of its inversions.
template <class T, class Less>
std::uint64_t sort_counting_inversions(std::span<T> items, std::vector<T>& scratch, Less&& less) {
  std::uint64_t inversions = 0;
  sort_with_inversions(items, scratch, less,
                       [&](std::span<const T> overtaken, const T&) { inversions += overtaken.size(); });
  return inversions;
}

}  // namespace velmora::temporal
