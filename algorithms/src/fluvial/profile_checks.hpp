#pragma once
// The parameter and shape checks that the channel-profile and divide analyses
// share. Each analysis reports its refusals in its own words (the record or
// raster it names comes first), so the helpers take the wording and supply the
// number and shape formats: shapes as "(rows, cols)", numbers in their
// shortest plain decimal form ("0", "-0", "NaN", "inf").

#include <cstddef>
#include <string>
#include <string_view>

#include "error.hpp"
#include "float_text.hpp"
#include "raster/raster.hpp"

namespace velmora::fluvial {

inline std::string shape_text(std::size_t rows, std::size_t cols) {
  return "(" + std::to_string(rows) + ", " + std::to_string(cols) + ")";
}

template <class T>
std::string shape_text(const Raster<T>& raster) {
  return shape_text(raster.rows(), raster.cols());
}

template <class A, class B>
bool same_shape(const Raster<A>& a, const Raster<B>& b) {
  return a.rows() == b.rows() && a.cols() == b.cols();
}

// Refuses a value that is not greater than 0, NaN included:
// "{field} must be > 0 (got {value})".
inline void require_positive(std::string_view field, double value) {
  if (value > 0.0) return;
  throw Error::other(std::string(field) + " must be > 0 (got " + plain_float_text(value) + ")");
}

// "{prefix}{other shape} vs {reference shape}" when `other` differs from
// `reference` in rows or cols.
template <class A, class B>
void require_shape(const Raster<A>& other, const Raster<B>& reference, std::string_view prefix) {
  if (same_shape(other, reference)) return;
  throw Error::other(std::string(prefix) + shape_text(other) + " vs " + shape_text(reference));
}

}  // namespace velmora::fluvial
