#pragma once
// A D8 direction raster read as a graph: every cell has at most one receiver
// (the in-grid neighbour its code names) and up to eight donors (the
// neighbours whose codes name it). Codes 0 and 9..255, and codes that lead off
// the grid, give no receiver; such cells are outlets. Any byte is accepted, so
// cycles of codes can occur and every walk here is bounded by the cell count.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "hydrology/d8.hpp"
#include "raster/grid.hpp"

namespace velmora::hydrology {

class D8Graph {
 public:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  explicit D8Graph(const Grid<std::uint8_t>& codes) noexcept : codes_(codes) {}

  std::size_t rows() const noexcept { return codes_.rows(); }
  std::size_t cols() const noexcept { return codes_.cols(); }
  std::size_t cells() const noexcept { return codes_.size(); }
  std::uint8_t code(std::size_t cell) const noexcept { return codes_[cell]; }

  // The cell that receives the flow of `cell`, or kNone for an outlet.
  std::size_t receiver(std::size_t cell) const noexcept {
    const std::uint8_t code = codes_[cell];
    if (!is_flow_code(code)) return kNone;
    const std::size_t row = cell / cols(), col = cell - row * cols();
    const D8Step& step = kD8[code];
    if (!inside(row, step.dr, rows()) || !inside(col, step.dc, cols())) return kNone;
    return neighbour(cell, step);
  }

  // Calls `fn(donor)` for every neighbour whose receiver is `cell`, in code order.
  template <class Fn>
  void for_each_donor(std::size_t cell, Fn&& fn) const {
    const std::size_t row = cell / cols(), col = cell - row * cols();
    for (std::uint8_t k = 1; k <= 8; ++k) {
      const D8Step& step = kD8[k];
      if (!inside(row, step.dr, rows()) || !inside(col, step.dc, cols())) continue;
      const std::size_t n = neighbour(cell, step);
      if (codes_[n] == step.opposite) fn(n);
    }
  }

 private:
  static bool inside(std::size_t index, int offset, std::size_t extent) noexcept {
    return offset >= 0 ? index + std::size_t(offset) < extent : index >= std::size_t(-offset);
  }
  std::size_t neighbour(std::size_t cell, const D8Step& step) const noexcept {
    return cell + std::ptrdiff_t(step.dr) * std::ptrdiff_t(cols()) + step.dc;
  }

  const Grid<std::uint8_t>& codes_;
};

// Depth-first walks up the flow paths that end in a given cell. Each walk calls
// `visit(donor, payload_of_its_receiver)` for the cells upstream of its root,
// every cell after its receiver; `visit` returns the donor's own payload to go
// on upstream from it, or std::nullopt to leave it (and what drains into it)
// alone. The stack is kept between walks, so many small walks stay cheap.
template <class Payload>
class UpstreamWalker {
 public:
  explicit UpstreamWalker(const D8Graph& graph) noexcept : graph_(graph) {}

  template <class Visit>
  void walk(std::size_t root, Payload root_payload, Visit&& visit) {
    stack_.emplace_back(root, std::move(root_payload));
    while (!stack_.empty()) {
      const auto [cell, payload] = std::move(stack_.back());
      stack_.pop_back();
      graph_.for_each_donor(cell, [&](std::size_t donor) {
        if (auto next = visit(donor, payload)) stack_.emplace_back(donor, std::move(*next));
      });
    }
  }

 private:
  const D8Graph& graph_;
  std::vector<std::pair<std::size_t, Payload>> stack_;
};

}  // namespace velmora::hydrology
