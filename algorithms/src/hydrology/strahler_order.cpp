// Strahler (1957) stream order by releasing the network from its heads
// downstream (a topological order): a stream cell is released once all of its
// stream donors are, and then passes its order on to its receiver.

#include "hydrology/strahler_order.hpp"

#include <vector>

#include "hydrology/d8_graph.hpp"

namespace velmora::hydrology {

namespace {

// What the released donors of one cell have told it so far. Orders stay far
// below 255: order k needs at least 2^(k-1) channel heads.
struct Junction {
  std::uint8_t waiting = 0;  // stream donors not yet released
  std::uint8_t highest = 0;  // highest order among the released donors
  std::uint8_t sharing = 0;  // how many released donors have that order

  void receive(std::uint8_t order) noexcept {
    if (order > highest) {
      highest = order;
      sharing = 1;
    } else if (order == highest) {
      ++sharing;
    }
  }
  std::uint8_t order() const noexcept { return sharing >= 2 ? highest + 1 : highest; }
  // No stream donor at all (a released junction has heard from at least one).
  bool is_head() const noexcept { return waiting == 0 && sharing == 0; }
};

}  // namespace

Raster<double> strahler_order(const Raster<std::uint8_t>& fdir,
                              const Raster<std::uint8_t>& stream_mask) {
  if (stream_mask.rows() != fdir.rows() || stream_mask.cols() != fdir.cols())
    throw Error::size_mismatch(fdir.rows(), fdir.cols(), stream_mask.rows(), stream_mask.cols());
  const D8Graph graph(fdir.data);
  const auto& stream = stream_mask.data;
  const std::size_t cells = graph.cells();

  // The receiver of a stream cell within the network, or kNone.
  const auto downstream = [&](std::size_t cell) {
    const std::size_t r = graph.receiver(cell);
    return r != D8Graph::kNone && stream[r] != 0 ? r : D8Graph::kNone;
  };

  std::vector<Junction> junctions(cells);
  for (std::size_t cell = 0; cell < cells; ++cell)
    if (stream[cell] != 0)
      if (const std::size_t r = downstream(cell); r != D8Graph::kNone) ++junctions[r].waiting;

  Grid<double> orders(fdir.rows(), fdir.cols());
  // From each head, release down the channel for as long as the next cell has
  // heard from all of its donors; the last of them to arrive carries on. Every
  // stream cell is released at most once, so this is linear; cells on a cycle
  // are never released.
  for (std::size_t head = 0; head < cells; ++head) {
    if (stream[head] == 0 || !junctions[head].is_head()) continue;
    std::size_t cell = head;
    std::uint8_t order = 1;
    while (true) {
      orders[cell] = order;
      const std::size_t next = downstream(cell);
      if (next == D8Graph::kNone) break;
      Junction& junction = junctions[next];
      junction.receive(order);
      if (--junction.waiting != 0) break;
      cell = next;
      order = junction.order();
    }
  }
  for (std::size_t cell = 0; cell < cells; ++cell)
    if (junctions[cell].waiting != 0) orders[cell] = junctions[cell].order();

  auto result = Raster<double>::derived_from(fdir, std::move(orders));
  result.nodata = 0.0;
  return result;
}

}  // namespace velmora::hydrology
