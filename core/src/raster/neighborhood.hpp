#pragma once
// Square and circular (disk) windows listed as cell offsets from their centre.

#include <cstddef>
#include <utility>
#include <vector>

namespace velmora {

struct Offset {
  std::ptrdiff_t dr, dc;
  friend bool operator==(const Offset&, const Offset&) = default;
};

enum class WindowShape { Square, Circle };

struct Neighborhood {
  // Offsets in row-major order, from (-r, -r) to (r, r); the centre is always
  // included. A circle keeps the offsets with sqrt(dr^2 + dc^2) <= r.
  static std::vector<Offset> offsets(WindowShape shape, std::size_t radius);
};

}  // namespace velmora
