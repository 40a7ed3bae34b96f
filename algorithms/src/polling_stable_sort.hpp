#pragma once
// A stable sort that polls for cancellation as it goes: the standard
// library's cannot be stopped halfway, and one over hundreds of millions of
// values takes seconds. Halves are sorted apart and merged, pieces by the
// library; every merge keeps the earlier half's value first among equals, so
// the result is the library's stable sort, element for element. It needs a
// buffer of half the values, as the library's does.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <vector>

#include "cancellation.hpp"

namespace velmora {

namespace detail {

// Pieces the library sorts in one go: a few milliseconds each.
constexpr std::size_t kStablePiece = std::size_t{1} << 16;

// Sorts [first, last) by halves, merging the first half, moved to `buffer`,
// with the second into place: the output never overtakes the second half's
// unread values.
template <class T, class Less>
void stable_sort_polling(T* first, T* last, T* buffer, Less& less) {
  const auto n = std::size_t(last - first);
  if (n <= kStablePiece) {
    throw_if_cancelled();
    std::stable_sort(first, last, less);
    return;
  }
  T* const mid = first + n / 2;
  stable_sort_polling(first, mid, buffer, less);
  stable_sort_polling(mid, last, buffer, less);
  const T* a = buffer;
  const T* const a_end = std::move(first, mid, buffer);
  const T* b = mid;
  T* out = first;
  CancellationPoll poll;
  while (a != a_end && b != last) {
    poll();
    *out++ = less(*b, *a) ? *b++ : *a++;  // equal: the earlier half's first
  }
  std::move(a, a_end, out);  // what is left of the second half is in place
}

}  // namespace detail

template <class T, class Less = std::less<>>
void stable_sort_polling(std::vector<T>& values, Less less = {}) {
  if (values.empty()) return;
  std::vector<T> buffer(values.size() > detail::kStablePiece ? values.size() / 2 : 0);
  detail::stable_sort_polling(values.data(), values.data() + values.size(), buffer.data(), less);
}

}  // namespace velmora
