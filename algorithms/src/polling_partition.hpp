#pragma once
// Quicksort's partition step, polling for cancellation as it goes, and the
// selection built on it: one pass over a range of hundreds of millions of
// values takes longer than a call may go without a poll, and the standard
// library's sort and selection cannot be stopped halfway.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <iterator>

#include "cancellation.hpp"

namespace velmora {

namespace detail {

// Moves the median of *a, *b, *c to *first; the other two stay among them.
template <class Iterator, class Less>
void move_median_to_first(Iterator first, Iterator a, Iterator b, Iterator c, Less& less) {
  if (less(*a, *b)) {
    if (less(*b, *c)) std::iter_swap(first, b);
    else if (less(*a, *c)) std::iter_swap(first, c);
    else std::iter_swap(first, a);
  } else if (less(*a, *c)) {
    std::iter_swap(first, a);
  } else if (less(*b, *c)) {
    std::iter_swap(first, c);
  } else {
    std::iter_swap(first, b);
  }
}

}  // namespace detail

// Splits [first, last) (at least 4 long) around the median of its first,
// middle and last values, and returns a cut in (first, last) with nothing in
// [cut, last) less than anything in [first, cut).
template <class Iterator, class Less>
Iterator partition_polling(Iterator first, Iterator last, Less& less) {
  detail::move_median_to_first(first, first + 1, first + (last - first) / 2, last - 1, less);
  const Iterator pivot = first;
  CancellationPoll poll;
  // The other two of the three stop both scans before they leave the range.
  for (Iterator low = first + 1, high = last;;) {
    poll();  // runs of equal values swap without scanning
    while (less(*low, *pivot)) {
      poll();
      ++low;
    }
    --high;
    while (less(*pivot, *high)) {
      poll();
      --high;
    }
    if (!(low < high)) return low;
    std::iter_swap(low, high);
    ++low;
  }
}

// std::nth_element by `less`, polling for cancellation on long ranges.
template <class Iterator, class Less>
void nth_element_polling(Iterator first, Iterator nth, Iterator last, Less less) {
  constexpr std::ptrdiff_t kShort = std::ptrdiff_t{1} << 16;
  int depth_left = 0;
  for (auto n = last - first; n > 1; n /= 2) depth_left += 2;
  // Pivots that keep failing (depth spent) leave the rest to the library.
  while (last - first > kShort && depth_left-- > 0) {
    const Iterator cut = partition_polling(first, last, less);
    if (nth < cut) last = cut;
    else first = cut;
  }
  throw_if_cancelled();
  std::nth_element(first, nth, last, less);
}

template <class Iterator>
void nth_element_polling(Iterator first, Iterator nth, Iterator last) {
  nth_element_polling(first, nth, last, std::less<>{});
}

}  // namespace velmora
