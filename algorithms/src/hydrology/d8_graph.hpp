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
#include "hydrology/grid_shape.hpp"
#include "raster/grid.hpp"

namespace velmora::hydrology {

class D8Graph {
 public:
  static constexpr std::size_t kNone = kNoCell;

  explicit D8Graph(const Grid<std::uint8_t>& codes) noexcept
      : codes_(codes), shape_{codes.rows(), codes.cols()} {}

  std::size_t cells() const noexcept { return codes_.size(); }
  std::uint8_t code(std::size_t cell) const noexcept { return codes_[cell]; }

  // The cell that receives the flow of `cell`, or kNone for an outlet.
  std::size_t receiver(std::size_t cell) const noexcept {
    return d8_receiver(shape_, cell, codes_[cell]);
  }

  // Calls `fn(donor)` for every neighbour whose receiver is `cell`, in code order.
  template <class Fn>
  void for_each_donor(std::size_t cell, Fn&& fn) const {
    for_each_d8_neighbour(shape_, cell, [&](std::size_t n, std::uint8_t k) {
      if (codes_[n] == kD8[k].opposite) fn(n);
    });
  }

 private:
  const Grid<std::uint8_t>& codes_;
  GridShape shape_;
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
